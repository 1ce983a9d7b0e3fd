// CDNSListCheck: one sender check of an SMTP session (SPF, the client IP against the DNS
// block and allow lists, or the sender's domain against the right-hand-side lists) with
// the stages of the dialogue it runs in and its last outcome.
//
// Interface:
//   CDNSListCheck(kind, stageMask)  result "not started", enabled; an SPF check owns
//       its CSenderCheck (GetSenderCheck), which the session fills before each run;
//   InStage(stage), GetStageMask(), SetStageMask(mask);
//   Reset(time)  back to "not started" for a new sender or e-mail: enabled, result text
//       emptied, action "none", start time = time, the SPF evaluation dropped;
//   DNSListKindName(kind)  "SPF", "DNSL", "RHSL" or "Unknown".
// The result, its text, the action and the description are public: the session's
// functions that start a check and turn its DNS answer into an outcome write them.
#ifndef MAILSERVER_SMTP_DNS_LIST_CHECK_H
#define MAILSERVER_SMTP_DNS_LIST_CHECK_H

#include <cstdint>
#include <memory>

#include "mailserver/smtp/sender_check.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

// Kinds of check.
inline constexpr int kDNSListKindSPF = 1;
inline constexpr int kDNSListKindDNSL = 2;
inline constexpr int kDNSListKindRHSL = 3;

// Stages of the SMTP dialogue; a check's stage mask holds one or both bits.
inline constexpr int kDNSListStageMailFrom = 1;
inline constexpr int kDNSListStageData = 2;
inline constexpr int kDNSListStageBoth = 3;
// "Any stage mask" for CDNSListChecker::FindCheck and RemoveCheck.
inline constexpr int kDNSListAnyStage = -1;

// Results of a check; Evaluate of the set answers kDNSListAccept, kDNSListWaiting,
// kDNSListReject or kDNSListAllowed.
inline constexpr int kDNSListNotStarted = -1;
inline constexpr int kDNSListAccept = 0;
inline constexpr int kDNSListWaiting = 1;
inline constexpr int kDNSListReject = 2;  // the reply text has been filled
inline constexpr int kDNSListFailed = 3;  // no usable answer
inline constexpr int kDNSListTimedOut = 4;
inline constexpr int kDNSListAllowed = 5;

// Actions the session's result functions give a check.
inline constexpr const char* kDNSListActionNone = "none";
inline constexpr const char* kDNSListActionAllow = "allow";
inline constexpr const char* kDNSListActionMark = "mark";
inline constexpr const char* kDNSListActionBlock = "block";
inline constexpr const char* kDNSListActionWeight = "weight";

const char* DNSListKindName(int kind);

class CDNSListCheck {
 public:
  CDNSListCheck(int kind, int stageMask);

  int InStage(int stage) const { return stageMask & stage; }
  int GetStageMask() const { return stageMask; }
  void SetStageMask(int mask) { stageMask = mask; }
  int GetKind() const { return kind; }
  void Reset(TimeValue time);
  // Null unless the check is an SPF check.
  CSenderCheck* GetSenderCheck() const { return senderCheck.get(); }

  TimeValue startTime = 0;  // the DNS-list time-out is measured from here
  int enabled = 1;
  int result = kDNSListNotStarted;
  // For the list kinds the zone (or sub-list text) that listed the sender; for SPF the
  // SPF outcome.
  CStr resultText;
  const char* action = nullptr;  // static text
  CStr description;

 private:
  int stageMask;
  int kind;
  std::unique_ptr<CSenderCheck> senderCheck;
};

#endif  // MAILSERVER_SMTP_DNS_LIST_CHECK_H
