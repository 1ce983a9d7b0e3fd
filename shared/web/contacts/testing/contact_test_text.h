// Test helper: contacts read by a format, and a contact's fields as comparable text.
//
// Interface: ReadWith(format, text, &result) -> the contacts the format's Read gave (null
// when none), result = Read's answer; FieldLines(contact, withKind) -> every field in its
// text form with type and preferred mark (and kind), one per line.
#ifndef SHARED_WEB_CONTACTS_TESTING_CONTACT_TEST_TEXT_H
#define SHARED_WEB_CONTACTS_TESTING_CONTACT_TEST_TEXT_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/web/contacts/contact_format.h"

inline std::unique_ptr<CContactList> ReadWith(CContactFormat& format, const char* text,
                                              int32_t* result) {
  *result = format.Read(text);
  std::unique_ptr<CContactList> list;
  format.TakeResults(&list);
  return list;
}

inline std::string FieldLines(const CContact& contact, bool withKind = true) {
  CXStr out;
  contact.WriteFields(out, true, withKind, true, nullptr, nullptr);
  return out.GetTextOrEmpty();
}

#endif  // SHARED_WEB_CONTACTS_TESTING_CONTACT_TEST_TEXT_H
