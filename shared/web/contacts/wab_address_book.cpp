// CWABFormat and CWABAddressBook: the address-book stand-ins.
#include "shared/web/contacts/wab_address_book.h"

bool CWABFormat::Detect(const char* fileName, const char* text) {
  (void)fileName;
  (void)text;
  return false;
}

int32_t CWABFormat::Read(const char* text) {
  (void)text;
  return kContactNotImplemented;
}

int32_t CWABFormat::Write(CContactList* contacts, CStr* out) {
  (void)contacts;
  (void)out;
  return kContactNotImplemented;
}

bool CWABAddressBook::Open() { return false; }

int32_t CWABAddressBook::ReadEntries(std::vector<CWABEntry>* entries, CXStr* status) {
  (void)entries;
  if (status != nullptr) status->SetText("Address book not opened");
  return kNotOpened;
}
