// CDNSListSession: what the sender checks of an SMTP connection need from the connection
// that owns them. The SMTP server connection implements it; CDNSListChecker calls it to
// start a check and to turn a check's DNS answer into an outcome.
//
// Interface (every function is called on the connection's own thread):
//   GetCheckTime()       the connection's current time in seconds; checks are reset with
//                        it and the DNS-list time-out is measured against it;
//   GetCheckSender()     the envelope sender address ("" for the null sender);
//   GetCheckSenderDomain() the domain of that address ("" without one);
//   GetClientIP()        the client IP the checks use ("" when there is none yet);
//   GetDNSLLists(), GetRHSLLists()  the server's client-IP and sender-domain list
//                        checkers, null when the server has none;
//   CheckSPF(check, stage) -> 0 no check, 1 check prepared, 3 nothing to check;
//   PrepareDNSListCheck(check, senderDomain, name, sender, key) -> 0 no check, 1 check
//                        prepared, 3 no client IP;
//   ApplySPFResult(check, reply) -> 0 accept, 1 not finished, 2 reject (reply filled);
//   ApplyDNSLResult(check, lists, name, sender, key, reply) -> 0 accept, 1 not finished,
//                        2 reject (reply filled), 3 error, 4 time-out, 5 allowed;
//   LogCheckResult(result, kindName, name, key)  one log line about a check.
// The functions that answer 1 are asked again (through CDNSListChecker::Evaluate) until
// they answer something else; none of them may block on DNS.
#ifndef MAILSERVER_SMTP_DNS_LIST_SESSION_H
#define MAILSERVER_SMTP_DNS_LIST_SESSION_H

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CDNSBLChecker;
class CDNSListCheck;

class CDNSListSession {
 public:
  virtual ~CDNSListSession() = default;

  virtual TimeValue GetCheckTime() = 0;
  virtual const char* GetCheckSender() = 0;
  virtual const char* GetCheckSenderDomain() = 0;
  virtual const char* GetClientIP() = 0;
  virtual CDNSBLChecker* GetDNSLLists() = 0;
  virtual CDNSBLChecker* GetRHSLLists() = 0;

  virtual int CheckSPF(CDNSListCheck& check, int stage) = 0;
  virtual int PrepareDNSListCheck(CDNSListCheck& check, bool senderDomain, const char* name,
                                  const char* sender, const char* key) = 0;
  virtual int ApplySPFResult(CDNSListCheck& check, CStr& reply) = 0;
  virtual int ApplyDNSLResult(CDNSListCheck& check, CDNSBLChecker* lists, const char* name,
                              const char* sender, const char* key, CStr& reply) = 0;
  virtual void LogCheckResult(int result, const char* kindName, const char* name,
                              const char* key) = 0;
};

#endif  // MAILSERVER_SMTP_DNS_LIST_SESSION_H
