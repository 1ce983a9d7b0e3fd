// CSMTPServer, what a recipient may be sent and storing what was received: the checks of
// the recipient classes (internal, outbound, relay), the relay-IP permission with its
// counting and logging, the known recipients, and the move of a completed record from
// the Recv store into the In store (see smtp_server.h).
//
// Security: relaying needs either an authenticated client with "authrelay" on or a
// relay-list client with "relayiprelay" on; outbound sending from a local sender needs
// authentication or a relay-list client while "relayipdomainsend" is on. The shipped
// defaults therefore relay for nobody. With no relay list (where every client counts as
// a relay client) outbound sending still needs a login or a client the lists name, so a
// stranger cannot relay by claiming a local sender.
#include <cstring>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/smtp/smtp_server.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/objects/store_writer_pool.h"
#include "shared/stores/email_store.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr char kRelayRejected[] = "554 <%s> Relay operation rejected\r\n";

}  // namespace

bool CSMTPServer::LogClientPermission(const char* clientIP, const char* operation,
                                      bool* explicitMatch, bool log) {
  const bool allowed = IsRelayIP(clientIP, explicitMatch);
  if (operation == nullptr) return allowed;
  CLogFile* file = GetLog();
  if (!allowed) {
    Count(kEmailRecvBlockIP);
    if (log && file != nullptr) {
      file->Printf(kLogKindWarning, kLogLevelVerbose,
                   "Client %s tried to %s email, and is disallowed from %sing", clientIP,
                   operation, operation);
    }
  } else if (log && file != nullptr) {
    file->Printf(kLogKindMessage, kLogLevelFull, "Client %s is explicitly allowed to %s",
                 clientIP, operation);
  }
  return allowed;
}

bool CSMTPServer::IsValidRecipient(const char* address) {
  if (address == nullptr || *address == 0) return false;
  if (const CLocalDestination* found = destinationIndex != nullptr ? destinationIndex->Find(address) : nullptr;
      found != nullptr) {
    if (GetLog() != nullptr) {
      GetLog()->Printf(kLogKindMessage, kLogLevelDebug, "Recipient <%s> is a valid %s", address,
                       CLocalDestinationIndex::TypeName(found->kind));
    }
    return true;
  }
  if (configuredUsers != nullptr && configuredUsers->FindText(address) >= 0) {
    if (GetLog() != nullptr) {
      GetLog()->Printf(kLogKindMessage, kLogLevelDebug,
                       "Recipient <%s> is listed in config file. Valid recipient.", address);
    }
    return true;
  }
  if (userListCopy != nullptr) {
    for (int32_t index = 0; index < userListCopy->GetCount(); ++index) {
      if (strcasecmp(userListCopy->GetAt(index), address) == 0) return true;
    }
  }
  return false;
}

bool CSMTPServer::CheckInternalSend(const char* clientIP, bool authenticated, CEmail* email,
                                    const char* recipient, RecipientCheck& out) {
  bool admitted = false;
  if (authenticated && relay.authInternal != 0) {
    admitted = true;
  } else {
    if (authenticated) {
      out.reason.Format("Users from the client IP %s cannot send internal email", clientIP);
      Count(kEmailRecvBlockRelay);
      out.reply.Format("554 <%s> Internal send operation rejected\r\n", recipient);
    }
    if (relay.relayIPInternal != 0) {
      if (!LogClientPermission(clientIP, "send", nullptr, true)) {
        out.authRequired = true;
        out.reason.Format("Users from the client IP %s must authenticate to send", clientIP);
        Count(kEmailRecvBlockRelay);
        out.reply.Format(kRelayRejected, recipient);
        return false;
      }
      admitted = true;
    } else {
      admitted = true;
      // Accepted, but the processor is told the client proved nothing.
      if (email != nullptr && !LogClientPermission(clientIP, "send", nullptr, false)) {
        email->SetProperty("trust", "untrusted");
      }
    }
  }
  return admitted && CheckRecipientValid(recipient, out);
}

bool CSMTPServer::CheckRecipientValid(const char* recipient, RecipientCheck& out) {
  if (!IsRecipientCheckOn()) return true;
  if (GetLog() != nullptr) {
    GetLog()->Printf(kLogKindMessage, kLogLevelFull, "Checking to see if recipient <%s> is valid",
                     recipient);
  }
  if (IsValidRecipient(recipient)) return true;
  out.reply.Format("550 Invalid Recipient: <%s>\r\n", recipient);
  out.reason.AssignCString(
      "Recipient is not a valid destination email address (Group, Route, Responder or user)");
  Count(kEmailRecvInvalidRecip);
  return false;
}

bool CSMTPServer::CheckOutboundSend(const char* clientIP, bool authenticated,
                                    const char* recipient, RecipientCheck& out) {
  if (authenticated) {
    if (relay.authDomainSend != 0) return true;
    Count(kEmailRecvBlockRelay);
    out.reply.Format(kRelayRejected, recipient);
    out.reason.AssignCString("Users from the client IP cannot send outbound");
  }
  if (relay.relayIPDomainSend == 0) return true;
  // Without a relay list every client would count as a relay client, and anybody who
  // names a local sender could send anywhere: then only a client the lists name may.
  bool named = false;
  if (LogClientPermission(clientIP, "send", &named, true) && (!relayListEmpty || named)) {
    return true;
  }
  Count(kEmailRecvBlockRelay);
  out.reply.Format(kRelayRejected, recipient);
  out.authRequired = true;
  out.reason.AssignCString("Users from the client IP must authenticate to send");
  return false;
}

bool CSMTPServer::CheckRelay(const char* clientIP, bool authenticated, CEmail* email,
                             const char* recipient, RecipientCheck& out) {
  if (authenticated) {
    if (relay.authRelay != 0) return true;
    Count(kEmailRecvBlockRelay);
    out.reply.Format(kRelayRejected, recipient);
    out.reason.AssignCString("Relay/sending restricted to specific IP addresses");
    out.hint.AssignCString("If you wish to allow such operations review your SMTP Server/Relay settings");
  }
  bool named = false;
  if (LogClientPermission(clientIP, "relay", &named, true) && relay.relayIPRelay != 0) {
    bool admitted = true;
    if (domainRestrictSend != 0) {
      admitted = false;
      out.reason.AssignCString("Relay/sending restricted to domain");
      out.hint.AssignCString(
          "If you wish to allow such operations review your SMTP Server/Relay/Domain Restrict Send setting");
    } else if (IsUserRestrictSendOn()) {
      admitted = false;
      out.reason.AssignCString("Relay/sending restricted to listed users");
      out.hint.AssignCString(
          "If you wish to allow such operations review your SMTP Server/Relay/User Restrict Send setting");
    }
    if (!admitted) {
      Count(kEmailRecvBlockRelay);
      out.reply.Format(kRelayRejected, recipient);
    }
    if (named && email != nullptr) email->SetProperty("trust", "trusted");
    return admitted;
  }
  Count(kEmailRecvBlockRelay);
  out.reply.Format(kRelayRejected, recipient);
  out.reason.Format("IP %s not allowed to relay", clientIP);
  out.hint.AssignCString("If you wish to allow such operations review your SMTP Server/Relay settings ");
  return false;
}

std::shared_ptr<CStoreCommitTicket> CSMTPServer::StoreReceivedEmail(
    std::unique_ptr<CQueuedEmail> email, bool underTLS) {
  CLogFile* log = GetLog();
  const char* id = email->GetId();
  if (log != nullptr) {
    if (log->Passes(kLogKindMessage, kLogLevelDebug)) {
      CStr recipients;
      for (int32_t index = 0; index < email->GetRecipientCount(); ++index) {
        if (index > 0) recipients.Append(", ");
        recipients.Append(email->GetRecipient(index));
      }
      log->Printf(kLogKindMessage, kLogLevelDebug, "Received email from <%s> for <%s> - <%s>",
                  email->GetSenderAddress(), recipients.GetTextOrEmpty(), id);
    } else {
      log->Printf(kLogKindMessage, kLogLevelVerbose, "Received email from <%s> - <%s>",
                  email->GetSenderAddress(), id);
    }
  }
  Count(kEmailRecvKBytes, email->GetSize() / 1024);
  if (underTLS) Count(kEmailRecvSSL);
  Count(kEmailRecv);
  if (GetTrafficLog() != nullptr) GetTrafficLog()->Flush(false);
  if (inStore == nullptr) {
    if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelVerbose, "Deleted email <%s>", id);
    // A record never completed leaves no file: its writer removes the temporary one.
    auto refused = std::make_shared<CStoreCommitTicket>();
    refused->Finish(false);
    return refused;
  }
  // The envelope completes the record, which goes straight from its temporary name into
  // In: only a whole record ever gets a name there, and the folder synced is In's, where
  // the name must survive (a start empties the Recv store).
  return inStore->AcceptRecord(std::move(email));
}

int32_t CSMTPServer::FinishReceivedEmail(const char* id, const CStoreCommitTicket& ticket) {
  CLogFile* log = GetLog();
  if (ticket.Succeeded()) {
    if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelFull, "Stored email <%s>", id);
    return 1;
  }
  if (log != nullptr && inStore != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelVerbose,
                "Couldn't store email <%s>, issuing error to sender", id);
  }
  return 0;
}
