// CDNSListChecker: the ordered set of sender checks that one SMTP connection runs for the
// e-mail it is receiving, and the rule that combines their outcomes for a stage of the
// dialogue (MAIL FROM, or after DATA).
//
// Interface:
//   AddCheck(check)  appends; the set owns its checks;
//   FindCheck(kind, stageMask or kDNSListAnyStage) -> the first such check or null;
//   RemoveCheck(kind, stageMask or kDNSListAnyStage) deletes the check FindCheck finds;
//   ResetStage(stage, time)  resets every check in the stage (kDNSListStageBoth: all);
//   HasActiveChecks(stage)   an enabled check is in the stage;
//   Evaluate(session, stage, reply) -> kDNSListAccept (0), kDNSListWaiting (1: DNS
//       answers are outstanding, call again), kDNSListReject (2: reply holds the reply
//       text) or kDNSListAllowed (5). Each enabled check of the stage is started once
//       and then collected until it stops waiting; a finished check keeps its outcome
//       until it is reset;
//   StartCheck(check, session, stage), CollectResult(check, session, reply) -> the
//       check's new result (used by Evaluate);
//   ApplyToEmail(email)  records the outcomes on the received e-mail as properties
//       ("spf", "DNSL", "DNSWL", "RHSL" and each with "action" after it; on an SPF pass
//       "spfsender", the address it vouches for) and, for a
//       client IP on an allow list, the header "X-DNSWL:".
//   TestDNSListChecker(log)  the self-test of the program's test mode.
// Combining: an allow wins over everything and ends the visit; a reject is reported only
// once no other check of the stage still waits (a later allow can still lift it);
// failures and time-outs count as no objection.
//
// Concurrency: used only by the connection that owns it, on the server's thread.
#ifndef MAILSERVER_SMTP_DNS_LIST_CHECKER_H
#define MAILSERVER_SMTP_DNS_LIST_CHECKER_H

#include "mailserver/smtp/dns_list_check.h"
#include "shared/base/lists/extendible_list.h"

class CDNSListSession;
class CEmail;
class CLogFile;

class CDNSListChecker {
 public:
  CDNSListChecker() = default;
  ~CDNSListChecker() { checks.DeleteAll(); }
  CDNSListChecker(const CDNSListChecker&) = delete;
  CDNSListChecker& operator=(const CDNSListChecker&) = delete;

  CDNSListCheck* FindCheck(int kind, int stageMask) const;
  void AddCheck(CDNSListCheck* check);
  void RemoveCheck(int kind, int stageMask);
  void ResetStage(int stage, TimeValue time);
  bool HasActiveChecks(int stage) const;
  int Evaluate(CDNSListSession& session, int stage, CStr& reply);
  int StartCheck(CDNSListCheck& check, CDNSListSession& session, int stage);
  int CollectResult(CDNSListCheck& check, CDNSListSession& session, CStr& reply);
  void ApplyToEmail(CEmail& email) const;

  int32_t GetCount() const { return checks.count; }
  CDNSListCheck* GetAt(int32_t index) const { return checks.items[index]; }

 private:
  CExtendibleList<CDNSListCheck> checks;
};

void TestDNSListChecker(CLogFile* log);

#endif  // MAILSERVER_SMTP_DNS_LIST_CHECKER_H
