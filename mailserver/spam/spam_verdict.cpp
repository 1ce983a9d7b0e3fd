// The verdict stage of the spam check: what CSpamBlocker::Process does with an e-mail once
// its result is known. The spamaction bits say which verdicts may act (a delete the
// administrator did not allow becomes a block or a mark, and so on); then the e-mail is
// marked and passed on, kept in the spam store, forwarded, moved to the spam store or
// deleted, with its headers, the spam list log line, the IP reputation counts, the
// spam-store alert and the statistics.
//
// The check's result itself is left as the check found it; the permissions work on a
// copy of the verdict, so the headers name what was found and the logs what was done.
//
// Security: the spam list log line carries sender, subject and addresses from the mail;
// CR and LF are taken out of the subject so that one e-mail is one line.
#include <cstring>

#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_check_state.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/email/message/message_id.h"
#include "shared/net/ip/ip_reputation.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"

namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

const char* VerdictWord(int32_t action) {
  switch (action) {
    case kSpamActionMark: return "marked";
    case kSpamActionBlock: return "blocked";
    case kSpamActionDelete: return "deleted";
    default: return nullptr;
  }
}

// The strongest of mark, block and delete that the result holds (allowed: none).
int32_t FoundAction(const CSpamCheckResult& result) {
  if (result.IsDeleted()) return kSpamActionDelete;
  if (result.IsBlocked()) return kSpamActionBlock;
  if (result.IsMarked()) return kSpamActionMark;
  return kSpamActionNone;
}

// What the spamaction bits let the verdict do: a delete without its bit becomes a block,
// else a mark, else nothing; a block likewise; a mark without its bit nothing.
int32_t PermittedAction(int32_t action, int32_t bits, CStr& reason) {
  if (action == kSpamActionDelete && (bits & kSpamActionDeleteBit) == 0) {
    action = (bits & kSpamActionBlockBit) != 0 ? kSpamActionBlock : kSpamActionMark;
  }
  if (action == kSpamActionBlock && (bits & kSpamActionBlockBit) == 0) action = kSpamActionMark;
  if (action == kSpamActionMark && (bits & kSpamActionMarkBit) == 0) {
    action = kSpamActionNone;
    reason.Empty();
  }
  return action;
}

}  // namespace

CEmail* CSpamBlocker::ApplyVerdict(CEmailStore* store, CEmail* email, CSpamCheckState& state) {
  if (!state.goOn) {
    // A list decided: only a list's allow teaches the IP reputation and the retraining.
    if (state.allowedByList) {
      CountClientIp(email, state, false);
      FeedRetrainStore(email);
    }
    return email;
  }
  const int32_t bits = settings.spamAction;
  const int32_t found = FoundAction(result);
  const bool spam = found != kSpamActionNone;
  bool storeFlag = spam && (bits & kSpamActionStoreBit) != 0 &&
                   (found != kSpamActionMark || settings.storeMarked != 0);
  if (spam && (bits & kSpamActionLogBit) != 0) LogSpamListLine(email, state, VerdictWord(found));
  if (spam) SetActionHeader(email, VerdictWord(found));

  CStr reason(composedReason);
  const int32_t action = result.IsAllowed() ? kSpamActionNone : PermittedAction(found, bits, reason);
  CLogFile* log = GetLog();
  const char* subject = state.displaySubject.GetTextOrEmpty();
  const char* match = OrEmpty(email->GetProperty("match"));

  if (action == kSpamActionMark) {
    Count(kSpamCounterJunkMarked);
    MarkSubject(email, reason.GetTextOrEmpty(), match);
    if (reason.GetLength() > 0) {
      if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelFull, "spam blocker marked '%s' (%s) as potential spam because %s",
                    subject, email->GetId(), reason.GetTextOrEmpty());
      }
      SetReasonHeader(email, reason.GetTextOrEmpty());
    } else if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelFull, "spam blocker marked '%s' (%s) as potential spam", subject,
                  email->GetId());
    }
  } else if (action == kSpamActionNone) {
    LogPassed(email, state, reason);
    if (result.IsAllowed()) SetReasonHeader(email, reason.GetTextOrEmpty());
  } else if (action == kSpamActionDelete) {
    storeFlag = false;
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelFull, "spam blocker deleted '%s' (%s) because %s", subject,
                  email->GetId(), reason.GetTextOrEmpty());
    }
    Count(kSpamCounterJunkDeleted);
  } else if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelFull, "spam blocker blocked '%s' (%s) because %s", subject, email->GetId(),
                reason.GetTextOrEmpty());
  }
  if (storeFlag) {
    email->SetProperty("reason", result.GetReason()->GetTextOrEmpty());
    email->SetProperty("reasondata", result.GetDetail()->GetTextOrEmpty());
    if (reason.GetLength() > 0) SetReasonHeader(email, reason.GetTextOrEmpty());
  }

  if (action == kSpamActionBlock || action == kSpamActionDelete) {
    return DisposeBlocked(store, email, state, action, storeFlag);
  }
  const bool forwardMarked = (bits & kSpamActionForwardBit) != 0 && (settings.forwardTypes & 2) != 0;
  if (storeFlag && spamStore != nullptr) {
    CountClientIp(email, state, true);
    Count(kSpamCounterJunk);
    email->SetProperty("spamblocker", "marked");
    email->SetStored(1);
    const char* messageId = email->GetMessageId();
    if (messageId == nullptr || *messageId == 0) {
      email->SetMessageId(GenerateMessageId(GetPrimaryDomain(), GetCachedTime()).GetTextOrEmpty());
    }
    const int32_t code = spamStore->AddEmail(email);
    if (code == 0) {
      if (forwardMarked) ForwardSpam(store, email);
    } else {
      LogSpamStoreFailure(code);
    }
    email->SetModified(1);
    email->SetStored(1);
    SendSpamStoreAlertWhenDue(store);
  } else if (spam) {
    CountClientIp(email, state, true);
    if (forwardMarked) ForwardSpam(store, email);
    Count(kSpamCounterJunk);
  } else {
    CountClientIp(email, state, false);
  }
  return email;
}

CEmail* CSpamBlocker::DisposeBlocked(CEmailStore* store, CEmail* email, const CSpamCheckState& state, int32_t action,
                                     bool storeFlag) {
  const bool forwarding = (settings.spamAction & kSpamActionForwardBit) != 0;
  CountClientIp(email, state, true);
  Count(kSpamCounterJunk);
  if (storeFlag && spamStore != nullptr) {
    email->SetProperty("spamblocker", VerdictWord(action));
    if (forwarding && (settings.forwardTypes & 4) != 0) ForwardSpam(store, email);
    AddToSpamStore(store, email, false);
    SendSpamStoreAlertWhenDue(store);
  } else {
    if (forwarding && (settings.forwardTypes & 8) != 0) ForwardSpam(store, email);
    if (!testMode) {
      email->SetProperty("spamblocker", "deleted");
      email->SetProperty("reason", result.GetReason()->GetTextOrEmpty());
      email->SetProperty("reasondata", result.GetDetail()->GetTextOrEmpty());
      if (spamStore != nullptr) {
        AddToSpamStore(store, email, true);
      } else if (store != nullptr) {
        store->Delete(email);
      }
    }
  }
  delete email;
  return nullptr;
}

void CSpamBlocker::LogPassed(CEmail* email, const CSpamCheckState& state, const CStr& reason) {
  CLogFile* log = GetLog();
  if (log == nullptr) return;
  const char* subject = state.displaySubject.GetTextOrEmpty();
  const char* match = email->GetProperty("match");
  const bool scored = match != nullptr && *match != 0 && std::strcmp(match, "NA") != 0;
  if (result.IsAllowed()) {
    log->Printf(kLogKindMessage, kLogLevelVerbose, "spam blocker allowed '%s' (%s) because %s", subject,
                email->GetId(), reason.GetTextOrEmpty());
  } else if (reason.GetLength() > 0) {
    if (scored) {
      log->Printf(kLogKindMessage, kLogLevelFull, "spam blocker allowed '%s' (%s) (scored %s) %s", subject,
                  email->GetId(), match, reason.GetTextOrEmpty());
    } else {
      log->Printf(kLogKindMessage, kLogLevelFull, "spam blocker allowed '%s' (%s) %s", subject, email->GetId(),
                  reason.GetTextOrEmpty());
    }
  } else if (scored) {
    log->Printf(kLogKindMessage, kLogLevelFull, "spam blocker allowed '%s' (%s) scored %s", subject, email->GetId(),
                match);
  }
}

void CSpamBlocker::LogSpamListLine(CEmail* email, const CSpamCheckState& state, const char* word) {
  if (spamListLog == nullptr) return;
  const char* sender = OrEmpty(email->GetSenderAddress());
  CStr unwrapped;
  if (const char* at = std::strchr(sender, '@')) {
    CStr local(static_cast<int32_t>(at - sender), sender);
    unwrapped.AssignCString(UnwrapBatvSrs(local.GetTextOrEmpty()));
    unwrapped.Append(at);
  } else {
    unwrapped.AssignCString(sender);
  }
  CStr subject(OrEmpty(email->GetSubject()));
  subject.ReplaceAll("\r", " ");
  subject.ReplaceAll("\n", " ");
  const char* match = email->GetProperty("match");
  const char* clientIp = GetClientIP(email, state.notSmtp);
  CStr line;
  line.Format("%s,\"%s\",%s,%s,%s,%s,%s,%lld,%lld,%s,%s,%s", unwrapped.GetTextOrEmpty(), subject.GetTextOrEmpty(),
              word[0] == 'd' ? "Deleted" : word[0] == 'b' ? "Blocked" : "Marked", result.GetReason()->GetTextOrEmpty(),
              result.GetDetail()->GetTextOrEmpty(), match != nullptr && *match != 0 ? match : "-",
              email->GetRecipientCount() > 0 ? email->GetRecipient(0) : "",
              static_cast<long long>(email->GetDate(false)), static_cast<long long>(email->GetSize()),
              OrEmpty(clientIp), OrEmpty(email->GetFromAddressText()), email->GetId());
  spamListLog->Write(kLogKindMessage, kLogLevelGeneral, line.GetTextOrEmpty());
}

void CSpamBlocker::CountClientIp(CEmail* email, const CSpamCheckState& state, bool spam) {
  if (ipReputation == nullptr) return;
  const char* ip = GetClientIP(email, state.notSmtp);
  if (ip == nullptr || *ip == 0) return;
  ipReputation->AddCounts(ip, spam ? 1 : 0, spam ? 0 : 1);
}
