// CSMTPServerConnection, the mail transaction: MAIL FROM, RCPT TO with the recipient
// classes and greylisting, DATA with the reception of the message into a record of the
// Recv store and its move into the In store (see smtp_server_connection.h). The paths
// of MAIL FROM and RCPT TO are parsed at the edge (smtp_path.h): one that does not parse
// is answered 501; a quoted local part the relay could not carry, a mailbox with a
// blank, control characters or invalid UTF-8, and a sender or recipient whose local part
// or domain is longer than RFC 5321 allows 553; a parameter the EHLO reply did not offer
// 555. Senders and recipients pass the one set of checks (ParseMailbox).
//
// Data reception: lines are split at LF. The end of the data is only a "." line ended by
// CR LF whose preceding line also ended with CR LF (or that comes first); a "." line
// ended by a bare LF, or one that follows a bare LF, is stored as data. Dot-unstuffing
// applies at those same true line starts only. When a limit is hit or the record cannot
// be written, the rest of the message is read and discarded up to its end and only then
// answered, so that no line of the message is ever read as a command.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

#include "mailserver/smtp/greylist.h"
#include "mailserver/smtp/smtp_path.h"
#include "mailserver/smtp/smtp_server.h"
#include "mailserver/smtp/smtp_server_connection.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/ip/ip_location.h"
#include "shared/net/ip/ipv4_text.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/objects/store_writer_pool.h"
#include "shared/stores/email_store.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

constexpr char kInvalidAddress[] = "553 Invalid address syntax\r\n";
constexpr char kNoStorage[] = "452 Requested action not taken: insufficient system storage\r\n";
constexpr char kFileError[] = "File error storing email (Insufficient system storage or permissions?)";

// The first line of a command text (a client that pipelines without being offered it
// never gets its later lines read as this command's arguments).
CStr FirstLine(const CStr& line) {
  CStr first(line);
  first.TruncateAtFirstAnyOf("\r\n");
  return first;
}

constexpr char kPathSyntax[] = "501 Syntax error in parameters or arguments\r\n";
constexpr char kQuotedLocalPart[] = "553 Mailbox name not allowed (quoted local part)\r\n";
constexpr char kBadBytes[] = "553 Mailbox name not allowed (control characters or invalid UTF-8)\r\n";
constexpr char kUnknownParameter[] = "555 MAIL FROM/RCPT TO parameters not recognized or not implemented\r\n";
constexpr char kMailboxTooLong[] =
    "553 Mailbox name not allowed (local part over 64 or domain over 255 octets)\r\n";
constexpr char kSenderTooLong[] =
    "553 Mailbox name not allowed (path over 256 or domain over 255 octets)\r\n";
static_assert(kMaxLocalPartOctets == 64 && kMaxDomainOctets == 255 && kMaxPathOctets == 256,
              "the replies name the limits");

// The reply to a path or its parameters that the system cannot take, or null.
const char* PathRefusal(SMTPPathResult parsed) {
  switch (parsed) {
    case kSMTPPathOk: return nullptr;
    case kSMTPPathQuotedLocalPart: return kQuotedLocalPart;
    case kSMTPPathBadBytes: return kBadBytes;
    case kSMTPPathUnknownParameter: return kUnknownParameter;
    case kSMTPPathBlank: return kInvalidAddress;
    default: return kPathSyntax;
  }
}

// The ESMTP parameters of MAIL FROM that the EHLO reply offers: SIZE, and AUTH= of the
// AUTH extension (RFC 4954 5) when logins are taken. Nothing else, SMTPUTF8 and BODY
// among them, is offered.
constexpr const char* kMailParameters[] = {"SIZE", "AUTH", nullptr};
constexpr const char* kMailParametersWithoutAuth[] = {"SIZE", nullptr};
// RCPT TO takes none (no DSN).
constexpr const char* kRcptParameters[] = {nullptr};

bool IsListedDomain(const CSZList* domains, const char* domain) {
  if (domains == nullptr || domain == nullptr || *domain == 0) return false;
  for (int32_t index = 0; index < domains->GetCount(); ++index) {
    if (strcasecmp(domains->GetAt(index), domain) == 0) return true;
  }
  return false;
}

const char* DomainOf(const char* address) {
  const char* at = address != nullptr ? strrchr(address, '@') : nullptr;
  return at != nullptr ? at + 1 : "";
}

}  // namespace

void CSMTPServerConnection::SetIPCode(const char* ip) {
  // "UU": no address, no table, or an address the table does not know; "AA": a range
  // whose location has no code.
  const char* code = "UU";
  CIPLocation* table = server->GetIPLocation();
  int32_t index = 0;
  if (table != nullptr && ip != nullptr && *ip != 0 && table->Lookup(ip, &index) == kIPLocationOk) {
    const CIPLocationRecord* location = table->GetLocation(index);
    code = location != nullptr && location->code.GetLength() > 0 ? location->code.GetTextOrEmpty() : "AA";
  }
  countryCode.AssignCString(code);
  StrToLower(countryCode.GetData());
}

// --- MAIL ------------------------------------------------------------------------------

int32_t CSMTPServerConnection::DoMail(CSMTPCommandState* command, const CStr& whole) {
  (void)command;
  ClearSender();
  nullSender = false;
  const CStr line = FirstLine(whole);
  const char* from = line.FindNoCase("FROM:");
  if (from == nullptr) {
    lastCommandLine = line;
    ClearReceiveBuffer();
    SetReceiving(0);
    return kSendCommandUnknown;
  }
  LogTraffic(kReceived, line.GetTextOrEmpty());
  // The argument as it came: blanks inside the brackets are the mailbox's own, and are
  // judged as a recipient's are.
  CStr text(from + 5);
  text.Trim();
  if (text.GetLength() == 0) text.AssignCString("<>");
  CStr address;
  std::vector<SMTPParameter> parameters;
  const char* refusal = ParseMailbox(text, server->AllowsAuthentication() ? kMailParameters : kMailParametersWithoutAuth,
                                     true, address, parameters);
  for (const SMTPParameter& parameter : parameters) {
    // RFC 1870: the size is digits.
    if (refusal == nullptr && parameter.keyword == "SIZE" &&
        (parameter.value.empty() || parameter.value.size() > 20 ||
         parameter.value.find_first_not_of("0123456789") != std::string::npos)) {
      refusal = kPathSyntax;
    }
  }
  if (refusal != nullptr) {
    Reply(refusal, 0);
    return CloseAfterTooManySenders();
  }
  nullSender = address.GetLength() == 0;
  bool admitted = server->GetSenderLists().Match(address.GetTextOrEmpty(), senderAllowed, server->GetLog()) != 0;
  if (!admitted) server->Count(CSMTPServer::kEmailRecvBlockSender);
  const char* reason = "553 Sender not allowed";
  if (!AdmitUserSender(address, admitted, reason)) {
    ++senderRejections;
    if (server->GetLog() != nullptr) {
      server->GetLog()->Printf(kLogKindMessage, kLogLevelDebug, "%s Sender <%s> rejected: '%s'",
                               GetPeerIP(), address.GetTextOrEmpty(), reason);
    }
    Reply("553 Sender not allowed\r\n", 0);
    return CloseAfterTooManySenders();
  }
  sender = address;
  declaredSize = 0;
  // The last SIZE counts; the value of AUTH= (who submitted the message) is not taken.
  for (const SMTPParameter& parameter : parameters) {
    if (parameter.keyword == "SIZE") declaredSize = std::strtoll(parameter.value.c_str(), nullptr, 10);
  }
  const int64_t limit = server->GetMaxMessageSize();
  if (limit > 0 && declaredSize > limit) {
    ClearSender();
    if (server->GetLog() != nullptr) {
      server->GetLog()->Printf(kLogKindError, kLogLevelVerbose,
                               "Message size exceeded fixed maximum message size: %ld bytes, rejected.",
                               static_cast<long>(limit));
    }
    CStr reply;
    reply.Format("552 Message size exceeds fixed maximum message size: %ld bytes\r\n",
                 static_cast<long>(limit));
    Reply(reply.GetTextOrEmpty(), 0);
    return CloseAfterTooManySenders();
  }
  ClearReceiveBuffer();
  SetReceiving(0);
  ResetChecks();
  if (authenticated || !dnsChecks.HasActiveChecks(kDNSListStageMailFrom)) return kMailFromAccept;
  // The loop steps only a connection that sends or receives: receiving keeps the checks'
  // state stepped while their answers are out.
  SetReceiving(1);
  return kMailFromCheck;
}

bool CSMTPServerConnection::AdmitUserSender(const CStr& address, bool admitted, const char*& reason) {
  CUserDatabase* users = server->GetUserDatabase();
  const char* text = address.GetTextOrEmpty();
  if (!nullSender && IsListedDomain(server->GetLocalDomains(), DomainOf(text))) {
    if (users != nullptr) {
      std::unique_ptr<CUser> found;
      const bool known = users->FindUserByAlias(text, found, true, false, 0) == 0 && found != nullptr;
      if (known) {
        NoteRecentSignIn(*found, text);
        matchedUser = std::move(found);
      }
      if (server->IsUserRestrictSendOn()) admitted = known;
    } else if (server->IsUserRestrictSendOn()) {
      CPatternList* listed = const_cast<CPatternList*>(server->GetConfiguredUsers());
      admitted = listed != nullptr && listed->FindText(text) >= 0;
    }
  }
  if (!authenticated || !server->IsAuthRestrictOn()) return admitted;
  // A logged-in user sends only as an address of its own, whatever the lists say.
  std::unique_ptr<CUser> owner;
  if (users != nullptr && !nullSender && userName.GetLength() > 0 &&
      users->FindUserByAlias(text, owner, true, false, 0) == 0 && owner != nullptr &&
      strcmp(owner->GetName(), userName.GetTextOrEmpty()) == 0) {
    return true;
  }
  reason = "553 Sender does not match authenticated users addresses";
  return false;
}

void CSMTPServerConnection::NoteRecentSignIn(const CUser& user, const char* address) {
  const long window = server->GetAutoLoginSeconds();
  if (authenticated || window <= 0) return;
  const TimeValue elapsed = GetTime() - user.GetLastLogin();
  CStr signInIP;
  user.GetIPText(signInIP);
  if (elapsed < 0 || elapsed >= window || strcmp(signInIP.GetTextOrEmpty(), GetPeerIP()) != 0) return;
  authenticated = true;
  userName.AssignCString(user.GetName());
  if (server->GetLog() != nullptr) {
    server->GetLog()->Printf(kLogKindMessage, kLogLevelDebug,
                             "Sender %s (%s) authenticated %ld minutes ago and so can send and relay",
                             address, GetPeerIP(), static_cast<long>(elapsed / 60));
  }
}

int32_t CSMTPServerConnection::CloseAfterTooManySenders() {
  const int32_t action = server->GetMaxSendersAction();
  const char* ip = GetPeerIP();
  if (action <= 0 || senderRejections < server->GetMaxSenders() || server->IsNeverBlocked(ip)) {
    return kWaitCommand;
  }
  return CloseForAbuse(action == 2, "Too many sender attempts");
}

int32_t CSMTPServerConnection::CloseForAbuse(bool block, const char* what) {
  const char* ip = GetPeerIP();
  const char* text = "connection closed";
  if (block) {
    server->GetBlockedSet().Touch(ip);
    text = "connection closed and IP temporarily blocked";
  }
  if (server->GetLog() != nullptr) {
    server->GetLog()->Printf(kLogKindMessage, kLogLevelDebug, "%s %s: %s", ip, what, text);
  }
  return kServerFinished;
}

int32_t CSMTPServerConnection::AcceptSender() {
  const int64_t declared = declaredSize;
  DropEmail();
  declaredSize = declared;
  email = std::make_unique<CQueuedEmail>();
  email->SetClientIp(GetPeerIP());
  email->SetHeloAndTime(heloName.GetTextOrEmpty(), ReadSystemClock());
  email->SetSender(sender.GetTextOrEmpty());
  SetIPCode(GetPeerIP());
  server->NextEmailNumber();
  CStr reply;
  const char* shown = nullSender ? nullptr : email->GetSenderAddress(true);
  reply.Format("250 Sender <%s> ", shown != nullptr && *shown != 0 ? shown : "unspecified");
  if (declaredSize > 0) reply.AppendFormat("and extensions (SIZE=%lld) ", static_cast<long long>(declaredSize));
  reply.Append("Ok\r\n");
  Reply(reply.GetTextOrEmpty(), 0);
  return CloseAfterTooManySenders();
}

// --- RCPT ------------------------------------------------------------------------------

int32_t CSMTPServerConnection::DoRcpt(CSMTPCommandState* command, const CStr& whole) {
  // A delayed probe stays in this state and its line is run again at the next step.
  if (!PassProbeGuard()) return command->id;
  const CStr line = FirstLine(whole);
  if (email == nullptr) {
    LogTraffic(kReceived, line.GetTextOrEmpty());
    ClearReceiveBuffer();
    SetReceiving(0);
    return command->fail;
  }
  const char* to = line.FindNoCase("TO:");
  if (to == nullptr) {
    lastCommandLine = line;
    ClearReceiveBuffer();
    SetReceiving(0);
    return kSendCommandUnknown;
  }
  LogTraffic(kReceived, line.GetTextOrEmpty());
  const int32_t action = server->GetMaxRecipientsAction();
  if (action == 0 || email->GetRecipientCount() < server->GetMaxRecipients()) {
    return CheckRecipient(CStr(to + 3), true);
  }
  // 452, not a 5xx: the sender tries these recipients again in another transaction
  // rather than bouncing the message for them (RFC 5321 4.5.3.1.10).
  constexpr char kTooMany[] = "452 Too many recipients\r\n";
  if (action == 1) return Reply(kTooMany, kWaitCommand);
  ResetSession();
  if (action == 2) return Reply(kTooMany, kWaitCommand);
  Reply(kTooMany, 0);
  return kServerFinished;
}

int32_t CSMTPServerConnection::DoVrfy(CSMTPCommandState* command, const CStr& whole) {
  if (!PassProbeGuard()) return command->id;
  const CStr line = FirstLine(whole);
  LogTraffic(kReceived, line.GetTextOrEmpty());
  CountJunkCommand();
  CStr text;
  if (line.GetLength() > 5) text.AssignCString(line.GetTextOrEmpty() + 5);
  return CheckRecipient(text, false);
}

bool CSMTPServerConnection::PassProbeGuard() {
  if (server->GetProbeGuard() != 1 || server->IsNeverBlocked(GetPeerIP())) return true;
  if (++probeCount <= server->GetProbeGuardAddresses()) return true;
  const TimeValue now = GetTime();
  if (lastProbe != 0 && now - lastProbe <= server->GetProbeGuardDelay()) {
    // Neither sending nor receiving: the loop steps the connection on every pass, so
    // the wait ends by itself; the line stays in the buffer for the next run.
    SetReceiving(0);
    SetSending(0);
    return false;
  }
  lastProbe = now;
  return true;
}

const char* CSMTPServerConnection::ParseMailbox(const CStr& text, const char* const* offered, bool allowNull,
                                               CStr& address, std::vector<SMTPParameter>& parameters) const {
  CStr parameterText;
  parameters.clear();
  SMTPPathResult parsed = ParseSMTPPath(text.GetTextOrEmpty(), address, &parameterText);
  if (parsed == kSMTPPathOk && offered != nullptr) {
    parsed = ReadSMTPParameters(parameterText.GetTextOrEmpty(), offered, parameters);
  }
  if (const char* refusal = PathRefusal(parsed)) return refusal;
  if (address.GetLength() == 0) return allowNull ? nullptr : kInvalidAddress;
  if (server->IsAddressAutocompleteOn() && server->GetPrimaryDomain().GetLength() > 0 &&
      strchr(address.GetTextOrEmpty(), '@') == nullptr) {
    address.AppendFormat("@%s", server->GetPrimaryDomain().GetTextOrEmpty());
  }
  // Taken now, an address the relay cannot carry would only wait in the queue for
  // nothing: it is refused while its sender is still there to hear it.
  // allowNull: the sender, whose local part may be longer, and whose path must carry a
  // bounce (smtp_path.h).
  const char* mailbox = address.GetTextOrEmpty();
  if (!(allowNull ? IsWithinSenderLimits(mailbox) : IsWithinMailboxLimits(mailbox))) {
    return allowNull ? kSenderTooLong : kMailboxTooLong;
  }
  return (allowNull ? IsValidSenderAddress(mailbox) : IsValidAddressText(mailbox, false)) ? nullptr : kInvalidAddress;
}

int32_t CSMTPServerConnection::CheckRecipient(const CStr& text, bool isRcpt) {
  CStr recipient;
  std::vector<SMTPParameter> parameters;
  // VRFY's argument is a name, not a path with parameters.
  if (const char* refusal = ParseMailbox(text, isRcpt ? kRcptParameters : nullptr, false, recipient, parameters)) {
    return Reply(refusal, kWaitCommand);
  }
  const char* to = recipient.GetTextOrEmpty();
  CLogFile* log = server->GetLog();
  const char* ip = GetPeerIP();
  CSMTPServer::RecipientCheck check;
  bool admitted = false;
  int32_t pairClass = 0;

  CPatternList* blocked = const_cast<CPatternList*>(server->GetDisallowedRecipients());
  if (const int32_t entry = blocked != nullptr ? blocked->FindText(to) : -1; entry >= 0) {
    server->Count(CSMTPServer::kEmailRecvBlockRecip);
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelFull, "Recipient <%s> blocked by disallowed recipient '%s'", to,
                  blocked->GetAt(entry));
    }
    check.reply.Format("550 Invalid Recipient: <%s>\r\n", to);
    check.reason.AssignCString("disallowed recipient");
  } else {
    SetIPCode(ip);
    if (email != nullptr && countryCode.GetLength() > 0) {
      email->SetProperty("ipcode", countryCode.GetTextOrEmpty());
    }
    const CSZList* local = server->GetLocalDomains();
    // Without an e-mail (VRFY before MAIL) the primary domain stands for the sender's.
    const char* senderDomain = email == nullptr ? server->GetPrimaryDomain().GetTextOrEmpty()
                               : nullSender     ? ""
                                                : DomainOf(sender.GetTextOrEmpty());
    const bool localSender = IsListedDomain(local, senderDomain);
    const bool localRecipient = IsListedDomain(local, DomainOf(to));
    pairClass = localRecipient ? (localSender ? 4 : 1) : (localSender ? 2 : 3);
    switch (pairClass) {
      case 1: {
        admitted = server->CheckRecipientValid(to, check);
        if (admitted && isRcpt) admitted = PassGreylist(to, check);
        break;
      }
      case 2:
        admitted = server->CheckOutboundSend(ip, authenticated, to, check);
        break;
      case 3:
        admitted = server->CheckRelay(ip, authenticated, email.get(), to, check);
        break;
      default:
        admitted = server->CheckInternalSend(ip, authenticated, email.get(), to, check);
        break;
    }
  }

  const char* from = nullSender || sender.GetLength() == 0 ? nullptr : sender.GetTextOrEmpty();
  if (!admitted && check.authRequired) {
    if (isRcpt && log != nullptr) {
      if (from != nullptr) {
        log->Printf(kLogKindWarning, kLogLevelFull, "Sender %s tried to send an email to recipient %s: %s",
                    from, to, check.reason.GetTextOrEmpty());
      } else {
        log->Printf(kLogKindWarning, kLogLevelFull,
                    "Unspecified sender tried to send an email to recipient %s: %s", to,
                    check.reason.GetTextOrEmpty());
      }
    }
    return RefuseRecipient("530 Authentication required\r\n");
  }
  if (!admitted) {
    if (isRcpt && log != nullptr) {
      if (from != nullptr) {
        log->Printf(kLogKindWarning, kLogLevelFull,
                    "Sender %s tried to send an email to recipient %s, disallowed: %s", from, to,
                    check.reason.GetTextOrEmpty());
      } else {
        log->Printf(kLogKindWarning, kLogLevelFull,
                    "Unspecified sender tried to send an email to recipient %s, disallowed: %s", to,
                    check.reason.GetTextOrEmpty());
      }
    }
    return RefuseRecipient(check.reply.GetTextOrEmpty());
  }
  if (isRcpt && email != nullptr && email->FindRecipient(to) < 0) {
    email->AddDirectionType(pairClass);
    email->SetModified(1);
    email->AddRecipient(to);
  }
  CStr reply;
  reply.Format("250 Recipient <%s> Ok\r\n", to);
  return Reply(reply.GetTextOrEmpty(), kWaitCommand);
}

int32_t CSMTPServerConnection::RefuseRecipient(const char* reply) {
  Reply(reply, 0);
  const int32_t mode = server->GetProbeGuard();
  const char* ip = GetPeerIP();
  if (mode <= 1 || server->IsNeverBlocked(ip) || ++probeCount <= server->GetProbeGuardAddresses()) {
    return kWaitCommand;
  }
  CStr what;
  what.Format("too many (%ld) invalid recipient probes", static_cast<long>(probeCount));
  return CloseForAbuse(mode == 3, what.GetTextOrEmpty());
}

bool CSMTPServerConnection::PassGreylist(const char* recipient, CSMTPServer::RecipientCheck& out) {
  CGreylist* greylist = server->GetGreylist();
  const char* ip = GetPeerIP();
  bool accessNamed = false;
  if (greylist == nullptr || authenticated || *ip == 0) return true;
  if (server->GetAccessList().IsAllowed(ip, &accessNamed) && accessNamed) return true;
  if (server->IsRelayIP(ip, nullptr)) return true;
  if (!nullSender && server->GetSenderLists().IsAllowedSender(sender.GetTextOrEmpty())) return true;
  CLogFile* log = server->GetLog();
  const CStr unwrapped(nullSender ? "" : email->GetSenderAddress(true));
  const CSMTPServer::GreylistExemptions& exempt = server->GetGreylistExemptions();
  bool named = false;
  CStr skip;  // the exemption's log line
  if (exempt.clientIPs != nullptr && exempt.clientIPs->IsAllowed(ip, &named) && named) {
    skip.Format("Greylisting skipping IP %s (whitelisted)", ip);
  } else if (exempt.countries != nullptr && !IsListedDomain(exempt.countries.get(), countryCode.GetTextOrEmpty())) {
    skip.Format("Greylisting skipping IP %s (%s) (not in country list)", ip, countryCode.GetTextOrEmpty());
  } else if (exempt.allowedSenders != nullptr && unwrapped.GetLength() > 0 &&
             exempt.allowedSenders->FindText(unwrapped.GetTextOrEmpty()) >= 0) {
    skip.Format("Greylisting skipping allowed sender %s (whitelisted)", unwrapped.GetTextOrEmpty());
  } else if (exempt.ignoredRecipients != nullptr && exempt.ignoredRecipients->FindText(recipient) >= 0) {
    skip.Format("Greylisting skipping recipient %s (not checking recipient for spam)", recipient);
  } else if (exempt.excludedRecipients != nullptr && exempt.excludedRecipients->FindText(recipient) >= 0) {
    skip.Format("Greylisting skipping recipient %s (recipient excluded from greylisting)", recipient);
  }
  if (skip.GetLength() > 0) {
    if (log != nullptr) log->Write(kLogKindMessage, kLogLevelDebug, skip.GetTextOrEmpty());
    return true;
  }
  const int32_t result = greylist->Check(ip, unwrapped.GetTextOrEmpty(), recipient);
  if (result == kGreylistRefuse) {
    server->Count(CSMTPServer::kEmailRecvBlockGrey);
    out.reply.AssignCString("451 4.7.1 Please try again later\r\n");
    out.reason.Format("Greylisting temporarily failed triplet %s,%s,%s", ip,
                      unwrapped.GetTextOrEmpty(), recipient);
    return false;
  }
  LogGreylistOutcome(log, result, ip, unwrapped.GetTextOrEmpty(), recipient);
  return true;
}

void CSMTPServerConnection::LogGreylistOutcome(CLogFile* log, int32_t result, const char* ip,
                                               const char* sender, const char* recipient) {
  if (log == nullptr) return;
  if (result == kGreylistPass || result == kGreylistNotScheduled) {
    log->Printf(kLogKindMessage, kLogLevelDebug, "Greylisting allowed triplet %s,%s,%s%s", ip, sender,
                recipient, result == kGreylistNotScheduled ? " (not currently scheduled)" : "");
  } else {
    log->Printf(kLogKindWarning, kLogLevelGeneral, "Greylisting check failed (%ld),for triplet %s,%s,%s",
                static_cast<long>(result), ip, sender, recipient);
  }
}

// --- DATA ------------------------------------------------------------------------------

int32_t CSMTPServerConnection::DoData(CSMTPCommandState* command) {
  LogTraffic(kReceived, "DATA");
  if (email == nullptr || (sender.GetLength() == 0 && !nullSender) || email->GetRecipientCount() == 0) {
    ClearReceiveBuffer();
    SetReceiving(0);
    return command->fail;
  }
  // What followed the command line in the same read is the start of the message.
  CStr rest;
  const char* data = receiveBuffer.GetData();
  const char* end = data != nullptr ? static_cast<const char*>(memchr(data, '\n', static_cast<size_t>(receiveBuffer.GetLength()))) : nullptr;
  if (end != nullptr) {
    const int32_t skip = static_cast<int32_t>(end - data) + 1;
    rest.SetBytes(receiveBuffer.GetLength() - skip, data + skip);
  }
  rest.AppendBytes(pipelined.GetLength(), pipelined.GetData());
  pipelined.Empty();
  dataLines = 0;
  lineStart = true;
  discardReply.Empty();
  // Each message gets a fresh verifier, which reads the lines as they are stored.
  if (server->GetDKIM().enabled) {
    if (dkim == nullptr) dkim = std::make_unique<CDkimVerifier>();
    dkim->Start();
  } else {
    dkim.reset();
  }
  // The message is the client's transfer from the "354" on.
  StartClientTransfer(rest.GetLength());
  sendBuffer.Append(command->replyFormat.GetTextOrEmpty());
  ReplyAndLog();
  receiveBuffer = rest;
  restOffset = -1;
  SetReceiving(rest.GetLength() > 0 ? 0 : 1);
  return kDataCommand;
}

bool CSMTPServerConnection::EnsureRecordStream() {
  if (email->GetRecordStream() != nullptr) return true;
  CEmailStore* recv = server->GetRecvStore();
  if (email->CreateInStore(recv != nullptr ? &recv->GetQueue() : nullptr,
                           server->GetPrimaryDomain().GetTextOrEmpty(), 0) != 0 ||
      email->GetRecordStream() == nullptr) {
    return false;
  }
  // Where the message came from, ahead of the headers it brought (its Received lines
  // stay as they came: the hop count is taken from them).
  CStr added;
  CEmail::AppendHeaderLine(added, GetPeerIP(), "X-Originating-IP:");
  CEmail::AppendHeaderLine(added, nullSender ? "" : sender.GetTextOrEmpty(), "X-Sender:");
  return email->GetRecordStream()->Write(added.GetLength(), added.GetData()) == kStreamOk;
}

int32_t CSMTPServerConnection::WriteData(int32_t length, const char* bytes) {
  if (lineStart && length > 0 && bytes[0] == '.') {
    ++bytes;
    --length;
  }
  // A key lookup that is still out only delays the verdict: the verifier reads on.
  if (dkim != nullptr) dkim->ProcessChunk(length, bytes);
  // A line of a mail of millions of lines: the note is only made for a traffic log.
  if (server->GetTrafficLog() != nullptr) {
    CStr note;
    note.Format("[MIME DATA %ldbytes]", static_cast<long>(length));
    LogTraffic(kReceived, note.GetTextOrEmpty());
  }
  return email->GetRecordStream()->Write(length, bytes) == kStreamOk ? 0 : -2;
}

int32_t CSMTPServerConnection::ReceiveData() {
  CLogFile* log = server->GetLog();
  const char* data = receiveBuffer.GetData();
  const int32_t length = receiveBuffer.GetLength();
  const int32_t maxLines = server->GetMaxMessageLines();
  const int64_t maxSize = server->GetMaxMessageSize();
  int32_t position = 0;
  bool ended = false;
  while (position < length && !ended) {
    const char* lf = static_cast<const char*>(memchr(data + position, '\n', static_cast<size_t>(length - position)));
    int32_t lineLength = 0;
    if (lf != nullptr) {
      lineLength = static_cast<int32_t>(lf - (data + position)) + 1;
    } else if (length - position >= GetMaxLineLength()) {
      // An endless line is written as it comes rather than held in memory.
      lineLength = length - position;
    } else {
      break;
    }
    const char* line = data + position;
    const bool complete = lf != nullptr;
    const bool crlf = complete && lineLength >= 2 && line[lineLength - 2] == '\r';
    if (lineStart && lineLength == 3 && memcmp(line, ".\r\n", 3) == 0) {
      ended = true;
    } else if (discardReply.GetLength() == 0) {
      if (maxLines > 0 && complete && ++dataLines >= maxLines) {
        // The terminator line counts too: N lines with it are one too many.
        discardReply.Format("552 Message size exceeds fixed maximum number of lines: %ld lines\r\n",
                            static_cast<long>(maxLines));
        if (log != nullptr) {
          log->Printf(kLogKindError, kLogLevelVerbose,
                      "Message size exceeded fixed maximum number of lines: %ld lines, rejected.",
                      static_cast<long>(maxLines));
        }
      } else if (!EnsureRecordStream()) {
        discardReply.AssignCString("451 Internal Server Processing Error\r\n");
        if (log != nullptr) log->Write(kLogKindError, kLogLevelVerbose, "451 Internal Server Processing Error");
      } else if (maxSize > 0 && email->GetRecordStream()->GetLength() + lineLength >= maxSize) {
        discardReply.Format("552 Message size exceeds fixed maximum message size: %ld bytes\r\n",
                            static_cast<long>(maxSize));
        if (log != nullptr) {
          log->Printf(kLogKindError, kLogLevelVerbose,
                      "Message size exceeded fixed maximum message size: %ld bytes, rejected.",
                      static_cast<long>(maxSize));
        }
      } else if (WriteData(lineLength, line) != 0) {
        discardReply.AssignCString(kNoStorage);
        if (log != nullptr) log->Write(kLogKindError, kLogLevelCritical, kFileError);
      }
    }
    lineStart = crlf;
    position += lineLength;
  }
  if (!ended) {
    if (position > 0) {
      CStr rest;
      rest.SetBytes(length - position, data + position);
      receiveBuffer = rest;
    }
    SetReceiving(1);
    SetSending(0);
    return kDataCommand;
  }
  // What came behind the end of the data are the client's next commands.
  EndClientTransfer();
  pipelined.SetBytes(length - position, data + position);
  ClearReceiveBuffer();
  probeCount = 0;
  if (discardReply.GetLength() > 0) {
    const CStr reply = discardReply;
    discardReply.Empty();
    DropEmail();
    return Reply(reply.GetTextOrEmpty(), kWaitCommand);
  }
  if (dkim != nullptr) {
    dkimWaitStart = std::chrono::steady_clock::now();
    return CheckDkimVerdict();
  }
  if (!EnsureRecordStream() || email->AttachWrittenStream(nullptr) != 0) {
    if (log != nullptr) log->Write(kLogKindError, kLogLevelCritical, kFileError);
    DropEmail();
    return Reply(kNoStorage, kWaitCommand);
  }
  // The checks after the data measure their DNS time-out from now, not from MAIL FROM.
  dnsChecks.ResetStage(kDNSListStageData, GetCheckTime());
  SetReceiving(0);
  return kProcessData;
}

int32_t CSMTPServerConnection::ProcessData() {
  const int32_t checked = CheckDataStage();
  if (checked == kDNSListWaiting) return kProcessData;
  if (checked == kDNSListReject) return kWaitCommand;
  if (countryCode.GetLength() == 0) SetIPCode(GetPeerIP());
  if (countryCode.GetLength() > 0) {
    CStr code(countryCode);
    StrToLower(code.GetData());
    email->SetProperty("ipcode", code.GetTextOrEmpty());
  }
  dnsChecks.ApplyToEmail(*email);
  ClearReceiveBuffer();
  probeCount = 0;
  storedId.AssignCString(email->GetId());
  storeTicket = server->StoreReceivedEmail(std::move(email), IsUnderTLS());
  DropEmail();
  if (!storeTicket->IsFinished()) {
    // Stepped on every pass (lines sent ahead wait in `pipelined`); the writer's wake-up
    // ends the loop's wait once the record is on the disk.
    SetSending(0);
    SetReceiving(1);
    RestartStateTimer();
  }
  return AwaitStore();
}

int32_t CSMTPServerConnection::AwaitStore() {
  if (storeTicket == nullptr) return kWaitCommand;
  if (!storeTicket->IsFinished()) return kStoreData;
  CStr reply;
  if (server->FinishReceivedEmail(storedId.GetTextOrEmpty(), *storeTicket) == 1) {
    reply.Format("250 Message received: %s\r\n", storedId.GetTextOrEmpty());
    // Mail moved: the commands around the next message count afresh.
    junkCommands = 0;
  } else {
    if (server->GetLog() != nullptr) server->GetLog()->Write(kLogKindError, kLogLevelCritical, kFileError);
    reply.AssignCString(kNoStorage);
  }
  storeTicket.reset();
  return Reply(reply.GetTextOrEmpty(), kWaitCommand);
}
