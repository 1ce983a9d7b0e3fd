// CSenderCheck: the SPF sender check that an SMTP session owns: whether the client IP
// address may send mail for the envelope sender's domain. It runs one CSPFCheck for the
// sender domain and is called again while that answers "pending".
//
// Interface:
//   the request texts clientIp, helo, sender (set by the session); SetLog(log);
//   Check(&result) -> status (spf_check.h): no client IP gives result 4, a loopback
//     client (127.*) passes; otherwise the evaluation goes on where it stopped;
//   GetChainText(out) the records of the evaluation chain; Clear() before the next
//     sender (Reset keeps the request and clears the outcome).
//   Test routines: TestSPF(argc, argv) ("query" sender ip | a list file | the lines of
//     logs/spf.log and logs/spf0.log); TestSenderCheck(ip, sender).
//
// With a log attached every call writes one line (kind 3, level 5):
//   "<helo>:<sender>:<ip>:<status>:<result>:<chain>", or without the chain while pending.
#ifndef MAILSERVER_SMTP_SENDER_CHECK_H
#define MAILSERVER_SMTP_SENDER_CHECK_H

#include <cstdint>
#include <memory>

#include "mailserver/security/check_result.h"
#include "mailserver/smtp/spf_check.h"

class CLogFile;

inline constexpr char kSPFLogPath[] = "logs/spf.log";
inline constexpr char kSPFOldLogPath[] = "logs/spf0.log";
inline constexpr char kSPFTimesLogPath[] = "logs/spftimes.log";

class CSenderCheck : public CCheckResult {
 public:
  virtual void Clear();
  int Check(int* result);
  void GetChainText(CStr& out) const;
  void SetLog(CLogFile* newLog) { log = newLog; }

  CStr clientIp;
  CStr helo;
  CStr sender;
  CStr chainText;
  CStr explanation;  // the exp modifier is not evaluated, so this stays empty

 private:
  std::unique_ptr<CSPFCheck> spf;
  CLogFile* log = nullptr;
};

// Runs one check to its end, polling every 10 ms; the status (result in *result).
int RunSenderCheck(const char* clientIp, const char* helo, const char* sender, int* result);
int TestSPF(int argc, const char* const* argv);
void TestSenderCheck(const char* clientIp, const char* sender);

#endif  // MAILSERVER_SMTP_SENDER_CHECK_H
