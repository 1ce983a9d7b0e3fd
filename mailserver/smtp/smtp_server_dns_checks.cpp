// CSMTPServerConnection, the sender checks: the check set built from the server's DNS
// lists and SPF settings, the hooks through which CDNSListChecker starts a check and turns
// its DNS answer into an outcome (replies, log lines, counters), and the two waits of the
// dialogue: stage 1 after MAIL FROM (state 25) and stage 2 after DATA (state 44).
//
// No hook blocks: a check whose lookups are still out answers "waiting", and the state
// asks again on the next pass of the loop. An error or a time-out never rejects.
#include <cstring>
#include <strings.h>

#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/smtp/smtp_server.h"
#include "mailserver/smtp/smtp_server_connection.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Which sender a check tested, kept in the check's description.
constexpr char kEnvelopeCheckName[] = "SMTP Sender";
constexpr char kMimeFromCheckName[] = "MIME From";

}  // namespace

// The null sender gives an empty string, not a null pointer, so callers can test the first
// character directly.
const char* CSMTPServerConnection::GetCheckSender() {
  return nullSender ? "" : sender.GetTextOrEmpty();
}

const char* CSMTPServerConnection::GetCheckSenderDomain() {
  const char* at = nullSender ? nullptr : strrchr(sender.GetTextOrEmpty(), '@');
  checkDomain.AssignCString(at != nullptr ? at + 1 : "");
  return checkDomain.GetTextOrEmpty();
}

// For a peer whose clients are named in the headers, the address comes from the e-mail. It is
// empty until an e-mail exists that names one, and the hooks must handle that: CheckSPF skips the
// check, PrepareDNSListCheck fails it for an IP list.
const char* CSMTPServerConnection::GetClientIP() {
  const char* peer = GetPeerIP();
  if (!server->UsesMimeClientIP(peer)) return peer;
  const char* origin = email != nullptr ? email->GetOriginatingIp() : nullptr;
  return origin != nullptr ? origin : "";
}

// --- The check set ---------------------------------------------------------------------

void CSMTPServerConnection::SetupDnsChecks() {
  // A gateway's client is known only from the headers, so its list checks move to the data stage.
  // The SPF mask below then becomes 1 | 2 = 3, and for a direct client it stays 1 | 1 = 1.
  const int listStage = server->UsesMimeClientIP(GetPeerIP()) ? kDNSListStageData : kDNSListStageMailFrom;
  const struct {
    int kind;
    bool wanted;
    int stageMask;
  } wanted[] = {
      {kDNSListKindDNSL, server->GetDNSL() != nullptr, listStage},
      {kDNSListKindRHSL, server->GetRHSL() != nullptr, listStage},
      // The envelope sender is known at MAIL FROM; with the IP from the headers SPF runs
      // again once the data named it.
      {kDNSListKindSPF, server->GetSPF().enabled, kDNSListStageMailFrom | listStage},
  };
  for (const auto& entry : wanted) {
    if (!entry.wanted) {
      // A list or SPF switched off in the settings must also lose the check that an earlier setup
      // of this connection added.
      dnsChecks.RemoveCheck(entry.kind, kDNSListAnyStage);
      continue;
    }
    CDNSListCheck* check = dnsChecks.FindCheck(entry.kind, kDNSListAnyStage);
    if (check == nullptr) {
      dnsChecks.AddCheck(new CDNSListCheck(entry.kind, entry.stageMask));
    } else {
      // A check that is already in the set is reused, but its mask may be out of date, and a hook
      // that skipped the check for an earlier message has set enabled to 0. Both are restored, or
      // the check would stay off for the following messages.
      check->SetStageMask(entry.stageMask);
      check->enabled = 1;
    }
  }
  // The From of the message is known only once the data is in: a second SPF check of its
  // own, which is the only one of stage mask 2 (the envelope's has 1 or 3).
  if (server->GetSPF().enabled && server->GetSPF().mimeFrom) {
    if (CDNSListCheck* check = dnsChecks.FindCheck(kDNSListKindSPF, kDNSListStageData)) {
      check->enabled = 1;
    } else {
      dnsChecks.AddCheck(new CDNSListCheck(kDNSListKindSPF, kDNSListStageData));
    }
  } else {
    dnsChecks.RemoveCheck(kDNSListKindSPF, kDNSListStageData);
  }
}

// The set is rebuilt first so that the two resets also cover checks just added; both stages are
// given the same time.
void CSMTPServerConnection::ResetChecks() {
  SetupDnsChecks();
  const TimeValue now = GetCheckTime();
  dnsChecks.ResetStage(kDNSListStageData, now);
  dnsChecks.ResetStage(kDNSListStageMailFrom, now);
}

// --- Hooks -----------------------------------------------------------------------------

int CSMTPServerConnection::CheckSPF(CDNSListCheck& check, int stage) {
  CLogFile* log = server->GetLog();
  const char* ip = GetClientIP();
  const char* address = GetCheckSender();
  bool run = true;
  // An unknown, LAN or skipped IP ends the check without a log line; the exemptions after it each
  // log their reason. The first match wins, so the order decides which reason is logged.
  if (*ip == 0 || server->IsLANClient(ip) || server->IsSPFSkippedIP(ip)) {
    run = false;
  } else if (const char* entry = server->FindSPFSkippedSender(address)) {
    run = false;
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Not SPF checking sender %s: '%s' excluded from spf checks",
                  address, entry);
    }
  } else if (IsAuthenticated()) {
    run = false;
    if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelDebug, "Not SPF checking IP %s: client has authenticated", ip);
  } else if (server->IsRelayIP(ip, nullptr)) {
    run = false;
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Not SPF checking IP %s: client IP is allowed to relay", ip);
    }
  }
  if (!run) {
    check.enabled = 0;
    return kDNSListAccept;
  }
  // The envelope sender (the null sender leaves nothing to test), or after the data the
  // address of the message's From.
  const bool envelope = stage == kDNSListStageMailFrom || check.InStage(kDNSListStageMailFrom);
  const char* tested = envelope ? address : (email != nullptr ? email->GetFromAddressText() : nullptr);
  if (tested == nullptr || *tested == 0) return kDNSListFailed;
  CSenderCheck* spf = check.GetSenderCheck();
  spf->SetLog(server->GetSPFLog());
  spf->clientIp.AssignCString(ip);
  spf->sender.AssignCString(tested);
  spf->helo = heloName;
  // Here the e-mail surely exists, since the tested From address was read from it. Its own HELO,
  // if it has one, replaces the connection's.
  if (!envelope && email->GetHelo() != nullptr) spf->helo.AssignCString(email->GetHelo());
  check.description.AssignCString(envelope ? kEnvelopeCheckName : kMimeFromCheckName);
  LogCheckResult(kDNSListWaiting, "SPF", envelope ? "sender" : "From", tested);
  return kDNSListWaiting;
}

// Runs on each pass until the evaluation is no longer pending, then maps the SPF outcome to a
// text, an action and a result. Only a fail or soft fail whose setting is 2 rejects.
int CSMTPServerConnection::ApplySPFResult(CDNSListCheck& check, CStr& reply) {
  CSenderCheck* spf = check.GetSenderCheck();
  spf->SetLog(server->GetSPFLog());  // the server's may have been replaced meanwhile
  int outcome = kSPFNone;
  const int status = spf->Check(&outcome);
  if (status == kSPFStatusPending) return kDNSListWaiting;
  check.action = kDNSListActionNone;
  const CSMTPServer::SPFSettings& settings = server->GetSPF();
  int result = kDNSListAccept;
  const char* text = "Unknown";
  // Turns a setting into an outcome: 2 rejects, 1 accepts but marks the check as blocked, anything
  // else accepts unmarked. With failAction 1 the text is "Failed, blocked", the action is block
  // and result stays kDNSListAccept.
  auto byAction = [&](int32_t action, const char* ignored, const char* blocked, const char* rejected) {
    if (action == 2) {
      result = kDNSListReject;
      return rejected;
    }
    if (action == 1) {
      check.action = kDNSListActionBlock;
      return blocked;
    }
    return ignored;
  };
  // An evaluation that ended without a usable result is treated like a missing record, so DNS
  // trouble leads to acceptance.
  if (status != kSPFStatusDone || outcome == kSPFNone) {
    text = "Norecord";
  } else if (outcome == kSPFPass) {
    text = "Pass";
  } else if (outcome == kSPFFail) {
    text = byAction(settings.failAction, "Failed, ignored", "Failed, blocked", "Failed, rejected");
  } else if (outcome == kSPFSoftFail) {
    text = byAction(settings.softFailAction, "Soft Fail, accepted", "Soft Fail, blocked", "Soft Fail, rejected");
  } else if (outcome == kSPFNeutral) {
    text = "Neutral";
  }
  check.resultText.AssignCString(text);
  CLogFile* log = server->GetLog();
  const char* name = check.description.GetTextOrEmpty();
  const char* address = spf->sender.GetTextOrEmpty();
  // Blocked messages take this path too: they are accepted here and carry the block only in
  // check.action, so the counter below counts rejections alone.
  if (result == kDNSListAccept) {
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "SPF %s check accepted sender '%s': %s", name, address, text);
    }
    return result;
  }
  server->Count(CSMTPServer::kEmailRecvBlockSender);
  const char* ip = spf->clientIp.GetTextOrEmpty();
  if (spf->explanation.GetLength() > 0) {
    const char* at = strrchr(address, '@');
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "SPF %s check rejected sender '%s': [%s]: %s, %s", name, address,
                  ip, text, spf->explanation.GetTextOrEmpty());
    }
    // A reply of several lines needs "550-" on each line but the last, which has "550 " with a
    // space; a client reads on until it sees that one. An address without '@' is shown whole in
    // place of the domain.
    reply.Format("550-5.7.1 SPF %s: check failed for IP %s\r\n550-5.7.1 The domain %s explains:\r\n550 5.7.1 %s\r\n",
                 name, ip, at != nullptr ? at + 1 : address, spf->explanation.GetTextOrEmpty());
  } else {
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "SPF %s check rejected sender '%s': [%s]: %s", name, address, ip,
                  text);
    }
    reply.Format("550 5.7.1 SPF %s: check failed for IP %s\r\n", name, ip);
  }
  return result;
}

// Decides whether a list lookup should start. kDNSListWaiting starts it, and ApplyDNSLResult
// collects the answer; exempt clients disable the check and are accepted.
int CSMTPServerConnection::PrepareDNSListCheck(CDNSListCheck& check, bool senderDomain, const char* name,
                                               const char* address, const char* key) {
  (void)address;
  CLogFile* log = server->GetLog();
  const char* ip = GetClientIP();
  const char* skip = nullptr;
  int32_t level = kLogLevelFull;
  bool named = false;
  // Without a known IP none of the address exemptions can be tested, but senderAllowed still
  // applies below.
  if (*ip != 0) {
    if (server->IsLANClient(ip)) {
      skip = "Not checking %s as client %s is a LAN IP address";
      level = kLogLevelDebug;
    } else if (server->IsRelayIP(ip, nullptr)) {
      skip = "Not checking %s as client %s as is allowed to relay";
    } else if (server->GetAccessList().IsAllowed(ip, &named) && named) {
      skip = "Not checking %s as client %s is on the AllowedIP list";
    }
  }
  // The chosen text serves as the format, so each skip text needs exactly two %s, first the name
  // and then the IP.
  if (skip != nullptr && log != nullptr) log->Printf(kLogKindMessage, level, skip, name, ip);
  if (skip != nullptr || senderAllowed) {
    check.enabled = 0;
    return kDNSListAccept;
  }
  // A domain list needs only its key, and an empty one leaves nothing to look up, hence accept. An
  // IP list without an IP counts as failed, which does not reject.
  if (senderDomain) return key != nullptr && *key != 0 ? kDNSListWaiting : kDNSListAccept;
  return *ip == 0 ? kDNSListFailed : kDNSListWaiting;
}

int CSMTPServerConnection::ApplyDNSLResult(CDNSListCheck& check, CDNSBLChecker* lists, const char* name,
                                           const char* address, const char* key, CStr& reply) {
  const bool domainList = check.GetKind() == kDNSListKindRHSL;
  CDNSBLEntry* best = nullptr;
  // Domain lists are asked by the key alone, IP lists also by address and with the check's start
  // time. Both leave the deciding entry in best.
  const int32_t found = domainList ? lists->Check(key, &best, 80, false)
                                   : lists->Query(GetCheckTime(), check.startTime, address, key, &best, 25, false);
  if (found == kDNSBLPending) return kDNSListWaiting;
  if (found == kDNSBLNotListed) return kDNSListAccept;
  if (found == kDNSBLTimeout) return kDNSListTimedOut;
  if (found != kDNSBLListed || best == nullptr) return kDNSListFailed;
  // The list's own answer text is preferred, and the zone name stands in when there is none, as
  // "block.example.test" in the reply.
  check.resultText.AssignCString(best->answerText != nullptr ? best->answerText : best->zone.GetTextOrEmpty());
  const char* entry = check.resultText.GetTextOrEmpty();
  const char* kindName = DNSListKindName(check.GetKind());
  CLogFile* log = server->GetLog();
  CStr line;
  line.Format("%s %%s %s '%s'", kindName, name, key);
  if (*entry != 0) line.AppendFormat(" (%s)", entry);
  // The entry's level decides: 1 to 3 accept and leave only an action for the e-mail, 4 rejects
  // with a reply, 5 allows, and other levels accept without an action.
  switch (best->actionLevel) {
    case 1:
      check.action = kDNSListActionWeight;
      return kDNSListAccept;
    case 2:
      check.action = kDNSListActionMark;
      return kDNSListAccept;
    case 3:
      check.action = kDNSListActionBlock;
      if (domainList) server->Count(CSMTPServer::kEmailRecvBlockSender);
      return kDNSListAccept;
    case 4:
      if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelDebug, line.GetTextOrEmpty(), "rejected");
      reply.Format("554 Service unavailable; %s [%s] blocked", name, key);
      if (*entry != 0) reply.AppendFormat(" using %s", entry);
      reply.Append("\r\n");
      server->Count(domainList ? CSMTPServer::kEmailRecvBlockSender : CSMTPServer::kEmailRecvBlockIP);
      return kDNSListReject;
    case 5:
      check.action = kDNSListActionAllow;
      if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelDebug, line.GetTextOrEmpty(), "whitelisted");
      return kDNSListAllowed;
    default:
      check.action = kDNSListActionNone;
      return kDNSListAccept;
  }
}

void CSMTPServerConnection::LogCheckResult(int result, const char* kindName, const char* name, const char* key) {
  CLogFile* log = server->GetLog();
  if (log == nullptr) return;
  static constexpr const char* kWords[] = {" accepted ", " checking ", " rejected ", " encountered an error checking ",
                                           " timed out checking ", " allowed "};
  const char* word = result >= 0 && result <= 5 ? kWords[result] : " encounted unknown error checking ";
  log->Printf(kLogKindMessage, kLogLevelDebug, "%s%s%s %s", kindName, word, name, key != nullptr ? key : "");
}

// --- The waits -------------------------------------------------------------------------

void CSMTPServerConnection::RestartStateTimer() {
  // (ResetTimer would halt the machine.)
  if (CConnectionStateMachine* machine = GetStateMachine()) machine->lastChange = GetTime();
}

// Returns the next state of the dialogue: the same state while lookups are out, kMailFromAccept
// for every outcome but a rejection, else kWaitCommand.
int32_t CSMTPServerConnection::CheckSenderStage() {
  CStr reply;
  const int outcome = dnsChecks.Evaluate(*this, kDNSListStageMailFrom, reply);
  if (outcome == kDNSListWaiting) {
    // Only the loop's passes drive the lookups on; keep being stepped (a pipelined
    // command is read, and answered once the stage decided), and the lookups' own
    // time-outs bound the wait rather than the state's.
    SetSending(0);
    SetReceiving(1);
    RestartStateTimer();
    return kMailFromCheck;
  }
  if (outcome != kDNSListReject) return kMailFromAccept;
  // The refused sender is forgotten, so a RCPT TO that follows gets "503 No sender specified"
  // instead of continuing the transaction.
  ClearSender();
  // The waiting passes switched sending off; it must be on again for the reply to go out.
  SetSending(1);
  return Reply(reply.GetTextOrEmpty(), kWaitCommand);
}

// Unlike CheckSenderStage this returns an outcome, not a state, so the caller chooses what comes
// next. Errors, time-outs and allowed entries are all folded into kDNSListAccept.
int32_t CSMTPServerConnection::CheckDataStage() {
  if (IsAuthenticated() || !dnsChecks.HasActiveChecks(kDNSListStageData)) return kDNSListAccept;
  CStr reply;
  const int outcome = dnsChecks.Evaluate(*this, kDNSListStageData, reply);
  if (outcome == kDNSListWaiting) {
    SetSending(0);
    SetReceiving(1);
    RestartStateTimer();
    return kDNSListWaiting;
  }
  if (outcome != kDNSListReject) return kDNSListAccept;
  // A refusal after the data discards the input still buffered and the e-mail, so nothing is
  // stored and the client can start again with MAIL FROM on the same connection.
  ClearReceiveBuffer();
  probeCount = 0;
  DropEmail();
  Reply(reply.GetTextOrEmpty(), 0);
  return kDNSListReject;
}
