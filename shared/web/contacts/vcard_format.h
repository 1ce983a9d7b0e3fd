// CVCardFormat: contacts as vCards, versions 2.1, 3.0 and 4.0 (RFC 2426, RFC 6350), read
// and written through one table of vCard properties and contact field codes.
//
// Interface:
//   SetVersion(version)  0 = 2.1 (the default), 1 = 3.0, 2 = 4.0: the VERSION line and the
//       form of type parameters and escapes when writing;
//   Detect(fileName, text)  the extension begins with "vcf" or "vcard"; with a text,
//       whether it holds "BEGIN:VCARD" (ignoring case);
//   Read(text) -> 0 when a contact was read, -4 otherwise;
//   Write(contacts, out) -> 0; -4 without contacts or out.
//
// Reading: each "BEGIN:VCARD" ... "END:VCARD" card gives one contact; folded lines are
// joined; a line's property picks its table row (the first TEL and EMAIL rows), and its
// parameters adjust code, type, kind and preference. N, ADR and ORG are split into their
// parts; grouped properties ("item1.EMAIL") take their group's X-ABLabel as type. Cards of
// version 3.0 and 4.0 have their backslash escapes decoded.
//
// Writing: an N line, one ADR line per address type (post office box, extended address,
// street, city, region, postal code, country), then every other field that has a row.
// Values are escaped (3.0, 4.0) or quoted-printable encoded (2.1) so that no value can
// break a line or start a property of its own; type parameters lose the characters that
// would end them.
#ifndef SHARED_WEB_CONTACTS_VCARD_FORMAT_H
#define SHARED_WEB_CONTACTS_VCARD_FORMAT_H

#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shared/web/contacts/contact_format.h"

class CVCardFormat : public CContactFormat {
 public:
  static constexpr int32_t kVersion21 = 0;
  static constexpr int32_t kVersion30 = 1;
  static constexpr int32_t kVersion40 = 2;

  CVCardFormat();

  void SetVersion(int32_t newVersion) { version = newVersion; }
  int32_t GetVersion() const { return version; }

  bool Detect(const char* fileName, const char* text) override;
  int32_t Read(const char* text) override;
  int32_t Write(CContactList* contacts, CStr* out) override;

  // The type parameters of a type text in the current version; nothing for an empty type.
  void WriteTypeParameters(const char* type, CStr& out) const;

 protected:
  CContactFieldList properties;
  int32_t version = kVersion21;

 private:
  void ReadCard(const char* body, int32_t length);
  // The groups of a card: the fields each group holds, and the labels of the groups.
  struct CardGroups {
    std::vector<std::pair<int32_t, std::string>> fields;
    std::unordered_map<std::string, std::string> labels;  // the last label of a group wins
  };

  void ReadLine(CContact& contact, char* line, bool allEscapes, CardGroups& groups);
  void WriteCard(CContact& contact, CStr& out) const;
  void WriteAddresses(CContact& contact, CStr& out) const;
};

#endif  // SHARED_WEB_CONTACTS_VCARD_FORMAT_H
