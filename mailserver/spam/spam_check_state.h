// CSpamCheckState: the working state of one run of the spam check (CSpamBlocker::Process):
// what the entry stage learnt about the e-mail, the test slots that become the pattern
// matcher's fingerprint tokens, the flags that decide which later stages run, and what
// the body stages found for the attachment, image and score stages.
//
// It lives on the processor's stack for one e-mail; nothing in it outlives the check.
#ifndef MAILSERVER_SPAM_SPAM_CHECK_STATE_H
#define MAILSERVER_SPAM_SPAM_CHECK_STATE_H

#include <cstdint>

#include "mailserver/spam/spam_tests.h"
#include "shared/base/strings/str.h"

// Direction bits of CEmail::ClassifyDirection.
inline constexpr int32_t kDirectionInbound = 1;
inline constexpr int32_t kDirectionOutbound = 2;
inline constexpr int32_t kDirectionRelayed = 4;
inline constexpr int32_t kDirectionInternal = 8;

// The pattern matcher scores an e-mail only with at least this many rule hits; a mail
// with hardly any text after stripping needs fewer.
inline constexpr int32_t kMinimumRuleHits = 5;
inline constexpr int32_t kMinimumRuleHitsContentless = 2;

struct CSpamCheckState {
  int32_t direction = 0;
  bool untrusted = false;
  bool notSmtp = false;
  CStr displaySubject;
  CSpamTestSlots slots{};
  // Cleared by the first allow decision: the check then goes straight to its end.
  bool goOn = true;
  bool allowedByList = false;
  bool allowedByExpression = false;
  // Every text of the e-mail is base64: that is marked only when its decoded text gave the
  // text tests something to find (CheckBase64Text).
  bool wholeBase64 = false;
  int32_t minimumRuleHits = kMinimumRuleHits;

  // Body stages.
  CStr text;
  bool html = false;
  bool hasContent = true;
  bool pdf = false;
  bool archive = false;
  bool png = false;
  bool gif = false;
  bool jpeg = false;
  bool rtf = false;
  int32_t imageCount = 0;
  int64_t imageArea = 0;
  int32_t linkedImages = 0;
  int32_t score = -1;
  bool scored = false;

  CSpamTestSlot* Slot(int32_t index) { return &slots[static_cast<size_t>(index)]; }
  bool IsAllowed() const { return allowedByExpression || !goOn; }
};

#endif  // MAILSERVER_SPAM_SPAM_CHECK_STATE_H
