// CMboxImport: an mbox file read as a mail import source (mail_import_source.h), for the
// tools that fill a server mailbox from another mail program's mail
// (CMailRoot::DeliverToMailbox). The file is one folder, "INBOX"; its messages come one
// after another as e-mails, none of them marked new (flags bit 0 clear).
//
// Interface:
//   Open(path) -> 0, -9 when the path is not a readable file;
//   NextFolder(&name) -> "INBOX" once, then false;
//   NextMessage(&flags) -> the next message of the file as a new e-mail (its bytes as the
//     file holds them, line ends made CR LF, the empty line that writers put before the
//     next separator left out), or null at the end of the file; flags 0.
// The file is cut by the shared mbox reader (mbox_reader.h) and read through a 1 MB
// buffer; only the messages of the piece read last are held at a time. Lines quoted as
// ">From " stay as they are.
//
// Security: the file's content is untrusted and passed on unparsed apart from the header
// scan of CEmail; no path is built from it.
#ifndef SHARED_STORES_IMPORT_MBOX_IMPORT_H
#define SHARED_STORES_IMPORT_MBOX_IMPORT_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/stores/import/mail_import_source.h"
#include "shared/stores/import/mbox_reader.h"

class CEmail;

class CMboxImport : public CMailImportSource, private CMboxReader::CHandler {
 public:
  CMboxImport() = default;
  ~CMboxImport() override;
  CMboxImport(const CMboxImport&) = delete;
  CMboxImport& operator=(const CMboxImport&) = delete;

  int32_t Open(const char* path);
  bool NextFolder(CStr& name) override;
  std::unique_ptr<CEmail> NextMessage(int32_t& flags) override;

 private:
  bool OnSeparator(const CStr& sender, TimeValue date) override;
  void OnContent(const char* bytes, int32_t length, bool wholeLine) override;
  void OnMessageEnd() override;
  void Close();

  FILE* file = nullptr;
  TimeValue fileTime = 0;
  bool folderGiven = false;
  CMboxReader reader{*this};
  std::vector<char> buffer;
  std::string message;  // the message being read, line ends made CR LF
  TimeValue messageTime = 0;
  std::deque<std::unique_ptr<CEmail>> ready;  // messages complete, not yet given
};

#endif  // SHARED_STORES_IMPORT_MBOX_IMPORT_H
