// CSenderAllowList: the SMTP server's lists of envelope senders that are always accepted
// ("smtpserver:allowedfrom", or "spamblocker:allowedfrom" while the former is empty) and
// that are refused ("smtpserver:disallowedfrom"). Entries are case-insensitive patterns:
// a plain entry matches an address that begins with it, one holding '*' or '?' is a
// wildcard. An allowed entry wins over a refused one.
//
// Interface: Configure(config, schemaRoot, log) -> 1, replacing both lists;
//   Match(sender, allowed out, log or null) -> 1 the sender may send, 0 it is refused;
//   IsAllowedSender(sender) whether the allowed list names it.
//
// Concurrency: configured and read on the server's thread.
#ifndef MAILSERVER_SMTP_SENDER_ALLOW_LIST_H
#define MAILSERVER_SMTP_SENDER_ALLOW_LIST_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/pattern_list.h"

class CConfig;
class CLogFile;
class CXMLNode;

class CSenderAllowList {
 public:
  int32_t Configure(CConfig& config, CXMLNode* schemaRoot, CLogFile* log);
  int32_t Match(const char* sender, bool& allowed, CLogFile* log);
  bool IsAllowedSender(const char* sender) const;

 private:
  std::unique_ptr<CPatternList> blocked;
  std::unique_ptr<CPatternList> allowedList;
};

#endif  // MAILSERVER_SMTP_SENDER_ALLOW_LIST_H
