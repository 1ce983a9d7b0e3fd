// ImportContactsFile: reads an address-book file in the format its extension names.
//
// Interface: ImportContactsFile(path, format, errorText) -> 0, the format (holding the
// contacts, which TakeResults hands over) in *format; -4 for an empty path; -21 with
// errorText = path + ":Format error" when no format goes with the extension ("vcf", "csv",
// "dat", "wab") or the format does not recognise the file, or path + ":Parse error" when
// the reader found no contact.
#ifndef SHARED_WEB_CONTACTS_IMPORT_CONTACTS_FILE_H
#define SHARED_WEB_CONTACTS_IMPORT_CONTACTS_FILE_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/web/contacts/contact_format.h"

int32_t ImportContactsFile(const char* path, std::unique_ptr<CContactFormat>* format,
                           CStr& errorText);

#endif  // SHARED_WEB_CONTACTS_IMPORT_CONTACTS_FILE_H
