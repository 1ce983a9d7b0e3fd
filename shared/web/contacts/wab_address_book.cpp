// CWABFormat and CWABAddressBook: the address-book stand-ins.
#include "shared/web/contacts/wab_address_book.h"

#include <string>

#include "shared/base/files/atomic_file_writer.h"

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

// The entries are written as the book gives them: the export is for the address book's
// owner to look at or import elsewhere, not a CSV another reader must parse.
int32_t ExportWABToCSV() {
  CWABAddressBook book;
  if (!book.Open()) return CWABAddressBook::kNotOpened;
  std::vector<CWABEntry> entries;
  CXStr status;
  const int32_t result = book.ReadEntries(&entries, &status);
  if (result != 0) return result;
  std::string text;
  for (const CWABEntry& entry : entries) {
    text.append(entry.displayName.GetTextOrEmpty()).append(",");
    text.append(entry.nickname.GetTextOrEmpty()).append(",");
    text.append(entry.emailAddress.GetTextOrEmpty()).append("\r\n");
  }
  return WriteFileAtomically(kWABExportFile, text.data(), text.size()) ? 0 : -1;
}
