// CCheckResult: the outcome of one sender check of a received message (the DKIM
// verifier, the SPF sender check): a status, a result text and a second text.
//
// Interface: Reset() (status 0, both texts emptied; 0); the public fields status,
//   resultText and secondText.
#ifndef MAILSERVER_SECURITY_CHECK_RESULT_H
#define MAILSERVER_SECURITY_CHECK_RESULT_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CCheckResult {
 public:
  virtual ~CCheckResult() = default;
  virtual int Reset();

  int32_t status = 0;
  CStr resultText;
  CStr secondText;
};

#endif  // MAILSERVER_SECURITY_CHECK_RESULT_H
