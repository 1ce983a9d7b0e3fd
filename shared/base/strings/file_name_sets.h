// The byte sets of the file-name sanitisers, shared by CStr::SanitizeFileName and the path
// library's sanitisers, and the rule that keeps a sanitised name from meaning a folder.
#ifndef SHARED_BASE_STRINGS_FILE_NAME_SETS_H
#define SHARED_BASE_STRINGS_FILE_NAME_SETS_H

#include <cstdint>

// Bytes that become "_" in the lenient form.
constexpr char kFileNameLenientSet[] = ";*:/\\<\"'`?!>|\xA6\r\n\t";
// Bytes that become "_" in the strict form (some are listed twice; "-" and 0xA6 belong).
constexpr char kFileNameStrictSet[] =
    "?!\"'`\x92\xA3\x80$;:,(){}[]<>\xAC%^*+=@~#/|\\ \r\n\t<>=+-/*:/\\|\xA6%";

// A name of "." or ".." has its dots made '_', so that a sanitised name never names the
// folder itself or its parent.
void DefuseDotNames(int32_t count, char* bytes);

#endif  // SHARED_BASE_STRINGS_FILE_NAME_SETS_H
