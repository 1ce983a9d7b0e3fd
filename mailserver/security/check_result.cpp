// The common outcome of the sender checks.
#include "mailserver/security/check_result.h"

int CCheckResult::Reset() {
  status = 0;
  resultText.Empty();
  secondText.Empty();
  return 0;
}
