// The sender checks of an SMTP connection: the set, the evaluation of a stage and the
// recording of the outcomes on the received e-mail.
#include "mailserver/smtp/dns_list_checker.h"

#include <cstring>

#include "mailserver/smtp/dns_list_session.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"

// Keeps a set of sender checks and drives them as a state machine that is polled, not blocked on.
// Evaluate visits the enabled checks of a stage: StartCheck launches one that has not started,
// CollectResult asks again for one that is waiting, and both store the outcome in the check, so
// the next call resumes from there. The DNS work and its interpretation lie with the session,
// which is handed the check. ResetStage returns checks to "not started" for another round, and
// ApplyToEmail copies the texts and actions left in the checks onto the message.
CDNSListCheck* CDNSListChecker::FindCheck(int kind, int stageMask) const {
  for (int32_t index = 0; index < checks.count; index++) {
    CDNSListCheck* check = checks.items[index];
    if (check->GetKind() != kind) continue;
    if (stageMask == kDNSListAnyStage || check->GetStageMask() == stageMask) return check;
  }
  return nullptr;
}

// Takes ownership of the check, so the caller must not delete it. Duplicates are not refused:
// FindCheck and RemoveCheck then act on the first match in list order.
void CDNSListChecker::AddCheck(CDNSListCheck* check) {
  if (check == nullptr) return;
  // A list that cannot grow must not leak the check it was handed.
  if (checks.SetAt(-1, check) < 0) delete check;
}

void CDNSListChecker::RemoveCheck(int kind, int stageMask) {
  for (int32_t index = 0; index < checks.count; index++) {
    CDNSListCheck* check = checks.items[index];
    if (check->GetKind() != kind) continue;
    // The masks must be equal, not merely overlap: a check for both stages (3) is not removed by
    // asking for the MAIL FROM stage (1).
    if (stageMask != kDNSListAnyStage && check->GetStageMask() != stageMask) continue;
    delete checks.RemoveAt(index);
    return;
  }
}

void CDNSListChecker::ResetStage(int stage, TimeValue time) {
  for (int32_t index = 0; index < checks.count; index++) {
    // Here an overlap is enough: a check with mask 3 is reset by either stage and loses the result
    // it got in the other. Reset also enables a check that had been switched off.
    if (checks.items[index]->InStage(stage)) checks.items[index]->Reset(time);
  }
}

bool CDNSListChecker::HasActiveChecks(int stage) const {
  for (int32_t index = 0; index < checks.count; index++) {
    if (checks.items[index]->enabled && checks.items[index]->InStage(stage)) return true;
  }
  return false;
}

int CDNSListChecker::Evaluate(CDNSListSession& session, int stage, CStr& reply) {
  bool waiting = false;
  int verdict = kDNSListAccept;
  for (int32_t index = 0; index < checks.count; index++) {
    CDNSListCheck& check = *checks.items[index];
    if (!check.enabled || !check.InStage(stage)) continue;
    // A finished result is kept and counted again on later visits without a new query. Failed and
    // timed out match no branch below, so they raise no objection.
    int value = check.result;
    if (value == kDNSListNotStarted) {
      value = StartCheck(check, session, stage);
    } else if (value == kDNSListWaiting) {
      value = CollectResult(check, session, reply);
    }
    if (value == kDNSListWaiting) {
      waiting = true;
    } else if (value == kDNSListReject) {
      verdict = kDNSListReject;  // an allow ends the visit, so none can be set yet
    } else if (value == kDNSListAllowed) {
      // Allow overrides a reject found earlier in the list, and the checks after it are not
      // visited.
      return kDNSListAllowed;
    }
  }
  // Waiting hides a reject, because a pending check may still answer allow. With results 1 and 2
  // the answer is waiting; once the first becomes 0, it is reject.
  return waiting ? kDNSListWaiting : verdict;
}

int CDNSListChecker::StartCheck(CDNSListCheck& check, CDNSListSession& session, int stage) {
  // Must come before the session call: it drops the previous SPF evaluation, which the session
  // then fills anew, and restarts the time-out clock.
  check.Reset(session.GetCheckTime());
  int result = kDNSListFailed;
  switch (check.GetKind()) {
    case kDNSListKindSPF:
      result = session.CheckSPF(check, stage);
      break;
    case kDNSListKindDNSL: {
      const char* ip = session.GetClientIP();
      result = session.PrepareDNSListCheck(check, false, "IP", session.GetCheckSender(), ip);
      session.LogCheckResult(result, "DNSL", "IP", ip);
      break;
    }
    case kDNSListKindRHSL: {
      const char* domain = session.GetCheckSenderDomain();
      result = session.PrepareDNSListCheck(check, true, "Sender", session.GetCheckSender(), domain);
      session.LogCheckResult(result, "RHSL", "sender", domain);
      break;
    }
    default:
      break;
  }
  check.result = result;
  return result;
}

int CDNSListChecker::CollectResult(CDNSListCheck& check, CDNSListSession& session, CStr& reply) {
  if (check.result != kDNSListWaiting) return check.result;
  int result = kDNSListFailed;
  switch (check.GetKind()) {
    case kDNSListKindSPF:
      result = session.ApplySPFResult(check, reply);
      break;
    case kDNSListKindDNSL:
      // A server without lists leaves nothing to ask; the check fails, which counts as
      // no objection.
      if (CDNSBLChecker* lists = session.GetDNSLLists()) {
        result = session.ApplyDNSLResult(check, lists, "IP", session.GetCheckSender(),
                                         session.GetClientIP(), reply);
      }
      break;
    case kDNSListKindRHSL:
      if (CDNSBLChecker* lists = session.GetRHSLLists()) {
        result = session.ApplyDNSLResult(check, lists, "sender domain", session.GetCheckSender(),
                                         session.GetCheckSenderDomain(), reply);
      }
      break;
    default:
      break;
  }
  // This may be waiting again, in which case the next Evaluate collects once more.
  check.result = result;
  return result;
}

void CDNSListChecker::ApplyToEmail(CEmail& email) const {
  for (int32_t index = 0; index < checks.count; index++) {
    const CDNSListCheck& check = *checks.items[index];
    // An empty text means there is no outcome to record, as after a reset.
    if (!check.enabled || check.resultText.GetLength() == 0 || check.result == kDNSListTimedOut) {
      continue;
    }
    const char* name = "Unknown";
    switch (check.GetKind()) {
      case kDNSListKindSPF:
        name = "spf";
        break;
      case kDNSListKindDNSL:
        if (check.action != nullptr && strcmp(check.action, kDNSListActionAllow) == 0) {
          name = "DNSWL";
          email.SetHeader("X-DNSWL:", check.resultText.GetTextOrEmpty());
        } else {
          name = "DNSL";
        }
        break;
      case kDNSListKindRHSL:
        name = "RHSL";
        break;
      default:
        break;
    }
    email.SetProperty(name, check.resultText.GetTextOrEmpty());
    if (check.action != nullptr) {
      // The action goes under a derived name: a marked RHSL hit sets "RHSL" to the list text and
      // "RHSLaction" to "mark".
      CStr actionName(name);
      actionName.Append("action");
      email.SetProperty(actionName.GetTextOrEmpty(), check.action);
    }
    // A pass vouches for one address: the envelope sender or the From address, whichever
    // the check tested.
    const CSenderCheck* spf = check.GetKind() == kDNSListKindSPF ? check.GetSenderCheck() : nullptr;
    if (spf != nullptr && spf->sender.GetLength() > 0 && strcmp(check.resultText.GetTextOrEmpty(), "Pass") == 0) {
      email.SetProperty("spfsender", spf->sender.GetTextOrEmpty());
    }
  }
}

// Exercises the ownership path: each check is handed over by AddCheck and deleted by RemoveCheck,
// where the any-stage value matches whatever the mask.
void TestDNSListChecker(CLogFile* log) {
  CDNSListChecker checker;
  for (int kind : {kDNSListKindSPF, kDNSListKindDNSL, kDNSListKindRHSL}) {
    checker.AddCheck(new CDNSListCheck(kind, kDNSListStageMailFrom));
  }
  for (int kind : {kDNSListKindSPF, kDNSListKindDNSL, kDNSListKindRHSL}) {
    checker.RemoveCheck(kind, kDNSListAnyStage);
  }
  if (log != nullptr) log->Write(kLogKindMessage, kLogLevelDebug, "test");
}
