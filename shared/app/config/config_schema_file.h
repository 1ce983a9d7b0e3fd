// Reading the program's configuration schema "<program>.cfgml", the XML description of
// every setting that CConfig resolves settings against.
//
// Interface:
//   ReadConfigSchema(schema, programFolder, exeName, &path, &errorText) -> 1/0
//   FindConfigSchemaPath(programFolder, exeName, &path)
//
// The file is "<folder><exe name>.cfgml", or, when that does not exist,
// "<folder>cfgml/<exe name>.cfgml". It may be stored plain or in the encrypted-file
// container (kinds 2 and 3); it is parsed with the document's include element enabled,
// since the schema is the program's own file.
//
// Security: includes are confined to the program folder (the document's base folder):
// absolute paths, ".." steps and links that lead outside are refused by the parser. No
// other document of the program gets includes from here. A failed parse leaves the
// schema empty (no root), never a partial tree that a later call would take for loaded.
#ifndef SHARED_APP_CONFIG_CONFIG_SCHEMA_FILE_H
#define SHARED_APP_CONFIG_CONFIG_SCHEMA_FILE_H

#include <cstdint>

class CStr;
class CXMLDocument;

// The root element every schema has.
inline constexpr char kConfigSchemaRootElement[] = "configdescriptor";

// path receives the schema file's path (the first candidate when neither exists).
void FindConfigSchemaPath(const char* programFolder, const char* exeName, CStr& path);

// 1 when the schema has a root already or was read and parsed now; 0 when the file is
// missing, unreadable, not well-formed or not a schema (errorText, may be null, then
// names the file and the parser's message). path (may be null) receives the file read.
// programFolder ends with '/' (empty or null: the current folder).
int32_t ReadConfigSchema(CXMLDocument& schema, const char* programFolder, const char* exeName,
                         CStr* path, CStr* errorText);

#endif  // SHARED_APP_CONFIG_CONFIG_SCHEMA_FILE_H
