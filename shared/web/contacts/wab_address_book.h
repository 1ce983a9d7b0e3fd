// The Windows Address Book as the contact code meets it: CWABFormat, the format that a
// "*.wab" file picks and that recognises nothing, and CWABAddressBook, the machine's
// address book, which this platform does not have.
//
// Interface:
//   CWABFormat: Detect -> false; Read, Write -> -1 (so a "wab" file ends in a format
//       error);
//   CWABAddressBook: Open() -> false (there is no address-book library on Linux);
//       ReadEntries(entries, status) -> -2 (no open book); CWABEntry holds what an entry
//       would give: display name, e-mail address, nickname;
//   ExportWABToCSV() -> 0 when "addresses.csv" of the current folder was written (one
//       "display name,nickname,e-mail address" line per entry, CR LF, unquoted), else the
//       failure: kNotOpened without an address book (always here), and nothing written.
//
// Address books move between systems as vCard or CSV files, which the other formats read.
#ifndef SHARED_WEB_CONTACTS_WAB_ADDRESS_BOOK_H
#define SHARED_WEB_CONTACTS_WAB_ADDRESS_BOOK_H

#include <cstdint>
#include <vector>

#include "shared/base/strings/xstr.h"
#include "shared/web/contacts/contact_format.h"

class CWABFormat : public CContactFormat {
 public:
  bool Detect(const char* fileName, const char* text) override;
  int32_t Read(const char* text) override;
  int32_t Write(CContactList* contacts, CStr* out) override;
};

struct CWABEntry {
  CXStr displayName;
  CXStr emailAddress;
  CXStr nickname;
};

class CWABAddressBook {
 public:
  static constexpr int32_t kNotOpened = -2;

  bool Open();
  int32_t ReadEntries(std::vector<CWABEntry>* entries, CXStr* status);
};

inline constexpr char kWABExportFile[] = "addresses.csv";
int32_t ExportWABToCSV();

#endif  // SHARED_WEB_CONTACTS_WAB_ADDRESS_BOOK_H
