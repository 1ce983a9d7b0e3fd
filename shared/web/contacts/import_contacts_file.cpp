// ImportContactsFile: the format factory by extension and the whole-file read.
#include "shared/web/contacts/import_contacts_file.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str_search.h"
#include "shared/web/contacts/contact_csv_format.h"
#include "shared/web/contacts/vcard_format.h"
#include "shared/web/contacts/wab_address_book.h"

namespace {

// Imports an address book by picking a reader from the extension, letting it check the text and
// then having it read the contacts. Just the first three characters of the extension are compared,
// so "vcfx" picks the vCard reader too. An unknown extension gives a null format, which the import
// reports just like an unreadable file.
std::unique_ptr<CContactFormat> FormatForExtension(const char* path) {
  char* extension = StrDupExtension(path);
  std::unique_ptr<CContactFormat> format;
  if (extension != nullptr) {
    if (strncmp(extension, "vcf", 3) == 0) {
      format = std::make_unique<CVCardFormat>();
    } else if (strncmp(extension, "wab", 3) == 0) {
      format = std::make_unique<CWABFormat>();
    } else if (strncmp(extension, "csv", 3) == 0) {
      format = std::make_unique<CContactCSVFormat>();
    } else if (strncmp(extension, "dat", 3) == 0) {
      format = std::make_unique<CContactFormat>();
    }
  }
  free(extension);
  return format;
}

}  // namespace

int32_t ImportContactsFile(const char* path, std::unique_ptr<CContactFormat>* format,
                           CStr& errorText) {
  if (path == nullptr || *path == 0) return kContactNothing;
  *format = FormatForExtension(path);
  std::unique_ptr<CStr> text;
  if (*format != nullptr) text = ReadFileToStr(path, nullptr, nullptr, nullptr);
  // A null format leaves text null as well, so testing text first keeps the format from being
  // dereferenced.
  if (text == nullptr || !(*format)->Detect(path, text->GetTextOrEmpty())) {
    errorText.AssignCString(path);
    errorText.Append(":Format error");
    return kContactWrongFormat;
  }
  // The format stays set after this failure, so callers must go by the result and not by the
  // pointer.
  if ((*format)->Read(text->GetTextOrEmpty()) != 0) {
    errorText.AssignCString(path);
    errorText.Append(":Parse error");
    return kContactWrongFormat;
  }
  return 0;
}
