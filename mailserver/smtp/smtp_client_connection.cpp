// CSMTPClientConnection: the SMTP conversation of one outbound connection: the state
// table, the reply readers, the commands, the message stream and the recording of the
// recipients' results. See smtp_client_connection.h.
#include "mailserver/smtp/smtp_client_connection.h"

#include <string.h>
#include <strings.h>

#include <utility>

#include "mailserver/security/sasl/sasl_client.h"
#include "mailserver/security/sasl/sasl_client_mechanism.h"
#include "mailserver/smtp/smtp_client.h"
#include "mailserver/smtp/smtp_sender.h"
#include "shared/base/state/state.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/net/multiplexer/client_state_machine.h"
#include "shared/net/socket/net_results.h"
#include "shared/net/socket/socket.h"
#include "shared/platform/os_random.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Holds one outbound SMTP conversation as a state machine: HandleState runs the current state and
// returns the id of the next. Sending states queue a command; waiting states return their own id
// through KeepWaiting until TakeReply yields a full reply of a class they accept. SetEmail starts
// the work, and each target passes through HELO, optional TLS and login, RCPT and DATA, with the
// results written into the e-mail. Failures meet in LogRecipientResults, which drops
// currentDelivery, so nothing may use that pointer after the call. Data that must survive between
// steps lives in members.
struct StateRow {
  int32_t id;
  const char* name;
  int32_t next;
  int32_t fail;
};

// Each row gives id, name, following state and failure state. HandleState names most followers
// itself; the third column serves PROCESSRECIPIENTS and the states that reach its default branch.
// From SENDRCPTTO to WAITDATARESP the failure state is RSET, because a mail transaction is open at
// the server by then.
constexpr StateRow kStates[] = {
    {0, "PROCESSRECIPIENTS", 2, 39}, {1, "WAITMX", 1, 39},          {2, "CONNECT", 3, 0},
    {3, "WAITCONNECT", 4, 0},        {4, "WAITGREET", 5, 0},        {5, "HELO", 6, 0},
    {6, "WAITHELO", 16, 0},          {37, "STARTTLS", 38, 0},       {38, "WAITSTARTTLS", 7, 0},
    {7, "SENDAUTH", 8, 0},           {36, "AUTHSTEP", 16, 0},       {8, "WAITAUTHUSER", 9, 0},
    {9, "WAITAUTHPASS", 10, 0},      {10, "WAITAUTHOK", 16, 0},     {16, "SENDMAILFROM", 17, 0},
    {17, "WAITMAILFROMRESP", 18, 0}, {18, "SENDRCPTTO", 19, 24},    {19, "WAITRCPTTORESP", 20, 24},
    {20, "DATAREQ", 21, 24},         {21, "WAITDATAREQ", 22, 24},   {22, "DATA", 23, 24},
    {23, "WAITDATARESP", 0, 24},     {24, "RSET", 25, 33},          {25, "WAITRSET", 0, 33},
    {33, "QUIT", 34, 0},             {34, "WAITQUIT", 0, 0},        {39, "FINISHED", 39, 39},
};

// The word of a state in the status XML.
const char* StatusWord(int32_t state) {
  // States 0, 4 and 39 have no word of their own and show as "Unknown".
  switch (state) {
    case 1:
      return "MX Lookup";
    case 2:
    case 3:
      return "Connecting";
    case 5:
    case 6:
      return "HELO";
    case 7:
    case 8:
    case 9:
    case 10:
    case 36:
      return "AUTH";
    case 16:
    case 17:
      return "MAILFROM";
    case 18:
    case 19:
      return "RCPTTO";
    case 20:
    case 21:
      return "DATA";
    case 22:
    case 23:
      return "DATA...";
    case 24:
    case 25:
      return "RSET";
    case 33:
    case 34:
      return "QUIT";
    case 37:
    case 38:
      return "STARTTLS";
    default:
      return "Unknown";
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Walks the lines of a reply. Answers true when it is complete; *lastLine receives the
// offset of its last line and *end the offset behind that line's LF.
bool WalkReply(const char* buffer, int32_t length, int32_t* lastLine, int32_t* end) {
  // A reply ends at the first complete line that is not digits followed by '-'. For "250-a\r\n250
  // b\r\n" the first line continues, so lastLine becomes 7 and end 14. A line with no code at all
  // also ends the reply.
  if (buffer == nullptr || length <= 0) return false;
  int32_t position = 0;
  for (;;) {
    const int32_t lineStart = position;
    // The search is bounded by length, so the buffer needs no terminating zero.
    const char* lf = static_cast<const char*>(memchr(buffer + position, '\n', static_cast<size_t>(length - position)));
    int32_t digits = position;
    while (digits < length && IsDigit(buffer[digits])) ++digits;
    const bool continuation = digits > lineStart && digits < length && buffer[digits] == '-';
    if (lf == nullptr) return false;
    position = static_cast<int32_t>(lf - buffer) + 1;
    if (!continuation) {
      *lastLine = lineStart;
      *end = position;
      return true;
    }
    // The last line received announced another one that has not arrived, so the reply is still
    // incomplete.
    if (position >= length) return false;
  }
}

// The text cut to at most count characters.
CStr Cut(const CStr& text, int32_t count) {
  CStr cut;
  cut.SetBytes(text.GetLength() < count ? text.GetLength() : count, text.GetData());
  return cut;
}

// The reply for a log line or a result text: trailing blanks and line ends removed, the
// line breaks and tabs inside made blanks, so it stays one line wherever it is shown.
CStr OneLine(const CStr& text) {
  CStr line(text);
  // The length test comes first because an empty text has no last character to look at.
  while (line.GetLength() > 0 && strchr(" \t\r\n", line.LastChar()) != nullptr) {
    line.SetBytes(line.GetLength() - 1, line.GetData());
  }
  for (int32_t i = 0; i < line.GetLength(); ++i) {
    char& c = line.GetData()[i];
    // Each byte is replaced by one blank, so "a\r\nb" becomes "a  b" with two blanks.
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return line;
}

}  // namespace

// The ESMTP flag is copied from the client when the connection is made, so the client's settings
// should be in place by then.
CSMTPClientConnection::CSMTPClientConnection(CSMTPClient& smtpClient, CSMTPSender& sender)
    : client(smtpClient), owner(sender), esmtp(smtpClient.GetEsmtp()) {
  SetOwner(&smtpClient);
  // The pool's first target is the mail server until a route says otherwise.
  endpoint.Set(owner.GetMailServer().host.GetTextOrEmpty(), owner.GetMailServer().port, 0);
}

CSMTPClientConnection::~CSMTPClientConnection() = default;

// --- The state table ---------------------------------------------------------------------

void CSMTPClientConnection::BuildStates() {
  // The machine takes the time-out that holds now; connections that already exist get a later
  // change through CSMTPClient::SetTimeout.
  auto machine = std::make_unique<CMultiplexerClientStateMachine>(this, kConnect, kFinished);
  machine->timeoutSeconds = client.GetTimeout();
  SetStateMachine(std::move(machine));
  for (const StateRow& row : kStates) {
    AddState(std::make_unique<CState>(row.id, row.next, row.fail, row.name));
  }
}

int32_t CSMTPClientConnection::Connect(char** errorText) {
  // The endpoint's mode word says 0 plain, 1 TLS from the start, 2 and 3 STARTTLS; only
  // mode 1 makes the socket a TLS one from the first byte.
  const int32_t mode = endpoint.ssl;
  endpoint.ssl = mode == 1 ? 1 : 0;
  const int32_t result = CClientConnection::Connect(errorText);
  // The mode is put back whatever the result, because DecideTlsAndAuth reads 2 and 3 from it after
  // HELO. Left at 0, the endpoint's own wish for STARTTLS would be lost and the general policy
  // used instead.
  endpoint.ssl = mode;
  return result;
}

void CSMTPClientConnection::GetStatusXml(CStr& out) {
  out.Append("<status>");
  out.Append(statusWord);
  out.Append("</status>");
  auto element = [&out](const char* name, const char* value) {
    out.AppendFormat("<%s>", name);
    // Addresses and host names come from outside, so they are escaped before they enter the XML; a
    // null value gives an empty element.
    if (value != nullptr) out.AppendAmpEscaped(static_cast<int32_t>(strlen(value)), value);
    out.AppendFormat("</%s>", name);
  };
  if (email != nullptr) element("sndr", email->GetSenderAddress(true));
  if (currentDelivery != nullptr) {
    element("domain", currentDelivery->domain.GetTextOrEmpty());
    element("mxhost", currentDelivery->endpoint.host.GetTextOrEmpty());
    if (currentDelivery->recipients.GetCount() > 0) {
      CStr joined;
      for (int32_t i = 0; i < currentDelivery->recipients.GetCount(); ++i) {
        if (i > 0) joined.AppendChar(',');
        joined.Append(currentDelivery->recipients.GetAt(i));
      }
      element("rcpt", joined.GetTextOrEmpty());
    }
  }
}

void CSMTPClientConnection::Terminate() {
  Close();
  // The handler defers the open recipients. It gets no text, so outside CONNECT the recorded
  // reason is "Communicating with server" with host and port.
  client.OnConnectionError(this, kNetIdleTimeout, nullptr);
  // The machine leaves a timed-out state through the failure id of the state it then
  // stands in; CONNECT's is PROCESSRECIPIENTS, where the error handler wants to be.
  SetStateIdRaw(kConnect);
}

void CSMTPClientConnection::OnEmailDone(int32_t code) {
  // The client hears of the end first (the e-mail still holds its results), then the
  // sender files it.
  CClientConnection::NotifyOwner(code);
  // The e-mail is only lent to the sender: ReleaseEmail destroys it on the next line, so filing
  // must be finished with the object when this returns.
  if (email != nullptr) owner.FileFinishedEmail(*email);
  ReleaseEmail();
  ResetTimer();
}

// Reports no reply at all times; replies are taken from the receive buffer by TakeReply inside
// HandleState.
int32_t CSMTPClientConnection::ReadResponse(CState* state, int32_t* code, CStr* text) {
  (void)state;
  (void)code;
  (void)text;
  return 0;
}

int32_t CSMTPClientConnection::OnResponse(CState* state, int32_t code, const CStr& text) {
  (void)code;
  (void)text;
  return state != nullptr ? state->next : kProcessRecipients;
}

// --- The e-mail ------------------------------------------------------------------------

void CSMTPClientConnection::SetEmail(std::unique_ptr<CEmail> newEmail, bool addReceived) {
  // The previous e-mail and everything tied to it goes first, so no target, login or log tag
  // carries over to the new one.
  ReleaseEmail();
  if (newEmail != nullptr) {
    auto* queued = dynamic_cast<CQueuedEmail*>(newEmail.get());
    if (queued != nullptr) {
      // Ownership moves only after the cast succeeded. An e-mail of another class stays in
      // newEmail and is destroyed on return; the connection is then empty and PROCESSRECIPIENTS
      // answers FINISHED.
      newEmail.release();
      email.reset(queued);
    }
  }
  if (email != nullptr && addReceived) {
    const CStr& host =
        owner.GetLocalHostName().GetLength() > 0 ? owner.GetLocalHostName() : owner.GetExternalHostName();
    // Without a local or external host name no Received header is added. The primary domain is
    // preferred for the first argument, with the host name standing in when it is empty.
    if (host.GetLength() > 0) {
      const CStr& primary = owner.GetPrimaryDomain();
      email->BuildReceivedHeader(primary.GetLength() > 0 ? primary.GetTextOrEmpty() : host.GetTextOrEmpty(),
                                 host.GetTextOrEmpty());
    }
  }
  CMultiplexerConnection::SetState(kProcessRecipients);
}

void CSMTPClientConnection::ReleaseEmail() {
  // The mark belongs to one e-mail: left set, it would say of the next one that its final dot had
  // been queued already.
  pastFinalDot = false;
  email.reset();
  deliveries.reset();
  currentDelivery.reset();
  authenticator.reset();
  trafficTag.Empty();
  masker.Reset();
}

// --- Logs ---------------------------------------------------------------------------------

CLogFile* CSMTPClientConnection::Log() const { return client.GetClientLog(); }

bool CSMTPClientConnection::LogAbove(int32_t level) const {
  const CLogFile* log = Log();
  return log != nullptr && log->level > level;
}

bool CSMTPClientConnection::Verbose(int32_t kind) const {
  const CLogFile* log = Log();
  // Both conditions must hold: a level of at least 5 and the bit of this kind in the mask.
  // LogAbove, in contrast, looks at the level alone.
  return log != nullptr && log->level > 4 && (log->kindMask & (1u << kind)) != 0;
}

void CSMTPClientConnection::LogTraffic(bool received, const char* bytes, int32_t count) {
  CLogFile* log = client.GetTrafficLog();
  if (log == nullptr || bytes == nullptr || count <= 0) return;
  // The tag is made at the first logged bytes and then reused, so all lines of a session can be
  // found together. Host, connect time and a random number tell apart sessions to the same server.
  if (trafficTag.GetLength() == 0) {
    trafficTag.Format("[%s]%x%x", endpoint.host.GetTextOrEmpty(), static_cast<unsigned>(GetConnectTime()),
                      static_cast<unsigned>(NonSecretRandom()));
  }
  // The masker follows lines by their ends, so every text reaches it as whole lines.
  CStr whole(count, bytes);
  if (whole.LastChar() != '\n') whole.Append("\r\n");
  CStr masked;
  // The text is masked before it is written, and the masker is told the direction because it
  // follows the conversation across calls. Calls must therefore arrive in the order of the
  // traffic.
  masker.Mask(received ? CTrafficLogMasker::kReceived : CTrafficLogMasker::kSent, whole.GetTextOrEmpty(),
              whole.GetLength(), masked);
  masked.Trim();
  const bool tls = socket != nullptr && socket->GetTLSSession() != nullptr;
  const char* marker = received ? (tls ? "<s-" : "<-") : (tls ? "-s>" : "->");
  CStr prefix;
  prefix.Format("%s%s", trafficTag.GetTextOrEmpty(), marker);
  // A reply of several lines reads as the lines it has, each with the session's tag.
  log->WriteLines(kLogKindMessage, kLogLevelGeneral, prefix.GetTextOrEmpty(), masked.GetTextOrEmpty());
}

const char* CSMTPClientConnection::EndpointHost() const { return endpoint.host.GetTextOrEmpty(); }

// --- Replies --------------------------------------------------------------------------------

bool CSMTPClientConnection::IsReplyComplete(const char* buffer, int32_t length) {
  int32_t lastLine = 0;
  int32_t end = 0;
  return WalkReply(buffer, length, &lastLine, &end);
}

int32_t CSMTPClientConnection::ParseReplyCode(const char* buffer) {
  if (buffer == nullptr) return 0;
  const int32_t length = static_cast<int32_t>(strlen(buffer));
  int32_t lastLine = 0;
  int32_t end = 0;
  // Without a complete reply the digits at the start of the buffer are read instead, so a fragment
  // "250" still gives 250. A complete reply is judged by its last line.
  if (!WalkReply(buffer, length, &lastLine, &end)) lastLine = 0;
  int32_t code = 0;
  // The limit ends the loop once the value has reached 100000, so a long run of digits cannot
  // overflow the integer.
  for (int32_t i = lastLine; i < length && IsDigit(buffer[i]) && code < 100000; ++i) code = code * 10 + (buffer[i] - '0');
  return code;
}

bool CSMTPClientConnection::ReplyStartsWith(const char* buffer, int32_t length, const char* digits) {
  int32_t lastLine = 0;
  int32_t end = 0;
  // The comparison looks at the last line of a complete reply; for an incomplete one the answer is
  // false whatever it begins with.
  if (!WalkReply(buffer, length, &lastLine, &end) || end <= lastLine) return false;
  const int32_t count = static_cast<int32_t>(strlen(digits));
  return end - lastLine >= count && strncasecmp(buffer + lastLine, digits, static_cast<size_t>(count)) == 0;
}

// Takes one complete reply out of the receive buffer when its last line begins with a digit listed
// in classes. False means that the state has to wait, either because lines are missing or because
// the class is not one it handles. The reply keeps all its lines and loses only the trailing line
// end.
bool CSMTPClientConnection::TakeReply(const char* classes, CStr& reply) {
  const char* data = receiveBuffer.GetData();
  const int32_t length = receiveBuffer.GetLength();
  int32_t lastLine = 0;
  int32_t end = 0;
  if (!WalkReply(data, length, &lastLine, &end)) return false;
  const bool handled = IsDigit(data[lastLine]) && strchr(classes, data[lastLine]) != nullptr;
  if (!handled) {
    // Left in the buffer until the state's time-out; written to the traffic log once.
    if (!unhandledLogged) LogTraffic(true, data, end);
    unhandledLogged = true;
    return false;
  }
  // A reply that an earlier state logged but could not handle is not logged a second time when a
  // later state accepts it.
  if (!unhandledLogged) LogTraffic(true, data, end);
  unhandledLogged = false;
  reply.SetBytes(end, data);
  while (reply.GetLength() > 0 && (reply.LastChar() == '\n' || reply.LastChar() == '\r')) {
    reply.SetBytes(reply.GetLength() - 1, reply.GetData());
  }
  // Bytes behind the reply belong to the next one and are kept: "250 ok\r\n354" yields "250 ok"
  // and leaves "354" in the buffer.
  if (end >= length) {
    ClearReceiveBuffer();
  } else {
    receiveBuffer.KeepMid(end, length - end);
  }
  return true;
}

int32_t CSMTPClientConnection::KeepWaiting(int32_t state) {
  const int32_t limit = GetMaxResponseBytes();
  // A limit of zero or less turns this check off. The test runs after TakeReply has refused the
  // buffer, so the bytes counted are ones the state could not use.
  if (limit > 0 && receiveBuffer.GetLength() >= limit) {
    // A reply that never ends: the conversation is given up rather than the buffer grown
    // until the state's time-out. The error handler sets the state that follows.
    ClearReceiveBuffer();
    Close();
    client.OnConnectionError(this, kNetOutOfMemory, "Response too long");
    return GetStateId();
  }
  if (!IsReceiving()) SetReceiving(1);
  return state;
}

// --- Commands -------------------------------------------------------------------------------

void CSMTPClientConnection::SendAndLog() {
  // Logging starts at sentOffset, so bytes that already left the buffer are not written to the
  // traffic log again.
  LogTraffic(false, sendBuffer.GetData() + sendBuffer.sentOffset, sendBuffer.UnsentBytes());
  SetSending(1);
}

// Returns nextState unchanged, which lets a state queue its command and name its follower in one
// statement. Sent bytes are dropped first so that the buffer does not grow with each command.
int32_t CSMTPClientConnection::SendCommand(const char* command, int32_t nextState) {
  sendBuffer.DropSent();
  sendBuffer.Append(command);
  SendAndLog();
  return nextState;
}

void CSMTPClientConnection::SendHelo() {
  const CStr& remote = owner.GetRemoteHeloLine();
  const CStr& local = owner.GetLocalHeloLine();
  const CStr* line = nullptr;
  // The local line serves the mail server alone, and the remote line is the fallback for it as
  // well. A configured line is sent as it stands with a line end added, so it must contain the
  // verb itself. StartTls leads back here, so the line can go out twice on one connection.
  if (toMailServer && local.GetLength() > 0) {
    line = &local;
  } else if (remote.GetLength() > 0) {
    line = &remote;
  }
  sendBuffer.DropSent();
  if (line != nullptr) {
    sendBuffer.AppendCStr(*line);
    sendBuffer.Append("\r\n");
  } else {
    sendBuffer.Append(esmtp ? "EHLO\r\n" : "HELO\r\n");
  }
  SendAndLog();
}

void CSMTPClientConnection::SendMailFrom() {
  const char* sender = email->GetSenderAddress(false);
  // A null sender becomes the empty reverse path "MAIL FROM:<>", the form used for bounces.
  if (sender == nullptr) sender = "";
  CStr command;
  if (esmtp) {
    // With the ESMTP flag on, an e-mail of 2048 bytes from a@b gives "MAIL FROM:<a@b> SIZE=2048".
    command.Format("MAIL FROM:<%s> SIZE=%ld\r\n", sender, static_cast<long>(email->GetSize()));
  } else {
    command.Format("MAIL FROM:<%s>\r\n", sender);
  }
  SendCommand(command.GetTextOrEmpty(), kWaitMailFromResp);
}

void CSMTPClientConnection::SendRcptTo() {
  // The index moves on at once, so while the reply is awaited the recipient in question is at
  // nextRecipient - 1; HandleRcptReply relies on this. The caller must have checked
  // HasRecipientsToSend.
  const char* recipient = currentDelivery->recipients.GetAt(currentDelivery->nextRecipient++);
  CStr command;
  command.Format("RCPT TO:<%s>\r\n", recipient != nullptr ? recipient : "");
  SendCommand(command.GetTextOrEmpty(), kWaitRcptToResp);
}

// Queues the next chunk of the message and returns 1, or queues the terminator and returns 0. A
// line end or line start can fall between two chunks, so dataPendingCR and dataAtLineStart carry
// it over. The chunks "a\r" and "\n.b" go out as "a\r\n..b", followed by "\r\n.\r\n" at the end.
int32_t CSMTPClientConnection::SendData() {
  sendBuffer.DropSent();
  std::unique_ptr<CStr> part = email->GetNextOutputChunk();
  if (part == nullptr) {
    // The message ended in a CR whose LF never came, so the line end still owed is written now.
    if (dataPendingCR) {
      sendBuffer.Append("\r\n");
      dataPendingCR = false;
      dataAtLineStart = true;
    }
    // The dot must stand on a line of its own. After a finished line, or for an empty message,
    // ".\r\n" is enough; otherwise the open line is ended first.
    sendBuffer.Append(dataAtLineStart ? ".\r\n" : "\r\n.\r\n");
    return 0;
  }
  const char* bytes = part->GetData();
  const int32_t count = part->GetLength();
  int32_t runStart = 0;
  int32_t lineStart = 0;
  CStr repairedLine;
  bool repaired = false;
  // Copies the bytes before position as they are.
  auto flush = [&](int32_t position) {
    if (position > runStart) sendBuffer.AppendBytes(position - runStart, bytes + runStart);
  };
  // The first line of a part with a lone line-end byte is noted for the log.
  auto noteRepair = [&](int32_t lineEnd) {
    if (repaired) return;
    repaired = true;
    if (lineEnd > lineStart) repairedLine.SetBytes(lineEnd - lineStart, bytes + lineStart);
  };
  for (int32_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (dataPendingCR) {
      // The CR that ended the last run: with its LF a line end, alone a repaired one.
      dataPendingCR = false;
      sendBuffer.Append("\r\n");
      dataAtLineStart = true;
      if (c == '\n') {
        // The LF belongs to the line end just written, so the next run starts behind it.
        runStart = lineStart = i + 1;
        continue;
      }
      // The CR stood alone. Its line ended one byte back, or in the previous chunk when i is 0, in
      // which case no text of it is left to show. The current byte then goes on below as the first
      // of a new line.
      noteRepair(i > 0 ? i - 1 : 0);
      lineStart = i;
    }
    // Line-end bytes are never copied. The run before them is flushed and "\r\n" is written in
    // their place; after a CR this waits for the next byte, so that CR LF yields one line end and
    // not two.
    if (c == '\r' || c == '\n') {
      flush(i);
      runStart = i + 1;
      if (c == '\r') {
        dataPendingCR = true;
      } else {
        noteRepair(i);
        sendBuffer.Append("\r\n");
        dataAtLineStart = true;
        lineStart = i + 1;
      }
      continue;
    }
    // This test comes after the one for line ends, so an empty line leaves the flag set and a dot
    // on the following line is still doubled.
    if (dataAtLineStart) {
      flush(i);
      runStart = i;
      // A line that begins with a dot gets another, so that no line of the message
      // reads as the terminator at the server.
      if (c == '.') sendBuffer.AppendChar('.');
      dataAtLineStart = false;
    }
  }
  // The rest of the chunk must be queued now, because part is destroyed on return and bytes points
  // into it.
  flush(count);
  if (repaired && Verbose(kLogKindMessage)) {
    repairedLine.Trim();
    Log()->Printf(kLogKindMessage, kLogLevelDebug, "Email contained unmatched LF at end of line '%s', correcting",
                  repairedLine.GetTextOrEmpty());
  }
  return 1;
}

// --- Outcomes -------------------------------------------------------------------------------

int32_t CSMTPClientConnection::LogRecipientResults(int32_t nextState, const char* text, int32_t defer,
                                                   int32_t nextServer) {
  // Ends the work on the current target: recipients without a result get one or are deferred, the
  // failure is logged, the receive buffer is cleared and currentDelivery is dropped. In the RSET
  // and QUIT states the recipients are left alone, so trouble while leaving a server does not
  // change outcomes already settled.
  const int32_t state = GetStateId();
  const bool closing = state == kRset || state == kWaitRset || state == kQuit || state == kWaitQuit;
  if (text == nullptr) text = "";
  if (email != nullptr && currentDelivery != nullptr && currentDelivery->recipients.GetCount() > 0 && !closing) {
    CSZList open;
    for (int32_t i = 0; i < currentDelivery->recipients.GetCount(); ++i) {
      const char* recipient = currentDelivery->recipients.GetAt(i);
      // A recipient that already has a result keeps it, so a permanent refusal at RCPT is not
      // overwritten by a later, more general failure.
      if (recipient == nullptr || email->HasRecipientResult(recipient)) continue;
      if (defer) {
        open.Add(recipient);
      } else {
        // Without defer the failure is recorded as temporary even if the text is a 5xx reply. The
        // code paths that mean a permanent failure set kDeliveryFailed before they call this.
        email->SetResult(recipient, kDeliveryTemporary, text);
      }
    }
    if (defer && open.GetCount() > 0) DeferRecipients(*currentDelivery, *email, open, text);
  }
  CLogFile* log = Log();
  const char* id = email != nullptr ? email->GetId() : "";
  // A reply of several lines stays one line of the log.
  const CStr shown = OneLine(CStr(text));
  if (log != nullptr) {
    // The detailed log gets one line with every result of the e-mail so far. From level 3 the line
    // carries just this failure, and below that, or with warnings masked out, a line is still
    // attempted for a server's error reply.
    if (Verbose(kLogKindWarning)) {
      CStr line;
      line.Format("Email delivery failure <%s>: ", id);
      for (int32_t i = 0; !closing && email != nullptr && i < email->GetResultCount(); ++i) {
        const CSmtpRcptStatus* result = email->GetResultAt(i);
        if (result == nullptr) continue;
        const CStr error = OneLine(CStr(result->GetError() != nullptr ? result->GetError() : ""));
        switch (result->GetStatus()) {
          case kDeliveryDelivered:
            line.Append(" Success for ");
            break;
          case kDeliveryFailed:
            line.AppendFormat(" Permanent Error (%s) for ", error.GetTextOrEmpty());
            break;
          default:
            line.AppendFormat(" Failed (%s) for ", error.GetTextOrEmpty());
            break;
        }
        line.Append(result->GetRecipient());
      }
      log->Write(kLogKindWarning, kLogLevelDebug, line.GetTextOrEmpty());
    } else if (log->level > 2 && (log->kindMask & (1u << kLogKindWarning)) != 0) {
      if (nextServer) {
        log->Printf(kLogKindWarning, kLogLevelVerbose, "Email delivery failure <%s>: Next server responded with error: %s",
                    id, shown.GetTextOrEmpty());
      } else {
        log->Printf(kLogKindWarning, kLogLevelVerbose, "Email delivery failure <%s>: %s", id, shown.GetTextOrEmpty());
      }
    } else if (nextServer) {
      log->Printf(kLogKindWarning, kLogLevelGeneral, "Email delivery failure <%s>: Next server responded with error: %s",
                  id, shown.GetTextOrEmpty());
    }
  }
  ClearReceiveBuffer();
  SetSending(0);
  SetReceiving(0);
  // Callers set defer when the connection itself failed, so it cannot be used again. Without defer
  // the socket stays open, and RSET or the next target can go on with it.
  if (defer) Close();
  currentDelivery.reset();
  return nextState;
}

// --- The state handler ------------------------------------------------------------------------

int32_t CSMTPClientConnection::HandleState(CState* state) {
  // Runs one step and returns the id of the state to enter. A step never blocks: a waiting state
  // with no usable reply returns its own id and is called again later.
  if (state == nullptr) return kFinished;
  const int32_t id = state->id;
  statusWord = StatusWord(id);
  CStr reply;
  switch (id) {
    case kProcessRecipients: {
      SetSending(0);
      SetReceiving(0);
      ClearReceiveBuffer();
      // With no e-mail attached there is nothing to choose a target for, so the machine comes to
      // rest.
      if (email == nullptr) return kFinished;
      return SelectNextTarget(state->next);
    }
    case kWaitMX:
      return SelectNextTarget(kWaitMX);
    case kWaitConnect:
      greeting.Empty();
      unhandledLogged = false;
      // A new conversation: no line of the last one is still half masked.
      masker.Reset();
      // In SMTP the server speaks first, so receiving is switched on before anything is sent.
      SetReceiving(1);
      return kWaitGreet;
    case kWaitGreet:
      // Greetings of class 2 and 5 are taken here. A reply of another class, such as 421, stays in
      // the buffer and the wait goes on.
      if (!TakeReply("25", reply)) return KeepWaiting(id);
      if (reply.GetData()[0] == '2') {
        greeting = reply;
        return kHelo;
      }
      if (Log() != nullptr) {
        Log()->Printf(kLogKindWarning, kLogLevelVerbose,
                      "Error response '%s' received while awaiting greeting from server %s:%ld",
                      OneLine(reply).GetTextOrEmpty(), EndpointHost(), static_cast<long>(endpoint.port));
      }
      // A refusal in the greeting concerns the server and not the addresses, so the open
      // recipients get a temporary failure although the reply is a 5xx.
      return LogRecipientResults(kProcessRecipients, reply.GetTextOrEmpty(), 0, 1);
    case kHelo:
      SendHelo();
      return kWaitHelo;
    case kWaitHelo:
      if (!TakeReply("25", reply)) return KeepWaiting(id);
      if (reply.GetData()[0] == '5') {
        if (Log() != nullptr) {
          Log()->Printf(kLogKindWarning, kLogLevelVerbose, "Error response '%s' received to HELO/EHLO from server %s:%ld",
                        OneLine(reply).GetTextOrEmpty(), EndpointHost(), static_cast<long>(endpoint.port));
        }
        return LogRecipientResults(kProcessRecipients, reply.GetTextOrEmpty(), 0, 1);
      }
      return DecideTlsAndAuth(reply);
    case kStartTls:
      return SendCommand("STARTTLS\r\n", kWaitStartTls);
    case kWaitStartTls:
      // Every digit is accepted, because StartTls itself tells a refusal that ends the attempt
      // from one that allows going on without TLS.
      if (!TakeReply("0123456789", reply)) return KeepWaiting(id);
      return StartTls(reply);
    case kSendAuth:
      return StartAuth();
    case kAuthStep:
      if (!TakeReply("235", reply)) return KeepWaiting(id);
      return AuthStep(reply);
    case kSendMailFrom:
      if (email == nullptr) return LogRecipientResults(kProcessRecipients, "Invalid Email", 0, 0);
      SendMailFrom();
      return kWaitMailFromResp;
    case kWaitMailFromResp:
      if (!TakeReply("25", reply)) return KeepWaiting(id);
      if (reply.GetData()[0] == '2') return kSendRcptTo;
      LogMailFromError(reply);
      return LogRecipientResults(kProcessRecipients, reply.GetTextOrEmpty(), 0, 1);
    case kSendRcptTo: {
      const char* failure = nullptr;
      if (email == nullptr) {
        failure = "No valid email";
      } else if (currentDelivery == nullptr) {
        failure = "No valid destination for email";
      } else if (currentDelivery->recipients.GetCount() == 0) {
        failure = "No valid recipients on the email";
      }
      if (failure != nullptr) {
        ClearReceiveBuffer();
        SetSending(0);
        SetReceiving(0);
        return LogRecipientResults(kRset, failure, 0, 0);
      }
      // All recipients have been offered and at least one may still be deliverable;
      // HandleRcptReply sends the conversation to RSET when all were refused.
      if (!currentDelivery->HasRecipientsToSend()) return kDataReq;
      SendRcptTo();
      return kWaitRcptToResp;
    }
    case kWaitRcptToResp:
      if (!TakeReply("245", reply)) return KeepWaiting(id);
      return HandleRcptReply(reply);
    case kDataReq:
      // An earlier target may have read the message already, so output starts again from the
      // beginning.
      email->RewindOutput();
      return SendCommand("DATA\r\n", kWaitDataReq);
    case kWaitDataReq:
      if (!TakeReply("35", reply)) return KeepWaiting(id);
      if (reply.GetData()[0] == '3') {
        dataBytes = 0;
        dataPendingCR = false;
        // The message begins at a line start, so a dot as its very first byte is doubled too.
        dataAtLineStart = true;
        return kData;
      }
      if (LogAbove(2)) {
        CStr shown = Cut(OneLine(reply), 512);
        if (reply.GetLength() > 512) shown.Append("...");
        Log()->Printf(kLogKindWarning, kLogLevelVerbose, "Error response %s received for DATA command from server %s:%ld",
                      shown.GetTextOrEmpty(), EndpointHost(), static_cast<long>(endpoint.port));
      }
      return LogRecipientResults(kRset, "Error response received for DATA command", 0, 0);
    case kData: {
      const int32_t more = SendData();
      dataBytes += sendBuffer.UnsentBytes();
      if (!more) {
        // The traffic log gets one note such as "[MIME DATA 5120bytes]" in place of the message
        // text.
        CStr note;
        note.Format("[MIME DATA %ldbytes]", static_cast<long>(dataBytes));
        LogTraffic(false, note.GetTextOrEmpty(), note.GetLength());
      }
      SetSending(1);
      // From here the terminator is queued: the server may accept the message even if the
      // connection breaks before its reply arrives.
      if (!more) pastFinalDot = true;
      return more ? kData : kWaitDataResp;
    }
    case kWaitDataResp:
      if (!TakeReply("245", reply)) return KeepWaiting(id);
      if (client.GetTrafficLog() != nullptr) client.GetTrafficLog()->Flush(true);
      return HandleDataReply(reply);
    case kRset:
      return SendCommand("RSET\r\n", kWaitRset);
    case kWaitRset:
      if (!TakeReply("25", reply)) return KeepWaiting(id);
      if (reply.GetData()[0] == '2') return kProcessRecipients;
      if (Log() != nullptr) {
        Log()->Printf(kLogKindWarning, kLogLevelVerbose, "Error response received to RSET command from server %s:%ld",
                      EndpointHost(), static_cast<long>(endpoint.port));
      }
      // A server that refuses RSET may still hold the old transaction, so the connection is ended
      // rather than reused.
      return kQuit;
    case kQuit:
      return SendCommand("QUIT\r\n", kWaitQuit);
    case kWaitQuit:
      // A server that closes without a reply ends the wait through the error handler.
      if (!TakeReply("0123456789", reply)) return KeepWaiting(id);
      if (reply.GetData()[0] == '5' && Log() != nullptr) {
        Log()->Printf(kLogKindWarning, kLogLevelVerbose, "Error response received to QUIT command from server %s:%ld",
                      EndpointHost(), static_cast<long>(endpoint.port));
      }
      authenticator.reset();
      Close();
      // Back to choosing a target, since the e-mail may have others that need a new connection.
      return kProcessRecipients;
    default:
      return state->next;
  }
}

// Chooses the step after HELO: STARTTLS, login or MAIL FROM. The wish is 0 for no TLS, 1 for TLS
// if the server offers it and 2 for TLS or failure. It runs again after the handshake; tlsActive
// is then set, which keeps it from asking for STARTTLS a second time.
int32_t CSMTPClientConnection::DecideTlsAndAuth(const CStr& reply) {
  const bool tlsActive = socket != nullptr && socket->GetTLSSession() != nullptr;
  const bool deliveryLogin = currentDelivery != nullptr && currentDelivery->login.mechanisms != 0;
  // The connection to the mail server asks for no STARTTLS here; only its login decides.
  if (toMailServer) return owner.GetMailServerLogin().mechanisms != 0 ? kSendAuth : kSendMailFrom;
  int32_t wish = 0;
  const char* required = "TLS required but not available. Greeting (";
  bool hasLogin = deliveryLogin;
  if (toSmartHost) {
    const int32_t mode = owner.GetSmartHost().ssl;
    wish = mode == 2 ? 1 : (mode == 3 ? 2 : 0);
    required = "Smarthost TLS required but not available. Greeting (";
    if (tlsActive || wish == 0) return owner.GetSmartHostLogin().mechanisms != 0 ? kSendAuth : kSendMailFrom;
  } else {
    // The endpoint's own mode comes first: 2 gives wish 1 and 3 gives wish 2. For other modes the
    // general policy counts, and a negative policy is read as 0.
    wish = endpoint.ssl == 2 ? 1 : (endpoint.ssl == 3 ? 2 : (owner.GetTlsPolicy() > 0 ? owner.GetTlsPolicy() : 0));
    if (tlsActive || wish == 0) return hasLogin ? kSendAuth : kSendMailFrom;
  }
  if (reply.Find("STARTTLS") != nullptr) {
    // Noted for StartTls, which may go on in plain text after a refusal only when the wish was 1.
    tlsRequired = wish == 2;
    return kStartTls;
  }
  // TLS was a preference and the server does not offer it, so the conversation goes on
  // unencrypted. With wish 2 the target fails for this attempt, and the text quotes the server's
  // reply.
  if (wish == 1) return hasLogin ? kSendAuth : kSendMailFrom;
  CStr text(required);
  text.AppendCStr(OneLine(reply));
  text.Append(")");
  return LogRecipientResults(kProcessRecipients, text.GetTextOrEmpty(), 0, 1);
}

int32_t CSMTPClientConnection::StartTls(const CStr& reply) {
  const char first = reply.GetData()[0];
  // A 5xx reply ends the attempt at this target whether or not TLS was required. Another refusal,
  // such as 454, does so only when it was.
  if (first == '5') {
    const int32_t next = LogRecipientResults(kProcessRecipients, reply.GetTextOrEmpty(), 0, 1);
    authenticator.reset();
    return next;
  }
  if (first != '2') {
    // Required TLS never falls back to plain text: the target fails for this attempt.
    if (tlsRequired) return LogRecipientResults(kProcessRecipients, reply.GetTextOrEmpty(), 0, 1);
    return kSendAuth;
  }
  if (Verbose(kLogKindMessage)) Log()->Write(kLogKindMessage, kLogLevelDebug, "TLS Started");
  // The name given to the handshake is the host that was chosen as the target: the smart host,
  // else the delivery's host, else the endpoint's.
  const char* name = toSmartHost ? owner.GetSmartHost().host.GetTextOrEmpty()
                     : currentDelivery != nullptr && currentDelivery->endpoint.host.GetLength() > 0
                         ? currentDelivery->endpoint.host.GetTextOrEmpty()
                         : EndpointHost();
  if (socket == nullptr || socket->StartTLS(nullptr, 1, name) != kNetOk) {
    // After a failed handshake the stream is neither plain nor encrypted, so this passes defer,
    // which closes the connection.
    return LogRecipientResults(kProcessRecipients, "TLS could not be started", 1, 0);
  }
  // The target's endpoint says whether its certificate must verify (PrepareTarget: only a
  // server configured to require TLS must prove who it is).
  if (endpoint.allowUnverifiedPeer) socket->GetTLSSession()->SetAllowUnverifiedPeer(1);
  SetSending(1);
  SetReceiving(1);
  // SMTP starts afresh after the handshake: what the server said before no longer counts, so HELO
  // is sent again.
  return kHelo;
}

const CLoginInfo* CSMTPClientConnection::AuthLogin() const {
  // A login given for this delivery wins over the smart host's, and the mail server's is the last
  // choice. The returned pointer refers to the owner's or the delivery's object and is no longer
  // valid once currentDelivery is dropped.
  if (currentDelivery != nullptr && currentDelivery->login.mechanisms != 0) return &currentDelivery->login;
  if (toSmartHost) return &owner.GetSmartHostLogin();
  return &owner.GetMailServerLogin();
}

// Begins the login. With no mechanism configured, or none that can be created or started, the
// conversation goes on to MAIL FROM without one, and the server decides whether it accepts that.
int32_t CSMTPClientConnection::StartAuth() {
  const CLoginInfo* login = AuthLogin();
  if (login->mechanisms == 0) return kSendMailFrom;
  const char* mechanism = SaslMechanismName(login->mechanisms);
  authenticator = mechanism != nullptr ? owner.GetSaslClient().CreateMechanismClient(mechanism) : nullptr;
  if (authenticator == nullptr) return kSendMailFrom;
  // The server's address for the mechanism: resolved, dotted, or looked up.
  CStr address;
  if (currentDelivery != nullptr && currentDelivery->resolvedAddress.GetLength() > 0) {
    address = currentDelivery->resolvedAddress;
  } else if (IsDottedIPAddress(endpoint.host)) {
    address = endpoint.host;
  } else {
    const int found = DNSLookupA(EndpointHost(), address);
    // The lookup has not finished. Returning the same state runs this method again from the start,
    // so the half-made authenticator is dropped first.
    if (found == kDNSWaiting) {
      authenticator.reset();
      return kSendAuth;
    }
    if (found != 0 || address.GetLength() == 0) {
      authenticator.reset();
      return LogRecipientResults(kProcessRecipients, "Authentication internal failure: cannot lookup remote host IP", 0,
                                 0);
    }
    // The lookup may answer with several addresses; the first is used.
    address.TruncateAtFirstAnyOf(", ");
  }
  if (authenticator->Start(EndpointHost(), address.GetTextOrEmpty(), endpoint.port) != 0) {
    authenticator.reset();
    return kSendMailFrom;
  }
  authenticator->login.CopyFrom(*login);
  CStr output;
  // The null challenge asks for the mechanism's opening data. If there is any, it follows the
  // command in base64, as in "AUTH PLAIN" with a value; if not, the command goes out bare and the
  // server sends the first challenge.
  const int32_t result = authenticator->Step(nullptr, output);
  if (result == kSaslOk || result == kSaslContinue) {
    CStr command;
    command.Format("AUTH %s", authenticator->GetName() != nullptr ? authenticator->GetName() : mechanism);
    if (output.GetLength() > 0) {
      output.Base64Encode(false);
      command.AppendChar(' ');
      command.AppendCStr(output);
    }
    command.Append("\r\n");
    return SendCommand(command.GetTextOrEmpty(), kAuthStep);
  }
  if (result == kSaslError) {
    CStr text;
    text.Format("Authentication internal failure (%s) %x", address.GetTextOrEmpty(),
                static_cast<unsigned>(authenticator->GetLastError()));
    authenticator.reset();
    return LogRecipientResults(kProcessRecipients, text.GetTextOrEmpty(), 0, 0);
  }
  authenticator.reset();
  return kSendMailFrom;
}

int32_t CSMTPClientConnection::AuthStep(const CStr& reply) {
  const char first = reply.GetData()[0];
  if (first == '2') {
    if (Verbose(kLogKindMessage)) {
      Log()->Printf(kLogKindMessage, kLogLevelDebug, "Authentication accepted for AUTH %s command",
                    authenticator != nullptr && authenticator->GetName() != nullptr ? authenticator->GetName() : "");
    }
    // The authenticator is dropped after the log line above has used its name.
    authenticator.reset();
    return kSendMailFrom;
  }
  if (first == '5') {
    CStr shown = OneLine(reply);
    if (Log() != nullptr) {
      Log()->Printf(kLogKindWarning, kLogLevelVerbose, "Error response '%s' received to AUTH %s command from server %s:%ld",
                    shown.GetTextOrEmpty(),
                    authenticator != nullptr && authenticator->GetName() != nullptr ? authenticator->GetName() : "",
                    EndpointHost(), static_cast<long>(endpoint.port));
    }
    const int32_t next = LogRecipientResults(kProcessRecipients, reply.GetTextOrEmpty(), 0, 1);
    authenticator.reset();
    return next;
  }
  // "3": the server's challenge.
  if (authenticator == nullptr) return LogRecipientResults(kProcessRecipients, "Authentication internal failure", 0, 0);
  CStr challenge;
  // Skips the code and the blank of "334 ". A reply of four characters or fewer carries no data
  // and gives an empty challenge.
  if (reply.GetLength() > 4) challenge.SetBytes(reply.GetLength() - 4, reply.GetData() + 4);
  challenge.Trim();
  challenge.FromBase64();
  CStr output;
  const int32_t result = authenticator->Step(&challenge, output);
  if (result == kSaslOk || result == kSaslContinue) {
    // An empty output still goes out as an empty line, because the server is waiting for an
    // answer. Even when the mechanism reports that it is done, AUTHSTEP waits for the server's
    // verdict.
    output.Base64Encode(false);
    output.Append("\r\n");
    return SendCommand(output.GetTextOrEmpty(), kAuthStep);
  }
  if (result == kSaslError) {
    authenticator.reset();
    return LogRecipientResults(kProcessRecipients, "Authentication internal failure", 0, 0);
  }
  authenticator.reset();
  return kSendMailFrom;
}

// Writes to the log only; the caller records the recipients' results.
void CSMTPClientConnection::LogMailFromError(const CStr& reply) {
  CLogFile* log = Log();
  if (log == nullptr) return;
  const char* sender = email != nullptr ? email->GetSenderAddress(false) : nullptr;
  const bool empty = sender == nullptr || *sender == 0;
  const long port = static_cast<long>(endpoint.port);
  if (toMailServer && greeting.Find("Microsoft ESMTP") != nullptr) {
    // The first 38 characters are the whole of the quoted text, so anything the server adds behind
    // it does not matter. Other replies from such a server are not logged here.
    if (strncmp(reply.GetTextOrEmpty(), "530 5.7.1 Client was not authenticated", 38) != 0) return;
    constexpr char kAdvice[] =
        " Check this product is installed on an edge or Internet mail enabled Exchange server, or that Microsoft "
        "Exchange 2007-2010 Default Receive connector has anonymous permissions set";
    if (empty) {
      log->Printf(kLogKindWarning, kLogLevelCritical, "Error response received to MAIL FROM:<> from server %s:%ld.%s",
                  EndpointHost(), port, kAdvice);
    } else {
      log->Printf(kLogKindWarning, kLogLevelCritical, "Error response received to MAIL FROM:<%s> from server %s:%ld.%s",
                  sender, EndpointHost(), port, kAdvice);
    }
    return;
  }
  if (!Verbose(kLogKindWarning)) return;
  if (empty) {
    log->Printf(kLogKindWarning, kLogLevelDebug, "Error response received to MAIL FROM:<> from server %s:%ld",
                EndpointHost(), port);
  } else {
    log->Printf(kLogKindWarning, kLogLevelDebug, "Error response received to MAIL FROM:<%s> from server %s:%ld", sender,
                EndpointHost(), port);
  }
}

// Every recipient of the current delivery has a failure result.
bool CSMTPClientConnection::AllRecipientsFailed() const {
  // Both the e-mail and the current delivery must be set. Null entries are passed over, and one
  // recipient that is not marked as failed is enough for false.
  for (int32_t i = 0; i < currentDelivery->recipients.GetCount(); ++i) {
    const char* recipient = currentDelivery->recipients.GetAt(i);
    if (recipient != nullptr && !email->IsRecipientNotDelivered(recipient)) return false;
  }
  return true;
}

// Handles the reply to the RCPT TO sent last and picks the next step: another recipient while some
// are left, then DATA or RSET. A refusal of one address does not stop the others from being
// offered.
int32_t CSMTPClientConnection::HandleRcptReply(const CStr& reply) {
  const char* recipient = currentDelivery->nextRecipient > 0
                              ? currentDelivery->recipients.GetAt(currentDelivery->nextRecipient - 1)
                              : nullptr;
  const char first = reply.GetData()[0];
  if (first == '2') return currentDelivery->HasRecipientsToSend() ? kSendRcptTo : kDataReq;
  const CStr shown = Cut(reply, 256);
  if (first == '5') {
    if (recipient != nullptr) email->SetResult(recipient, kDeliveryFailed, reply.GetTextOrEmpty());
    if (Verbose(kLogKindMessage)) {
      Log()->Printf(kLogKindMessage, kLogLevelDebug,
                    "The email %s could not be sent to the destination address %s using the configured SMTP relay "
                    "host(s): %s",
                    email->GetId(), recipient != nullptr ? recipient : "", OneLine(shown).GetTextOrEmpty());
    }
    if (currentDelivery->HasRecipientsToSend()) return kSendRcptTo;
    // Checked after the last recipient only. With 250 for one and 550 for the other the answer is
    // false and DATA follows; with 550 for both the transaction is reset.
    if (AllRecipientsFailed()) return LogRecipientResults(kRset, "No valid recipients on server", 0, 0);
    return kDataReq;
  }
  // "4": this recipient goes to the next MX host, or fails for this attempt.
  int32_t further = 0;
  if (recipient != nullptr) {
    CSZList one;
    one.Add(recipient);
    // The answer says whether another host is left for this recipient; here it chooses the wording
    // of the log line.
    further = DeferRecipients(*currentDelivery, *email, one, shown.GetTextOrEmpty());
  }
  if (Verbose(kLogKindMessage)) {
    Log()->Printf(kLogKindMessage, kLogLevelDebug,
                  further ? "The email %s could not be sent to the destination address %s, trying further MX host(s): %s"
                          : "The email %s could not be sent to the destination address %s, no more MX hosts to try: %s",
                  email->GetId(), recipient != nullptr ? recipient : "", OneLine(shown).GetTextOrEmpty());
  }
  if (currentDelivery->HasRecipientsToSend()) return kSendRcptTo;
  if (AllRecipientsFailed()) return LogRecipientResults(kRset, "No valid recipients on server", 0, 0);
  // No DATA for this target: its accepted recipients keep no result and go at a later
  // attempt. The open transaction is reset first, so that a next target on the same
  // connection starts with a clean MAIL FROM.
  return kRset;
}

void CSMTPClientConnection::StoreRemoteUid(const CStr& reply) {
  // Takes the server's id for the message from its reply: the text behind the first colon, or
  // behind the code when there is no colon. "250 Ok: queued as X1" stores "queued as X1", and "250
  // X1" stores "X1".
  const char* text = reply.GetTextOrEmpty();
  const char* colon = strchr(text, ':');
  const char* start = colon != nullptr ? colon + 1 : text;
  if (colon == nullptr) {
    while (IsDigit(*start)) ++start;
  }
  while (*start == ' ' || *start == '\r' || *start == '\n' || *start == '\t') ++start;
  CStr uid(start);
  // A reply can have several lines; the id ends at the first line break.
  uid.TruncateAtFirstAnyOf("\r\n");
  email->SetProperty("remoteuid", uid.GetTextOrEmpty());
}

int32_t CSMTPClientConnection::HandleDataReply(const CStr& reply) {
  const char first = reply.GetData()[0];
  if (first == '2') {
    if (owner.GetStoreSent()) StoreRemoteUid(reply);
    for (int32_t i = 0; i < currentDelivery->recipients.GetCount(); ++i) {
      const char* recipient = currentDelivery->recipients.GetAt(i);
      // Recipients refused at RCPT have their result already and must not be marked as delivered
      // along with the others.
      if (recipient != nullptr && !email->HasRecipientResult(recipient)) {
        email->SetResult(recipient, kDeliveryDelivered, nullptr);
      }
    }
    // Leaves the message at its beginning for whatever reads it next, such as another target.
    email->RewindOutput();
    return kProcessRecipients;
  }
  if (first == '5' && currentDelivery->nextRecipient > 0) {
    const char* last = currentDelivery->recipients.GetAt(currentDelivery->nextRecipient - 1);
    if (last != nullptr) email->SetResult(last, kDeliveryFailed, reply.GetTextOrEmpty());
  }
  // Recipients still without a result get a temporary failure with the server's text, and RSET
  // clears the transaction before the connection is used again.
  return LogRecipientResults(kRset, reply.GetTextOrEmpty(), 0, 1);
}
