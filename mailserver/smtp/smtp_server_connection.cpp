// CSMTPServerConnection: the state table, the command table and the simple commands of
// an inbound SMTP session (see smtp_server_connection.h).
#include "mailserver/smtp/smtp_server_connection.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "mailserver/security/sasl/sasl_mechanism.h"
#include "mailserver/smtp/smtp_path.h"
#include "mailserver/smtp/smtp_server.h"
#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/state/state.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_names.h"
#include "shared/base/time/time_conversions.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/ip/ipv4_text.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/net/multiplexer/server_state_machine.h"
#include "shared/net/socket/server_socket.h"
#include "shared/net/socket/socket.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/os_random.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

// One state of the session that is not a command. Next and fail hold the ids of the states to go
// to, written as plain numbers, so renumbering a state id in the class means changing these rows
// too.
struct StateRow {
  int32_t id;
  int32_t next;
  int32_t fail;
  const char* name;
};

// One command verb. CreateStateMachine turns each row into a command state, while DoHelp reads the
// help text straight from the table. DoHelo uses reply as a format with one %s and NOOP sends it
// as it stands, so the number of placeholders must fit the handler that reads it.
struct CommandRow {
  int32_t id;
  const char* verb;
  int32_t next;
  int32_t fail;
  const char* reply;
  const char* help;
};

// The commands in the order the reader matches them.
const CommandRow kCommands[] = {
    {CSMTPServerConnection::kHelo, "HELO", 12, 94, "250 %s\r\n",
     "214-Usage:  HELO domain\r\n214-\r\n214-HELO announces the domain name of the sending "
     "host.  This is\r\n214 required at the start of every SMTP session.  See also EHLO.\r\n"},
    {CSMTPServerConnection::kEhlo, "EHLO", 12, 94, "250-%s\r\n250-HELP\r\n250%sSIZE %ld\r\n",
     "214-Usage:  EHLO domain\r\n214-\r\n214-The extended HELO command is used to determine "
     "which SMTP\r\n214-extensions are supported by the receiver.  The EHLO command\r\n214-can "
     "be used in place of HELO when extended SMTP functions\r\n214-are desired.\r\n214-\r\n214 "
     "Reference: RFC 1651 \"SMTP Service Extensions\"\r\n"},
    {CSMTPServerConnection::kAuth, "AUTH", 5, 92, "334 %s\r\n",
     "214-Usage:  AUTH mechanism\r\n214-\r\n214-Requests to use the specified authentication "
     "mechanism\r\n214 \r\n"},
    {CSMTPServerConnection::kMail, "MAIL", 12, 92, "250 Sender <%s> Ok\r\n",
     "214-Usage:  MAIL FROM:<sender>\r\n214-\r\n214-Tells the receiver who the sender of the "
     "message is.  Any error\r\n214 messages will be sent to this address.\r\n"},
    {CSMTPServerConnection::kRcpt, "RCPT", 12, 93, "250 Recipient <%s> Ok\r\n",
     "214-Usage:  RCPT TO:<recipient>\r\n214-\r\n214-Tells the receiver to deliver the message "
     "to <recipient>.  May be\r\n214 repeated any number of times for multiple recipients.\r\n"},
    {CSMTPServerConnection::kData, "DATA", 28, 90, "354 Ok Send data ending with <CRLF>.<CRLF>\r\n",
     "214-Usage:  DATA\r\n214-\r\n214-The DATA command is used to transfer the message body.  "
     "Lines\r\n214 are read until a line consisting of a single \".\" is encountered.\r\n"},
    {CSMTPServerConnection::kRset, "RSET", 12, 92, "250 Ok resetting state\r\n",
     "214-Usage:  RSET\r\n214-\r\n214-RSET resets the state of the receiver.  An implicit RSET "
     "is per-\r\n214 formed after every DATA command.\r\n"},
    {CSMTPServerConnection::kVrfy, "VRFY", 12, 92, "250 Recipient <%s> Ok\r\n",
     "214-Usage:  VRFY <address>\r\n214-\r\n214-Verify that a message sent to <address> will be "
     "delivered.  If the\r\n214-address does not refer to a local account, the message may "
     "still\r\n214 be accepted and forwarded.\r\n"},
    {CSMTPServerConnection::kNoop, "NOOP", 12, 95, "250 Ok\r\n",
     "214-Usage:  NOOP\r\n214-\r\n214-Do nothing (NO OPeration).  This can be used to check if "
     "the\r\n214 receiver is still listening for commands.\r\n"},
    {CSMTPServerConnection::kHelp, "HELP", 12, 92, "",
     "214-Usage:  HELP [command]\r\n214-\r\n214-Without an argument, the HELP command lists all "
     "of the supported\r\n214-SMTP commands.  If a command is specified, then help about "
     "that\r\n214 specific command is given.\r\n"},
    {CSMTPServerConnection::kQuit, "QUIT", 95, 95, "ESMTP server closing connection\r\n",
     "214-Usage:  QUIT\r\n214-\r\n214-QUIT tells the receiver to stop expecting transaction "
     "requests\r\n214 from the sender, and to close the connection.\r\n"},
    {CSMTPServerConnection::kExpn, "EXPN", 12, 95, "502 Command is locally disabled\r\n",
     "214-Usage:  EXPN <address>\r\n214-\r\n214 EXPN lists the actual recipients of a message "
     "sent to <address>.\r\n"},
    {CSMTPServerConnection::kSize, "SIZE", 12, 95, "500 Command Unknown 'SIZE'\r\n",
     "214-Usage:  MAIL FROM:<sender> SIZE=sss\r\n214-\r\n214-EHLO reply:  SIZE [nnn]\r\n214-\r\n"
     "214-The SIZE extension is used to inform the receiver of the size of\r\n214-a message "
     "prior to sending it.  The EHLO reply tells the sender\r\n214-the maximum message size "
     "that the receiver is willing to accept.\r\n214-\r\n214-Reference:  RFC 1653 \"SMTP "
     "Service Extension for Message\r\n214                       Size Declaration\"\r\n"},
    // A help text of one line ends with "214 ", or the client waits for more.
    {CSMTPServerConnection::kStartTLSCommand, "STARTTLS", 12, 95, "220 Begin TLS\r\n",
     "214 Usage: STARTTLS\r\n"},
};

// States entered between commands. HandleState returns next when a step is done, either directly
// or as the second argument of Reply. A state added here also needs a case in HandleState, or the
// default branch ends the session.
const StateRow kStates[] = {
    {CSMTPServerConnection::kConnect, 2, 95, "CONNECT"},
    {CSMTPServerConnection::kGreeting, 12, 95, "GREETING"},
    {CSMTPServerConnection::kStartTLS, 12, 95, "STARTTLS"},
    {CSMTPServerConnection::kWaitCommand, 12, 91, "SMTP_WAITCOMMAND"},
    {CSMTPServerConnection::kWaitAuthUser, 6, 12, "SMTP_WAITAUTHUSER"},
    {CSMTPServerConnection::kWaitAuthPass, 12, 12, "SMTP_WAITAUTHPASS"},
    {CSMTPServerConnection::kAuthStep, 12, 12, "SMTP_AUTHSTEP"},
    {CSMTPServerConnection::kDataCommand, 12, 12, "SMTP_DATACOMMAND"},
    {CSMTPServerConnection::kProcessData, 12, 12, "SMTP_PROCESS_DATA"},
    {CSMTPServerConnection::kStoreData, 12, 12, "SMTP_STORE_DATA"},
    {CSMTPServerConnection::kSenderIdWait, 12, 12, "SMTP_SENDERID_WAIT"},
    {CSMTPServerConnection::kSenderIdCheckKey, 12, 12, "SMTP_SENDERID_CHECKKEY"},
    {CSMTPServerConnection::kMailFromAccept, 12, 92, "SMTP_MAILFROMACCEPT"},
    {CSMTPServerConnection::kMailFromCheck, 12, 92, "SMTP_MAILFROMCHECK"},
    {CSMTPServerConnection::kSendBadSequence, 12, 95, "SMTP_SENDBADSEQUENCE"},
    {CSMTPServerConnection::kSendCommandUnknown, 12, 95, "SMTP_SENDCOMMANDUNKNOWN"},
    {CSMTPServerConnection::kSendCommandUsage, 12, 95, "SMTP_SENDCOMMANDUSAGE"},
    {CSMTPServerConnection::kSendNoSender, 12, 95, "SMTP_SENDNOSENDER"},
    {CSMTPServerConnection::kSendBadHelo, 12, 95, "SMTP_SENDBADHELO"},
    {CSMTPServerConnection::kServerFinished, 96, 96, "SMTP_SERVERFINISHED"},
    {CSMTPServerConnection::kAwaitFurther, 96, 96, "SMTP_AWAITFURTHER"},
};

// DoHelp fills the three placeholders in this order: banner name, banner name again, product
// address. Each line but the last must begin with "214-", because a client stops reading at the
// first "214 ".
constexpr char kGeneralHelp[] =
    "214-This SMTP server is a part of the %s E-mail system.  For\r\n214-information about %s "
    "server, please see %s\r\n214-\r\n214-      Supported commands:\r\n214-\r\n214-           "
    "EHLO     HELO     MAIL     RCPT     DATA\r\n214-           VRFY     RSET     NOOP     "
    "QUIT\r\n214-\r\n214-      SMTP Extensions supported through EHLO:\r\n214-\r\n214-           "
    "EXPN     HELP     SIZE     AUTH\r\n214-\r\n214-For more information about a listed topic, "
    "use \"HELP <topic>\"\r\n214 Please report mail-related problems to Postmaster at this "
    "site.\r\n";
// DoHelp starts from this text and replaces it only when a verb of the table matches.
constexpr char kNoHelp[] = "214 No help is currently available for that command.\r\n";
constexpr char kDisabledReply[] = "502 Command is locally disabled\r\n";
constexpr char kAuthOkReply[] = "235 Authentication successful\r\n";
constexpr char kAuthRejectedReply[] = "501 Authentication rejected\r\n";
// Answers a lone "*" in an exchange. The failed-login count is left alone, but the leading 5 makes
// Reply count the line as one that moved no mail.
constexpr char kAuthCancelledReply[] = "501 5.5.4 Authentication cancelled\r\n";

// A peer's text as a log line shows it: at most 256 bytes, control bytes as '?', since
// a line break would start a line of the peer's own making.
std::string LoggablePeerText(std::string text) {
  if (text.size() > 256) text.resize(256);
  for (char& c : text) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there, compare
    // below 0x20 and turn into '?', which would spoil UTF-8 text.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

}  // namespace

// The owner is kept as a bare pointer and used without a null check from ResetSession on, so it
// must exist and outlive the session.
CSMTPServerConnection::CSMTPServerConnection(CSMTPServer* owner)
    : CServerConnection(kWaitCommand, "\r\n"), server(owner) {}

CSMTPServerConnection::~CSMTPServerConnection() { DropEmail(); }

// Builds the machine from the two tables. The disconnect state has to be set before the machine is
// handed over, as the local pointer is empty after the move.
void CSMTPServerConnection::CreateStateMachine() {
  auto machine = std::make_unique<CMultiplexerServerStateMachine>(this);
  machine->disconnectStateId = kServerFinished;
  SetStateMachine(std::move(machine));
  for (const StateRow& row : kStates) {
    AddState(std::make_unique<CState>(row.id, row.next, row.fail, row.name));
  }
  for (const CommandRow& row : kCommands) {
    AddCommand(std::make_unique<CSMTPCommandState>(row.id, row.next, row.fail, CStr(row.verb),
                                                   CStr(row.reply), CStr(row.help)));
  }
}

// --- Session data --------------------------------------------------------------------

const char* CSMTPServerConnection::GetPeerIP() const { return PeerAddress(); }

// True once the socket carries a TLS session. This one test decides whether STARTTLS is still
// offered, whether PLAIN and LOGIN are allowed under secure authentication, and which arrows the
// traffic log shows.
bool CSMTPServerConnection::IsUnderTLS() const {
  return GetSocket() != nullptr && GetSocket()->GetTLSSession() != nullptr;
}

void CSMTPServerConnection::ClearSender() { sender.Empty(); }

// Discards the message in progress together with its counters, so the next one starts at the
// beginning of a line with nothing declared. The login, the HELO name and the sender text stay.
// RSET, Close, the destructor and ForgetSessionState all come through here.
void CSMTPServerConnection::DropEmail() {
  declaredSize = 0;
  dataLines = 0;
  lineStart = true;
  // A record never completed leaves no file: its writer removes the temporary one.
  email.reset();
}

// Clears what the client has claimed or proved: name, sender, message and login. It runs for a new
// connection and again after STARTTLS. The counts of failed logins and of commands without mail
// are deliberately not touched, so that STARTTLS does not hand a client a fresh set of guesses.
void CSMTPServerConnection::ForgetSessionState() {
  heloName.Empty();
  ClearSender();
  DropEmail();
  authenticated = false;
  userName.Empty();
  matchedUser.reset();
  sasl.reset();
  saslAccepted = false;
  saslLineFromCommand = false;
  saslUser.Empty();
  // A held answer left standing would be sent by DoAuthStep as the result of the next login
  // attempt.
  heldAuthAnswer = HeldAuthAnswer::kNone;
  closeAfterAuthAnswer = false;
}

// Runs in the connect state, before the greeting, so that nothing of an earlier session on this
// object reaches the new client. Besides the session state it clears the counters, the buffered
// input and the log tag.
void CSMTPServerConnection::ResetSession() {
  ForgetSessionState();
  storeTicket.reset();
  storedId.Empty();
  stateWord = "";
  ClearReceiveBuffer();
  pipelined.Empty();
  senderRejections = 0;
  failedAuths = 0;
  junkCommands = 0;
  lineCounted = false;
  probeCount = 0;
  lastProbe = 0;
  countryCode.Empty();
  // An empty tag makes LogTraffic create a new one with the session's first logged text.
  trafficTag.Empty();
  masker.Reset();
  if (server->GetTrafficLog() != nullptr) server->GetTrafficLog()->Flush(false);
}

bool CSMTPServerConnection::IsIdleInCommandPhase(TimeValue* since) const {
  // An AUTH exchange waiting for the client's next response waits as a command does, and
  // so does a "354" waiting for the message's first bytes.
  const bool waitsForLine =
      GetStateId() == kWaitCommand || (GetStateId() == kAuthStep && heldAuthAnswer == HeldAuthAnswer::kNone) ||
      (GetStateId() == kDataCommand && ClientTransferBytes() == 0);
  // Bytes in either buffer mean that a command has begun or is waiting its turn, and a reply still
  // going out means the client has nothing to answer yet. Neither counts as idle. The output since
  // is written only when the result is true.
  if (!IsActive() || IsClosing() || IsSending() || GetSocket() == nullptr || !waitsForLine ||
      receiveBuffer.GetLength() > 0 || pipelined.GetLength() > 0) {
    return false;
  }
  *since = GetStateMachine()->lastChange;
  return true;
}

// Tells whether the session may be closed to make room, and since when it has been idle. A held
// refusal counts as idle from the moment it was held, a held acceptance never does, and without a
// held answer the command phase decides.
bool CSMTPServerConnection::IsIdleForClient(TimeValue* since) const {
  // A right password's held answer is the server's own work, given when its pause ends.
  if (heldAuthAnswer == HeldAuthAnswer::kAccepted) return false;
  // An inactive, closing or socketless session with a held answer also takes this branch, where
  // IsIdleInCommandPhase then returns false.
  if (heldAuthAnswer == HeldAuthAnswer::kNone || !IsActive() || IsClosing() || GetSocket() == nullptr) {
    if (!IsIdleInCommandPhase(since)) return false;
    // Keeping a session alive with commands that move no mail is waiting for nothing:
    // such a session makes room before any that merely paused.
    if (junkCommands >= kJunkCommandsFirstToGo) *since = 0;
    return true;
  }
  *since = authAnswerHeldSince;
  return true;
}

// Idle seconds after which the session may be closed for another client. A held refusal can go at
// once. Otherwise one second is added to whichever limit applies, so a configured 30 gives 31.
TimeValue CSMTPServerConnection::GetIdleGiveWaySeconds() const {
  if (heldAuthAnswer == HeldAuthAnswer::kRejected) return 0;
  // A client that has said nothing since its greeting makes room sooner than one that
  // speaks: a sender talks at once, and one that holds a connection in silence only
  // keeps the next client out.
  return (BytesReceived() == 0 ? CSMTPServer::kSilentGiveWaySeconds : server->GetIdleGiveWay()) + 1;
}

// Sends a 421 and closes at once. The socket is used without a check, so the caller must pass a
// session that still has one. A refusal still held is never sent; the 421 takes its place.
void CSMTPServerConnection::GiveWay(GiveWayReason reason) {
  // Only a wrong password's answer can be held here (a right one's session is not idle
  // until its answer went out), and its failure was counted when it was judged.
  const bool paused = heldAuthAnswer != HeldAuthAnswer::kNone;
  heldAuthAnswer = HeldAuthAnswer::kNone;
  // A session in its login pause is reported as one of too many connections rather than as idle,
  // since the client was waiting for the server.
  const bool idle = reason == GiveWayReason::kIdle && !paused;
  CStr reply;
  if (idle) {
    reply.Format("421 %s Service not available, idle connection closed\r\n",
                 server->GetServerName().GetTextOrEmpty());
  } else {
    reply.Format("421 %s Service not available, too many connections, try again later\r\n",
                 server->GetServerName().GetTextOrEmpty());
  }
  LogTraffic(kSent, reply.GetTextOrEmpty());
  int32_t sent = 0;
  // Written straight to the socket because Close follows in this same call, which leaves no later
  // step to empty the send buffer. What the socket does not take is given up.
  GetSocket()->Send(reply.GetTextOrEmpty(), reply.GetLength(), &sent);
  if (server->GetLog() != nullptr) {
    if (idle) {
      server->GetLog()->Printf(kLogKindMessage, kLogLevelVerbose,
                               "Connection from client '%s' closed after %ld idle seconds to make room",
                               GetPeerIP(), static_cast<long>(GetTime() - GetStateMachine()->lastChange));
    } else {
      server->GetLog()->Printf(kLogKindMessage, kLogLevelVerbose,
                               "Connection from client '%s' closed to make room: %s", GetPeerIP(),
                               paused ? "its login's answer was held"
                               : reason == GiveWayReason::kBehindPace
                                   ? "it sends too slowly"
                                   : "its address holds more than its share of the connections");
    }
  }
  Close();
}

// Ends a session that sends too slowly or has lasted too long, with matching words in the reply
// and in the log. Here the socket may already be gone, in which case only the log line and the
// close remain.
int32_t CSMTPServerConnection::OnOverdue(CState* state) {
  (void)state;
  const bool slow = GetOverdueReason() == Overdue::kBehindPace;
  CStr reply;
  reply.Format("421 %s Service not available, %s, closing connection\r\n",
               server->GetServerName().GetTextOrEmpty(), slow ? "sending too slowly" : "connection time limit reached");
  LogTraffic(kSent, reply.GetTextOrEmpty());
  int32_t sent = 0;
  if (GetSocket() != nullptr) GetSocket()->Send(reply.GetTextOrEmpty(), reply.GetLength(), &sent);
  if (server->GetLog() != nullptr) {
    server->GetLog()->Printf(kLogKindMessage, kLogLevelVerbose, "Connection from client '%s' closed: %s",
                             GetPeerIP(),
                             slow ? "it sent too slowly" : "it lasted longer than the connection time limit");
  }
  Close();
  return kServerFinished;
}

// Accepts letters, digits and the characters . - [ ] _ up to the octet limit. Null and empty text
// pass, so a HELO without a name is accepted, while "a b" fails on its blank.
bool CSMTPServerConnection::IsValidHeloName(const char* text) {
  // A domain or address literal is at most 255 octets (RFC 5321 4.5.3.1.2); a longer
  // name would go on into every Received line of the session's messages.
  if (text != nullptr && strlen(text) > kMaxDomainOctets) return false;
  for (const char* c = text != nullptr ? text : ""; *c != 0; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    // The loop stops before the terminating zero, which strchr would otherwise find in the set.
    // The unsigned byte keeps isalnum within the range it is defined for.
    if (!isalnum(byte) && strchr(".-[]_", byte) == nullptr) return false;
  }
  return true;
}

// Also stores the word it returns, and GetStatusText shows that stored word. HandleState and
// ExecuteCommand call it for this effect alone and ignore the result.
const char* CSMTPServerConnection::GetStateName(int32_t stateId) {
  switch (stateId) {
    case kConnect: stateWord = "Connecting"; break;
    case kGreeting: stateWord = "Greeting"; break;
    case kHelo: stateWord = "HELO"; break;
    case kStartTLS: stateWord = "STARTTLS"; break;
    case kWaitAuthUser: stateWord = "LOGINUSER"; break;
    case kWaitAuthPass: stateWord = "LOGINPASS"; break;
    // Waiting keeps the previous word, so the status of a quiet session shows the last thing it
    // did, for example RCPTTO, and not that it is waiting.
    case kWaitCommand: break;
    case kEhlo: stateWord = "EHLO"; break;
    case kAuth: stateWord = "AUTH"; break;
    case kMail: stateWord = "MAILFROM"; break;
    case kMailFromAccept: stateWord = "MAILFROMACCEPT"; break;
    case kMailFromCheck: stateWord = "MAILFROMCHECK"; break;
    case kRcpt: stateWord = "RCPTTO"; break;
    case kData: stateWord = "DATA"; break;
    case kDataCommand: stateWord = "DATA..."; break;
    case kRset: stateWord = "RSET"; break;
    case kHelp: stateWord = "HELP"; break;
    case kVrfy: stateWord = "VRFY"; break;
    case kNoop: stateWord = "NOOP"; break;
    case kExpn: stateWord = "EXPN"; break;
    case kQuit: stateWord = "QUIT"; break;
    case kSenderIdWait: stateWord = "DKIM AWAIT DATA"; break;
    case kSenderIdCheckKey: stateWord = "DKIM"; break;
    case kProcessData:
    case kStoreData: stateWord = "DATA.."; break;
    default: stateWord = "Unknown"; break;
  }
  return stateWord;
}

// Adds this session's elements to the status XML. Without a message in progress only the state
// word appears. With one come the sender, the recipients if there are any, the size so far and the
// login.
void CSMTPServerConnection::GetStatusText(CStr& out) {
  out.Append("<status>");
  out.Append(stateWord);
  out.Append("</status>");
  if (email == nullptr) return;
  // Sender and recipients are the client's text: escaped, they cannot add elements to
  // the administrator's view.
  out.Append("<sndr>");
  out.AppendAmpEscaped(sender.GetLength(), sender.GetTextOrEmpty());
  out.Append("</sndr>");
  if (email->GetRecipientCount() > 0) {
    out.Append("<rcpt>");
    for (int32_t index = 0; index < email->GetRecipientCount(); ++index) {
      if (index > 0) out.AppendChar(',');
      const char* recipient = email->GetRecipient(index);
      out.AppendAmpEscaped(static_cast<int32_t>(strlen(recipient)), recipient);
    }
    out.Append("</rcpt>");
  }
  out.Append("<data>");
  // The record stream exists only once data is being written, so a dash stands for a message that
  // has a sender but no data yet, and a number for the bytes recorded.
  if (email->GetRecordStream() != nullptr) {
    out.AppendFormat("%lld", static_cast<long long>(email->GetRecordStream()->GetLength()));
  } else {
    out.AppendChar('-');
  }
  out.Append("</data><login>");
  // The name comes from the user database record. A login through the configured user table alone
  // has no such record and is shown as anonymous.
  if (authenticated && matchedUser != nullptr) {
    out.AppendAmpEscaped(static_cast<int32_t>(strlen(matchedUser->GetName())), matchedUser->GetName());
  } else {
    out.Append("anonymous");
  }
  out.Append("</login>");
}

// --- Traffic log ---------------------------------------------------------------------

void CSMTPServerConnection::LogTraffic(Direction direction, const char* text) {
  // Writes one text of the dialogue to the traffic log, if there is one. The text is completed to
  // whole lines, masked, trimmed and written with the session's tag and an arrow in front.
  CLogFile* log = server->GetTrafficLog();
  if (log == nullptr || text == nullptr || *text == 0) return;
  if (trafficTag.GetLength() == 0) {
    // The tag is the address followed by the clock and a random number in hex. It is made once and
    // kept, so all lines of a session can be found together, and two sessions of one address
    // opened in the same second can still be told apart.
    trafficTag.Format("[%s]%x%x", GetPeerIP(), static_cast<unsigned>(ReadSystemClock()),
                      static_cast<unsigned>(NonSecretRandom()));
  }
  // The masker follows lines by their ends, so every text reaches it as whole lines.
  CStr whole(text);
  // The index is valid because empty text was turned away above. "NOOP" becomes "NOOP\r\n" here,
  // and the Trim after masking takes the line end off again.
  if (whole.GetData()[whole.GetLength() - 1] != '\n') whole.Append("\r\n");
  CStr masked;
  masker.Mask(direction == kReceived ? CTrafficLogMasker::kReceived : CTrafficLogMasker::kSent,
              whole.GetTextOrEmpty(), whole.GetLength(), masked);
  masked.Trim();
  const bool tls = IsUnderTLS();
  // Double strokes mark TLS and the direction shows who spoke: "=>AUTH PLAIN" is the client under
  // TLS, "<-250 Ok" the server in the clear.
  const char* marker = direction == kReceived ? (tls ? "=>" : "->") : (tls ? "<=" : "<-");
  CStr prefix;
  prefix.Format("%s%s", trafficTag.GetTextOrEmpty(), marker);
  // A reply of several lines reads as the lines it has, each with the session's tag.
  log->WriteLines(kLogKindMessage, kLogLevelGeneral, prefix.GetTextOrEmpty(), masked.GetTextOrEmpty());
}

// Starts sending and logs what the send buffer holds, so the reply must be appended before this is
// called.
void CSMTPServerConnection::ReplyAndLog() {
  SetSending(1);
  CStr text;
  text.SetBytes(sendBuffer.GetLength(), sendBuffer.GetData());
  LogTraffic(kSent, text.GetTextOrEmpty());
}

// The usual way to answer. It empties the receive buffer, so a handler must have taken what it
// needs from the command line beforehand. Commands the client sent ahead are kept in pipelined and
// survive. It hands nextState back so that handlers can end with it; callers passing 0 choose the
// state themselves.
int32_t CSMTPServerConnection::Reply(const char* text, int32_t nextState) {
  if (IsRefusalReply(text)) CountJunkCommand();
  ClearReceiveBuffer();
  sendBuffer.Append(text);
  ReplyAndLog();
  SetReceiving(0);
  return nextState;
}

// Turning reception on through the base class would lose bytes already in the buffer. They are
// copied first and put back, with newDataMark at their start. Turning it off, or on when it is
// already on or the buffer is empty, needs no such care.
void CSMTPServerConnection::SetReceiving(int32_t on) {
  if (on == 0 || IsReceiving() != 0 || receiveBuffer.GetLength() == 0) {
    CServerConnection::SetReceiving(on);
    return;
  }
  const CStr kept(receiveBuffer);
  CServerConnection::SetReceiving(1);
  receiveBuffer = kept;
  newDataMark = 0;
}

// The unfinished message goes before the connection does, so its temporary file does not wait for
// the object to be used again or destroyed.
int32_t CSMTPServerConnection::Close() {
  DropEmail();
  return CServerConnection::Close();
}

// Prepares the input before the base class steps the state. Input that arrives during a check is
// set aside, the command and AUTH states are given one line at a time, and each complete line is
// weighed against the limit on commands without mail.
int32_t CSMTPServerConnection::OnStep(CState* state) {
  const int32_t id = state != nullptr ? state->id : -1;
  if ((id == kMailFromCheck || id == kMailFromAccept || id == kProcessData || id == kStoreData ||
       id == kSenderIdCheckKey) &&
      receiveBuffer.GetLength() > 0) {
    // Sent while a check waits: the client's next commands. A client that floods
    // instead of waiting for replies loses what goes beyond one line's limit.
    if (pipelined.GetLength() + receiveBuffer.GetLength() <= GetMaxLineLength()) {
      pipelined.AppendBytes(receiveBuffer.GetLength(), receiveBuffer.GetData());
    }
    ClearReceiveBuffer();
  }
  // Other states, such as those receiving message data, get their bytes uncut.
  if (id != kWaitCommand && id != kAuthStep) return CServerConnection::OnStep(state);
  if (pipelined.GetLength() > 0) {
    // Bytes sent ahead come before whatever arrived since.
    pipelined.AppendBytes(receiveBuffer.GetLength(), receiveBuffer.GetData());
    receiveBuffer = pipelined;
    pipelined.Empty();
    newDataMark = 0;
  }
  const char* data = receiveBuffer.GetData();
  const int32_t length = receiveBuffer.GetLength();
  // A search by length is needed here, because the input may contain zero bytes and a string
  // search would stop at the first of them.
  const char* end = data != nullptr ? static_cast<const char*>(memmem(data, static_cast<size_t>(length), "\r\n", 2)) : nullptr;
  // Leaves exactly one line for the state and sets the rest aside. "RSET\r\nNOOP\r\n" has its line
  // end at 4, so lineLength is 6: the buffer keeps "RSET\r\n" and pipelined gets the other 6
  // bytes. When nothing follows the line, there is nothing to split.
  if (end != nullptr && end + 2 < data + length) {
    const int32_t lineLength = static_cast<int32_t>(end - data) + 2;
    pipelined.SetBytes(length - lineLength, data + lineLength);
    receiveBuffer.KeepMid(0, lineLength);
    newDataMark = 0;
  }
  // A command line is a transfer of the client's, from its first byte to its end.
  if (end != nullptr) {
    EndClientTransfer();
    // A session that has spent its commands without mail gets no further answer.
    if (junkCommands >= kJunkCommandLimit) return EndJunkSession();
    // Each complete line may be counted once more from here on.
    lineCounted = false;
  } else if (length > 0 && !IsClientTransferRunning()) {
    StartClientTransfer(length);
  }
  return CServerConnection::OnStep(state);
}

// The client's line as an error reply may repeat it: cut at the first line break and at a fixed
// length, so the reply stays a single line however much was sent.
CStr CSMTPServerConnection::QuotedCommand() const {
  CStr shown = GetLastCommandLine();
  shown.TruncateAtFirstAnyOf("\r\n");
  if (shown.GetLength() > kMaxQuotedCommandBytes) shown.SetBytes(kMaxQuotedCommandBytes, shown.GetTextOrEmpty());
  return shown;
}

// The command without its line end. For "EHLO a\r\n" restOffset is 8, just behind the line break,
// and 6 bytes are returned. A restOffset below 2 means no position is known, and the whole buffer
// is taken.
CStr CSMTPServerConnection::CommandLine() const {
  CStr line;
  const int32_t length = restOffset >= 2 ? restOffset - 2 : receiveBuffer.GetLength();
  line.SetBytes(length, receiveBuffer.GetData());
  return line;
}

// --- Greeting --------------------------------------------------------------------------

void CSMTPServerConnection::SendGreeting() {
  // A configured greeting replaces the whole standard text, date and version included.
  CStr greeting;
  if (server->GetGreetSpecial().GetLength() > 0) {
    greeting.Format("220 %s \r\n", server->GetGreetSpecial().GetTextOrEmpty());
  } else {
    const TimeValue now = ReadSystemClock();
    struct tm fields = {};
    // The fields are copied out of the returned pointer. If the conversion fails they stay zero,
    // and the greeting carries day 00 of the year 1900 instead of reading through a null pointer.
    if (const struct tm* local = LocalTimeOf(now); local != nullptr) fields = *local;
    CStr date;
    // The remainders keep the indexes inside the two name tables. The year field counts from 1900,
    // so 125 is printed as 2025.
    date.Format("%s, %02d %s %04d", kEnglishWeekdayAbbreviations[fields.tm_wday % 7],
                fields.tm_mday, kEnglishMonthAbbreviations[fields.tm_mon % 12],
                fields.tm_year + 1900);
    CStr time;
    time.Format("%02d:%02d:%02d", fields.tm_hour, fields.tm_min, fields.tm_sec);
    CStr extra;
    if (server->GreetsWithVersion()) {
      extra.Format(" (%s %s %s)", server->GetBannerName().GetTextOrEmpty(),
                   server->GetBannerVersion().GetTextOrEmpty(),
                   server->GetBuildText().GetTextOrEmpty());
    }
    greeting.Format("220 %s ESMTP server%s ready %s %s\r\n",
                    server->GetGreetingHost().GetTextOrEmpty(), extra.GetTextOrEmpty(),
                    date.GetTextOrEmpty(), time.GetTextOrEmpty());
  }
  Reply(greeting.GetTextOrEmpty(), 0);
}

// --- States ----------------------------------------------------------------------------

int32_t CSMTPServerConnection::HandleState(CState* state) {
  // Called to update the word in the status view; the returned text is not needed.
  GetStateName(state->id);
  switch (state->id) {
    case kConnect:
      ResetSession();
      return state->next;
    case kGreeting:
      SendGreeting();
      return state->next;
    case kStartTLS:
      return StartTLSNow();
    case kAuthStep:
      return DoAuthStep();
    case kSendBadSequence:
      return Reply("503 Bad sequence of commands (specify MAIL first)\r\n", state->next);
    case kSendCommandUnknown: {
      // No command handler sees an unknown verb, so its line is logged here, before Reply empties
      // the buffer.
      LogTraffic(kReceived, GetLastCommandLine().GetTextOrEmpty());
      CStr reply;
      reply.Format("500 Command Unknown: '%s'\r\n", QuotedCommand().GetTextOrEmpty());
      return Reply(reply.GetTextOrEmpty(), state->next);
    }
    case kSendCommandUsage: {
      CStr reply;
      reply.Format("501 Usage: %s\r\n", QuotedCommand().GetTextOrEmpty());
      return Reply(reply.GetTextOrEmpty(), state->next);
    }
    case kSendNoSender:
      return Reply("503 No sender specified\r\n", state->next);
    case kSendBadHelo:
      return Reply("501 Syntax error in parameters or arguments\r\n", state->next);
    case kServerFinished:
      LogTraffic(kSent, "[Closing]");
      Close();
      return kServerFinished;
    // The state returns itself, so stepping the session does nothing more.
    case kAwaitFurther:
      return kAwaitFurther;
    case kMailFromAccept:
      return AcceptSender();
    case kMailFromCheck:
      return CheckSenderStage();
    case kDataCommand:
    case kSenderIdWait:
      return ReceiveData();
    case kSenderIdCheckKey:
      return CheckDkimVerdict();
    case kProcessData:
      return ProcessData();
    case kStoreData:
      return AwaitStore();
    default:
      // A command state stays only while its handler asks to run again on the line.
      if (auto* command = dynamic_cast<CSMTPCommandState*>(state); command != nullptr) {
        // Command states share the id space with the other states, and the cast tells them apart.
        // Anything that is neither listed above nor a command ends the session.
        return ExecuteCommand(command);
      }
      return kServerFinished;
  }
}

// Runs as a state of its own after DoStartTLS has queued the 220, because that reply must reach
// the client in the clear before the handshake begins. A missing socket or credential, or a failed
// start, ends the session.
int32_t CSMTPServerConnection::StartTLSNow() {
  CSocket* socket = GetSocket();
  if (socket == nullptr || server->GetCredential() == nullptr) return kServerFinished;
  // Whatever the client sent in the clear is never read as a command under TLS.
  receiveBuffer.Empty();
  // OnStep moves whatever follows the STARTTLS line into pipelined, so emptying the receive buffer
  // alone would let such commands run under TLS.
  pipelined.Empty();
  if (socket->StartTLS(server->GetCredential(), 0, nullptr) != kNetOk) return kServerFinished;
  // What was learnt before TLS may have been forged on the way; the client starts over.
  ForgetSessionState();
  SetSending(1);
  SetReceiving(0);
  SetReceiving(1);
  return kWaitCommand;
}

// --- Commands --------------------------------------------------------------------------

int32_t CSMTPServerConnection::ExecuteCommand(CSMTPCommandState* command) {
  GetStateName(command->id);
  // A copy, taken before any handler runs, because Reply empties the buffer the line is read from.
  const CStr line = CommandLine();
  // A VRFY held back by the probe guard runs again on its line: it counts once it runs.
  const bool movesNoMail = command->id == kHelo || command->id == kEhlo || command->id == kRset ||
                           command->id == kNoop || command->id == kExpn || command->id == kSize ||
                           command->id == kHelp;
  // If the reply is a refusal as well, Reply tries to count the same line again, and lineCounted
  // prevents that.
  if (movesNoMail) CountJunkCommand();
  switch (command->id) {
    case kHelo:
      return DoHelo(command, line);
    case kEhlo:
      return DoEhlo(command, line);
    case kAuth:
      return DoAuth(line);
    case kMail:
      return DoMail(command, line);
    case kRcpt:
      return DoRcpt(command, line);
    case kData:
      return DoData(command);
    case kRset:
      LogTraffic(kReceived, line.GetTextOrEmpty());
      // Only the message is dropped. The login and the HELO name stay valid for the next
      // transaction.
      DropEmail();
      return Reply(command->replyFormat.GetTextOrEmpty(), command->next);
    case kNoop:
    case kExpn:
    case kSize:
      LogTraffic(kReceived, line.GetTextOrEmpty());
      return Reply(command->replyFormat.GetTextOrEmpty(), command->next);
    case kVrfy:
      return DoVrfy(command, line);
    case kHelp:
      LogTraffic(kReceived, line.GetTextOrEmpty());
      return DoHelp(line);
    case kStartTLSCommand:
      LogTraffic(kReceived, line.GetTextOrEmpty());
      return DoStartTLS(command);
    case kQuit:
      LogTraffic(kReceived, line.GetTextOrEmpty());
      return DoQuit(command);
    default:
      return kServerFinished;
  }
}

// Judges by the first digit alone: "503 Bad sequence" is a refusal, "250 Ok" and "354 Ok" are not,
// nor is null.
bool CSMTPServerConnection::IsRefusalReply(const char* text) {
  return text != nullptr && (text[0] == '4' || text[0] == '5');
}

// Adds at most one per client line, however many places report it. OnStep clears the mark when the
// next complete line arrives.
void CSMTPServerConnection::CountJunkCommand() {
  if (lineCounted) return;
  lineCounted = true;
  ++junkCommands;
}

// Says goodbye with a 421 and ends the session without running the line that brought it here. The
// number logged is the count before this last line.
int32_t CSMTPServerConnection::EndJunkSession() {
  if (server->GetLog() != nullptr) {
    server->GetLog()->Printf(kLogKindMessage, kLogLevelVerbose,
                             "Connection from client '%s' closed: %d commands moved no mail", GetPeerIP(),
                             static_cast<int>(junkCommands));
  }
  CStr reply;
  reply.Format("421 %s Service not available, too many commands without mail, closing connection\r\n",
               server->GetServerName().GetTextOrEmpty());
  return Reply(reply.GetTextOrEmpty(), kServerFinished);
}

// Callers answer a blocked client with nothing at all and go straight to the finished state; only
// the debug log tells why.
bool CSMTPServerConnection::IsBlockedClient() {
  const char* ip = GetPeerIP();
  if (server->GetBlockedSet().IsListed(ip) == 0) return false;
  if (server->GetLog() != nullptr) {
    server->GetLog()->Printf(kLogKindMessage, kLogLevelDebug, "Client %s temporarily blocked", ip);
  }
  return true;
}

int32_t CSMTPServerConnection::DoHelo(CSMTPCommandState* command, const CStr& line) {
  LogTraffic(kReceived, line.GetTextOrEmpty());
  if (IsBlockedClient()) return kServerFinished;
  CStr name;
  // Skips the four letters of the verb. "HELO client.example" has 19 bytes, so 15 are taken and
  // Trim removes the blank in front of the name.
  name.SetBytes(line.GetLength() - 4, line.GetTextOrEmpty() + 4);
  name.Trim();
  if (!IsValidHeloName(name.GetTextOrEmpty())) {
    if (server->GetLog() != nullptr) {
      server->GetLog()->Printf(kLogKindMessage, kLogLevelDebug,
                               "Server %s sent an invalid HELO line (%s)", GetPeerIP(),
                               LoggablePeerText(name.GetTextOrEmpty()).c_str());
    }
    // No reply is written on this path, so the two steps that Reply would have taken are done here
    // before the fail state takes over.
    ClearReceiveBuffer();
    SetReceiving(0);
    return command->fail;
  }
  // Stored only after the name has passed, so an invalid one leaves the name of an earlier HELO in
  // place.
  heloName = name;
  CStr reply;
  reply.Format(command->replyFormat.GetTextOrEmpty(), server->GetServerName().GetTextOrEmpty());
  return Reply(reply.GetTextOrEmpty(), command->next);
}

void CSMTPServerConnection::AppendEhloReply(CStr& reply) {
  // The lines of the reply; every line but the last continues with "250-".
  CStr lines[5];
  // The array has exactly five places: host name, HELP, SIZE, STARTTLS and AUTH. One more
  // capability needs a larger array.
  int32_t count = 0;
  lines[count++] = server->GetServerName();
  lines[count++].AssignCString("HELP");
  lines[count++].Format("SIZE %ld", static_cast<long>(server->GetMaxMessageSize()));
  // STARTTLS is offered whether or not AUTH is: TLS protects every session.
  if (server->OffersStartTLS() && !IsUnderTLS()) lines[count++].AssignCString("STARTTLS");
  if (server->AllowsAuthentication()) {
    CStr mechanisms = server->GetOfferedMechanisms(IsUnderTLS());
    // The list of mechanisms brings its own leading blank, hence no space in the format. An empty
    // list leaves the line out, as with only PLAIN allowed while the session is still in the
    // clear.
    if (mechanisms.GetLength() > 0) lines[count++].Format("AUTH%s", mechanisms.GetTextOrEmpty());
  }
  for (int32_t index = 0; index < count; ++index) {
    // With four lines, the first three get "250-" and the last "250 ", which tells the client that
    // the reply is complete.
    reply.AppendFormat("250%s%s\r\n", index + 1 < count ? "-" : " ", lines[index].GetTextOrEmpty());
  }
}

int32_t CSMTPServerConnection::DoEhlo(CSMTPCommandState* command, const CStr& line) {
  LogTraffic(kReceived, line.GetTextOrEmpty());
  CStr name;
  name.SetBytes(line.GetLength() - 4, line.GetTextOrEmpty() + 4);
  name.Trim();
  // The name is checked before the block list here, the other way round from DoHelo, so a blocked
  // client with an invalid name goes to the fail state.
  if (!IsValidHeloName(name.GetTextOrEmpty())) {
    ClearReceiveBuffer();
    SetReceiving(0);
    return command->fail;
  }
  if (IsBlockedClient()) return kServerFinished;
  heloName = name;
  CStr reply;
  AppendEhloReply(reply);
  return Reply(reply.GetTextOrEmpty(), command->next);
}

// Explains one command, or lists them all when the argument is shorter than two characters. Only
// the first word counts: "HELP mail from" is cut to "mail" and finds the MAIL row whatever its
// case.
int32_t CSMTPServerConnection::DoHelp(const CStr& line) {
  CStr argument;
  argument.SetBytes(line.GetLength() - 4, line.GetTextOrEmpty() + 4);
  argument.Trim();
  if (const char* blank = strchr(argument.GetTextOrEmpty(), ' '); blank != nullptr) {
    argument.SetBytes(static_cast<int32_t>(blank - argument.GetTextOrEmpty()), argument.GetTextOrEmpty());
  }
  CStr reply;
  if (argument.GetLength() < 2) {
    const char* name = server->GetBannerName().GetTextOrEmpty();
    reply.Format(kGeneralHelp, name, name, server->GetProductInfoAddress().GetTextOrEmpty());
  } else {
    reply.AssignCString(kNoHelp);
    for (const CommandRow& row : kCommands) {
      const int32_t length = static_cast<int32_t>(strlen(row.verb));
      // The argument has to be at least as long as the verb and begin with it. "MAILBOX" therefore
      // finds MAIL, while "MA" finds nothing.
      if (argument.GetLength() >= length &&
          strncasecmp(argument.GetTextOrEmpty(), row.verb, static_cast<size_t>(length)) == 0) {
        reply.AssignCString(row.help);
        break;
      }
    }
  }
  return Reply(reply.GetTextOrEmpty(), kWaitCommand);
}

int32_t CSMTPServerConnection::DoStartTLS(CSMTPCommandState* command) {
  // The same test decides whether EHLO lists STARTTLS, so a client is not refused what it was just
  // offered in the clear.
  if (!server->OffersStartTLS()) return Reply("500 Command unsupported 'STARTTLS'\r\n", kWaitCommand);
  if (IsUnderTLS()) {
    return Reply("500 Command unsupported 'STARTTLS', already SSL\r\n", kWaitCommand);
  }
  // The returned state is ignored, since the session must go on to the TLS start and not to the
  // next command.
  Reply(command->replyFormat.GetTextOrEmpty(), 0);
  return kStartTLS;
}

int32_t CSMTPServerConnection::DoQuit(CSMTPCommandState* command) {
  // The reply code is added here because the table's text for QUIT has none. With no configured
  // goodbye and no version shown, the result is "221 ESMTP server closing connection".
  CStr reply("221 ");
  if (server->GetGoodbyeSpecial().GetLength() > 0) {
    reply.AppendFormat("%s ", server->GetGoodbyeSpecial().GetTextOrEmpty());
  } else if (server->GreetsWithVersion()) {
    reply.AppendFormat("%s ", server->GetBannerName().GetTextOrEmpty());
  }
  reply.Append(command->replyFormat.GetTextOrEmpty());
  return Reply(reply.GetTextOrEmpty(), command->next);
}

// Checks whether the client may use the mechanism, creates it and hands over to DoAuthStep.
// Refusals given here count as commands without mail but not as failed logins, because no password
// was judged.
int32_t CSMTPServerConnection::DoAuth(const CStr& line) {
  CLogFile* log = server->GetLog();
  if (!server->AllowsAuthentication()) {
    if (log != nullptr) {
      log->Write(kLogKindError, kLogLevelVerbose,
                 "Authentication attempted by client, but disabled in configuration.");
    }
    return Reply(kDisabledReply, kWaitCommand);
  }
  LogTraffic(kReceived, line.GetTextOrEmpty());
  // A blocked client may have skipped HELO and EHLO, or opened this connection before
  // its address was blocked: it gets no further guess.
  if (IsBlockedClient()) return kServerFinished;
  CStr mechanism;
  // "AUTH" alone has 4 bytes, so the name stays empty and is refused below instead of being read
  // from beyond the line.
  if (line.GetLength() > 5) mechanism.SetBytes(line.GetLength() - 5, line.GetTextOrEmpty() + 5);
  mechanism.Trim();
  if (mechanism.GetLength() == 0) {
    if (log != nullptr) log->Write(kLogKindError, kLogLevelVerbose, "Invalid authentication type");
    return Reply("504 Invalid authentication type\r\n", kWaitCommand);
  }
  // Separates the mechanism name from an initial response: "PLAIN AGFs" leaves "PLAIN".
  if (const char* end = strpbrk(mechanism.GetTextOrEmpty(), " \r\n"); end != nullptr) {
    mechanism.SetBytes(static_cast<int32_t>(end - mechanism.GetTextOrEmpty()), mechanism.GetTextOrEmpty());
  }
  const bool clearTextMechanism = strcasecmp(mechanism.GetTextOrEmpty(), "PLAIN") == 0 ||
                                  strcasecmp(mechanism.GetTextOrEmpty(), "LOGIN") == 0;
  if (server->IsSecureAuth() && !IsUnderTLS() && clearTextMechanism) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelVerbose, "Disallowed authentication type %s attempted",
                  mechanism.GetTextOrEmpty());
    }
    return Reply("504 Disallowed authentication type\r\n", kWaitCommand);
  }
  // Replaces any earlier exchange. Null means that the name is unknown or not available under the
  // present settings.
  sasl = server->GetSasl().CreateMechanism(mechanism.GetTextOrEmpty());
  if (sasl == nullptr) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelVerbose, "Unsupported authentication type %s attempted",
                  mechanism.GetTextOrEmpty());
    }
    return Reply("504 Unrecognized authentication type\r\n", kWaitCommand);
  }
  // What follows the mechanism name (an initial response, or nothing) becomes the
  // exchange's first line; whatever the client sent behind the AUTH line stays after it.
  const char* afterName = strstr(line.GetTextOrEmpty() + 5, mechanism.GetTextOrEmpty());
  // "AUTH PLAIN AGFs" gives "AGFs\r\n" and "AUTH LOGIN" gives a bare "\r\n", so DoAuthStep always
  // finds a complete first line and needs no separate path for the initial response.
  CStr first(afterName != nullptr ? afterName + mechanism.GetLength() : "");
  first.Trim();
  first.Append("\r\n");
  if (restOffset >= 0 && restOffset < receiveBuffer.GetLength()) {
    first.AppendBytes(receiveBuffer.GetLength() - restOffset, receiveBuffer.GetData() + restOffset);
  }
  first.AppendBytes(pipelined.GetLength(), pipelined.GetData());
  pipelined.Empty();
  receiveBuffer = first;
  // The buffer no longer starts with a command line, so the old position would point into the
  // wrong text.
  restOffset = -1;
  // The AUTH line is already in the traffic log, and this keeps DoAuthStep from logging its
  // response a second time.
  saslLineFromCommand = true;
  saslAccepted = false;
  saslUser.Empty();
  SetReceiving(0);
  return kAuthStep;
}

int32_t CSMTPServerConnection::DoAuthStep() {
  // One state serves two purposes: reading the client's next response, and waiting out the pause
  // before an answer already decided.
  if (heldAuthAnswer != HeldAuthAnswer::kNone) return SendHeldAuthAnswer();
  if (sasl == nullptr) {
    Reply(kAuthRejectedReply, 0);
    SetSending(1);
    return kWaitCommand;
  }
  const char* data = receiveBuffer.GetData();
  const char* end = data != nullptr
                        ? static_cast<const char*>(memmem(data, static_cast<size_t>(receiveBuffer.GetLength()), "\r\n", 2))
                        : nullptr;
  if (end == nullptr) {
    // An endless line is dropped as in the command state.
    if (receiveBuffer.GetLength() >= GetMaxLineLength()) ClearReceiveBuffer();
    SetReceiving(1);
    return kAuthStep;
  }
  CStr line;
  line.SetBytes(static_cast<int32_t>(end - data), data);
  if (!saslLineFromCommand) LogTraffic(kReceived, line.GetTextOrEmpty());
  saslLineFromCommand = false;
  // The response has been copied, and Reply or the next read must start from an empty buffer.
  // Lines sent ahead are in pipelined.
  ClearReceiveBuffer();
  // Compared before decoding, because "*" is not Base64 but the client's way to give up the
  // exchange.
  if (strcmp(line.GetTextOrEmpty(), "*") == 0) {
    sasl.reset();
    saslAccepted = false;
    Reply(kAuthCancelledReply, 0);
    SetSending(1);
    return kWaitCommand;
  }
  line.Trim();
  CStr response = line;
  if (response.GetLength() > 0) response.FromBase64();
  // The encoded line can hold a password just as the decoded response can, so both copies are
  // overwritten once they have been used.
  WipeBytes(line.GetData(), static_cast<size_t>(line.GetLength()));

  int32_t result = 0;
  CStr challenge;
  if (saslAccepted) {
    // The library accepted the exchange with its last challenge; the client's empty line
    // acknowledges it. Anything else ends the exchange as a failure.
    result = response.GetLength() == 0 ? kSaslOk : kSaslError;
  } else {
    NoteResponseUser(response);
    // An empty line reaches the mechanism as null, meaning that there is no response. That is how
    // LOGIN without an initial response comes to ask for the user name first.
    result = sasl->Step(response.GetLength() > 0 ? &response : nullptr, challenge);
  }
  WipeBytes(response.GetData(), static_cast<size_t>(response.GetLength()));

  int32_t next = kWaitCommand;
  // Success ends the exchange only when nothing is left to send. PLAIN finishes here at once.
  // DIGEST-MD5 can succeed with a last challenge, which goes out below as a 334, and the client's
  // empty line then leads back here with saslAccepted set.
  if (result == kSaslOk && (saslAccepted || challenge.GetLength() == 0)) {
    next = FinishAuth();
  } else if ((result == kSaslOk || result == kSaslContinue) && challenge.GetLength() > 0) {
    saslAccepted = result == kSaslOk;
    challenge.Base64Encode(false);
    CStr reply;
    reply.Format("334 %s\r\n", challenge.GetTextOrEmpty());
    Reply(reply.GetTextOrEmpty(), 0);
    next = kAuthStep;
  } else if (result == kSaslContinue) {
    const bool ntlm = strcasecmp(sasl->GetName(), "NTLM") == 0;
    Reply(ntlm ? "334 NTLM supported\r\n" : "334 Continue\r\n", 0);
    next = kAuthStep;
  } else {
    next = FailAuth();
  }
  // While an answer is held back nothing may be sent, so sending is switched on only when a reply
  // was really queued.
  if (heldAuthAnswer == HeldAuthAnswer::kNone) SetSending(1);
  return next;
}

// Called on each step while an answer is held. Before the time is due it only watches for a client
// that has left; afterwards it sends the answer and goes on or closes.
int32_t CSMTPServerConnection::SendHeldAuthAnswer() {
  // Neither sending nor receiving: the loop steps the connection on every pass (at most
  // its idle wait apart), so the pause ends by itself and nothing else waits for it.
  if (std::chrono::steady_clock::now() < authAnswerDue) {
    // A client that hangs up in the pause gives its connection back now, not when the
    // pause ends: a guesser must not hold the server's connections by leaving. Had it
    // sent the right password, leaving still counts as a failure: a guesser that gives
    // up early on answers that come late would learn from the failures alone which
    // guess was right.
    if (GetSocket() != nullptr && NetPeerHasClosed(GetSocket()->GetHandle())) {
      // A wrong password was already counted in FailAuth, so only a held acceptance is counted
      // here. The result is not needed, as the session ends either way.
      if (heldAuthAnswer == HeldAuthAnswer::kAccepted) CountFailedLogin();
      heldAuthAnswer = HeldAuthAnswer::kNone;
      return kServerFinished;
    }
    SetSending(0);
    SetReceiving(0);
    return kAuthStep;
  }
  const bool accepted = heldAuthAnswer == HeldAuthAnswer::kAccepted;
  heldAuthAnswer = HeldAuthAnswer::kNone;
  if (accepted && IsBlockedClient()) return kServerFinished;  // blocked during the pause
  // The login takes effect only now, so during the pause the session is not yet authenticated.
  if (accepted) authenticated = true;
  // What the client sent meanwhile stays for the command reader.
  if (!accepted) CountJunkCommand();
  sendBuffer.Append(accepted ? kAuthOkReply : kAuthRejectedReply);
  ReplyAndLog();
  return closeAfterAuthAnswer ? kServerFinished : kWaitCommand;
}

// The mechanism has accepted the password, and what remains is whether the user counts. A database
// record is enough; without one a configured user table must exist. FailAuth still needs the
// mechanism, so it has to be called before sasl is released.
int32_t CSMTPServerConnection::FinishAuth() {
  // A copy, since the name belongs to the mechanism that is released further down.
  const CStr user = sasl->userName;
  matchedUser.reset();
  CUserDatabase* database = server->GetUserDatabase();
  if (database != nullptr && user.GetLength() > 0) {
    if (database->FindUser(user.GetTextOrEmpty(), matchedUser, true) != 0) matchedUser.reset();
  }
  if (matchedUser == nullptr && server->GetSasl().userTable == nullptr) return FailAuth();
  // Blocked meanwhile by the failures of another of its connections: no guess of the
  // address is answered any more, a right one least.
  if (IsBlockedClient()) {
    sasl.reset();
    return kServerFinished;
  }
  // Judged first: only a failure is weighed against the table, so a right password
  // waits only where the address's own failures make a wrong one wait as long.
  const TimeValue pause = server->GetLoginFailures().PauseBeforeAccepting(GetPeerIP(), GetTime());
  sasl.reset();
  saslAccepted = false;
  saslUser.Empty();
  userName = user;
  return AnswerAuth(true, pause, false);
}

// Logs the failure, works out the pause, counts the failure and answers, in that order. The
// mechanism must still exist on entry, because its name is copied for the log before it is
// released.
int32_t CSMTPServerConnection::FailAuth() {
  CLogFile* log = server->GetLog();
  const char* ip = GetPeerIP();
  CStr mechanism(sasl->GetName());
  sasl.reset();
  saslAccepted = false;
  if (log != nullptr) {
    // The user name, never the response: a PLAIN or LOGIN response holds the password.
    if (saslUser.GetLength() > 0) {
      log->Printf(kLogKindError, kLogLevelDebug, "Authentication (%s) Failure (%s) [%s]",
                  mechanism.GetTextOrEmpty(), ip, saslUser.GetTextOrEmpty());
    } else {
      log->Printf(kLogKindError, kLogLevelDebug, "Authentication (%s) Failure (%s)",
                  mechanism.GetTextOrEmpty(), ip);
    }
  }
  saslUser.Empty();
  // The pause is the one a right password would have waited for.
  const TimeValue pause = server->GetLoginFailures().PauseBeforeAnswer(ip, GetTime());
  const bool close = CountFailedLogin();
  return AnswerAuth(false, pause, close);
}

// Records one failed login and returns whether the connection is to be closed. When the action
// asks for it, the address is blocked here as well, which also stops its other connections.
bool CSMTPServerConnection::CountFailedLogin() {
  const char* ip = GetPeerIP();
  ++failedAuths;
  const int32_t recorded = server->GetLoginFailures().RecordFailure(ip, GetTime());
  // The connection's own count too: a limit above what the history keeps still holds. A
  // failure the full table cannot count is taken as the limit's: the address has no
  // count to wait out, so it gets no further guess.
  const int32_t failures = recorded == 0 ? server->GetMaxAuths() : std::max(failedAuths, recorded);
  const int32_t action = server->GetMaxAuthsAction();
  // An action below 1 switches the limit off: failures are still recorded and lengthen the pauses,
  // but nobody is closed out.
  if (action < 1 || failures < server->GetMaxAuths()) return false;
  const char* text = "connection closed";
  // Action 1 only closes the connection; from 2 on the address is blocked too.
  if (action >= 2) {
    server->GetBlockedSet().Touch(ip);
    text = "connection closed and IP temporarily blocked";
  }
  if (server->GetLog() != nullptr) {
    server->GetLog()->Printf(kLogKindMessage, kLogLevelDebug, "%s Too many failed authentication attempts: %s",
                             ip, text);
  }
  return true;
}

// Answers at once when there is no pause; otherwise it stores the verdict for SendHeldAuthAnswer.
// The same path serves right and wrong passwords, so a delay does not tell the client which it
// was.
int32_t CSMTPServerConnection::AnswerAuth(bool accepted, TimeValue pause, bool close) {
  if (pause <= 0) {
    if (accepted) authenticated = true;
    Reply(accepted ? kAuthOkReply : kAuthRejectedReply, 0);
    return close ? kServerFinished : kWaitCommand;
  }
  if (server->GetLog() != nullptr) {
    server->GetLog()->Printf(kLogKindMessage, kLogLevelDebug,
                             "%s Too many failed authentication attempts: reply delayed %ld seconds",
                             GetPeerIP(), static_cast<long>(pause));
  }
  ClearReceiveBuffer();
  SetReceiving(0);
  heldAuthAnswer = accepted ? HeldAuthAnswer::kAccepted : HeldAuthAnswer::kRejected;
  closeAfterAuthAnswer = close;
  // The steady clock makes the pause immune to changes of the system time. The time kept beside it
  // comes from the session's clock, because it is compared with other idle times.
  authAnswerDue = std::chrono::steady_clock::now() + std::chrono::seconds(pause);
  authAnswerHeldSince = GetTime();
  RestartStateTimer();
  return kAuthStep;
}

void CSMTPServerConnection::NoteResponseUser(const CStr& response) {
  // The first name found is kept. For LOGIN this matters most: the second response is the
  // password, and it would otherwise end up in the log as the user.
  if (saslUser.GetLength() > 0 || response.GetLength() == 0 || sasl == nullptr) return;
  // Built with an explicit length, as a PLAIN response contains zero bytes.
  const std::string bytes(response.GetData(), static_cast<size_t>(response.GetLength()));
  const char* name = sasl->GetName();
  std::string user;
  if (strcasecmp(name, "PLAIN") == 0) {
    // authorisation identity NUL user NUL password
    const size_t first = bytes.find('\0');
    if (first != std::string::npos) {
      const size_t second = bytes.find('\0', first + 1);
      // For NUL alice NUL password the zeros are at 0 and 6, so 5 bytes from position 1 are taken.
      // The password behind the second zero is never copied into user.
      if (second != std::string::npos) user = bytes.substr(first + 1, second - first - 1);
    }
  } else if (strcasecmp(name, "LOGIN") == 0) {
    user = bytes;  // the first response is the user name
  } else if (strcasecmp(name, "CRAM-MD5") == 0) {
    // Searched from the end, because the digest contains no blank but the user name may.
    const size_t blank = bytes.rfind(' ');
    if (blank != std::string::npos) user = bytes.substr(0, blank);
  } else if (strcasecmp(name, "DIGEST-MD5") == 0) {
    const size_t key = bytes.find("username=\"");
    if (key != std::string::npos) {
      // The searched text, including its opening quote, is 10 characters long, so start is the
      // first character of the name.
      const size_t start = key + 10;
      const size_t close = bytes.find('"', start);
      if (close != std::string::npos) user = bytes.substr(start, close - start);
    }
  }
  // The name is the client's text and goes into a log line, so it is shortened and its control
  // bytes are replaced first. If none was found the field stays empty, and the next response is
  // examined again.
  saslUser.AssignCString(LoggablePeerText(user).c_str());
}

