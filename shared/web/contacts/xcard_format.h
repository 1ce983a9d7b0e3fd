// CXCardFormat: contacts written as xCard XML (RFC 6351), with the vCard format's
// property table; xCard input is recognised but yields no contacts.
//
// Interface:
//   Detect(fileName, text)  the extension begins with "xml" or "xCard"; with a text,
//       whether it holds "<vcard" (ignoring case);
//   Read(text) -> -4 for an empty or well-formed text, -21 when it is no well-formed XML;
//   Write(contacts, out) -> 0; -4 without contacts or out. Several contacts go into a
//       "vcards" element in the vCard 4.0 namespace, a single one stands alone. Each field
//       with a table row becomes an element named by its property, holding its types and
//       its value (texts XML-escaped).
#ifndef SHARED_WEB_CONTACTS_XCARD_FORMAT_H
#define SHARED_WEB_CONTACTS_XCARD_FORMAT_H

#include <cstdint>

#include "shared/web/contacts/vcard_format.h"

class CXCardFormat : public CVCardFormat {
 public:
  bool Detect(const char* fileName, const char* text) override;
  int32_t Read(const char* text) override;
  int32_t Write(CContactList* contacts, CStr* out) override;

 private:
  void WriteField(const CContactField& field, CStr& out) const;
};

#endif  // SHARED_WEB_CONTACTS_XCARD_FORMAT_H
