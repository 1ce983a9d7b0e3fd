// Reading and parsing the configuration schema file (see config_schema_file.h).
#include "shared/app/config/config_schema_file.h"

#include <memory>

#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// Finds the program's schema file, turns it into plain text and parses it into the caller's
// document. ReadConfigSchema drives the steps: FindConfigSchemaPath picks one of two paths,
// ReadSchemaText chooses the reader by the probed file kind, and Parse fills schema.root. That
// root doubles as the mark for "already loaded", so the failures after parsing reset it.
constexpr char kSchemaExtension[] = ".cfgml";
constexpr char kSchemaSubfolder[] = "cfgml/";

void BuildPath(const char* programFolder, const char* subfolder, const char* exeName,
               CStr& path) {
  // Append adds to what the caller's string held, so it is cleared first. No separator is
  // inserted: "/app/", "cfgml/" and "prog" give "/app/cfgml/prog.cfgml".
  path.Empty();
  path.Append(programFolder != nullptr ? programFolder : "");
  path.Append(subfolder);
  path.Append(exeName != nullptr ? exeName : "");
  path.Append(kSchemaExtension);
}

// The file's text, decrypted when it is stored in the encrypted-file container; null
// when it cannot be read.
std::unique_ptr<CStr> ReadSchemaText(const char* path) {
  switch (ProbeEncryptedFileKind(path)) {
    case 0: {
      if (!IsRegularFile(path)) return nullptr;
      return ReadFileToStr(path, nullptr, nullptr, "rb");
    }
    case kCipherKindRsaPair:
      return CEncryptedFile(path, nullptr).Read();
    case kCipherKindXor:
      return CEncryptedFile(path, std::make_unique<CXorCipher>()).Read();
    // An unexpected probe result is reported to the user like a missing file.
    default:
      return nullptr;
  }
}

void SetError(CStr* errorText, const CStr& path, const char* message) {
  if (errorText == nullptr) return;
  errorText->Format("Configuration descriptor file %s: %s", path.GetTextOrEmpty(), message);
}

}  // namespace

void FindConfigSchemaPath(const char* programFolder, const char* exeName, CStr& path) {
  BuildPath(programFolder, "", exeName, path);
  if (FileExists(path.GetTextOrEmpty())) return;
  CStr second;
  BuildPath(programFolder, kSchemaSubfolder, exeName, second);
  // path changes only when the second file exists, so an error about a missing schema names the
  // first place.
  if (FileExists(second.GetTextOrEmpty())) path = std::move(second);
}

int32_t ReadConfigSchema(CXMLDocument& schema, const char* programFolder, const char* exeName,
                         CStr* path, CStr* errorText) {
  // Returns before path and errorText are written; both keep their old contents.
  if (schema.root != nullptr) return 1;
  CStr schemaPath;
  FindConfigSchemaPath(programFolder, exeName, schemaPath);
  if (path != nullptr) *path = schemaPath;

  std::unique_ptr<CStr> text = ReadSchemaText(schemaPath.GetTextOrEmpty());
  if (text == nullptr || text->GetLength() == 0) {
    SetError(errorText, schemaPath, "the file is missing or cannot be read");
    return 0;
  }
  // Includes are handled during Parse, so the switch and the base folder must be set before it.
  schema.includesEnabled = true;
  schema.baseFolder.AssignCString(programFolder != nullptr ? programFolder : "");
  CStr parseError;
  const int32_t result = schema.Parse(text->GetLength(), text->GetData(), &parseError);
  if (result != 0) {
    schema.root.reset();
    SetError(errorText, schemaPath, parseError.GetTextOrEmpty());
    return 0;
  }
  // Well-formed XML with another root, such as <other/>, passes Parse and is turned away here.
  if (schema.root == nullptr || !schema.root->IsNamed(kConfigSchemaRootElement)) {
    schema.root.reset();
    SetError(errorText, schemaPath, "the document element is not configdescriptor");
    return 0;
  }
  return 1;
}
