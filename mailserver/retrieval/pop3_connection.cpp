// The POP3 connection: its state table, the commands, the reading of replies and
// listings, message retrieval with byte-stuffing undone, deletion and expiry.
#include "mailserver/retrieval/pop3_connection.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/email_protocol_client.h"
#include "shared/base/ciphers/md5_hex.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/hash/hash_key.h"
#include "shared/base/state/state.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/client_state_machine.h"
#include "shared/net/socket/net_results.h"
#include "shared/net/socket/socket.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Carries one POP3 session from connect to QUIT as a state machine driven by the job's operation
// list. HandleState runs a state's action, mostly by sending a command; ReadResponse decides when
// the reply is complete, and OnResponse picks the next state from it. After login, the verb of the
// job's current operation is itself the next state, so NextOp and AdvanceBy steer the session.
// RETR is the exception: its state reads the status line and message from the receive buffer
// itself. The receive buffer, the message state and the current job are shared by these steps, so
// each must leave them clear for the next.
struct StateRow {
  int32_t id;
  int32_t next;
};

// The second value is the table's successor. kPop3NoStep stands there for states whose successor
// is worked out at run time; should the machine land on it, HandleState turns it into kPop3Quit.
constexpr StateRow kStates[] = {
    {kPop3Connect, kPop3Prepare}, {kPop3Prepare, kPop3Greeting}, {kPop3Greeting, kPop3User},
    {kPop3User, kPop3Pass},       {kPop3Pass, kPop3NoStep},      {kPop3Uidl, kPop3UidlList},
    {kPop3UidlList, kPop3NoStep}, {kPop3Retr, kPop3NoStep},      {kPop3Dele, kPop3NoStep},
    {kPop3Expire, kPop3NoStep},   {kPop3Next, kPop3NoStep},      {kPop3Quit, kPop3NoStep},
    {kPop3Capa, kPop3User},       {kPop3Stls, kPop3User},        {kPop3NoStep, kPop3NoStep},
    {kPop3Disconnect, kPop3Disconnect},
};

constexpr char kOk[] = "+OK";
constexpr char kErr[] = "-ERR";
// Five bytes, the count that ReadResponse compares. It begins with the CR LF of the line before,
// so a dot at the end of a UID does not match.
constexpr char kListingEnd[] = "\r\n.\r\n";
constexpr char kLoginRefusedPlain[] =
    "The server offers no TLS and this account does not allow its password in plain text";
constexpr char kLoginRefusedCharacters[] = "User name or password holds a line break";
constexpr char kProtocolFailure[] = "Protocol Failure";
constexpr int32_t kStreamNameBuckets = 65535;

// The receive buffer is compared by length, not as a C string, so a reply shorter than the prefix
// is refused before memcmp could read past it.
bool StartsWith(const char* data, int32_t length, const char* prefix) {
  const int32_t prefixLength = static_cast<int32_t>(strlen(prefix));
  return length >= prefixLength && memcmp(data, prefix, static_cast<size_t>(prefixLength)) == 0;
}

// A CR or LF inside a name or password would end the command line early and send the remainder as
// a command of its own.
bool HasLineBreak(const CXStr& text) { return strpbrk(text.GetTextOrEmpty(), "\r\n") != nullptr; }

// A server text as the log shows it: up to its first line end.
CStr LogText(const char* text) {
  CStr out(text != nullptr ? text : "");
  out.TruncateAtFirstAnyOf("\r\n");
  return out;
}

}  // namespace

CPOP3Connection::CPOP3Connection(CLogFile* componentLog) : log(componentLog) {}

CPOP3Connection::~CPOP3Connection() = default;

// Null when there is no owner or it is of another type; callers have a path for that, such as
// completing the job directly.
CEmailProtocolClient* CPOP3Connection::Client() const { return dynamic_cast<CEmailProtocolClient*>(owner); }

void CPOP3Connection::CreateStateMachine() {
  SetStateMachine(std::make_unique<CMultiplexerClientStateMachine>(this, kPop3Connect, kPop3Disconnect));
  for (const StateRow& row : kStates) {
    AddState(std::make_unique<CState>(row.id, row.next, kPop3Disconnect, nullptr));
  }
  SetTimeouts(kStateTimeoutSeconds);
}

void CPOP3Connection::Log(int32_t kind, int32_t level, const char* format, ...) {
  // The level is checked before formatting, so a message the log would drop costs no formatting.
  if (log == nullptr || !log->Passes(kind, level)) return;
  va_list arguments;
  va_start(arguments, format);
  log->PrintfV(kind, level, format, arguments);
  va_end(arguments);
}

// --- Jobs ------------------------------------------------------------------------------

void CPOP3Connection::StartJob(CPOP3Job* job) {
  // Nothing to start: the connection stays idle with its timer restarted.
  if (job == nullptr) {
    ResetTimer();
    return;
  }
  // An empty list marks a fresh session, so buffers, login data and flags of the previous one are
  // wiped here. A job added while another is current leaves the running session as it is.
  if (jobs.count == 0) {
    ClearSendBuffer();
    ClearReceiveBuffer();
    // Endpoint and login are copied, because the connection still needs them for its log lines
    // when the job may already be finished.
    endpoint.CopyFrom(job->endpoint);
    login.CopyFrom(job->login);
    if (job->trafficLog != 0) {
      CStr prefix("POP3");
      prefix.AppendCStr(endpoint.host);
      prefix.AppendChar('_');
      prefix.AppendInt(endpoint.port);
      prefix.AppendChar('_');
      prefix.Append(login.userName.GetTextOrEmpty());
      OpenTrafficLog(prefix.GetTextOrEmpty());  // made a plain file name there
    }
    capabilities.Reset();
    tlsStarted = 0;
    uidListReceived = 0;
    // An expiry list left from an earlier session would name message numbers that mean nothing in
    // this one.
    expireList.reset();
    ClearMessageState();
    SetState(kPop3Connect);
  }
  // Added after the reset, since the test for an empty list above has to see the state before this
  // job.
  jobs.SetAt(-1, job);
}

// Takes the job off this connection and hands it to the client to be ended. The job leaves the
// list first, so that no pointer to it remains here once the client has dealt with it. Without a
// client the job is completed directly.
void CPOP3Connection::FinishCurrentJob(bool failed) {
  CPOP3Job* job = CurrentJob();
  if (job == nullptr) return;
  jobs.RemoveAt(0);
  ClearMessageState();
  // Callers pass "uidListReceived == 0" as the failed argument; it is evaluated before this reset,
  // so they still get the old value.
  uidListReceived = 0;
  CEmlJob* finished = job;
  CEmailProtocolClient* client = Client();
  if (client != nullptr) {
    client->FinishJob(&finished, failed);
  } else {
    finished->Complete(failed);
  }
}

// Drops the job pointers without finishing the jobs. The client's destructor relies on this, as
// its job list is about to go.
void CPOP3Connection::DetachJobs() {
  jobs.RemoveAll();
  ClearMessageState();
}

std::unique_ptr<CByteStream> CPOP3Connection::CreateMessageStream(const char* name) {
  CEmailProtocolClient* client = Client();
  return client != nullptr ? client->OpenMessageStream(name) : nullptr;
}

// Also the signal for the next RETR: OnRetr takes an empty streamName to mean that no message has
// been requested yet. Leaving the name set after a message would make the next one wait for a
// reply to a command not sent.
void CPOP3Connection::ClearMessageState() {
  streamName.Empty();
  messageStream.reset();
  statusLineSeen = 0;
  atLineStart = true;
  streamFailed = false;
}

// Maps the job's position to a state. Running past the last operation gives kPop3Quit, so a job
// ends politely without a closing entry being found; no job at all gives kPop3Disconnect.
int32_t CPOP3Connection::CurrentVerb() const {
  const CPOP3Job* job = CurrentJob();
  if (job == nullptr) return kPop3Disconnect;
  const CEmlOp* op = job->GetCurrentOp();
  return op != nullptr ? op->verb : kPop3Quit;
}

int32_t CPOP3Connection::NextOp() {
  CPOP3Job* job = CurrentJob();
  if (job == nullptr) return kPop3Disconnect;
  // Moves one operation on; AdvanceBy is the variant for jumps, with the distance taken from an
  // operation's success or failure step.
  job->SetCurrentOp(job->currentOp + 1);
  return CurrentVerb();
}

int32_t CPOP3Connection::AdvanceBy(int32_t steps) {
  CPOP3Job* job = CurrentJob();
  if (job == nullptr) return kPop3Disconnect;
  job->Advance(steps);
  return CurrentVerb();
}

// --- Connection hooks ------------------------------------------------------------------

void CPOP3Connection::ReportError(CFixedStateMachine* machine, int32_t code, const char* text) {
  (void)machine;
  if (CPOP3Job* job = CurrentJob()) {
    // The error is recorded while the job is still current, because finishing removes it from the
    // list.
    job->SetErrorOnCurrentOp(code, text, -1);
    // Once the UID list has arrived the job is not ended as failed, although its operation keeps
    // the error.
    FinishCurrentJob(uidListReceived == 0);
  }
  ResetTimer();
}

void CPOP3Connection::OnTerminate() {
  CEmailProtocolClient* client = Client();
  if (client != nullptr) {
    // Goes through the client, which logs the failure and calls back into ReportError, then
    // disconnects. Calling ReportError here as well would report twice.
    client->OnConnectionError(this, kPop3ErrorTimeout, "Timeout");
  } else {
    ReportError(nullptr, kPop3ErrorTimeout, "Timeout");
  }
}

void CPOP3Connection::OnClosing() {
  // Picks up a job that neither the QUIT reply nor ReportError has ended, for example after a
  // refused greeting, which leads straight to kPop3Disconnect.
  if (CurrentJob() != nullptr) FinishCurrentJob(false);
}

void CPOP3Connection::GetStatusText(CStr& out) {
  out.AppendFormat("<state number=\"%ld\"/>", static_cast<long>(GetStateId()));
  for (int32_t index = 0; index < jobs.count; ++index) {
    CPOP3Job* job = jobs.items[index];
    out.AppendFormat("<job ops=\"%ld\" cur=\"%ld\">", static_cast<long>(job->GetOpCount()),
                     static_cast<long>(job->currentOp));
    const CEmlOp* op = job->GetCurrentOp();
    // The current operation is null once the job has run past its last one.
    if (op != nullptr) {
      out.AppendFormat("<op verb=\"%ld\"/>", static_cast<long>(op->verb));
    } else {
      out.Append("NULL");
    }
    out.Append("</job>\n");
  }
}

// --- Sending and reading -----------------------------------------------------------------

int32_t CPOP3Connection::SendCommand(int32_t state, const char* command, const char* argument) {
  // What is left of an earlier reply would otherwise be read as the answer to this command, and
  // scannedTo would point into a listing that is gone.
  ClearReceiveBuffer();
  scannedTo = 0;
  sendBuffer.DropSent();
  sendBuffer.Append(command);
  if (argument != nullptr) {
    sendBuffer.AppendChar(' ');
    sendBuffer.Append(argument);
  }
  sendBuffer.Append("\r\n");
  SetSending(1);
  SetReceiving(1);
  // Makes the machine wait for ReadResponse and OnResponse. The state is returned unchanged so
  // that a caller can send and name the state that handles the reply in one statement: UIDL is
  // sent from kPop3Uidl but answered in kPop3UidlList.
  if (stateMachine != nullptr) stateMachine->awaitingResponse = 1;
  return state;
}

bool CPOP3Connection::IsMultiLineState(int32_t stateId) const {
  // RETR also has a multi-line reply but is absent, because OnRetr reads it piece by piece instead
  // of waiting for the whole message.
  return stateId == kPop3UidlList || stateId == kPop3Capa;
}

// Returns 0 while the reply is incomplete and 1 once it can be judged; code is then 1 for +OK and
// 0 for -ERR. The buffer is left filled, as OnUidlList reads the listing from it.
int32_t CPOP3Connection::ReadResponse(CState* state, int32_t* code, CStr* text) {
  const int32_t stateId = state != nullptr ? state->id : -1;
  *code = 0;
  const char* data = receiveBuffer.GetData();
  const int32_t length = receiveBuffer.GetLength();
  const void* lineEnd = length > 0 ? memchr(data, '\n', static_cast<size_t>(length)) : nullptr;
  if (lineEnd == nullptr) return 0;
  if (StartsWith(data, length, kOk)) {
    if (IsMultiLineState(stateId)) {
      // The listing is complete once its last line "." has arrived; the status line's
      // own CR LF may be that line's start.
      const int32_t statusEnd = static_cast<int32_t>(static_cast<const char*>(lineEnd) - data) - 1;
      bool complete = false;
      // An empty listing "+OK", CR LF, ".", CR LF has its LF at 4, so statusEnd is 3 and the five
      // end bytes match at 3 with length 8. Starting after the status line would miss it.
      for (int32_t at = scannedTo > statusEnd ? scannedTo : statusEnd; at + 5 <= length; ++at) {
        const void* carriage = memchr(data + at, '\r', static_cast<size_t>(length - at));
        if (carriage == nullptr) break;
        at = static_cast<int32_t>(static_cast<const char*>(carriage) - data);
        if (at + 5 <= length && memcmp(data + at, kListingEnd, 5) == 0) {
          complete = true;
          break;
        }
      }
      if (!complete) {
        // The last 4 bytes may be the start of the five-byte end mark, so the next scan begins
        // there. With 100 bytes read it resumes at 96 instead of going over the listing again.
        scannedTo = length > 4 ? length - 4 : 0;
        return 0;
      }
    }
    // Skips "+OK" and one byte more. When a CR follows directly, the LF is still in the text, and
    // the CAPA parser needs that LF to find the first line.
    const int32_t skip = length > 4 ? 4 : length;
    text->SetBytes(length - skip, data + skip);
    *code = 1;
    return 1;
  }
  if (StartsWith(data, length, kErr)) {
    // Judged at once, also where a listing was expected: the listing will never come.
    const int32_t skip = length > 5 ? 5 : length;
    text->SetBytes(length - skip, data + skip);
    text->TruncateAtFirstAnyOf("\r\n");
    // A server may lack CAPA or refuse STLS without the job being at fault; the login then goes on
    // to kPop3User, which decides whether it may proceed.
    if (stateId != kPop3Capa && stateId != kPop3Stls) {
      if (CPOP3Job* job = CurrentJob()) {
        // A refusal of USER, PASS or APOP is a login error, since APOP is answered in kPop3User
        // too; other commands give a command error.
        const int32_t error = stateId == kPop3User || stateId == kPop3Pass ? kPop3ErrorLogin : kPop3ErrorCommand;
        job->SetErrorOnCurrentOp(error, text->GetLength() > 0 ? text->GetTextOrEmpty() : kProtocolFailure, -1);
      }
    }
    return 1;
  }
  // Neither: the reply stays incomplete and the state time-out ends the session.
  return 0;
}

int32_t CPOP3Connection::OnResponse(CState* state, int32_t code, const CStr& text) {
  const int32_t stateId = state != nullptr ? state->id : -1;
  const bool ok = code != 0;
  CPOP3Job* job = CurrentJob();
  // With no job there is no operation to go on with, so the session ends.
  if (job == nullptr) {
    ClearReceiveBuffer();
    return kPop3Disconnect;
  }
  const char* user = login.userName.GetTextOrEmpty();
  switch (stateId) {
    case kPop3Greeting: {
      if (!ok) {
        Log(kLogKindWarning, kLogLevelFull, "Received error while awaiting POP3 server greeting for user '%s': %s", user,
            LogText(text.GetTextOrEmpty()).GetTextOrEmpty());
        return kPop3Disconnect;
      }
      // The APOP time stamp: from the first '<' to the last '>' of the greeting.
      const char* greeting = text.GetTextOrEmpty();
      const char* open = strchr(greeting, '<');
      const char* close = strrchr(greeting, '>');
      const char* from = open != nullptr ? open : greeting;
      // "ready <12.34@host>" yields "<12.34@host>", brackets included, as the digest needs them. A
      // '>' that stands before the '<' is ignored, and without brackets the text is taken whole.
      const char* to = close != nullptr && close >= from ? close + 1 : greeting + text.GetLength();
      apopStamp.SetBytes(static_cast<int32_t>(to - from), from);
      ClearReceiveBuffer();
      const bool secure = endpoint.ssl != 0 || tlsStarted != 0;
      // CAPA is asked to find out about STLS, so a session already under TLS goes straight to the
      // login.
      return secure ? kPop3User : SendCommand(kPop3Capa, "CAPA", nullptr);
    }
    case kPop3Capa: {
      capabilities.Reset();
      if (ok) {
        const char* walk = strchr(text.GetTextOrEmpty(), '\n');
        // The pre-increment steps over the LF, first that of the status line and then that of the
        // line just handled, and stops at the end of the text.
        while (walk != nullptr && *++walk != 0) {
          const char* end = strpbrk(walk, "\r\n");
          const int32_t lineLength = end != nullptr ? static_cast<int32_t>(end - walk) : static_cast<int32_t>(strlen(walk));
          if (lineLength == 1 && *walk == '.') break;
          if (lineLength > 0) {
            CStr word;
            word.SetBytes(lineLength, walk);
            // Parameters are cut off, so "SASL PLAIN" is kept as "SASL" and the lookup compares
            // bare names.
            word.TruncateAtFirstAnyOf(" ");
            capabilities.Add(word.GetTextOrEmpty());
          }
          walk = end != nullptr ? strchr(end, '\n') : nullptr;
        }
      }
      ClearReceiveBuffer();
      if (capabilities.FindNoCase("STLS") >= 0) return SendCommand(kPop3Stls, "STLS", nullptr);
      return kPop3User;
    }
    case kPop3Stls:
      // Cleared before TLS starts, so that bytes sent in plain text behind the STLS reply are not
      // taken for answers received under TLS.
      ClearReceiveBuffer();
      if (!ok) return kPop3User;  // USER then refuses unless plain text is allowed
      if (socket == nullptr || socket->StartTLS(nullptr, 1, endpoint.host.GetTextOrEmpty()) != kNetOk) {
        ReportError(nullptr, kPop3ErrorLogin, "TLS could not be started");
        return kPop3Disconnect;
      }
      if (endpoint.allowUnverifiedPeer) socket->GetTLSSession()->SetAllowUnverifiedPeer(1);
      // From here OnUser counts the session as secure and lets the password go without the
      // account's consent to plain text.
      tlsStarted = 1;
      SetSending(1);
      return kPop3User;
    case kPop3User:
      // Under APOP this one reply settles the login; with USER it merely leads on to PASS.
      if (login.mechanisms & kPop3LoginApop) return OnLoginReply(ok, text);
      if (!ok) {
        Log(kLogKindWarning, kLogLevelCritical, "Received error while awaiting POP3 USER response for user '%s': %s",
            user, LogText(text.GetTextOrEmpty()).GetTextOrEmpty());
        return kPop3Disconnect;
      }
      return kPop3Pass;
    case kPop3Pass:
      return OnLoginReply(ok, text);
    case kPop3UidlList:
      return OnUidlList(ok);
    case kPop3Dele: {
      const char* uid = job->uidList.CurrentUid();
      if (ok) {
        Log(kLogKindMessage, kLogLevelVerbose, "Deleted message '%s' for user '%s' from POP3 server %s:%ld",
            uid != nullptr ? uid : "", user, endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
        // The UID is forgotten only after the server has agreed to the deletion; after a refusal
        // the cache keeps its entry.
        job->ForgetUid(uid);
      } else if (log != nullptr && log->Passes(kLogKindWarning, kLogLevelGeneral)) {
        if (log->Passes(kLogKindWarning, kLogLevelDebug)) {
          Log(kLogKindWarning, kLogLevelDebug, "Could not delete message '%s' for user '%s' from POP3 server %s:%ld, '%s'",
              uid != nullptr ? uid : "", user, endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port),
              LogText(text.GetTextOrEmpty()).GetTextOrEmpty());
        } else {
          Log(kLogKindWarning, kLogLevelGeneral, "Could not delete message '%s' for user '%s' from POP3 server %s:%ld",
              uid != nullptr ? uid : "", user, endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
        }
      }
      ClearReceiveBuffer();
      // Taken after a refusal as well, so one message that cannot be deleted does not stop the
      // others.
      return NextOp();
    }
    case kPop3Expire: {
      const CEmlUIDMsg* entry = expireList != nullptr ? expireList->Current() : nullptr;
      const char* uid = entry != nullptr && entry->GetUid() != nullptr ? entry->GetUid() : "";
      if (ok) {
        Log(kLogKindMessage, kLogLevelVerbose, "Expired message '%s' for user '%s' from POP3 server %s:%ld", uid, user,
            endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
        job->ForgetUid(uid);
      } else {
        if (log != nullptr && log->Passes(kLogKindWarning, kLogLevelDebug)) {
          Log(kLogKindWarning, kLogLevelDebug, "Could not expire message '%s' for user '%s' from POP3 server %s:%ld, '%s'",
              uid, user, endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port),
              LogText(text.GetTextOrEmpty()).GetTextOrEmpty());
        } else {
          Log(kLogKindWarning, kLogLevelGeneral, "Could not expire message '%s' for user '%s' from POP3 server %s:%ld",
              uid, user, endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
        }
        // Its expiry age starts again.
        job->MarkUidSeen(GetCachedTime(), uid);
      }
      ClearReceiveBuffer();
      // Advances after success and refusal alike; otherwise a refused message would be sent for
      // deletion again and again. The step comes last because entry and uid above belong to the
      // current item.
      if (expireList != nullptr) expireList->Advance();
      // Returning to the same state makes OnExpire send the next DELE, until the list runs out.
      return kPop3Expire;
    }
    case kPop3Quit:
      ClearReceiveBuffer();
      SetReceiving(0);
      SetSending(0);
      // An -ERR to QUIT ends the job in the same way as +OK; what counts is whether the UID list
      // was received.
      FinishCurrentJob(uidListReceived == 0);
      return kPop3Disconnect;
    default:
      ClearReceiveBuffer();
      return kPop3Disconnect;
  }
}

int32_t CPOP3Connection::OnLoginReply(bool ok, const CStr& text) {
  ClearReceiveBuffer();
  // The session proper begins: the job's current operation names the first state after login.
  if (ok) return CurrentVerb();
  Log(kLogKindError, kLogLevelGeneral, "Authentication failed for user '%s' on POP3 server %s:%ld: '%s'",
      login.userName.GetTextOrEmpty(), endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port),
      LogText(text.GetTextOrEmpty()).GetTextOrEmpty());
  if (login.mechanisms & kPop3LoginApop) {
    Log(kLogKindError, kLogLevelGeneral, "Make sure the POP3 server supports APOP and that the password supplied is correct");
  }
  // QUIT is still sent. As no UID list has arrived by then, its reply ends the job as failed.
  return kPop3Quit;
}

int32_t CPOP3Connection::OnUidlList(bool ok) {
  CPOP3Job* job = CurrentJob();
  if (!ok) {
    ClearReceiveBuffer();
    return kPop3Quit;  // the job ends as failed: it has no UID list
  }
  // Set for an empty listing too: a mailbox without messages is a successful check.
  uidListReceived = 1;
  // The listing: the lines after the status line up to the line ".". Only that line
  // ends it, so a UID that ends in a dot keeps it.
  const char* data = receiveBuffer.GetData();
  const char* end = data + receiveBuffer.GetLength();
  const char* line = static_cast<const char*>(memchr(data, '\n', static_cast<size_t>(end - data)));
  line = line != nullptr ? line + 1 : end;
  auto lines = std::make_unique<CSZList>();
  while (line < end) {
    const char* stop = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    const char* lineEnd = stop != nullptr ? stop : end;
    const char* textEnd = lineEnd > line && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
    // For the lines "1 abc." and ".", the first is 6 characters long and is added with its dot,
    // while the second has length 1 and ends the loop.
    if (textEnd - line == 1 && *line == '.') break;
    if (textEnd > line) {
      CStr item;
      item.SetBytes(static_cast<int32_t>(textEnd - line), line);
      lines->Add(item.GetTextOrEmpty());
    }
    line = stop != nullptr ? stop + 1 : end;
  }
  ClearReceiveBuffer();
  SetReceiving(0);
  SetSending(0);
  if (lines->GetCount() > 0) {
    expireList = std::make_unique<CEmlUIDList>();
    // Compares the listing with the known UIDs. It must happen before NextOp, because RETR, DELE
    // and the expiry pass work through the lists it fills.
    job->ReconcileUidList(GetCachedTime(), lines, expireList.get());
  } else {
    Log(kLogKindMessage, kLogLevelDebug, "0 messages for user '%s' on POP3 server %s:%ld, so closing connection",
        login.userName.GetTextOrEmpty(), endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
  }
  // With an empty listing expireList has not been made here; OnExpire treats a null list as
  // finished.
  return NextOp();
}

// --- States -------------------------------------------------------------------------------

int32_t CPOP3Connection::HandleState(CState* state) {
  if (state == nullptr) return kPop3Disconnect;
  CPOP3Job* job = CurrentJob();
  if (job == nullptr) return kPop3Disconnect;
  int32_t next = kPop3Disconnect;
  switch (state->id) {
    case kPop3Prepare:
      SetReceiving(1);
      // The greeting has to be the first thing in the buffer, so it is emptied before the wait
      // begins.
      ClearReceiveBuffer();
      SetSending(0);
      next = kPop3Greeting;
      break;
    case kPop3Greeting:
      SetReceiving(1);
      // No command is sent for the greeting, so the wait that SendCommand normally starts is set
      // by hand.
      if (stateMachine != nullptr) stateMachine->awaitingResponse = 1;
      next = kPop3Greeting;
      break;
    case kPop3User:
      next = OnUser();
      break;
    case kPop3Pass: {
      CStr password(login.password.GetTextOrEmpty());
      next = SendCommand(kPop3Pass, "PASS", password.GetTextOrEmpty());
      break;
    }
    case kPop3Uidl:
      // Forgets a half-read message, so that the first RETR after the listing starts with a
      // request.
      ClearMessageState();
      next = SendCommand(kPop3UidlList, "UIDL", nullptr);
      break;
    case kPop3Retr:
      next = OnRetr();
      break;
    case kPop3Dele:
      next = OnDele();
      break;
    case kPop3Expire:
      next = OnExpire();
      break;
    case kPop3Next:
      next = OnNext();
      break;
    case kPop3Quit:
      Log(kLogKindMessage, kLogLevelDebug, "User '%s' sending QUIT to POP3 server %s:%ld",
          login.userName.GetTextOrEmpty(), endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
      // Returns past the account check below. An inactive account would otherwise have its wait
      // cancelled and be sent back to kPop3Quit, sending QUIT repeatedly without reading the
      // reply.
      return SendCommand(kPop3Quit, "QUIT", nullptr);
    case kPop3NoStep:
      next = kPop3Quit;
      break;
    default:
      return kPop3Disconnect;
  }
  // An account removed or disabled meanwhile quits at its next step.
  job = CurrentJob();
  CEmailProtClientManager* manager = job != nullptr ? job->GetManager() : nullptr;
  if (manager != nullptr && next != kPop3Disconnect && !manager->IsAccountActive(job->AccountUid(), job->JobUid())) {
    // The step may have started a wait for its reply; it is cancelled so that the machine runs the
    // kPop3Quit action next.
    if (stateMachine != nullptr) stateMachine->awaitingResponse = 0;
    ClearMessageState();
    return kPop3Quit;
  }
  return next;
}

int32_t CPOP3Connection::OnUser() {
  const bool secure = endpoint.ssl != 0 || tlsStarted != 0;
  const bool apop = (login.mechanisms & kPop3LoginApop) != 0;
  const char* refusal = nullptr;
  if (HasLineBreak(login.userName) || HasLineBreak(login.password)) refusal = kLoginRefusedCharacters;
  // APOP sends only a digest; USER/PASS needs TLS or the account's consent.
  if (!secure && !apop && CurrentJob()->allowPlainLogin == 0) refusal = kLoginRefusedPlain;
  if (refusal != nullptr) {
    CurrentJob()->SetErrorOnCurrentOp(kPop3ErrorLogin, refusal, -1);
    return kPop3Quit;
  }
  if (!apop) return SendCommand(kPop3User, "USER", login.userName.GetTextOrEmpty());
  // The digest covers the greeting's stamp followed directly by the password: stamp "<1.2@h>" and
  // password "pw" give the MD5 of "<1.2@h>pw". The stamp makes the digest differ from session to
  // session.
  CStr secret(apopStamp);
  secret.Append(login.password.GetTextOrEmpty());
  char* digest = nullptr;
  Md5Hex(secret.GetLength(), secret.GetData(), &digest);
  CStr argument(login.userName.GetTextOrEmpty());
  argument.AppendChar(' ');
  argument.Append(digest != nullptr ? digest : "");
  free(digest);
  return SendCommand(kPop3User, "APOP", argument.GetTextOrEmpty());
}

// Builds the file name for a message from the time, a counter, a hash of the UID, the host and the
// port. The counter separates messages fetched in the same second. Both numbers wrap: a time of
// 1048576 is written as 1. Setting streamName also marks the message as requested for OnRetr.
void CPOP3Connection::MakeStreamName(const CEmlUIDMsg& entry) {
  const char* uid = entry.GetUid() != nullptr ? entry.GetUid() : "";
  const char* blank = strchr(uid, ' ');
  CXStr name("POP3");
  name.AppendHex(static_cast<uint32_t>(GetCachedTime() % 1048575));
  name.AppendChar('.');
  name.AppendHex(static_cast<uint32_t>(streamCounter % 65535));
  name.AppendChar('.');
  // If the UID text holds a blank, just the part after the first one is hashed.
  name.AppendHex(static_cast<uint32_t>(HashKeyText(blank != nullptr ? blank + 1 : uid, true, kStreamNameBuckets)));
  name.AppendChar('.');
  name.Append(endpoint.host.GetTextOrEmpty());
  name.AppendChar('-');
  name.AppendInt(endpoint.port);
  // The host name comes from the account's settings and may hold characters that a file name must
  // not.
  SanitiseFileNameBuf(name, false, false);
  streamName = std::move(name);
  ++streamCounter;
}

// Runs repeatedly for one message: the first call sends RETR and sets the stream name, later calls
// read the status line, and once that is seen they pass on message data. Staying in kPop3Retr
// means that more bytes are needed.
int32_t CPOP3Connection::OnRetr() {
  CPOP3Job* job = CurrentJob();
  if (streamName.GetLength() == 0) {
    const CEmlUIDMsg* entry = job->uidList.Current();
    // Without a current message there is nothing to fetch, and the job moves to its next
    // operation.
    if (entry == nullptr) return NextOp();
    SendCommand(kPop3Retr, "RETR", entry->number.GetTextOrEmpty());
    // The reply and the message are read by this state itself.
    if (stateMachine != nullptr) stateMachine->awaitingResponse = 0;
    Log(kLogKindMessage, kLogLevelFull, "User '%s' requesting message (%s) '%s' from POP3 server %s:%ld",
        login.userName.GetTextOrEmpty(), entry->number.GetTextOrEmpty(), entry->uid.GetTextOrEmpty(),
        endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
    MakeStreamName(*entry);
    return kPop3Retr;
  }
  SetReceiving(1);
  if (statusLineSeen == 0) return OnRetrStatusLine();
  return OnMessageData();
}

int32_t CPOP3Connection::OnRetrStatusLine() {
  CPOP3Job* job = CurrentJob();
  const char* data = receiveBuffer.GetData();
  const int32_t length = receiveBuffer.GetLength();
  const void* newline = length > 0 ? memchr(data, '\n', static_cast<size_t>(length)) : nullptr;
  if (newline == nullptr) return kPop3Retr;
  const int32_t end = static_cast<int32_t>(static_cast<const char*>(newline) - data) + 1;
  const CEmlUIDMsg* entry = job->uidList.Current();
  const char* uid = entry != nullptr && entry->GetUid() != nullptr ? entry->GetUid() : "";
  if (StartsWith(data, end, kErr)) {
    CStr reason;
    // "-ERR" with CR LF makes end 6, so one byte, the LF, is taken and then cut off; the empty
    // reason is replaced by the general text. With a bare LF end is 5 and the count is 0.
    reason.SetBytes(end > 5 ? end - 5 : 0, data + (end > 5 ? 5 : end));
    reason.TruncateAtFirstAnyOf("\r\n");
    job->SetErrorOnCurrentOp(kPop3ErrorCommand, reason.GetLength() > 0 ? reason.GetTextOrEmpty() : kProtocolFailure, -1);
    return SkipMessage();
  }
  if (StartsWith(data, end, kOk)) {
    statusLineSeen = 1;
    // Removes just the status line. Message bytes that came in the same read stay in the buffer
    // and are handled at once below, as the server may have nothing more to send.
    receiveBuffer.ReplaceRange(end, 0, 0, nullptr);
    messageStream = CreateMessageStream(streamName.GetTextOrEmpty());
    if (messageStream != nullptr) {
      atLineStart = true;
      return OnMessageData();
    }
  }
  Log(kLogKindError, kLogLevelCritical,
      "Cannot create stream for message '%s' for user '%s' from POP3 server %s:%ld, check disk space and permissions on "
      "folder",
      uid, login.userName.GetTextOrEmpty(), endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
  return SkipMessage();
}

int32_t CPOP3Connection::SkipMessage() {
  CPOP3Job* job = CurrentJob();
  // Fetched before the advance, since it is this operation's failureStep that says how far to
  // jump.
  const CEmlOp* op = job->GetCurrentOp();
  ClearMessageState();
  ClearReceiveBuffer();
  SetReceiving(0);
  SetSending(0);
  return AdvanceBy(op != nullptr ? op->failureStep : 1);
}

void CPOP3Connection::WriteMessageBytes(const char* bytes, int32_t count) {
  // After one failed write the rest is dropped, but reading goes on to the end of the message, so
  // the session stays in step with the server and OnMessageEnd can report a storage error.
  if (count <= 0 || messageStream == nullptr || streamFailed) return;
  if (messageStream->Write(count, bytes) != kStreamOk) streamFailed = true;
}

int32_t CPOP3Connection::OnMessageData() {
  // Lines go to the stream as they arrive, their line ends as sent: a line's first bytes
  // decide whether it is stuffed ("..") or the end ("." CR LF); the rest of a line is
  // written without waiting for its end.
  const char* data = receiveBuffer.GetData();
  const int32_t length = receiveBuffer.GetLength();
  int32_t position = 0;
  // The bytes from runStart to position are accepted but not yet written; they go out in one piece
  // when a dot has to be dropped or the buffer ends.
  int32_t runStart = 0;
  bool ended = false;
  while (position < length) {
    if (atLineStart && data[position] == '.') {
      // The undecided dot stays in the buffer. With "ab", CR, LF, "." received, position stops at
      // 4, four bytes are written and the dot waits for the next read with atLineStart still true.
      if (position + 1 >= length) break;  // the next byte decides
      const char second = data[position + 1];
      if (second == '\n' || (second == '\r' && position + 2 < length && data[position + 2] == '\n')) {
        if (position > runStart) WriteMessageBytes(data + runStart, position - runStart);
        position += second == '\n' ? 2 : 3;
        runStart = position;
        ended = true;
        break;
      }
      if (second == '\r' && position + 2 >= length) break;  // "." CR: wait for what follows
      // The run is written up to the dot, and a new one starts after the stuffed dot: a line ".."
      // is stored as ".". A dot followed by another character is kept.
      if (position > runStart) WriteMessageBytes(data + runStart, position - runStart);
      if (second == '.') ++position;  // byte-stuffing undone
      runStart = position;
    }
    const void* newline = memchr(data + position, '\n', static_cast<size_t>(length - position));
    if (newline == nullptr) {
      position = length;
      // The next read continues this line, so a dot at its front is ordinary text: "abc" followed
      // by ".def" must be stored as "abc.def".
      atLineStart = false;
      break;
    }
    position = static_cast<int32_t>(static_cast<const char*>(newline) - data) + 1;
    atLineStart = true;
  }
  if (position > runStart) WriteMessageBytes(data + runStart, position - runStart);
  if (ended) {
    ClearReceiveBuffer();
    return OnMessageEnd();
  }
  // Drops what has been handled; at most "." or "." CR remains, so a large message does not pile
  // up in memory.
  receiveBuffer.ReplaceRange(position, 0, 0, nullptr);
  return kPop3Retr;
}

int32_t CPOP3Connection::OnMessageEnd() {
  CPOP3Job* job = CurrentJob();
  const CEmlOp* op = job->GetCurrentOp();
  CEmlUIDMsg* entry = job->uidList.Current();
  const CXStr name(streamName.GetTextOrEmpty());
  // A record that could not be written whole is a storage error: the message is neither
  // delivered nor deleted, and the next check fetches it again.
  const int32_t result =
      streamFailed ? kPop3StorageError : job->DeliverMessage("INBOX", entry, name.GetTextOrEmpty(), messageStream, "", "");
  int32_t next = kPop3Disconnect;
  if (result == 0) {
    next = NextOp();
  } else {
    // The skip is logged for the keep action alone; the step taken afterwards does not depend on
    // the action.
    if (op != nullptr && op->action == kActionKeep) {
      Log(kLogKindWarning, kLogLevelGeneral,
          result == kEmlNoLocalRecipient
              ? "Skipping message '%s' for user '%s' from POP3 server %s:%ld, no recipients at the configured domain(s) "
                "found"
              : "Skipping message '%s' for user '%s' from POP3 server %s:%ld, storage error encountered",
          entry != nullptr && entry->GetUid() != nullptr ? entry->GetUid() : "", login.userName.GetTextOrEmpty(),
          endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
    }
    // The failure step replaces NextOp, so the operation that follows a successful delivery is not
    // run for a message that was not stored.
    next = AdvanceBy(op != nullptr ? op->failureStep : 1);
  }
  // Must come after delivery, which uses the stream, and before the next RETR, which needs an
  // empty stream name to send its request.
  ClearMessageState();
  SetReceiving(0);
  SetSending(0);
  return next;
}

int32_t CPOP3Connection::OnDele() {
  CPOP3Job* job = CurrentJob();
  const CEmlUIDMsg* entry = job->uidList.Current();
  // No current message, so no DELE goes out.
  if (entry == nullptr) return NextOp();
  Log(kLogKindMessage, kLogLevelDebug, "Deleting message (%s) '%s' for user '%s' from POP3 server %s:%ld",
      entry->number.GetTextOrEmpty(), entry->uid.GetTextOrEmpty(), login.userName.GetTextOrEmpty(),
      endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
  // DELE takes the message number of this session's listing; the UID serves for the log and the
  // cache.
  return SendCommand(kPop3Dele, "DELE", entry->number.GetTextOrEmpty());
}

int32_t CPOP3Connection::OnExpire() {
  const CEmlUIDMsg* entry = expireList != nullptr ? expireList->Current() : nullptr;
  // The end of the expiry pass, reached at once when the listing was empty or nothing is old
  // enough.
  if (entry == nullptr) {
    ClearReceiveBuffer();
    return NextOp();
  }
  CStr number(entry->number);
  // The number may be followed by a blank and more text; "3 abc" becomes "3", since DELE takes the
  // number alone.
  number.TruncateAtFirstAnyOf(" ");
  Log(kLogKindMessage, kLogLevelDebug, "Expiring message (%s) '%s' for user '%s' from POP3 server %s:%ld",
      number.GetTextOrEmpty(), entry->uid.GetTextOrEmpty(), login.userName.GetTextOrEmpty(),
      endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
  return SendCommand(kPop3Expire, "DELE", number.GetTextOrEmpty());
}

int32_t CPOP3Connection::OnNext() {
  CPOP3Job* job = CurrentJob();
  const CEmlOp* op = job->GetCurrentOp();
  const int32_t advanced = job->AdvanceUidEntry();
  // Zero takes the operation's success step, which lets the job jump to the operations for the
  // next message. The operation is fetched before the advance for that step.
  if (advanced == 0) return AdvanceBy(op != nullptr ? op->successStep : 1);
  if (advanced == kEmlTimeLimitReached) {
    Log(kLogKindMessage, kLogLevelDebug,
        "User '%s' max duration reached: remaining email will be collected next time, disconnecting from %s:%ld",
        login.userName.GetTextOrEmpty(), endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port));
  }
  // Other results leave the message loop. Reaching the time limit takes this same way out, so the
  // operations after the loop still run.
  return NextOp();
}
