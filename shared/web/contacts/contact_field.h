// CContactField: one typed field of a contact (an address-book entry), and its one-line
// text form.
//
// Interface:
//   flags   bit 0 preferred; bits 1-7 further bits of a vCard PREF value; bits 8-15 the
//           display order; bit 24 the selection mark; bit 25 the written mark (set by the
//           writers so that a field is written once per Write);
//   code    what the field is ("FULL", "EA", "ADDRPHONE", ...; compared ignoring case);
//   kind    the value kind ("text", "ea", "phone", "url", "addr", "base64", ...) or empty;
//   type    the label ("Home", "Work", "Other", ... or one from the source file) or empty;
//   value   the text;
//   ParseText(text)  reads  CODE["#"type]["(" kind ")"]["!"]"=" value  (a quoted value is
//           unquoted and unescaped); WriteText(out, withType, withKind, withPref) writes it,
//           the value trimmed and quoted with backslash escapes when it holds a CR, LF, TAB,
//           quote or backslash, so every value reads back unchanged; code, type and kind
//           are read and written without the bytes "#()!=" CR LF, which end them.
//
// Format tables (the CSV columns, the vCard properties, a reader's type mappings) are
// lists of fields read as rows: value = the column or property name, code, type, kind and
// flags = what a match becomes.
#ifndef SHARED_WEB_CONTACTS_CONTACT_FIELD_H
#define SHARED_WEB_CONTACTS_CONTACT_FIELD_H

#include <cstdint>

#include "shared/base/strings/xstr.h"

class CContactField {
 public:
  static constexpr uint32_t kPreferred = 0x1;
  static constexpr uint32_t kPrefBits = 0xFF;
  static constexpr uint32_t kDisplayOrderShift = 8;
  static constexpr uint32_t kDisplayOrderMask = 0xFF00;
  static constexpr uint32_t kSelected = 1u << 24;
  static constexpr uint32_t kWritten = 1u << 25;

  CContactField() = default;
  CContactField(const char* fieldCode, const char* fieldValue, const char* fieldType,
                const char* fieldKind, uint32_t fieldFlags);
  virtual ~CContactField() = default;
  CContactField(const CContactField&) = default;
  CContactField& operator=(const CContactField&) = default;

  bool IsPreferred() const { return (flags & kPreferred) != 0; }
  bool IsWritten() const { return (flags & kWritten) != 0; }
  uint32_t GetDisplayOrder() const { return (flags & kDisplayOrderMask) >> kDisplayOrderShift; }
  void SetDisplayOrder(uint32_t order);

  // Answers 0; a text without "=" sets the code (and type and kind) only.
  int32_t ParseText(const char* text);
  void WriteText(CXStr& out, bool withType, bool withKind, bool withPref) const;

  uint32_t flags = 0;
  CXStr code;
  CXStr kind;
  CXStr type;
  CXStr value;
};

#endif  // SHARED_WEB_CONTACTS_CONTACT_FIELD_H
