// One sender check of an SMTP session.
#include "mailserver/smtp/dns_list_check.h"

const char* DNSListKindName(int kind) {
  switch (kind) {
    case kDNSListKindSPF:
      return "SPF";
    case kDNSListKindDNSL:
      return "DNSL";
    case kDNSListKindRHSL:
      return "RHSL";
    default:
      return "Unknown";
  }
}

CDNSListCheck::CDNSListCheck(int kind, int stageMask) : stageMask(stageMask), kind(kind) {
  if (kind == kDNSListKindSPF) senderCheck = std::make_unique<CSenderCheck>();
}

void CDNSListCheck::Reset(TimeValue time) {
  result = kDNSListNotStarted;
  enabled = 1;
  resultText.Empty();
  action = kDNSListActionNone;
  startTime = time;
  if (senderCheck) {
    // Clear as well as Reset: the evaluation of the previous sender must not answer for
    // the next one, and the session sets the request texts again when it starts the check.
    senderCheck->Reset();
    senderCheck->Clear();
  }
}
