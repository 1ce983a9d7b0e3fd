// CContactFormat: the shared steps of the readers and writers, and the own text form.
#include "shared/web/contacts/contact_format.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"

namespace {

// Supplies the steps that address-book formats share, and reads the contact's own text form by
// itself. Read parses a contact and passes it to TakeContact, which applies the type mappings and
// appends it to results; TakeResults then moves that list to the caller and leaves the format
// without one. Type mappings therefore have to be added before reading. The row lookups treat
// contact fields as table rows, with the column or property name in value.
constexpr char kTextFormMarker[] = "VERSION#QZVCNT(integer)=1";

}  // namespace

bool CContactFormat::ExtensionBegins(const char* fileName, const char* prefix, int32_t count) {
  if (fileName == nullptr) return false;
  char* extension = StrDupExtension(fileName);
  // Only count bytes are compared, so "dat" also accepts an extension "data".
  const bool matches = extension != nullptr && strncmp(extension, prefix, static_cast<size_t>(count)) == 0;
  free(extension);
  return matches;
}

bool CContactFormat::Detect(const char* fileName, const char* text) {
  // A given text decides alone: a ".dat" name does not help a text without the marker.
  if (text != nullptr) return StrFindNoCaseN(text, kTextFormMarker, sizeof(kTextFormMarker) - 1) != nullptr;
  return ExtensionBegins(fileName, "dat", 3) || ExtensionBegins(fileName, "cnt", 3);
}

int32_t CContactFormat::Read(const char* text) {
  auto contact = std::make_unique<CContact>();
  const int32_t result = contact->ParseText(text);
  if (result == 0) TakeContact(std::move(contact));
  return result;
}

int32_t CContactFormat::Write(CContactList* contacts, CStr* out) {
  (void)contacts;
  (void)out;
  return kContactWriteUnsupported;
}

int32_t CContactFormat::TakeResults(std::unique_ptr<CContactList>* list) {
  if (results == nullptr) return kContactNoResults;
  *list = std::move(results);
  return 0;
}

const CContactField* CContactFormat::FindTableRow(const CContactFieldList& rows, const char* text,
                                                  const char* delimiters, int32_t* length) {
  if (text == nullptr) return nullptr;
  for (int32_t index = 0; index < rows.count; ++index) {
    const CContactField* row = rows.items[index];
    const int32_t nameLength = row->value.GetLength();
    // An empty name would match every text, as zero bytes are compared, so such rows are skipped.
    if (nameLength == 0 || !AsciiStrEqualNoCaseN(text, row->value.GetTextOrEmpty(), nameLength)) {
      continue;
    }
    // strchr also finds the terminating zero of delimiters, so the end of the text is tested
    // separately; otherwise a name ending the text would pass as delimited.
    if (delimiters != nullptr && (text[nameLength] == 0 || strchr(delimiters, text[nameLength]) == nullptr)) {
      continue;
    }
    if (length != nullptr) *length = nameLength;
    return row;
  }
  return nullptr;
}

const CContactField* CContactFormat::FindRowByCode(const char* code) const {
  if (table == nullptr) return nullptr;
  for (int32_t index = 0; index < table->count; ++index) {
    if (table->items[index]->code.CompareNoCase(code) == 0) return table->items[index];
  }
  return nullptr;
}

void CContactFormat::ApplyTypeMappings(CContact& contact) const {
  // The rows run in order on the same contact, so a label produced by one row can be renamed again
  // by a later one.
  for (int32_t index = 0; index < typeMappings.count; ++index) {
    const CContactField* mapping = typeMappings.items[index];
    contact.SetTypeWhere(mapping->value.GetTextOrEmpty(), mapping->type.GetTextOrEmpty(),
                         mapping->flags);
  }
}

void CContactFormat::TakeContact(std::unique_ptr<CContact> contact) {
  ApplyTypeMappings(*contact);
  // The list is created with the first contact, so a null results means that nothing was read.
  if (results == nullptr) results = std::make_unique<CContactList>();
  results->push_back(std::move(contact));
}

void CContactFormat::AddTypeMapping(const char* name, const char* label, uint32_t flags) {
  typeMappings.AddFieldObject(std::make_unique<CContactField>("", name, label, "", flags));
}

void CContactFormat::ClearWrittenMarks(CContactList& contacts) {
  for (const auto& contact : contacts) {
    if (contact != nullptr) contact->ClearWrittenMarks();
  }
}
