// CBlockerProcess::Verdict: what the blocker found out about one e-mail while its checks
// run: whether it is blocked, why (reason and advice), and the recipients taken off it.
#ifndef MAILSERVER_APP_PROCESSES_BLOCKER_VERDICT_H
#define MAILSERVER_APP_PROCESSES_BLOCKER_VERDICT_H

#include <cstdint>

#include "mailserver/app/processes/blocker_process.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/email/addresses/email_address_list.h"

struct CBlockerProcess::Verdict {
  // The e-mail fails a rule (it is filed or deleted unless recipients remain).
  bool failing = false;
  // The e-mail counts as blocked for filing: it failed, lost recipients or attachments.
  bool noted = false;
  // Recipients on the allowed-recipients list are left after a block.
  int32_t remaining = 0;
  CStr reason;
  CStr advice;
  CEmailAddressList removedDisallowed;  // taken off as disallowed recipients
  CEmailAddressList removedBlocked;     // taken off because the e-mail was blocked
  CSZList allowedRecipients;            // texts of recipients on the allowed list

  void Block(const CStr& why, const CStr& what) {
    failing = true;
    reason = why;
    advice = what;
  }
  void Clear() {
    failing = false;
    reason.Empty();
    advice.Empty();
  }
  // Filed or deleted: blocked and no allowed recipient left.
  bool RemovesEmail() const { return failing && remaining == 0; }
};

#endif  // MAILSERVER_APP_PROCESSES_BLOCKER_VERDICT_H
