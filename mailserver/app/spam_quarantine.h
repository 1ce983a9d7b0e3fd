// CSpamQuarantine: what the admin store verbs need of the component that keeps the spam
// store ("spam") besides the store itself: its count of quarantined e-mails, reporting
// e-mails as spam, and releasing them to their recipients. The spam blocker implements
// it; a component without it has its spam store handled as any other store.
//
// Interface:
//   AddQuarantineCount(delta)               the count grows (or shrinks, negative delta);
//   ReportSpamList(ids)                     the e-mails are reported as spam and removed;
//   ReleaseQuarantinedList(ids, markReleased)  the e-mails go on to their recipients,
//                                           marked as released when asked.
#ifndef MAILSERVER_APP_SPAM_QUARANTINE_H
#define MAILSERVER_APP_SPAM_QUARANTINE_H

#include <cstdint>

class CSZList;

class CSpamQuarantine {
 public:
  virtual ~CSpamQuarantine() = default;
  virtual void AddQuarantineCount(int64_t delta) = 0;
  virtual void ReportSpamList(const CSZList* ids) = 0;
  virtual void ReleaseQuarantinedList(const CSZList* ids, bool markReleased) = 0;
};

#endif  // MAILSERVER_APP_SPAM_QUARANTINE_H
