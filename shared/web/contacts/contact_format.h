// CContactFormat: the base of the address-book file formats (CSV, vCard, xCard, the
// address-book stand-in) and itself the format of the contact's own text form (files
// "*.dat" and "*.cnt").
//
// Interface:
//   Detect(fileName, text) -> whether the file name's extension or, when given, the text
//       belongs to the format;
//   Read(text) -> 0 when at least one contact was read, else a negative code;
//   Write(contacts, out) -> 0 or a negative code; every Write first clears the contacts'
//       written marks, so writing the same contacts again writes them whole;
//   TakeResults(list) -> 0 and the contacts read (the format forgets them), -2 when none;
//   FindTableRow(table, text, delimiters, length), FindRowByCode(code)  the row lookups of
//       the readers and writers (rows: see contact_field.h).
//
// Codes: -4 nothing read or nothing to write, -21 the text is not in the format, -5
// writing not supported, -1 not implemented, -2 no results.
//
// The readers take uploaded files: every search stays inside the text, and a record that
// yields no field is dropped.
#ifndef SHARED_WEB_CONTACTS_CONTACT_FORMAT_H
#define SHARED_WEB_CONTACTS_CONTACT_FORMAT_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/web/contacts/contact.h"

inline constexpr int32_t kContactNotImplemented = -1;
inline constexpr int32_t kContactNoResults = -2;
inline constexpr int32_t kContactNothing = -4;
inline constexpr int32_t kContactWriteUnsupported = -5;
inline constexpr int32_t kContactWrongFormat = -21;

class CContactFormat {
 public:
  CContactFormat() = default;
  virtual ~CContactFormat() = default;
  CContactFormat(const CContactFormat&) = delete;
  CContactFormat& operator=(const CContactFormat&) = delete;

  virtual bool Detect(const char* fileName, const char* text);
  virtual int32_t Read(const char* text);
  virtual int32_t Write(CContactList* contacts, CStr* out);
  virtual int32_t TakeResults(std::unique_ptr<CContactList>* list);

  // The first row whose name (compared ignoring case over the name's length) begins text
  // and, when delimiters are given, is followed by one of them; length receives the name's
  // length. Null when none.
  static const CContactField* FindTableRow(const CContactFieldList& table, const char* text,
                                           const char* delimiters, int32_t* length);
  // The first row of the active table whose code equals code ignoring case.
  const CContactField* FindRowByCode(const char* code) const;

 protected:
  // The extension of fileName begins with prefix (the first `count` bytes compared,
  // case-sensitive).
  static bool ExtensionBegins(const char* fileName, const char* prefix, int32_t count);
  // Renames, by every mapping row, the fields typed with the row's name.
  void ApplyTypeMappings(CContact& contact) const;
  // Finishes a record: the type mappings are applied and the contact joins the results.
  void TakeContact(std::unique_ptr<CContact> contact);
  void AddTypeMapping(const char* name, const char* label, uint32_t flags);
  static void ClearWrittenMarks(CContactList& contacts);

  std::unique_ptr<CContactList> results;
  CContactFieldList* table = nullptr;  // the active table, owned by the derived format
  CContactFieldList typeMappings;
};

#endif  // SHARED_WEB_CONTACTS_CONTACT_FORMAT_H
