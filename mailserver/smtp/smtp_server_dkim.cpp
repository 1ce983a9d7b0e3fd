// CSMTPServerConnection, the DKIM verdict on a received message (state 40): the verifier
// that read the data lines gives its final status, which marks the e-mail ("dk",
// "dkaction", "dkreason", "dkdomain") or refuses it (550) as the server's policies say.
// DKIM errors never refuse; with smtpserver:domainkeydebug a refused message is kept as
// "trash/domainkeyfailed<n>.eml". The verdict waits for the signers' keys at most
// CSMTPServer::GetDkimLookupWait after the data was complete: a lookup that is still out
// then counts as failed ("noresource", accepted), so a stuck lookup never leaves the
// client without an answer.
#include <strings.h>

#include "mailserver/smtp/smtp_server.h"
#include "mailserver/smtp/smtp_server_connection.h"
#include "shared/base/files/directories.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/file_system.h"
#include "shared/storage/objects/object_file_writer.h"
#include "shared/storage/logs/log_file.h"

namespace {

// The verifier's status for a key (or other record) that could not be looked up.
constexpr int32_t kDkimLookupFailed = 8;

// Moves the unfinished record of a refused message to "trash/domainkeyfailed<n>.eml"
// (replacing a file of that name), for the administrator to look into.
void KeepRefused(CSMTPServer* server, CByteStream* record) {
  auto* writer = dynamic_cast<CObjectFileWriter*>(record);
  if (writer == nullptr || writer->Flush(true) != kStreamOk) return;
  CStr path;
  path.Format("trash/domainkeyfailed%u.eml", server->NextDkimRefusedNumber());
  CreateDirectoryPath("trash");
  if (FsRename(writer->GetTempPath(), path.GetTextOrEmpty(), FsRenameMode::kReplace) == FsError::kNone &&
      server->GetLog() != nullptr) {
    server->GetLog()->Printf(kLogKindMessage, kLogLevelDebug, "DKIM Moved email to %s", path.GetTextOrEmpty());
  }
}

bool IsRequiredDomain(const CSZList* domains, const char* domain) {
  for (int32_t index = 0; domains != nullptr && index < domains->GetCount(); ++index) {
    if (strcasecmp(domains->GetAt(index), domain) == 0) return true;
  }
  return false;
}

}  // namespace

int32_t CSMTPServerConnection::CheckDkimVerdict() {
  int32_t status = dkim->Finish();
  if (status == kDkimAwaitingLookup) {
    if (std::chrono::steady_clock::now() - dkimWaitStart < server->GetDkimLookupWait()) {
      // Stepped on by the loop while receiving; the wait is bounded here, not by the
      // state's time-out (which would hang up without a reply).
      SetSending(0);
      SetReceiving(1);
      RestartStateTimer();
      return kSenderIdCheckKey;
    }
    status = kDkimLookupFailed;
  }
  const CSMTPServer::DKIMSettings& settings = server->GetDKIM();
  CLogFile* log = server->GetLog();
  const char* domain = dkim->resultText.GetTextOrEmpty();
  const char* value = "error";
  const char* reason = "none";
  const char* blocked = nullptr;  // the reason when the policy blocks or refuses
  const char* logLine = nullptr;
  int32_t policy = 0;  // 0 accept unmarked, 1 accept marked "block", 2 refuse
  switch (status) {
    case 0: value = "verified"; reason = "Signature verified"; break;
    case 5: value = "revoked"; policy = settings.policyRevoked; blocked = "Key revoked"; break;
    case 6: logLine = "DKIM error bad arguments, accepted email"; reason = "Bad arguments"; break;
    case 7: value = "syntax"; policy = settings.policySyntax; blocked = "MIME syntax"; break;
    case kDkimLookupFailed:
    case 14:
    case -4:
      value = "noresource";
      logLine = "DKIM error looking up required DNS records, accepted email";
      reason = "DNS failure/no resource";
      break;
    case 9: value = "badkey"; policy = settings.policyBadSig; blocked = "Invalid key"; break;
    case 10: value = "nokey"; policy = settings.policyNoKey; blocked = "No public key"; break;
    case kDkimNoSignature:
      reason = "no signature";
      if (IsRequiredDomain(settings.requiredDomains.get(), domain)) {
        policy = settings.policyRequired;
        blocked = "Signature required by local configuration not found";
      }
      break;
    case 12: value = "failed"; policy = settings.policyBadSig; blocked = "Invalid signature"; break;
    case -3: logLine = "DKIM Internal error, accepted email"; break;
    case -1: logLine = "DKIM error processing, accepted email"; reason = "Unknown"; break;
    default: reason = DkimStatusName(status); break;
  }
  if (logLine != nullptr && log != nullptr) log->Write(kLogKindError, kLogLevelDebug, logLine);
  CStr reasonText(policy > 0 ? blocked : reason);
  CStr results;
  dkim->FormatSignatureResults(results);
  if (results.GetLength() > 0 && log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug)) {
    reasonText.AppendFormat(" [%s]", results.GetTextOrEmpty());
  }
  SetSending(1);
  if (policy == 2) {
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Rejected email (DKIM %s:%s)", domain,
                  reasonText.GetTextOrEmpty());
    }
    CStr reply;
    reply.Format("550 Message failed DKIM Policy processing: %s\r\n", email->GetId());
    // The record was never completed: dropping it removes its file (unless it was kept).
    if (settings.keepRefused) KeepRefused(server, email->GetRecordStream());
    DropEmail();
    return Reply(reply.GetTextOrEmpty(), kWaitCommand);
  }
  email->SetProperty("dk", value);
  email->SetProperty("dkaction", policy == 1 ? "block" : "none");
  email->SetProperty("dkreason", reasonText.GetTextOrEmpty());
  if (*domain != 0) {
    email->SetProperty("dkdomain", domain);
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelFull, "Completed email (DKIM %s:%s)", domain,
                  reasonText.GetTextOrEmpty());
    }
  }
  if (!EnsureRecordStream() || email->AttachWrittenStream(nullptr) != 0) {
    if (log != nullptr) {
      log->Write(kLogKindError, kLogLevelCritical,
                 "File error creating email stream (Insufficient system storage or permissions?)");
    }
    DropEmail();
    return Reply("452 Requested action not taken: insufficient system storage\r\n", kWaitCommand);
  }
  dnsChecks.ResetStage(kDNSListStageData, GetCheckTime());
  SetReceiving(0);
  return kProcessData;
}
