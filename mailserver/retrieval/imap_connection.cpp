// The IMAP connection: its state table, the command of each op, the reading of tagged
// replies, untagged data, folder lists, fetched messages, uploads and IDLE.
#include "mailserver/retrieval/imap_connection.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/email_protocol_client.h"
#include "mailserver/retrieval/imap_text.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/state/state.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/client_state_machine.h"
#include "shared/net/socket/net_results.h"
#include "shared/net/socket/socket.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Drives one IMAP session as a state machine that works through the ops of the first job in its
// list. OnState sends the command of a state, ReadResponse finds the reply that ends it, and
// OnResponse evaluates the reply and picks the next state from the op's success or failure step. A
// session runs from the greeting through capabilities, optional STARTTLS and LOGIN to the ops, and
// ends with LOGOUT. Fetched messages and pipelined uploads read the receive buffer themselves and
// keep awaitingResponse at 0 meanwhile. A reply must be evaluated before ConsumeResponse, which
// drops its lines.
struct StateRow {
  int32_t id;
  int32_t next;
  int32_t fail;
  const char* name;
};

// CreateStateMachine turns each row into a state. For the commands of a job the handlers return
// the state to follow, because the order comes from the job's ops; the names serve the status
// page.
constexpr StateRow kStates[] = {
    {kImapConnect, kImapGreeting, kImapCommand, "Connect"},
    {kImapGreeting, kImapLogin, kImapCommand, "Await greeting"},
    {kImapCommand, kImapCommand, kImapCommand, "Command"},
    {kImapReserved, kImapCommand, kImapCommand, nullptr},
    {kImapCapability, kImapCommand, kImapCommand, "CAPABILITY"},
    {kImapNamespace, kImapCommand, kImapCommand, "NAMESPACE"},
    {kImapNoop, kImapCommand, kImapCommand, "NOOP"},
    {kImapAuthenticate, kImapCommand, kImapCommand, "AUTHENTICATE"},
    {kImapLogin, kImapCommand, kImapCommand, "LOGIN"},
    {kImapLogout, kImapDisconnect, kImapCommand, "LOGOUT"},
    {kImapSelect, kImapCommand, kImapCommand, "SELECT"},
    {kImapExamine, kImapCommand, kImapCommand, "EXAMINE"},
    {kImapCreate, kImapCommand, kImapCommand, "CREATE"},
    {kImapDelete, kImapCommand, kImapCommand, "DELETE"},
    {kImapRename, kImapCommand, kImapCommand, "RENAME"},
    {kImapSubscribe, kImapCommand, kImapCommand, "SUBSCRIBE"},
    {kImapUnsubscribe, kImapCommand, kImapCommand, "UNSUBSCRIBE"},
    {kImapList, kImapCommand, kImapCommand, "LIST"},
    {kImapLsub, kImapCommand, kImapCommand, "LSUB"},
    {kImapStatus, kImapCommand, kImapCommand, "STATUS"},
    {kImapAppend, kImapAppendData, kImapCommand, "APPEND"},
    {kImapAppendData, kImapCommand, kImapCommand, "APPEND"},
    {kImapCheck, kImapCommand, kImapCommand, "CHECK"},
    {kImapIdle, kImapIdling, kImapCommand, "IDLE"},
    {kImapIdling, kImapIdling, kImapCommand, "IDLE"},
    {kImapDone, kImapCommand, kImapCommand, "IDLE"},
    {kImapClose, kImapCommand, kImapCommand, "CLOSE"},
    {kImapExpunge, kImapCommand, kImapCommand, "EXPUNGE"},
    {kImapSearch, kImapCommand, kImapCommand, "SEARCH"},
    {kImapFetch, kImapCommand, kImapCommand, "FETCH"},
    {kImapStore, kImapCommand, kImapCommand, "STORE"},
    {kImapCopy, kImapCommand, kImapCommand, "COPY"},
    {kImapUid, kImapData, kImapCommand, "UID"},
    {kImapData, kImapCommand, kImapCommand, "DATA"},
    {kImapNextMessage, kImapCommand, kImapCommand, "Enumerating email"},
    {kImapNextFolder, kImapCommand, kImapCommand, "Enumerating folders"},
    {kImapWait, kImapWait, kImapWait, "Wait"},
    {kImapSecureLogin, kImapLogin, kImapCommand, "Secure login"},
    {kImapDisconnect, kImapDisconnect, kImapDisconnect, "LOGOUT"},
};

constexpr char kLoginRefusedPlain[] =
    "The server offers no TLS and this account does not allow its password in plain text";
constexpr char kLoginRefusedDisabled[] = "The server refuses LOGIN (LOGINDISABLED)";
constexpr char kLoginRefusedCharacters[] = "User name or password holds a line break";

// The data is a slice of the receive buffer without a terminator, so the length is compared first.
bool StartsWith(const char* data, int32_t length, const char* prefix) {
  const int32_t prefixLength = static_cast<int32_t>(strlen(prefix));
  return length >= prefixLength && memcmp(data, prefix, static_cast<size_t>(prefixLength)) == 0;
}

bool StartsWithNoCase(const char* data, int32_t length, const char* prefix) {
  const int32_t prefixLength = static_cast<int32_t>(strlen(prefix));
  return length >= prefixLength && AsciiMemEqualNoCase(data, prefix, prefixLength);
}

// A quoted string cannot carry CR or LF: the server would take the rest as another command.
bool HasLineBreak(const CXStr& text) { return strpbrk(text.GetTextOrEmpty(), "\r\n") != nullptr; }

// The untagged word of a line "* <number> <word> ..." or "* <word> ...": its start and
// length, and the number (-1 without).
bool UntaggedWord(const char* line, int32_t length, const char** word, int32_t* wordLength, int64_t* number) {
  if (length < 3 || line[0] != '*' || line[1] != ' ') return false;
  const char* walk = line + 2;
  const char* end = line + length;
  *number = -1;
  if (walk < end && *walk >= '0' && *walk <= '9') {
    int64_t value = 0;
    while (walk < end && *walk >= '0' && *walk <= '9') {
      // Growth stops once the value reaches 31 bits, so a long run of digits cannot overflow; the
      // remaining digits are still skipped.
      if (value < 0x7FFFFFFF) value = value * 10 + (*walk - '0');
      ++walk;
    }
    *number = value;
    while (walk < end && *walk == ' ') ++walk;
  }
  // "* 3 FETCH (FLAGS ..." gives the word FETCH with number 3, and "* OK [UNSEEN 4]" gives OK with
  // -1. An opening parenthesis ends the word even without a space before it.
  const char* stop = walk;
  while (stop < end && *stop != ' ' && *stop != '\r' && *stop != '\n' && *stop != '(') ++stop;
  *word = walk;
  *wordLength = static_cast<int32_t>(stop - walk);
  return *wordLength > 0;
}

// The number after `marker` within [line, end), or -1 when the marker is absent (0 when
// no number follows).
int64_t NumberAfter(const char* line, const char* end, const char* marker) {
  const int32_t markerLength = static_cast<int32_t>(strlen(marker));
  // The bound keeps the comparison inside the line, which has no terminator.
  for (const char* walk = line; walk + markerLength <= end; ++walk) {
    if (!AsciiMemEqualNoCase(walk, marker, markerLength)) continue;
    walk += markerLength;
    int64_t value = 0;
    while (walk < end && *walk >= '0' && *walk <= '9') {
      // IMAP numbers have 32 bits; past that the value stops growing while its digits are still
      // passed over.
      if (value < 0xFFFFFFFF) value = value * 10 + (*walk - '0');
      ++walk;
    }
    return value;
  }
  return -1;
}

// The length announced by a literal at the end of [line, end) ("{n}" before CR LF), or -1.
int64_t TrailingLiteral(const char* line, const char* end) {
  // Works backwards from the line end: CR LF, the closing brace, an optional '+', the digits, the
  // opening brace. Both "{12}" and "{12+}" give 12.
  const char* stop = end;
  while (stop > line && (stop[-1] == '\r' || stop[-1] == '\n')) --stop;
  if (stop == line || stop[-1] != '}') return -1;
  const char* digits = stop - 1;
  // The '+' marks a literal that is sent without waiting for a go-ahead.
  if (digits > line && digits[-1] == '+') --digits;
  const char* first = digits;
  while (first > line && first[-1] >= '0' && first[-1] <= '9') --first;
  // Ten digits at most, which an int64_t holds without overflow.
  if (first == digits || first == line || first[-1] != '{' || digits - first > 10) return -1;
  int64_t value = 0;
  for (const char* walk = first; walk < digits; ++walk) value = value * 10 + (*walk - '0');
  // A length above the limit counts as no literal, so the line ends where it stands.
  return value <= kMaxLiteralBytes ? value : -1;
}

}  // namespace

CIMAPConnection::CIMAPConnection(CLogFile* componentLog) : log(componentLog) {}

CIMAPConnection::~CIMAPConnection() = default;

// Null when there is no owner or it is another kind of multiplexer; callers then finish the job
// themselves or go without the client.
CEmailProtocolClient* CIMAPConnection::Client() const { return dynamic_cast<CEmailProtocolClient*>(owner); }

void CIMAPConnection::CreateStateMachine() {
  auto machine = std::make_unique<CMultiplexerClientStateMachine>(this, kImapConnect, kImapDisconnect);
  SetStateMachine(std::move(machine));
  // Handlers return these ids as the next state, so an id missing from the table would have no
  // state to enter.
  for (const StateRow& row : kStates) AddState(std::make_unique<CState>(row.id, row.next, row.fail, row.name));
  SetTimeouts(kStateTimeoutSeconds);
}

void CIMAPConnection::Log(int32_t kind, int32_t level, const char* format, ...) {
  if (log == nullptr || !log->Passes(kind, level)) return;
  va_list arguments;
  va_start(arguments, format);
  log->PrintfV(kind, level, format, arguments);
  va_end(arguments);
}

// --- Jobs ------------------------------------------------------------------------------

void CIMAPConnection::AttachJob(CIMAPJob* job) {
  if (job == nullptr) {
    ResetTimer();
    return;
  }
  // Only the first job sets up a session. A job attached while another is current just joins the
  // list and later runs under the same endpoint and login.
  if (jobs.count == 0) {
    ClearSendBuffer();
    ClearReceiveBuffer();
    CEmailProtocolClient* client = Client();
    // A job without a host uses the client's default endpoint.
    if (job->endpoint.host.GetLength() > 0 || client == nullptr) {
      endpoint.CopyFrom(job->endpoint);
    } else {
      endpoint.CopyFrom(client->GetDefaultEndpoint());
    }
    login.CopyFrom(job->login);
    // The quoted forms are kept apart from the raw ones: LOGIN sends them, while the line break
    // check looks at the raw text.
    quotedUser.AssignCString(login.userName.GetTextOrEmpty());
    Quote(quotedUser);
    quotedPassword.AssignCString(login.password.GetTextOrEmpty());
    Quote(quotedPassword);
    if (job->trafficLog != 0) {
      CStr prefix("IMAP");
      prefix.AppendCStr(endpoint.host);
      if (endpoint.port != -1) {
        prefix.AppendChar('_');
        prefix.AppendInt(endpoint.port);
      }
      prefix.AppendChar('_');
      prefix.Append(login.userName.GetTextOrEmpty());
      OpenTrafficLog(prefix.GetTextOrEmpty());  // made a plain file name there
    }
    // What an earlier server offered says nothing about this one; with the flag at 0 the login
    // sequence asks again.
    capabilities.Reset();
    capabilitiesKnown = 0;
    tlsStarted = 0;
    serverWord.Empty();
    lastCommand.Empty();
    selectingFolder.Empty();
    // OnSelect skips a SELECT for the folder named here. A name left from an earlier session would
    // leave this one with no folder selected.
    job->selectedFolder.Empty();
    idleStart = 0;
    nextPoll = 0;
    ReleaseMessage();
    ResetAppendPipeline();
    expiredList.reset();
    SetState(kImapConnect);
  }
  // Appended only after the setup above, which relies on an empty list to recognise a new session.
  jobs.SetAt(-1, job);
}

// Takes the current job off this connection and hands it to the client. Callers must treat their
// job pointer as gone afterwards.
void CIMAPConnection::CompleteJob(bool failed) {
  CIMAPJob* job = CurrentJob();
  if (job == nullptr) return;
  // Removed first, so that whatever runs while the job is finished no longer finds it as the
  // current one.
  jobs.RemoveAt(0);
  ReleaseMessage();
  ResetAppendPipeline();
  job->FreeHeaderLists();
  // The job's pointer refers to a member of this connection and must not outlast the connection's
  // hold on the job.
  job->capabilities = nullptr;
  CEmlJob* finished = job;
  CEmailProtocolClient* client = Client();
  if (client != nullptr) {
    client->FinishJob(&finished, failed);
  } else {
    finished->Complete(failed);
  }
}

// Fails the job as a whole, unlike FailOp, which lets it go on at another op. Without a job only
// the timer is reset.
void CIMAPConnection::FailJob(int32_t code, const char* text) {
  if (CIMAPJob* job = CurrentJob()) {
    job->SetError(code, text, -1);
    CompleteJob(true);
  }
  ResetTimer();
}

// Lets go of the jobs without completing them: the client's job list owns them and is about to be
// destroyed.
void CIMAPConnection::DetachJobs() {
  jobs.RemoveAll();
  ReleaseMessage();
  ResetAppendPipeline();
}

void CIMAPConnection::ReleaseMessage() {
  messageStream.reset();
  literalLeft = 0;
  literalTotal = 0;
  // With this at 0, OnReceiveMessage looks for a FETCH line again instead of taking bytes as
  // message text.
  messageStarted = 0;
  flagsText.Empty();
  dateText.Empty();
}

// Op verbs are state ids, so the verb of the current op is the next state. When the ops run out
// the session logs out, and without a job it disconnects.
int32_t CIMAPConnection::CurrentVerb() {
  CIMAPJob* job = CurrentJob();
  if (job == nullptr) return kImapDisconnect;
  const CEmlOp* op = job->GetCurrentOp();
  return op != nullptr ? op->verb : kImapLogout;
}

int32_t CIMAPConnection::NextOpState() {
  CIMAPJob* job = CurrentJob();
  if (job == nullptr) return kImapDisconnect;
  const CEmlOp* op = job->GetCurrentOp();
  if (op != nullptr) {
    // Steps are relative to the current op, which lets a job loop back or jump over ops.
    job->Advance(op->successStep);
  } else {
    job->SetCurrentOp(job->currentOp + 1);
  }
  return CurrentVerb();
}

// Login errors end the job and the session: no op could run without a login. The job is finished
// on return, so callers return the result at once.
int32_t CIMAPConnection::EndWithLoginError(const char* text) {
  if (CIMAPJob* job = CurrentJob()) {
    job->SetErrorOnCurrentOp(kImapErrorLogin, text, -1);
    CompleteJob(true);
  }
  Close();
  return kImapDisconnect;
}

// The common ending of commands whose result is their untagged lines. A refusal skips those lines
// and takes the op's failure step.
int32_t CIMAPConnection::UntaggedThenNext(bool ok, int32_t error, const CStr& text) {
  if (!ok) {
    ConsumeResponse();
    return FailOp(error, text.GetTextOrEmpty());
  }
  // Has to come before ConsumeResponse, which removes these lines together with the tagged reply.
  ProcessUntagged(false);
  ConsumeResponse();
  return NextOpState();
}

int32_t CIMAPConnection::AdvanceTo(int32_t steps) {
  CIMAPJob* job = CurrentJob();
  if (job == nullptr) return kImapDisconnect;
  job->Advance(steps);
  return CurrentVerb();
}

// Records the error on the op and moves by its failure step. With a step of 1 the job simply
// continues with the following op, so one refused command need not end the session.
int32_t CIMAPConnection::FailOp(int32_t code, const char* text) {
  CIMAPJob* job = CurrentJob();
  if (job == nullptr) return kImapDisconnect;
  job->SetErrorOnCurrentOp(code, text, -1);
  const CEmlOp* op = job->GetCurrentOp();
  return op != nullptr ? AdvanceTo(op->failureStep) : kImapLogout;
}

// --- Connection hooks ------------------------------------------------------------------

void CIMAPConnection::ReportError(CFixedStateMachine* machine, int32_t code, const char* text) {
  (void)machine;
  FailJob(code, text);
}

// A timeout takes the client's error path, which leads back to FailJob; without a client FailJob
// is called directly.
void CIMAPConnection::OnTerminate() {
  CEmailProtocolClient* client = Client();
  if (client != nullptr) {
    client->OnConnectionError(this, kImapErrorTimeout, "Timeout");
  } else {
    FailJob(kImapErrorTimeout, "Timeout");
  }
}

void CIMAPConnection::ClearReceiveBuffer() {
  CClientConnection::ClearReceiveBuffer();
  // These are offsets into the buffer just emptied and would point at the wrong bytes of the next
  // reply.
  scannedTo = 0;
  taggedAt = -1;
  responseEnd = 0;
}

void CIMAPConnection::GetStatusText(CStr& out) {
  out.Append("<state number=\"");
  out.AppendInt(GetStateId());
  out.Append("\">");
  // RememberCommand has already masked a password here. Before the first command of a session the
  // state's name is shown instead.
  const char* shown = lastCommand.GetTextOrEmpty();
  if (lastCommand.GetLength() == 0) {
    for (const StateRow& row : kStates) {
      if (row.id == GetStateId() && row.name != nullptr) shown = row.name;
    }
  }
  // Commands carry quotes and names from outside, which would break the XML unescaped.
  out.AppendEscaped(static_cast<int32_t>(strlen(shown)), shown, kXmlEscape);
  out.Append("</state>");
  for (int32_t index = 0; index < jobs.count; ++index) {
    CIMAPJob* job = jobs.items[index];
    out.AppendFormat("<job ops=\"%ld\" cur=\"%ld\">", static_cast<long>(job->GetOpCount()),
                     static_cast<long>(job->currentOp));
    const CEmlOp* op = job->GetCurrentOp();
    if (op != nullptr) {
      out.AppendFormat("<op verb=\"%ld\"/>", static_cast<long>(op->verb));
    } else {
      out.Append("NULL");
    }
    out.Append("</job>\n");
  }
}

int32_t CIMAPConnection::HandleState(CState* state) { return OnState(state); }

// --- Sending ---------------------------------------------------------------------------

int32_t CIMAPConnection::SendCommand(int32_t state, const char* text) {
  QueueCommand(text);
  // Tells the state machine to look for a reply, so the state returned must be one that OnResponse
  // handles.
  if (stateMachine != nullptr) stateMachine->awaitingResponse = 1;
  return state;
}

// Gives the command a fresh tag and queues it without touching awaitingResponse, because pipelined
// uploads queue several commands before reading a reply. The trailing space belongs to the tag: it
// keeps a short tag from matching the start of a longer one when lines are compared.
void CIMAPConnection::QueueCommand(const char* text) {
  tag.Empty();
  tag.AppendChar('h');
  for (const char* walk = id.GetTextOrEmpty(); *walk != 0; ++walk) {
    // Letters and digits only, since IMAP gives characters such as '+' and '*' a meaning at the
    // start of a line.
    if ((*walk >= '0' && *walk <= '9') || (*walk >= 'a' && *walk <= 'z') || (*walk >= 'A' && *walk <= 'Z')) {
      tag.AppendChar(*walk);
    }
  }
  tag.AppendChar('c');
  tag.AppendHex(static_cast<uint32_t>(commandCounter++));
  tag.AppendChar(' ');
  // Sent bytes go before the offset is taken; dropping them later would shift the start of the
  // command.
  sendBuffer.DropSent();
  const int32_t start = sendBuffer.GetLength();
  sendBuffer.AppendCStr(tag);
  sendBuffer.Append(text);
  sendBuffer.Append("\r\n");
  RememberCommand(start);
  SetReceiving(1);
}

// Sends bytes without a tag of their own. DONE needs this: its reply carries the tag of the IDLE
// it ends, so the current tag must stay.
void CIMAPConnection::SendRaw(const char* bytes, int32_t count, bool await) {
  sendBuffer.DropSent();
  sendBuffer.AppendBytes(count, bytes);
  SetSending(1);
  if (await && stateMachine != nullptr) {
    stateMachine->awaitingResponse = 1;
    SetReceiving(1);
  }
}

void CIMAPConnection::RememberCommand(int32_t start) {
  // Only the command itself: earlier bytes (a literal on its way) may still be unsent.
  const char* data = sendBuffer.GetData() + start;
  int32_t length = sendBuffer.GetLength() - start;
  while (length > 0 && (data[length - 1] == '\r' || data[length - 1] == '\n')) --length;
  lastCommand.SetBytes(length, data);
  // What the status pages show never holds the password.
  const char* loginWord = lastCommand.Find(" LOGIN ");
  // The tag ends in a space, so a real LOGIN command has " LOGIN " exactly one character before
  // the tag's length. The same word inside a folder name sits elsewhere and is left alone.
  if (loginWord != nullptr && loginWord == lastCommand.GetData() + tag.GetLength() - 1) {
    // Keeps the tag and the 6 characters of "LOGIN ", then adds the user name and a mask in place
    // of the password.
    lastCommand.SetBytes(tag.GetLength() + 6, lastCommand.GetData());
    lastCommand.AppendCStr(quotedUser);
    lastCommand.Append(" ********");
  }
  SetSending(1);
}

// --- Server data -------------------------------------------------------------------------

void CIMAPConnection::ParseCapabilities(const char* reply) {
  if (reply == nullptr) return;
  // The list comes either as an untagged line or as a bracketed code inside an OK reply. The skips
  // of 13 and 12 are the lengths of the two markers.
  const char* found = strstr(reply, "* CAPABILITY ");
  int32_t skip = 13;
  if (found == nullptr) {
    found = strstr(reply, "[CAPABILITY ");
    skip = 12;
  }
  // Text without a list leaves the known capabilities as they are.
  if (found == nullptr) return;
  const char* walk = found + skip;
  const char* end = walk;
  while (*end != 0 && *end != '\r' && *end != '\n' && *end != ']') ++end;
  // A new list replaces the old one: servers may offer different capabilities before and after TLS
  // or login.
  capabilities.Reset();
  serverWord.Empty();
  bool first = true;
  while (walk < end) {
    while (walk < end && *walk == ' ') ++walk;
    const char* stop = walk;
    while (stop < end && *stop != ' ') ++stop;
    if (stop > walk) {
      const std::string word(walk, static_cast<size_t>(stop - walk));
      if (first) serverWord.AssignCString(word.c_str());
      first = false;
      capabilities.Add(word.c_str());
    }
    walk = stop;
  }
  capabilitiesKnown = 1;
  CIMAPJob* job = CurrentJob();
  if (job != nullptr) {
    // Lends the job this connection's own list; CompleteJob takes the pointer back.
    job->capabilities = &capabilities;
    if (job->GetManager() != nullptr) job->GetManager()->OnCapabilities(job->AccountUid(), job->JobUid(), &capabilities);
  }
}

// Returns the offset just past one logical line, or -1 while it is incomplete. A line ending in a
// literal goes on behind the literal's bytes. For "A {3}" CR LF, "abc", ")" CR LF the first LF
// ends at 7, the literal moves the search to 10, and the result is 13; with 9 bytes received it is
// -1.
int32_t CIMAPConnection::LineEnd(int32_t from) const {
  const char* data = receiveBuffer.GetData();
  const int32_t length = receiveBuffer.GetLength();
  int32_t lineStart = from;
  while (lineStart < length) {
    // Bounded by the length received, as literal data may hold zero bytes.
    const void* newline = memchr(data + lineStart, '\n', static_cast<size_t>(length - lineStart));
    if (newline == nullptr) return -1;
    const int32_t end = static_cast<int32_t>(static_cast<const char*>(newline) - data) + 1;
    const int64_t literal = TrailingLiteral(data + lineStart, data + end);
    if (literal < 0) return end;
    if (length - end < literal) return -1;
    lineStart = end + static_cast<int32_t>(literal);  // the line goes on after the literal
  }
  return -1;
}

// Drops everything up to and including the line with the current tag; bytes behind it stay. When
// no such line is there the buffer is left alone and only the scan offsets start over.
void CIMAPConnection::ConsumeResponse() {
  const int32_t tagLength = tag.GetLength();
  int32_t position = 0;
  for (;;) {
    const int32_t end = LineEnd(position);
    if (end < 0) break;
    if (tagLength > 0 && StartsWith(receiveBuffer.GetData() + position, end - position, tag.GetTextOrEmpty())) {
      receiveBuffer.ReplaceRange(end, 0, 0, nullptr);
      break;
    }
    position = end;
  }
  scannedTo = 0;
  taggedAt = -1;
  responseEnd = 0;
}

// Evaluates the complete untagged lines in front of the tagged reply, tells the manager and
// removes them. It returns false only when the manager answers the headers with a stop.
bool CIMAPConnection::ProcessUntagged(bool report) {
  CIMAPJob* job = CurrentJob();
  if (job == nullptr) return true;
  const CEmlOp* op = job->GetCurrentOp();
  if (op != nullptr && op->verb == kImapUid && op->parameter == kImapFetch &&
      CStr(op->Text()).FindTextNoCase("BODY[]") != nullptr && messageStream != nullptr) {
    return true;  // the message itself is read by its own state
  }
  const char* data = receiveBuffer.GetData();
  int32_t position = 0;
  int32_t processed = 0;
  // -1 marks a value that these lines did not mention.
  int64_t exists = -1;
  int64_t recent = -1;
  int64_t unseen = -1;
  int64_t uidValidity = -1;
  bool status = false;
  for (;;) {
    const int32_t end = LineEnd(position);
    if (end < 0) break;
    const char* line = data + position;
    const int32_t lineLength = end - position;
    // The tagged reply is left for ConsumeResponse.
    if (tag.GetLength() > 0 && StartsWith(line, lineLength, tag.GetTextOrEmpty())) break;
    const char* word = nullptr;
    int32_t wordLength = 0;
    int64_t number = -1;
    if (UntaggedWord(line, lineLength, &word, &wordLength, &number)) {
      if (MatchKeyword(word, wordLength, "FETCH") || (wordLength == 5 && AsciiMemEqualNoCase(word, "FETCH", 5))) {
        const char* open = static_cast<const char*>(memchr(word, '(', static_cast<size_t>(line + lineLength - word)));
        if (open != nullptr) {
          const char* close = open;
          const char* limit = line + lineLength;
          if (ScanList(limit, close) == 0) {
            auto items = std::make_unique<CSZList>();
            // The scanned range includes both parentheses: "(FLAGS)" is 7 characters and leaves 5
            // to split.
            int32_t left = static_cast<int32_t>(close - open) - 2;
            const char* cursor = open + 1;
            const char* tokenEnd = nullptr;
            for (int32_t result = NextToken(left, cursor, tokenEnd); result == kTokenMore || result == kTokenEnd || result == kTokenLineEnd;
                 result = NextToken(left, cursor, tokenEnd)) {
              // An empty token would not move the cursor, and the loop would never end.
              if (tokenEnd <= cursor) break;
              items->Add(std::string(cursor, static_cast<size_t>(tokenEnd - cursor)).c_str());
              if (result != kTokenMore) break;
            }
            // One list per FETCH line; they gather here until all lines are read, then go to the
            // manager together.
            if (job->headerLists == nullptr) job->headerLists = std::make_unique<CIMAPJob::CHeaderLists>();
            job->headerLists->SetAt(-1, items.release());
          }
        }
      } else if (MatchKeyword(word, wordLength, "EXISTS")) {
        exists = number;
        status = true;
      } else if (MatchKeyword(word, wordLength, "RECENT")) {
        recent = number;
        status = true;
      } else if (MatchKeyword(word, wordLength, "OK")) {
        // These numbers come as codes inside an OK line: "* OK [UNSEEN 12] ..." gives 12.
        const int64_t unseenValue = NumberAfter(line, line + lineLength, "[UNSEEN ");
        if (unseenValue >= 0) {
          unseen = unseenValue;
          status = true;
        }
        const int64_t validity = NumberAfter(line, line + lineLength, "[UIDVALIDITY ");
        // Does not set the status flag, so a UIDVALIDITY alone is not reported; it travels with
        // the counts.
        if (validity >= 0) uidValidity = validity;
      }
    }
    processed = end;
    position = end;
  }
  CEmailProtClientManager* manager = job->GetManager();
  if (manager != nullptr && status) {
    // An unseen number takes the place of the recent one: EXISTS 18, RECENT 2 and UNSEEN 12 report
    // 18 and 12.
    manager->OnFolderStatus(job->AccountUid(), job->JobUid(), job->GetFolderName(), static_cast<int32_t>(exists),
                            static_cast<int32_t>(unseen >= 0 ? unseen : recent), static_cast<int32_t>(uidValidity));
  }
  if (job->headerLists != nullptr && job->headerLists->count > 0) {
    const int32_t answer = manager != nullptr
                               ? manager->OnHeaders(job->AccountUid(), job->JobUid(), job->GetFolderName(),
                                                    job->headerLists.get(), report ? 1 : 0)
                               : 1;
    // These answers pass ownership of the lists to the manager, so they are released and not
    // freed.
    if (answer == kHeadersKept || answer == kHeadersKeptPending || answer == kHeadersKeptLimit) {
      (void)job->headerLists.release();  // the manager keeps them
    } else {
      job->FreeHeaderLists();
    }
    if (answer == kHeadersStop) return false;
  }
  // Removed in one go at the end, because the loop reads through pointers into the buffer.
  if (processed > 0) {
    receiveBuffer.ReplaceRange(processed, 0, 0, nullptr);
    scannedTo = 0;
  }
  return true;
}

// Collects the folders of LIST, XLIST and LSUB lines in the job's folder list. Only LIST results
// are reported to the manager; LSUB results are just added.
bool CIMAPConnection::ParseFolderList(bool isList, bool report) {
  CIMAPJob* job = CurrentJob();
  if (job == nullptr) return false;
  const char* data = receiveBuffer.GetData();
  int32_t position = 0;
  bool found = false;
  for (;;) {
    const int32_t end = LineEnd(position);
    if (end < 0) break;
    const char* line = data + position;
    const char* limit = data + end;
    position = end;
    const char* word = nullptr;
    int32_t wordLength = 0;
    int64_t number = -1;
    // Also passes over the tagged line, which does not start with "* ".
    if (!UntaggedWord(line, static_cast<int32_t>(limit - line), &word, &wordLength, &number)) continue;
    const bool lsub = MatchKeyword(word, wordLength, "LSUB");
    if (!lsub && !MatchKeyword(word, wordLength, "LIST") && !MatchKeyword(word, wordLength, "XLIST")) continue;
    const char* cursor = word + wordLength;
    while (cursor < limit && *cursor == ' ') ++cursor;
    // An LSUB line stands for a subscription, whatever attributes it shows.
    int32_t attributes = lsub ? kFolderSubscribed : 0;
    if (cursor < limit && *cursor == '(') {
      const char* close = cursor;
      if (ScanList(limit, close) != 0) continue;
      attributes |= ParseListAttributes(static_cast<int32_t>(close - cursor - 2), cursor + 1);
      cursor = close;
    }
    CStr value;
    ReadValue(cursor, limit, value, false);  // the hierarchy delimiter
    ReadValue(cursor, limit, value, false);  // the name, kept in its wire form
    // The name is last on its line, so an unquoted one can bring the line end along. Trimming
    // comes before the quotes go, so spaces inside quotes survive.
    if (value.LastChar() == '\n') value.Trim();
    Unquote(value);
    if (value.GetLength() == 0) continue;
    struct SpecialName {
      const char* name;
      int32_t kind;
    };
    static constexpr SpecialName kSpecialNames[] = {
        {"[Gmail]/All Mail", kFolderKindAllMail}, {"[Gmail]/Drafts", kFolderKindDrafts},
        {"[Gmail]/Sent Mail", kFolderKindSent},   {"[Gmail]/Starred", kFolderKindStarred},
        {"[Gmail]/Chats", kFolderKindChats},      {"[Gmail]/Spam", kFolderKindJunk}};
    // Six characters include the terminator, so "INBOX.Sent" does not count as the INBOX.
    if (AsciiStrEqualNoCaseN(value.GetTextOrEmpty(), "INBOX", 6)) {
      attributes |= kFolderKindInbox << kFolderKindShift;
    }
    for (const SpecialName& special : kSpecialNames) {
      const int32_t nameLength = static_cast<int32_t>(strlen(special.name));
      // The count here leaves the terminator out, so the lengths are compared as well.
      if (value.GetLength() == nameLength && AsciiStrEqualNoCaseN(value.GetTextOrEmpty(), special.name, nameLength)) {
        attributes |= special.kind << kFolderKindShift;
      }
    }
    // Created on demand and kept over several list ops, so their results add up.
    if (job->folders == nullptr) job->folders = std::make_unique<CEmailFolderList>();
    job->folders->AddUnique(value.GetTextOrEmpty(), attributes);
    found = true;
  }
  CEmailProtClientManager* manager = job->GetManager();
  if (isList && report && job->folders != nullptr && job->folders->count > 0 && manager != nullptr) {
    // With an answer of 0 the list is emptied, and a later walk over the folders finds none.
    if (manager->OnFolderList(job->AccountUid(), job->JobUid(), job->folders.get(), 1) == 0) {
      job->folders->DeleteAll();
      job->folders->RemoveAll();
    }
  }
  return found;
}

// --- Idle --------------------------------------------------------------------------------

void CIMAPConnection::IdleStarted() {
  idleStart = GetCachedTime();
  nextPoll = idleStart + kPollSeconds;
  // Told last, when both times are set, as the manager may act on the job from this call.
  if (CIMAPJob* job = CurrentJob()) job->TellIdleStarted();
}

bool CIMAPConnection::IdleExpired() const { return idleStart + kIdleLimitSeconds < GetCachedTime(); }

bool CIMAPConnection::IsIdleWaiting() {
  // 0 means that no IDLE, real or polled, is running.
  if (idleStart == 0) return false;
  if (GetStateId() == kImapIdling) return true;
  return false;
}

// --- Reading replies -----------------------------------------------------------------------

int32_t CIMAPConnection::ReadResponse(CState* state, int32_t* code, CStr* text) {
  const int32_t stateId = state != nullptr ? state->id : -1;
  *code = 0;
  // An IDLE has no tagged reply while it lasts. Reporting a result on each pass lets
  // OnIdlingResponse handle the lines received and watch the time limits.
  if (stateId == kImapIdling && IsIdleWaiting()) {
    *code = 1;
    taggedAt = -1;
    responseEnd = 0;
    return 1;
  }
  const int32_t length = receiveBuffer.GetLength();
  if (length == 0) {
    // The work is done by now, so LOGOUT counts as answered even when nothing has arrived.
    if (stateId == kImapLogout) {
      *code = 1;
      return 1;
    }
    return 0;
  }
  const char* data = receiveBuffer.GetData();
  // Lines already checked are not scanned again; an offset beyond the buffer starts over at 0.
  int32_t position = scannedTo < length ? scannedTo : 0;
  for (;;) {
    const int32_t end = LineEnd(position);
    if (end < 0) break;
    const char* line = data + position;
    const int32_t lineLength = end - position;
    if (tag.GetLength() > 0 && StartsWith(line, lineLength, tag.GetTextOrEmpty())) {
      const char* rest = line + tag.GetLength();
      int32_t restLength = lineLength - tag.GetLength();
      while (restLength > 0 && (rest[restLength - 1] == '\r' || rest[restLength - 1] == '\n')) --restLength;
      // The text leaves out the tag and the line end: with the tag "h1c2 " the line "h1c2 OK done"
      // gives "OK done" and code 1.
      text->SetBytes(restLength, rest);
      *code = StartsWithNoCase(rest, restLength, "OK") ? 1 : 0;
      taggedAt = position;
      responseEnd = end;
      return 1;
    }
    // Message data may itself hold lines that begin with '+', so the data state does not take them
    // as a go-ahead.
    if (line[0] == '+' && stateId != kImapData) {
      // A continuation: the server waits for the literal (APPEND) or idles (IDLE).
      const char* rest = line + 1;
      int32_t restLength = lineLength - 1;
      if (restLength > 0 && *rest == ' ') {
        ++rest;
        --restLength;
      }
      while (restLength > 0 && (rest[restLength - 1] == '\r' || rest[restLength - 1] == '\n')) --restLength;
      text->SetBytes(restLength, rest);
      *code = 1;
      taggedAt = -1;
      // Removes the go-ahead together with the lines before it, so the state that follows starts
      // on fresh data.
      receiveBuffer.ReplaceRange(end, 0, 0, nullptr);
      scannedTo = 0;
      responseEnd = 0;
      return 1;
    }
    position = end;
  }
  // The start of the first incomplete line, which is looked at again when more has arrived.
  scannedTo = position;
  return 0;
}

int32_t CIMAPConnection::ResponseTail(int32_t next) {
  CIMAPJob* job = CurrentJob();
  // Asks the job right before an IDLE starts. When it declines, the verb of its current op decides
  // instead.
  if (next == kImapIdle && job != nullptr && !job->AskIdle()) return CurrentVerb();
  return next;
}

// Evaluates the reply to the command of this state. Branches that end the job or the session
// return at once; the others set the next state and pass through ResponseTail, which asks before
// an IDLE.
int32_t CIMAPConnection::OnResponse(CState* state, int32_t code, const CStr& text) {
  const int32_t stateId = state != nullptr ? state->id : -1;
  const bool ok = code != 0;
  CIMAPJob* job = CurrentJob();
  if (job == nullptr) {
    ClearReceiveBuffer();
    return kImapDisconnect;
  }
  CEmlOp* op = job->GetCurrentOp();
  int32_t next = kImapDisconnect;
  switch (stateId) {
    case kImapSecureLogin: {
      // CAPABILITY and STARTTLS are both awaited in this state, so the last command tells whose
      // reply this is.
      if (tlsStarted == 0 && lastCommand.FindText("STARTTLS") != nullptr) {
        if (!ok) {
          // Forgetting the refused capability stops OnSecureLogin from asking again; LOGIN then
          // decides whether the password may go in plain text.
          capabilities.Remove("STARTTLS");
          ConsumeResponse();
          return kImapSecureLogin;
        }
        // Nothing the server sent before the handshake may count as sent through it.
        ClearReceiveBuffer();
        if (socket == nullptr || socket->StartTLS(nullptr, 1, endpoint.host.GetTextOrEmpty()) != kNetOk) {
          FailJob(kImapErrorLogin, "TLS could not be started");
          return kImapDisconnect;
        }
        // The TLS session exists only once StartTLS has been called.
        if (endpoint.allowUnverifiedPeer) socket->GetTLSSession()->SetAllowUnverifiedPeer(1);
        tlsStarted = 1;
        // Capabilities learned before TLS are void. With the flag at 0 the same state asks for
        // them again, now through TLS.
        capabilitiesKnown = 0;
        capabilities.Reset();
        SetSending(1);
        SetReceiving(1);
        return kImapSecureLogin;
      }
      if (!ok) return EndWithLoginError(text.GetTextOrEmpty());
      ParseCapabilities(receiveBuffer.GetTextOrEmpty());
      // Set even when the reply held no list; otherwise OnSecureLogin would ask the same question
      // for ever.
      capabilitiesKnown = 1;
      ConsumeResponse();
      return kImapSecureLogin;
    }
    case kImapIdle:
      if (ok) {
        // Without server support the reply belongs to a polling SELECT, whose untagged counts are
        // reported here. With support it is the server's go-ahead, and news follows later.
        if (!HasIdle()) {
          // Only the first poll starts the clock, so the IDLE limit counts over all polls.
          if (idleStart == 0) IdleStarted();
          ProcessUntagged(true);
          ConsumeResponse();
        } else {
          IdleStarted();
        }
        return kImapIdling;
      }
      // A refused IDLE is no IDLE that a DONE could end.
      job->idleStarted = false;
      ConsumeResponse();
      return FailOp(kImapErrorCommand, text.GetTextOrEmpty());
    case kImapIdling:
      return OnIdlingResponse();
    case kImapCapability:
      if (!ok) return EndWithLoginError(text.GetTextOrEmpty());
      ParseCapabilities(receiveBuffer.GetTextOrEmpty());
      ConsumeResponse();
      next = NextOpState();
      break;
    case kImapNoop:
      next = UntaggedThenNext(ok, kImapErrorCommand, text);
      break;
    case kImapLogin: {
      if (!ok) {
        CStr reason(text);
        // Only the first line of the refusal becomes the error text.
        reason.TruncateAtFirstAnyOf("\r\n");
        ClearReceiveBuffer();
        return EndWithLoginError(reason.GetTextOrEmpty());
      }
      ParseCapabilities(text.GetTextOrEmpty());
      // Servers may send the new list inside the tagged OK or as an untagged line before it;
      // either one saves a separate CAPABILITY command.
      if (text.Find("[CAPABILITY ") == nullptr) ParseCapabilities(receiveBuffer.GetTextOrEmpty());
      ConsumeResponse();
      // LOGIN is no op of the job, so the current op has not run yet and must not be stepped over.
      next = CurrentVerb();
      break;
    }
    case kImapLogout:
      if (!ok && op != nullptr) op->SetError(kImapErrorCommand, text.GetTextOrEmpty(), -1);
      ClearReceiveBuffer();
      // Reported as a success even when LOGOUT was refused: errors of the work itself are already
      // recorded.
      CompleteJob(false);
      Close();
      return kImapDisconnect;
    case kImapSelect:
      if (ok) {
        // Recorded only when the server has agreed, since OnSelect relies on it to skip a repeated
        // SELECT.
        job->selectedFolder = selectingFolder;
        ProcessUntagged(false);
        ConsumeResponse();
        next = NextOpState();
      } else {
        ConsumeResponse();
        next = FailOp(kImapErrorSelect, text.GetTextOrEmpty());
      }
      break;
    case kImapCreate:
    case kImapDelete:
    case kImapRename:
    case kImapSubscribe:
    case kImapUnsubscribe: {
      ConsumeResponse();
      // Indexed by the distance from kImapCreate, so these states must keep consecutive ids in
      // this order: kImapRename, for example, uses entry 2.
      static constexpr int32_t kCodes[] = {kImapErrorCreate, kImapErrorDelete, kImapErrorRename, kImapErrorSubscribe,
                                           kImapErrorUnsubscribe};
      next = ok ? NextOpState() : FailOp(kCodes[stateId - kImapCreate], text.GetTextOrEmpty());
      break;
    }
    case kImapList:
    case kImapLsub:
      if (ok) {
        ParseFolderList(stateId == kImapList, true);
        ConsumeResponse();
        next = NextOpState();
      } else {
        ConsumeResponse();
        next = FailOp(kImapErrorCommand, text.GetTextOrEmpty());
      }
      break;
    case kImapAppend:
      if (!ok) {
        ConsumeResponse();
        return FailOp(kImapErrorAppend, text.GetTextOrEmpty());
      }
      if (op != nullptr && op->attachment != nullptr) op->attachment->Rewind();
      // Counts the bytes of this message already queued, starting over for each upload.
      literalTotal = 0;
      return kImapAppendData;
    case kImapAppendData:
      if (!ok) {
        ConsumeResponse();
        return FailOp(kImapErrorAppend, text.GetTextOrEmpty());
      }
      // Done before the job moves on, as the new UID belongs to the op that is still current.
      RecordAppendUid(*job, op, text);
      ConsumeResponse();
      next = NextOpState();
      break;
    case kImapExpunge:
      next = UntaggedThenNext(ok, kImapErrorExpunge, text);
      break;
    case kImapUid:
      next = OnUidResponse(op, ok, text);
      break;
    case kImapDone:
      // The result is not looked at: either way the IDLE is over and the job goes on.
      ProcessUntagged(false);
      ConsumeResponse();
      next = NextOpState();
      break;
    case kImapData:
      next = OnMessageResponse(ok);
      break;
    case kImapWait:
      return kImapWait;
    default:
      ClearReceiveBuffer();
      Close();
      CompleteJob(false);
      return kImapDisconnect;
  }
  return ResponseTail(next);
}

int32_t CIMAPConnection::OnIdlingResponse() {
  CIMAPJob* job = CurrentJob();
  if (!ProcessUntagged(true)) return kImapIdling;
  // The manager's callbacks may have ended the job, so it is fetched again.
  job = CurrentJob();
  if (job == nullptr) return kImapDisconnect;
  if (job->IsIdling()) {
    // A quiet IDLE is no stalled session; the IDLE limit ends it.
    MarkActivity();
    if (IdleExpired()) {
      ClearIdle();
      // At the limit the job leaves the idle op by its success step.
      return NextOpState();
    }
    // Without server support it is time to poll again, which goes back through the IDLE state.
    if (!HasIdle() && GetCachedTime() >= nextPoll) return kImapIdle;
    return kImapIdling;
  }
  // The manager has put other ops in place of the idle ones; the new current op says what comes
  // next.
  ClearIdle();
  return CurrentVerb();
}

// UID is a prefix for several commands, so the op's parameter tells which reply this is. The steps
// taken here drive the job's loop over its UID list.
int32_t CIMAPConnection::OnUidResponse(CEmlOp* op, bool ok, const CStr& text) {
  CIMAPJob* job = CurrentJob();
  if (op == nullptr || job == nullptr) {
    ConsumeResponse();
    return CurrentVerb();
  }
  switch (op->parameter) {
    case kImapFetch: {
      if (!ok) {
        job->FreeHeaderLists();
        ConsumeResponse();
        return FailOp(kImapErrorCommand, text.GetTextOrEmpty());
      }
      // This marker asks for the folder's whole UID list. The raw lines are copied for the job to
      // parse, since the buffer is consumed before it does.
      if (strcmp(op->text2.GetTextOrEmpty(), kUidListGet) == 0) {
        auto lines = std::make_unique<CSZList>();
        const char* data = receiveBuffer.GetData();
        int32_t position = 0;
        for (;;) {
          const int32_t end = LineEnd(position);
          if (end < 0) break;
          if (StartsWith(data + position, end - position, tag.GetTextOrEmpty())) break;
          int32_t lineLength = end - position;
          while (lineLength > 0 && (data[position + lineLength - 1] == '\r' || data[position + lineLength - 1] == '\n')) {
            --lineLength;
          }
          lines->Add(std::string(data + position, static_cast<size_t>(lineLength)).c_str());
          position = end;
        }
        ConsumeResponse();
        // Kept by the connection, because the later STORE for expired messages walks through it.
        expiredList = std::make_unique<CEmlUIDList>();
        job->ReconcileUidList(GetCachedTime(), lines, expiredList.get());
        // With nothing left to fetch, the failure step leads past the fetching ops.
        return job->uidList.count > 0 ? NextOpState() : AdvanceTo(op->failureStep);
      }
      ProcessUntagged(true);
      job->FreeHeaderLists();
      ConsumeResponse();
      return NextOpState();
    }
    case kImapStore: {
      if (!ok) {
        if (expiredList != nullptr && expiredList->CurrentUid() != nullptr) {
          // The expired message stays on the server, so its UID is recorded again as seen now.
          job->MarkUidSeen(GetCachedTime(), expiredList->CurrentUid());
        }
        ConsumeResponse();
        return FailOp(kImapErrorCommand, text.GetTextOrEmpty());
      }
      ConsumeResponse();
      if (op->action == kActionDelete) {
        const char* uid = job->uidList.CurrentUid();
        Log(kLogKindMessage, kLogLevelVerbose, "Deleted message UID '%s' for user '%s' from IMAP server %s:%ld",
            uid != nullptr ? uid : "", login.userName.GetTextOrEmpty(), endpoint.host.GetTextOrEmpty(),
            static_cast<long>(endpoint.port));
        // Forgotten only after the server's OK, as a message that stays must still be known at the
        // next check.
        job->ForgetUid(uid);
        return AdvanceTo(1);
      }
      if (op->action == kActionExpire && expiredList != nullptr && expiredList->CurrentUid() != nullptr) {
        const char* uid = expiredList->CurrentUid();
        Log(kLogKindMessage, kLogLevelVerbose, "Expired message UID '%s' for user '%s' from IMAP server %s:%ld", uid,
            login.userName.GetTextOrEmpty(), endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
        job->ForgetUid(uid);
        // Returning the same state repeats this op for the next expired UID: three expired
        // messages take three STORE commands, and then the job moves on by one.
        if (expiredList->Advance() != nullptr) return kImapUid;
      }
      return AdvanceTo(1);
    }
    case kImapExpunge:
      return UntaggedThenNext(ok, kImapErrorExpunge, text);
    case kImapSearch:
      // A refused search finds nothing: the caller then acts as without it.
      job->SetMessageResult(op, ok ? SearchResult().c_str() : "");
      ConsumeResponse();
      return NextOpState();
    default:
      ConsumeResponse();
      return ok ? NextOpState() : FailOp(kImapErrorCommand, text.GetTextOrEmpty());
  }
}

// Joins the numbers of all search lines: "* SEARCH 4 7" and "* SEARCH 9" give "4 7 9". A line
// without numbers adds nothing.
std::string CIMAPConnection::SearchResult() {
  std::string found;
  const char* data = receiveBuffer.GetData();
  for (int32_t position = 0, end = 0; (end = LineEnd(position)) >= 0; position = end) {
    if (!StartsWith(data + position, end - position, "* SEARCH")) continue;
    std::string line(data + position + 8, static_cast<size_t>(end - position - 8));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    if (!found.empty()) found += ' ';
    found += line.substr(start);
  }
  return found;
}

// Runs once the tagged reply to a message fetch is in. The message text has already gone to its
// stream, and here it is delivered, saved to a folder or given up.
int32_t CIMAPConnection::OnMessageResponse(bool ok) {
  CIMAPJob* job = CurrentJob();
  CEmlOp* op = job != nullptr ? job->GetCurrentOp() : nullptr;
  CEmlUIDMsg* entry = job != nullptr ? job->uidList.Current() : nullptr;
  ConsumeResponse();
  if (job == nullptr || op == nullptr) {
    ReleaseMessage();
    return CurrentVerb();
  }
  // The stream is gone after a failed write or a refused transfer, so all three conditions are
  // needed for a whole message.
  const bool complete = messageStream != nullptr && messageStarted != 0 && literalLeft == 0;
  if (!ok || !complete) {
    ReleaseMessage();
    // A message that did not arrive whole is neither delivered nor deleted.
    return FailOp(kImapErrorFetchData, ok ? "Message not received" : "Message fetch failed");
  }
  const char* uid = entry != nullptr && entry->GetUid() != nullptr ? entry->GetUid() : "";
  // A third text on the op names a folder to save to, in place of delivery.
  if (op->Text3() != nullptr) {
    const int32_t saved = job->SaveMessageToFolder(op, entry, messageStream, flagsText.GetTextOrEmpty(),
                                                   dateText.GetTextOrEmpty());
    ReleaseMessage();
    if (saved == 0) return NextOpState();
    return FailOp(kImapErrorFetchData, "Message could not be saved");
  }
  CStr record(recordName.GetTextOrEmpty());
  CStr flags(flagsText);
  CStr date(dateText);
  const int32_t result = job->DeliverMessage(job->GetFolderName(), entry, record.GetTextOrEmpty(), messageStream,
                                             flags.GetTextOrEmpty(), date.GetTextOrEmpty());
  ReleaseMessage();
  if (result == 0) {
    // After a successful delivery the store record under this name is no longer needed.
    if (CEmailProtocolClient* client = Client()) client->DiscardRecord(record.GetTextOrEmpty());
    return NextOpState();
  }
  if (op->action == kActionKeep) {
    Log(kLogKindWarning, kLogLevelGeneral,
        result == kEmlNoLocalRecipient
            ? "Skipping message '%s' for user '%s' from IMAP server %s:%ld, no recipients at the configured domain(s) found"
            : "Skipping message '%s' for user '%s' from IMAP server %s:%ld, storage error encountered",
        uid, login.userName.GetTextOrEmpty(), endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
  }
  // Taken without setting an error, so an undelivered message does not count as a failure of the
  // job.
  return AdvanceTo(op->failureStep);
}

// --- States -------------------------------------------------------------------------------

int32_t CIMAPConnection::OnState(CState* state) {
  if (state == nullptr) return kImapDisconnect;
  int32_t stateId = state->id;
  CIMAPJob* job = CurrentJob();
  if (job == nullptr) return kImapDisconnect;
  CEmailProtClientManager* manager = job->GetManager();
  // When the account has been switched off or removed, the state is replaced by LOGOUT and the
  // session ends in an orderly way.
  if (manager != nullptr && stateId != kImapLogout && stateId != kImapConnect &&
      !manager->IsAccountActive(job->AccountUid(), job->JobUid())) {
    stateId = kImapLogout;
  }
  // Comes before the op is looked up, because dropping ops changes their positions.
  DropFinishedOps(*job);
  CEmlOp* op = job->GetCurrentOp();
  switch (stateId) {
    case kImapCommand:
      // The table's fallback state: it steps over the current op by one.
      job->SetCurrentOp(job->currentOp + 1);
      return CurrentVerb();
    case kImapGreeting: {
      SetReceiving(1);
      const int32_t end = LineEnd(0);
      // The greeting may arrive in pieces; nothing is judged before its line is complete.
      if (end < 0) return kImapGreeting;
      const char* line = receiveBuffer.GetData();
      if (StartsWith(line, end, "* OK")) {
        const std::string greeting(line, static_cast<size_t>(end));
        receiveBuffer.ReplaceRange(end, 0, 0, nullptr);
        // A greeting that carries the capabilities saves the CAPABILITY command.
        if (greeting.find("[CAPABILITY ") != std::string::npos) ParseCapabilities(greeting.c_str());
        return kImapSecureLogin;
      }
      // The server declines the session; its line becomes the error text of the job.
      if (StartsWith(line, end, "* BYE")) {
        CStr reason;
        reason.SetBytes(end, line);
        reason.Trim();
        ClearReceiveBuffer();
        FailJob(kImapErrorLogin, reason.GetTextOrEmpty());
        Close();
        return kImapDisconnect;
      }
      return kImapGreeting;
    }
    case kImapSecureLogin:
      return OnSecureLogin();
    case kImapCapability:
      // The answer is known from the login phase, so the op is served without a command.
      if (capabilitiesKnown != 0) {
        job->capabilities = &capabilities;
        if (manager != nullptr) manager->OnCapabilities(job->AccountUid(), job->JobUid(), &capabilities);
        return ResponseTail(NextOpState());
      }
      return SendCommand(stateId, "CAPABILITY");
    case kImapNoop:
      return SendCommand(stateId, "NOOP");
    case kImapLogin: {
      const bool secure = endpoint.ssl != 0 || tlsStarted != 0;
      const char* refusal = nullptr;
      // The tests run in rising priority, as a later one overwrites the reason: with LOGINDISABLED
      // and plain text forbidden on an open connection, the missing TLS is reported. With any
      // reason set, no password is sent.
      if (HasLineBreak(login.userName) || HasLineBreak(login.password)) refusal = kLoginRefusedCharacters;
      if (HasCapability("LOGINDISABLED")) refusal = kLoginRefusedDisabled;
      if (!secure && job->allowPlainLogin == 0) refusal = kLoginRefusedPlain;
      if (refusal != nullptr) return EndWithLoginError(refusal);
      CStr command("LOGIN ");
      command.AppendCStr(quotedUser);
      command.AppendChar(' ');
      command.AppendCStr(quotedPassword);
      return SendCommand(stateId, command.GetTextOrEmpty());
    }
    case kImapLogout:
      Log(kLogKindMessage, kLogLevelDebug, "User '%s' sending LOGOUT to IMAP server %s:%ld",
          login.userName.GetTextOrEmpty(), endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
      return SendCommand(stateId, "LOGOUT");
    case kImapSelect:
      return OnSelect();
    case kImapCreate:
    case kImapDelete:
    case kImapSubscribe:
    case kImapUnsubscribe: {
      if (op == nullptr) return SendCommand(stateId, "NOOP ");
      // Same order as the state ids; RENAME takes two names and has its own case, so its slot
      // stays empty.
      static constexpr const char* kWords[] = {"CREATE ", "DELETE ", nullptr, "SUBSCRIBE ", "UNSUBSCRIBE "};
      CStr name(op->text);
      Quote(name);
      CStr command(kWords[stateId - kImapCreate]);
      command.AppendCStr(name);
      return SendCommand(stateId, command.GetTextOrEmpty());
    }
    case kImapRename: {
      if (op == nullptr) return SendCommand(stateId, "NOOP ");
      CStr from(op->text);
      CStr to(op->text2);
      Quote(from);
      Quote(to);
      CStr command("RENAME ");
      command.AppendCStr(from);
      command.AppendChar(' ');
      command.AppendCStr(to);
      return SendCommand(stateId, command.GetTextOrEmpty());
    }
    case kImapList:
    case kImapLsub: {
      if (op == nullptr) return CurrentVerb();
      // The first text is the command word and the second its arguments, for example LIST and then
      // "" "*".
      CStr command(op->text);
      command.AppendChar(' ');
      command.AppendCStr(op->text2);
      return SendCommand(stateId, command.GetTextOrEmpty());
    }
    case kImapAppend: {
      if (op == nullptr) return CurrentVerb();
      if (op->attachment == nullptr) return FailOp(kEmlMissingArgument, "No message to upload");
      // A server with non-synchronising literals takes the message right after the
      // command: no round trip for its go-ahead, and further uploads need not wait.
      const bool literalPlus = HasCapability("LITERAL+");
      // A pipeline needs LITERAL+, because an ordinary literal has to wait for the server's
      // go-ahead before its bytes may follow.
      if (literalPlus && job->appendWindow > 1 && CanPipelineAppend(op)) {
        ResetAppendPipeline();
        appendPipeline = true;
        nextAppendOp = job->currentOp;
        return kImapAppendData;
      }
      CStr command;
      BuildAppendCommand(*op, literalPlus, command);
      // Waits in this state for the '+' line; OnResponse then moves on to the data.
      if (!literalPlus) return SendCommand(stateId, command.GetTextOrEmpty());
      op->attachment->Rewind();
      literalTotal = 0;
      SendCommand(kImapAppendData, command.GetTextOrEmpty());
      // SendCommand has set the flag, but no reply is due before the message itself is out.
      if (stateMachine != nullptr) stateMachine->awaitingResponse = 0;
      return kImapAppendData;
    }
    case kImapAppendData:
      return appendPipeline ? OnAppendPipeline() : OnAppendData(op);
    case kImapExpunge:
      return SendCommand(stateId, "EXPUNGE");
    case kImapUid:
      return OnUidCommand(op);
    case kImapIdle:
      return OnIdle();
    case kImapIdling:
      // Set on each pass, so that ReadResponse keeps being asked while the IDLE lasts.
      if (stateMachine != nullptr) stateMachine->awaitingResponse = 1;
      SetReceiving(1);
      return kImapIdling;
    case kImapDone:
      ClearIdle();
      if (HasIdle()) {
        // DONE ends only an IDLE the server took; a job whose SELECT or IDLE was refused
        // goes on without it.
        if (!job->idleStarted) return NextOpState();
        job->idleStarted = false;
        SendRaw("DONE\r\n", 6, true);
        // SendRaw does not record commands, so the text for the status page is set by hand.
        lastCommand.AssignCString("DONE");
        return stateId;
      }
      // A polled IDLE has nothing to end; NOOP brings a tagged reply, so both kinds continue the
      // same way.
      return SendCommand(stateId, "NOOP");
    case kImapNextMessage: {
      const int32_t advanced = job->AdvanceUidEntry();
      // 0 means that another entry is current, and the success step leads to its fetch. Any other
      // result leaves the loop by the failure step.
      if (advanced == 0) return NextOpState();
      if (advanced == kEmlTimeLimitReached) {
        Log(kLogKindMessage, kLogLevelDebug,
            "User '%s' max duration reached: remaining email will be collected next time, disconnecting from %s:%ld",
            login.userName.GetTextOrEmpty(), endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
      }
      return AdvanceTo(op != nullptr ? op->failureStep : 1);
    }
    case kImapNextFolder:
      // Moves to the next folder and repeats the loop's ops for it. After the last one the index
      // returns to 0, ready for another walk.
      if (job->folders != nullptr && ++job->folderIndex < job->folders->count) return NextOpState();
      job->folderIndex = 0;
      return AdvanceTo(op != nullptr ? op->failureStep : 1);
    case kImapWait:
      // Holds the session open with a finished job until another is attached, which then takes
      // over the same login.
      if (jobs.count > 1) {
        CompleteJob(false);
        return CurrentVerb();
      }
      return kImapWait;
    case kImapData:
      return OnReceiveMessage();
    default:
      // An op whose verb sends no command ends with an error rather than a stalled session.
      return op != nullptr ? FailOp(kImapErrorCommand, "Unsupported operation") : kImapLogout;
  }
}

void CIMAPConnection::DropFinishedOps(CIMAPJob& job) {
  // Ops the pipelined uploads still point at stay; a batch at a time keeps the moves rare.
  int32_t limit = job.currentOp;
  for (const CPendingAppend& pending : pendingAppends) limit = std::min(limit, pending.opIndex);
  if (appendSending >= 0) limit = std::min(limit, appendSending);
  if (appendPipeline) limit = std::min(limit, nextAppendOp);
  // Few finished ops are left in place, as each removal shifts the rest.
  if (limit < kDropOpsBatch) return;
  const int32_t dropped = job.DropFinishedOps(limit);
  if (dropped == 0) return;
  // Indices follow the shift: with 100 ops dropped, an upload at op 130 is now at 30.
  for (CPendingAppend& pending : pendingAppends) pending.opIndex -= dropped;
  // -1 means that no upload is being sent and must stay -1.
  if (appendSending >= 0) {
    appendSending -= dropped;
    appendCommandEnd -= dropped;
  }
  // Outside a pipeline this index may lie below the number dropped, so it stops at 0.
  nextAppendOp = std::max(nextAppendOp - dropped, 0);
}

int32_t CIMAPConnection::OnSecureLogin() {
  CIMAPJob* job = CurrentJob();
  // On a plain connection this state runs several times: CAPABILITY, then STARTTLS when offered,
  // then CAPABILITY again through TLS, and only then LOGIN. Each step changes the flags tested
  // here.
  if (capabilitiesKnown == 0) return SendCommand(kImapSecureLogin, "CAPABILITY");
  const bool secure = endpoint.ssl != 0 || tlsStarted != 0;
  if (!secure && HasCapability("STARTTLS")) return SendCommand(kImapSecureLogin, "STARTTLS");
  // LOGIN checks what may be sent; with the capabilities known the first op may skip
  // asking for them again.
  if (job != nullptr) job->capabilities = &capabilities;
  return kImapLogin;
}

int32_t CIMAPConnection::OnSelect() {
  CIMAPJob* job = CurrentJob();
  CEmlOp* op = job->GetCurrentOp();
  if (op == nullptr) {
    job->SetError(kImapErrorNoOps, "No Operations", -1);
    Close();
    CompleteJob(true);
    return kImapDisconnect;
  }
  CStr folder(op->text);
  // A text with this marker stands for the job's next listed folder, and what follows the marker
  // is a name pattern. The size less one leaves out the terminator.
  if (strncmp(folder.GetTextOrEmpty(), kFolderListEntry, sizeof(kFolderListEntry) - 1) == 0) {
    const char* pattern = folder.GetTextOrEmpty() + sizeof(kFolderListEntry) - 1;
    CStr name;
    // Folders that can hold no messages are passed over.
    while (job->NextFolder(name, pattern) != 0 && job->folders->items[job->folderIndex]->attributes &
                                                      (kFolderNoSelect | kFolderNonExistent)) {
      ++job->folderIndex;
    }
    // The skipping above may run past the last folder, and an empty name then ends the loop.
    if (job->folders == nullptr || job->folderIndex >= job->folders->count) name.Empty();
    folder = std::move(name);
  }
  if (folder.GetLength() == 0) {
    // Set on the op alone: running out of folders is the normal end of the loop and no error of
    // the job.
    op->SetError(kImapErrorNoOps, "No More Folders", -1);
    return AdvanceTo(op->failureStep);
  }
  // Already selected, so the round trip is saved.
  if (strcmp(folder.GetTextOrEmpty(), job->selectedFolder.GetTextOrEmpty()) == 0) return NextOpState();
  // Kept without quotes, since it becomes selectedFolder and is compared with plain names.
  selectingFolder = folder;
  CStr command("SELECT ");
  Quote(folder);
  command.AppendCStr(folder);
  return SendCommand(kImapSelect, command.GetTextOrEmpty());
}

// Builds the UID command named by the op's parameter. Where a UID or set is missing, no command
// goes out and the job steps on, because the server would reject an incomplete command.
int32_t CIMAPConnection::OnUidCommand(CEmlOp* op) {
  CIMAPJob* job = CurrentJob();
  if (op == nullptr) return kImapLogout;
  CStr command("UID ");
  switch (op->parameter) {
    case kImapExpunge:
      if (op->text.GetLength() == 0) return AdvanceTo(op->failureStep);
      command.Append("EXPUNGE ");
      command.AppendCStr(op->text);
      return SendCommand(kImapUid, command.GetTextOrEmpty());
    case kImapFetch:
      job->FreeHeaderLists();
      command.Append("FETCH ");
      // With this marker the UID comes from the job's current list entry and the op's text holds
      // only the items to fetch; otherwise the text is the complete argument.
      if (strcmp(op->text2.GetTextOrEmpty(), kUidListEntry) == 0) {
        const char* uid = job->uidList.CurrentUid();
        if (uid == nullptr) return AdvanceTo(op->failureStep);
        command.Append(uid);
        command.AppendChar(' ');
        command.AppendCStr(op->text);
        SendCommand(kImapData, command.GetTextOrEmpty());
        // The message is read by the data state itself.
        if (stateMachine != nullptr) stateMachine->awaitingResponse = 0;
        // Clears what is left of an earlier message, so that the data state begins with the search
        // for the FETCH line.
        ReleaseMessage();
        return kImapData;
      }
      command.AppendCStr(op->text);
      return SendCommand(kImapUid, command.GetTextOrEmpty());
    case kImapStore: {
      const char* uid = nullptr;
      CStr flags;
      CStr uidSet;
      if (strcmp(op->text2.GetTextOrEmpty(), kUidListEntry) == 0) {
        // The texts change roles here: with the marker the first text holds the flags, without it
        // the first is the UID set and the second the flags. An expiring op takes its UID from the
        // expired list instead of the download list.
        flags = op->text;
        uid = op->action == kActionExpire ? (expiredList != nullptr ? expiredList->CurrentUid() : nullptr)
                                          : job->uidList.CurrentUid();
      } else {
        uidSet = op->text;
        flags = op->text2;
        uid = uidSet.GetLength() > 0 ? uidSet.GetTextOrEmpty() : nullptr;
      }
      // No message to mark, for example when nothing has expired.
      if (uid == nullptr) return AdvanceTo(1);
      command.Append("STORE ");
      command.Append(uid);
      command.AppendChar(' ');
      command.AppendCStr(flags);
      return SendCommand(kImapUid, command.GetTextOrEmpty());
    }
    case kImapSearch:
      command.Append("SEARCH ");
      command.AppendCStr(op->text);
      return SendCommand(kImapUid, command.GetTextOrEmpty());
    case kImapCopy: {
      if (op->text.GetLength() == 0 || op->text2.GetLength() == 0) return AdvanceTo(op->failureStep);
      CStr folder(op->text2);
      Quote(folder);
      command.Append("COPY ");
      command.AppendCStr(op->text);
      command.AppendChar(' ');
      command.AppendCStr(folder);
      return SendCommand(kImapUid, command.GetTextOrEmpty());
    }
    default:
      return FailOp(kImapErrorCommand, "Unsupported operation");
  }
}

int32_t CIMAPConnection::OnIdle() {
  CIMAPJob* job = CurrentJob();
  if (IsIdleWaiting()) return kImapIdling;
  if (HasIdle()) {
    // Set before the server answers and taken back on a refusal; DONE is sent only while it is
    // set.
    job->idleStarted = true;
    return SendCommand(kImapIdle, "IDLE");
  }
  // Without IDLE the selected folder is polled, at most every kPollSeconds.
  const TimeValue now = GetCachedTime();
  // At the first call idleStart is 0, so the first poll goes out at once.
  if (idleStart != 0 && now < nextPoll) return kImapIdling;
  nextPoll = now + kPollSeconds;
  CStr folder(job->selectedFolder.GetLength() > 0 ? job->selectedFolder.GetTextOrEmpty() : "INBOX");
  Quote(folder);
  CStr command("SELECT ");
  command.AppendCStr(folder);
  // Sent under the IDLE state and not as a normal SELECT, so its reply keeps the job waiting
  // instead of moving it on.
  return SendCommand(kImapIdle, command.GetTextOrEmpty());
}

int32_t CIMAPConnection::OnAppendData(CEmlOp* op) {
  if (op == nullptr || op->attachment == nullptr) return FailOp(kImapErrorAppend, "No message to upload");
  // One piece at a time: a large message is not copied into the send buffer as a whole.
  if (sendBuffer.UnsentBytes() > 0) {
    SetSending(1);
    return kImapAppendData;  // the next piece once this one is out
  }
  sendBuffer.DropSent();
  if (!QueueLiteralPiece(*op)) {
    // Fewer bytes than announced would leave the server reading our next command as
    // message data: the session cannot go on.
    FailJob(kImapErrorAppend, "Message shorter than announced");
    Close();
    return kImapDisconnect;
  }
  if (literalTotal < op->parameter) return kImapAppendData;
  // All bytes are queued, so from here on the tagged reply is awaited.
  if (stateMachine != nullptr) stateMachine->awaitingResponse = 1;
  SetReceiving(1);
  return kImapAppendData;
}

// Queues the next part of the op's message and, once it is complete, the line end that closes the
// command. An empty message queues only that line end. False means that the stream gave fewer
// bytes than announced.
bool CIMAPConnection::QueueLiteralPiece(CEmlOp& op, bool endsCommand) {
  const int64_t size = op.parameter;
  const int64_t wanted = size - literalTotal;
  if (wanted > 0) {
    const int32_t piece = static_cast<int32_t>(wanted < kAppendPieceBytes ? wanted : kAppendPieceBytes);
    int32_t count = 0;
    const char* bytes = nullptr;
    if (op.attachment->ReadBytes(piece, &count, &bytes) != kStreamOk || count <= 0) return false;
    // The stream may offer more than was asked for; extra bytes would exceed the announced length
    // and be read as commands.
    if (count > piece) count = piece;
    // Reading leaves the stream where it was, so the position is moved by what was taken.
    op.attachment->AddPosition(count);
    literalTotal += count;
    if (CIMAPJob* job = CurrentJob()) job->CheckTransfer(size, literalTotal);
    sendBuffer.AppendBytes(count, bytes);
  }
  // In a joined command another message follows, and its head takes the place of the line end.
  if (literalTotal >= size && endsCommand) sendBuffer.Append("\r\n");
  SetSending(1);
  return true;
}

// Leaves the line end to whoever queues the command; the literal's bytes come right after it.
void CIMAPConnection::BuildAppendCommand(const CEmlOp& op, bool literalPlus, CStr& command) const {
  CStr folder(op.text);
  Quote(folder);
  command.AssignCString("APPEND ");
  command.AppendCStr(folder);
  AppendMessageHead(op, literalPlus, command);
}

// The part that repeats for each message of a joined command: flags and date where present, then
// the length. The folder is named just once, at the start.
void CIMAPConnection::AppendMessageHead(const CEmlOp& op, bool literalPlus, CStr& command) {
  if (op.text2.GetLength() > 0) {
    command.AppendChar(' ');
    command.AppendCStr(op.text2);
  }
  if (op.text3.GetLength() > 0) {
    command.AppendChar(' ');
    command.AppendCStr(op.text3);
  }
  // A size of 1234 gives {1234+}, which lets the bytes follow at once, or {1234}, which waits for
  // the server.
  command.AppendFormat(literalPlus ? " {%ld+}" : " {%ld}", static_cast<long>(op.parameter));
}

void CIMAPConnection::RecordAppendUid(CIMAPJob& job, CEmlOp* op, const CStr& text, int32_t nth) {
  const char* appendUid = text.FindText("APPENDUID ");
  // Servers without UIDPLUS name no UID, and the op then keeps no result.
  if (appendUid == nullptr) return;
  // The first number is the folder's UID validity and is passed over.
  const char* walk = appendUid + 10;
  while (*walk >= '0' && *walk <= '9') ++walk;
  if (*walk != ' ') return;
  ++walk;
  const char* stop = walk;
  while (*stop != 0 && *stop != ']' && *stop != ')' && *stop != ' ') ++stop;
  // A joined command's set names its messages' UIDs in order: "7:9" or "7,9:10".
  const std::string set(walk, static_cast<size_t>(stop - walk));
  // Counts how many UIDs to pass. For "7,9:10" and nth 2, the single 7 uses up one and leaves 1;
  // the range 9:10 holds two, so the result is 9 + 1 = 10.
  int64_t skip = nth;
  for (const char* item = set.c_str(); *item != 0;) {
    uint32_t low = 0;
    uint32_t high = 0;
    bool isRange = false;
    const char* rest = nullptr;
    // A set that cannot be read, or that does not move forward, ends the search without a result.
    if (!ReadSequenceRange(item, 0, low, high, isRange, rest) || low == 0 || rest <= item) return;
    if (skip <= static_cast<int64_t>(high - low)) {
      job.SetMessageResult(op, std::to_string(low + skip).c_str());
      return;
    }
    skip -= static_cast<int64_t>(high - low) + 1;
    item = rest;
  }
}

// --- Pipelined uploads ------------------------------------------------------------------

// Only an op that moves on by one either way: the op after it is then the next in the
// window, and settling the replies in order walks the job exactly over the sent ops.
bool CIMAPConnection::CanPipelineAppend(const CEmlOp* op) const {
  return op != nullptr && op->verb == kImapAppend && op->attachment != nullptr && op->successStep == 1 &&
         op->failureStep == 1 && op->refusalStep == 1 && op->parameter >= 0;
}

void CIMAPConnection::ResetAppendPipeline() {
  pendingAppends.clear();
  appendPipeline = false;
  // -1 means that no message is partly sent.
  appendSending = -1;
  appendCommandEnd = 0;
  nextAppendOp = 0;
}

// One pass of the upload window: read the replies, settle them in order, then fill the space they
// freed. It stays in this state until no command is open and no message is half sent.
int32_t CIMAPConnection::OnAppendPipeline() {
  if (CurrentJob() == nullptr) return kImapDisconnect;
  // The limit applies to what is left after complete lines are gone, so only an endless line
  // reaches it.
  if (!ReadAppendReplies()) {
    ClearReceiveBuffer();
    FailJob(kImapErrorAppend, "Response too long");
    Close();
    return kImapDisconnect;
  }
  SettleAppendReplies();
  bool filled = FillAppendPipeline();
  // The window is full again (or the job has nothing more ready): the job reads the
  // next uploads now, while the server works, and what fits in the window goes too.
  if (filled && CurrentJob()->AddUploadsAhead()) filled = FillAppendPipeline();
  if (!filled) {
    // Fewer bytes than announced would leave the server reading our next command as
    // message data: the session cannot go on.
    FailJob(kImapErrorAppend, "Message shorter than announced");
    Close();
    return kImapDisconnect;
  }
  if (pendingAppends.empty() && appendSending < 0) {
    // Settling has already moved the job over the answered ops, so its current verb is the first
    // op after the batch.
    ResetAppendPipeline();
    return ResponseTail(CurrentVerb());
  }
  // Replies to several tags can be due at once. ReadResponse knows only the latest tag, so this
  // state reads them itself.
  if (stateMachine != nullptr) stateMachine->awaitingResponse = 0;
  SetReceiving(1);
  return kImapAppendData;
}

// Matches each complete line with the tags still open and notes the result; lines that match none
// are dropped. Settling is separate, since a reply can be in before its turn.
bool CIMAPConnection::ReadAppendReplies() {
  for (;;) {
    const int32_t end = LineEnd(0);
    if (end < 0) break;
    const char* line = receiveBuffer.GetData();
    for (CPendingAppend& pending : pendingAppends) {
      // An answered upload is passed over, so its first reply stands.
      if (pending.answer != 0 || !StartsWith(line, end, pending.tag.GetTextOrEmpty())) continue;
      const char* rest = line + pending.tag.GetLength();
      int32_t restLength = end - pending.tag.GetLength();
      while (restLength > 0 && (rest[restLength - 1] == '\r' || rest[restLength - 1] == '\n')) --restLength;
      pending.text.SetBytes(restLength, rest);
      // 1 is accepted and -1 refused; 0 is kept for "no reply yet".
      pending.answer = StartsWithNoCase(rest, restLength, "OK") ? 1 : -1;
      break;
    }
    receiveBuffer.ReplaceRange(end, 0, 0, nullptr);
  }
  scannedTo = 0;
  taggedAt = -1;
  responseEnd = 0;
  return receiveBuffer.GetLength() < kMaxResponseBytes;
}

// Works strictly from the front: a reply to the second command waits until the first is answered,
// because the job can only advance over its ops in order.
void CIMAPConnection::SettleAppendReplies() {
  while (!pendingAppends.empty() && pendingAppends.front().answer != 0) {
    // Taken out of the queue before the job is touched, so the entry stays valid whatever happens
    // to the queue meanwhile.
    const CPendingAppend settled = std::move(pendingAppends.front());
    pendingAppends.pop_front();
    MarkActivity();
    CIMAPJob* job = CurrentJob();
    for (int32_t nth = 0; nth < settled.count; ++nth) {
      job = CurrentJob();
      CEmlOp* op = job != nullptr ? job->GetCurrentOp() : nullptr;
      // The reply must belong to the job's current op; when the job has moved elsewhere, the
      // remaining results are left out.
      if (op == nullptr || job->currentOp != settled.opIndex + nth) break;
      if (settled.answer > 0) {
        // One reply names the UIDs of all messages in a joined command, and nth picks the one for
        // this op.
        RecordAppendUid(*job, op, settled.text, nth);
        job->Advance(op->successStep);
      } else if (settled.count > 1) {
        // The server stored none of them: no error of the job, each goes again alone.
        op->error = kImapErrorAppendJoined;
        op->errorText = settled.text;
        job->Advance(op->failureStep);
      } else {
        job->SetErrorOnCurrentOp(kImapErrorAppend, settled.text.GetTextOrEmpty(), -1);
        job->Advance(op->failureStep);
      }
    }
  }
}

// Counts messages and not commands, as the window does: one command with three messages and one
// with a single message make 4.
int32_t CIMAPConnection::UnansweredAppends() const {
  int32_t count = 0;
  for (const CPendingAppend& pending : pendingAppends) count += pending.count;
  return count;
}

// Tells how many ops from the first on can share one APPEND command. The first always counts, even
// when it alone exceeds the byte limit, so the result is at least 1.
int32_t CIMAPConnection::JoinableAppends(CIMAPJob& job, int32_t first, int32_t room) {
  const CEmlOp* head = job.GetOp(first);
  if (!job.MayShareAppend(head)) return 1;
  const int32_t most = std::min(room, kMaxJoinedAppends);
  int64_t bytes = head->parameter;
  int32_t count = 1;
  while (count < most && first + count < job.GetOpCount()) {
    const CEmlOp* next = job.GetOp(first + count);
    // A joined command names one folder, so the run ends at the first op for another folder, at
    // one that may not share, or where the total size would pass the limit.
    if (!CanPipelineAppend(next) || !job.MayShareAppend(next) ||
        std::strcmp(next->text.GetTextOrEmpty(), head->text.GetTextOrEmpty()) != 0 ||
        bytes + next->parameter > kMaxJoinedBytes) {
      break;
    }
    bytes += next->parameter;
    ++count;
  }
  return count;
}

// Tops up the send buffer with commands and message pieces until a piece's worth is unsent or the
// window is full. False means only that a message was shorter than announced.
bool CIMAPConnection::FillAppendPipeline() {
  CIMAPJob* job = CurrentJob();
  const bool joins = HasCapability("MULTIAPPEND");
  sendBuffer.DropSent();
  while (sendBuffer.UnsentBytes() < kAppendPieceBytes) {
    if (appendSending < 0) {
      // With a window of 8 and 6 messages unanswered, 2 more may go.
      const int32_t room = job->appendWindow - UnansweredAppends();
      if (room <= 0) return true;
      // Joined commands wait for a free place rather than going out small: with every
      // reply freeing room for one upload only, commands of one would go on for ever.
      if (joins && static_cast<int32_t>(pendingAppends.size()) >= kMaxJoinedCommands) return true;
      CEmlOp* next = nextAppendOp < job->GetOpCount() ? job->GetOp(nextAppendOp) : nullptr;
      // An op of another kind closes the window: it has to wait until all uploads before it are
      // settled.
      if (!CanPipelineAppend(next)) return true;
      const int32_t count = joins ? JoinableAppends(*job, nextAppendOp, room) : 1;
      CStr command;
      BuildAppendCommand(*next, true, command);
      QueueCommand(command.GetTextOrEmpty());
      CPendingAppend pending;
      // QueueCommand has just set the tag, so it is copied here before the next command replaces
      // it.
      pending.tag = tag;
      pending.opIndex = nextAppendOp;
      pending.count = count;
      // Registered before its bytes go out, because the server may refuse an upload while it is
      // still being sent.
      pendingAppends.push_back(std::move(pending));
      appendSending = nextAppendOp;
      // One past the last op of this command; reaching it decides whether a line end or another
      // message head follows.
      appendCommandEnd = nextAppendOp + count;
      nextAppendOp += count;
      next->attachment->Rewind();
      literalTotal = 0;
    }
    CEmlOp* op = job->GetOp(appendSending);
    const bool endsCommand = appendSending + 1 >= appendCommandEnd;
    if (!QueueLiteralPiece(*op, endsCommand)) return false;
    if (literalTotal >= op->parameter) {
      if (endsCommand) {
        appendSending = -1;
      } else {
        // The next message of the same command follows its predecessor's literal.
        CEmlOp* following = job->GetOp(++appendSending);
        CStr head;
        AppendMessageHead(*following, true, head);
        // This line end closes the announcement of the next literal, not the command.
        head.Append("\r\n");
        sendBuffer.AppendBytes(head.GetLength(), head.GetData());
        following->attachment->Rewind();
        literalTotal = 0;
      }
    }
    // Counts as activity, so a long upload is not taken for a stalled session.
    MarkActivity();
  }
  return true;
}

// Receives one message in two phases: first it reads lines until a FETCH line announces the body,
// then it moves the announced number of bytes from the buffer to the record stream. The tagged
// reply is left to ReadResponse.
int32_t CIMAPConnection::OnReceiveMessage() {
  CIMAPJob* job = CurrentJob();
  CEmlOp* op = job->GetCurrentOp();
  if (op == nullptr || job->uidList.Current() == nullptr) return AdvanceTo(op != nullptr ? op->failureStep : 1);
  SetReceiving(1);
  if (messageStarted != 0) {
    const int32_t available = receiveBuffer.GetLength();
    // Never more than the literal holds: what follows it belongs to the rest of the FETCH line.
    const int32_t count = static_cast<int32_t>(literalLeft < available ? literalLeft : available);
    if (count > 0) {
      // When the transfer is refused the stream goes, but the bytes are still taken from the
      // buffer, so the session stays in step with the server.
      if (messageStream != nullptr && !job->CheckTransfer(-1, count)) messageStream.reset();
      if (messageStream != nullptr && messageStream->Write(count, receiveBuffer.GetData()) != kStreamOk) {
        // A record that is not written whole is never delivered (nor deleted).
        messageStream.reset();
      }
      receiveBuffer.ReplaceRange(count, 0, 0, nullptr);
      literalLeft -= count;
    }
    // The body is complete, so the tagged reply may be looked for now; earlier, message text could
    // have been mistaken for it.
    if (literalLeft == 0 && stateMachine != nullptr) stateMachine->awaitingResponse = 1;
    return kImapData;
  }
  // Untagged lines until the FETCH line that announces the message's literal.
  for (;;) {
    const char* data = receiveBuffer.GetData();
    const int32_t length = receiveBuffer.GetLength();
    // Searches for a plain line end and not with LineEnd, which would wait until the whole message
    // was in memory.
    const void* newline = length > 0 ? memchr(data, '\n', static_cast<size_t>(length)) : nullptr;
    if (newline == nullptr) return kImapData;
    const int32_t end = static_cast<int32_t>(static_cast<const char*>(newline) - data) + 1;
    if (StartsWith(data, end, tag.GetTextOrEmpty())) {
      // The reply came without the message (it is gone from the server).
      if (stateMachine != nullptr) stateMachine->awaitingResponse = 1;
      return kImapData;
    }
    const char* word = nullptr;
    int32_t wordLength = 0;
    int64_t number = -1;
    const bool fetch = UntaggedWord(data, end, &word, &wordLength, &number) && wordLength == 5 &&
                       AsciiMemEqualNoCase(word, "FETCH", 5);
    const int64_t literal = TrailingLiteral(data, data + end);
    const std::string line(data, static_cast<size_t>(end));
    const size_t body = line.find("BODY[]");
    if (!fetch || literal < 0 || body == std::string::npos) {
      if (literal >= 0) {
        // Some other literal (a header field): skip the whole logical line.
        const int32_t whole = LineEnd(0);
        // The literal has not arrived completely; the line is looked at again on the next pass.
        if (whole < 0) return kImapData;
        receiveBuffer.ReplaceRange(whole, 0, 0, nullptr);
      } else {
        ProcessUntagged(false);
        // ProcessUntagged can leave the line in place, and without this the loop would read it for
        // ever.
        if (receiveBuffer.GetLength() == length) receiveBuffer.ReplaceRange(end, 0, 0, nullptr);
      }
      continue;
    }
    // FLAGS and INTERNALDATE before the literal.
    const char* limit = data + end;
    const size_t flags = line.find("FLAGS ");
    // Only text before the body counts, and 6 is the length of "FLAGS ".
    if (flags != std::string::npos && flags < body) {
      const char* cursor = data + flags + 6;
      ReadValue(cursor, limit, flagsText, true);
    }
    const size_t date = line.find("INTERNALDATE ");
    if (date != std::string::npos && date < body) {
      // 13 is the length of "INTERNALDATE ".
      const char* cursor = data + date + 13;
      ReadValue(cursor, limit, dateText, false);
      Unquote(dateText);
    }
    receiveBuffer.ReplaceRange(end, 0, 0, nullptr);
    // The store record of the message: user, host, a counter, the time and the UID.
    CStr name;
    name.Append(login.userName.GetTextOrEmpty());
    name.AppendChar('_');
    name.AppendCStr(endpoint.host);
    name.AppendChar('_');
    // Counter and time keep the names of two messages apart even when their UIDs are the same.
    name.AppendInt(recordCounter++);
    name.AppendInt64(GetCachedTime());
    name.Append(job->uidList.CurrentUid());
    // User, host and UID come from outside and may hold characters that a file name cannot.
    SanitiseFileName(name, true, true);
    recordName.SetText(name.GetTextOrEmpty());
    messageStarted = 1;
    literalLeft = literal;
    CEmailProtocolClient* client = Client();
    // The announced size is checked before a record is opened. Without a stream the body is still
    // read, and OnMessageResponse then reports the message as not received.
    if (literal > 0 && job->CheckTransfer(literal, 0)) {
      messageStream = client != nullptr ? client->OpenMessageStream(name.GetTextOrEmpty()) : nullptr;
    }
    // Part of the body may already be in the buffer. The second call takes the first branch, as
    // messageStarted is now 1, so it goes no deeper.
    return OnReceiveMessage();
  }
}
