// CAntivirusProcess::Findings: what the checks of one e-mail found, shared by the
// attachment checks (antivirus_checks.cpp) and the outcome (antivirus_outcome.cpp).
//
// Invariant: infectedNames and virusNames are parallel lists, one entry per infected
// attachment; allowed 0 means the e-mail is to be blocked, marked 1 that its subject is
// to be marked, quarantine 1 that it (or a copy) belongs in the Infected store.
#ifndef MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_FINDINGS_H
#define MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_FINDINGS_H

#include <cstdint>

#include "mailserver/app/antivirus/antivirus_process.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

struct CAntivirusProcess::Findings {
  int32_t allowed = 1;
  int32_t marked = 0;
  int32_t quarantine = 0;
  CStr typeName;   // the disallowed attachment
  CStr blockText;  // the advice or the block text of the last find
  CStr reason;
  CStr virusName{"Generic"};
  CSZList infectedNames;
  CSZList virusNames;
};

#endif  // MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_FINDINGS_H
