// CXCardFormat: recognising xCard text and writing contacts as xCard XML.
#include "shared/web/contacts/xcard_format.h"

#include <cstring>
#include <strings.h>

#include "shared/base/strings/str_search.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Writes contacts as XML and tells whether a text or file name looks like such XML. Write builds
// the whole document in a local string, passing the fields it finds to WriteField, and appends it
// to the caller's string only at the end, so a call that stops early leaves that string as it was.
// WriteField looks each field's code up in the property table inherited from the vCard format, so
// Write chooses the table first; a field without a row is dropped.
constexpr char kNamespace[] = "urn:ietf:params:xml:ns:vcard-4.0";
constexpr char kVCardsElement[] = "vcards";
constexpr char kVCardElement[] = "vcard";
constexpr char kParametersElement[] = "parameters";
constexpr char kTypeElement[] = "type";
constexpr char kTextElement[] = "text";

void AppendElement(const char* name, const char* value, CStr& out) {
  out.AppendXMLElement(static_cast<int32_t>(strlen(name)), name,
                       static_cast<int32_t>(strlen(value)), value);
}

void AppendOpenTag(const char* name, CStr& out) {
  out.AppendTag(static_cast<int32_t>(strlen(name)), name, false);
}

void AppendCloseTag(const char* name, CStr& out) {
  out.AppendCloseTag(static_cast<int32_t>(strlen(name)), name);
}

// The element that holds a value of this kind.
const char* ValueElement(const CXStr& kind) {
  // Kinds match in any case, and a kind not listed here, such as "addr", is written as text.
  const char* text = kind.GetTextOrEmpty();
  if (strcasecmp(text, "phone") == 0 || strcasecmp(text, "url") == 0) return "uri";
  if (strcasecmp(text, "datetime") == 0) return "date-time";
  if (strcasecmp(text, "date") == 0) return "date";
  return kTextElement;
}

// The type a phone code stands for.
const char* PhoneType(const CXStr& code) {
  static const struct {
    const char* code;
    const char* type;
  } kPhoneTypes[] = {{"PHONEMOB", "cell"}, {"ADDRFAX", "fax"}, {"ADDRPHONE", "voice"}, {"PAGER", "pager"}};
  for (const auto& entry : kPhoneTypes) {
    if (code.CompareNoCase(entry.code) == 0) return entry.type;
  }
  return nullptr;
}

}  // namespace

bool CXCardFormat::Detect(const char* fileName, const char* text) {
  // A given text decides alone: a file named "a.xml" whose text lacks the mark is refused, and the
  // extension counts only when text is null.
  if (text != nullptr) return StrFindNoCaseN(text, "<vcard", 6) != nullptr;
  return ExtensionBegins(fileName, "xml", 3) || ExtensionBegins(fileName, "xCard", 5);
}

int32_t CXCardFormat::Read(const char* text) {
  if (text == nullptr || *text == 0) return kContactNothing;
  CXMLDocument document;
  if (document.Parse(static_cast<int32_t>(strlen(text)), text) != 0) return kContactWrongFormat;
  return kContactNothing;
}

int32_t CXCardFormat::Write(CContactList* contacts, CStr* out) {
  if (contacts == nullptr || contacts->empty() || out == nullptr) return kContactNothing;
  table = &properties;
  CStr document;
  document.AppendXMLDeclaration(5, "UTF-8");
  const bool several = contacts->size() > 1;
  if (several) {
    // The true leaves the tag unfinished so that the namespace attribute can go inside it; the '>'
    // below ends it.
    document.AppendTag(sizeof(kVCardsElement) - 1, kVCardsElement, true);
    document.AppendXMLNamespace(CStr(), CStr(kNamespace));
    document.AppendChar('>');
  }
  for (const auto& contact : *contacts) {
    if (contact == nullptr) continue;
    AppendOpenTag(kVCardElement, document);
    for (int32_t index = 0; index < contact->count; ++index) {
      if (contact->items[index] != nullptr) WriteField(*contact->items[index], document);
    }
    AppendCloseTag(kVCardElement, document);
  }
  if (several) AppendCloseTag(kVCardsElement, document);
  out->AppendCStr(document);
  return 0;
}

void CXCardFormat::WriteField(const CContactField& field, CStr& out) const {
  const CContactField* row = FindRowByCode(field.code.GetTextOrEmpty());
  if (row == nullptr) return;
  const char* property = row->value.GetTextOrEmpty();
  AppendOpenTag(property, out);
  AppendOpenTag(kParametersElement, out);
  AppendOpenTag(kTypeElement, out);
  // "Work" and "Home" match in this exact case only; another non-empty type, "WORK" for one, is
  // written as it stands.
  if (strcmp(field.type.GetTextOrEmpty(), "Work") == 0) {
    AppendElement(kTextElement, "work", out);
  } else if (strcmp(field.type.GetTextOrEmpty(), "Home") == 0) {
    AppendElement(kTextElement, "home", out);
  } else if (field.type.GetLength() > 0) {
    AppendElement(kTextElement, field.type.GetTextOrEmpty(), out);
  }
  // A phone field can carry two types: an ADDRPHONE of type "Work" gets "work" and then "voice".
  if (const char* phoneType = PhoneType(field.code)) AppendElement(kTextElement, phoneType, out);
  AppendCloseTag(kTypeElement, out);
  AppendCloseTag(kParametersElement, out);
  // Prefix and value are joined first so that they share one element: the phone "+47 555 2"
  // becomes "tel:+47 555 2" inside "uri", while a url gets no prefix.
  CStr value;
  if (strcasecmp(field.kind.GetTextOrEmpty(), "phone") == 0) value.Append("tel:");
  value.Append(field.value.GetTextOrEmpty());
  AppendElement(ValueElement(field.kind), value.GetTextOrEmpty(), out);
  AppendCloseTag(property, out);
}
