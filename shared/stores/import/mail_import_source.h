// CMailImportSource: what the mailbox import (CMailRoot::DeliverToMailbox) reads another
// server's mail through: the folders one after another, and per folder the messages one
// after another as e-mails with a flag whose bit 0 marks a new message. A Maildir
// (CMaildirImport) is one; an mbox file is another.
//
// Interface: NextFolder(&name) -> false when no folder is left; NextMessage(&flags) -> a
//   new e-mail of the current folder, or null when it has no more.
#ifndef SHARED_STORES_IMPORT_MAIL_IMPORT_SOURCE_H
#define SHARED_STORES_IMPORT_MAIL_IMPORT_SOURCE_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

class CEmail;

inline constexpr int32_t kImportMessageNew = 1;

class CMailImportSource {
 public:
  virtual ~CMailImportSource() = default;
  virtual bool NextFolder(CStr& name) = 0;
  virtual std::unique_ptr<CEmail> NextMessage(int32_t& flags) = 0;
};

#endif  // SHARED_STORES_IMPORT_MAIL_IMPORT_SOURCE_H
