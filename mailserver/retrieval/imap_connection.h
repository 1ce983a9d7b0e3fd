// CIMAPConnection: one client connection of the IMAP client, and CIMAPStateMachine, the
// machine that drives it. The connection takes a job (CIMAPJob), connects (TLS from the
// start, or STARTTLS when the server offers it), waits for the greeting, logs in and then
// carries out the job's ops one IMAP command at a time, each tagged reply deciding the
// next state; between commands it may wait in IDLE (or poll a server without IDLE). The
// same connection downloads (UID FETCH) and uploads (APPEND); the ops decide.
//
// Pipelined uploads: on a server with LITERAL+, a job whose append window is above 1
// has its consecutive APPEND ops sent back to back, each with its own tag, up to the
// window unanswered. The job's current op stays at the oldest unanswered APPEND and
// moves on only when that op's own tagged reply came, so the manager hears of each
// upload (OnLeaveOp, ReportJobError) in op order and only for its own reply; a lost
// session leaves every unanswered upload unconfirmed. On a server with MULTIAPPEND the
// consecutive uploads into one folder go several to a command (at most
// kMaxJoinedAppends messages and kMaxJoinedBytes, and kMaxJoinedCommands such commands
// unanswered): the server then stores them in one transaction, much faster than one by
// one. The command's tagged reply answers for each
// of its uploads; a refusal of a joined command is no error of the job: its uploads end
// unconfirmed with kImapErrorAppendJoined, and the job's owner sends them again, each
// alone (MayShareAppend), so that only a message the server refuses by itself fails.
//
// Interface: AttachJob(job), CurrentJob, CompleteJob(failed), FailJob(code, text),
// DetachJobs (the client's destructor), NextOpState; the CClientConnection operations
// (CreateStateMachine, OnState, ReadResponse, OnResponse, GetStatusText, ...);
// ParseCapabilities, HasIdle, HasCapability; ProcessUntagged(report),
// ParseFolderList(isList, report).
//
// States are the op verbs of imap_verbs.h; state 47 runs before LOGIN.
//
// Security: the server's replies are parsed with bounded scanners; a reply may fill at
// most kMaxResponseBytes of the receive buffer before the session is cut, and a fetched
// message streams to its store rather than into memory. The password goes out only
// in LOGIN, and only over TLS unless the job allows plain-text login; never when the
// server announces LOGINDISABLED. The traffic log (when the job asks for one) is named
// after host, port and user made a plain file name, and masks the LOGIN line.
//
// RFC 3501 (IMAP4rev1), RFC 2177 (IDLE), RFC 4315 (UIDPLUS), RFC 6154 (SPECIAL-USE).
#ifndef MAILSERVER_RETRIEVAL_IMAP_CONNECTION_H
#define MAILSERVER_RETRIEVAL_IMAP_CONNECTION_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "mailserver/retrieval/eml_uid_list.h"
#include "mailserver/retrieval/imap_job.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/time_value.h"
#include "shared/net/multiplexer/client_connection.h"

class CByteStream;
class CEmailProtocolClient;
class CLogFile;
class CState;

// Error codes of failed commands.
inline constexpr int32_t kImapErrorCommand = -1;
inline constexpr int32_t kImapErrorLogin = -3;
inline constexpr int32_t kImapErrorTimeout = -4;
inline constexpr int32_t kImapErrorSelect = -4;
inline constexpr int32_t kImapErrorFetchData = -5;
inline constexpr int32_t kImapErrorExpunge = -6;
inline constexpr int32_t kImapErrorRename = -7;
inline constexpr int32_t kImapErrorDelete = -8;
inline constexpr int32_t kImapErrorSubscribe = -9;
inline constexpr int32_t kImapErrorUnsubscribe = -10;
inline constexpr int32_t kImapErrorCreate = -11;
inline constexpr int32_t kImapErrorAppend = -12;
// A command joining several uploads was refused: each of them may go alone.
inline constexpr int32_t kImapErrorAppendJoined = -13;
inline constexpr int32_t kImapErrorNoOps = 8;

class CIMAPConnection : public CClientConnection {
 public:
  static constexpr int32_t kStateTimeoutSeconds = 60;
  static constexpr int32_t kIdleLimitSeconds = 1800;
  // Finished ops a job gathers before the connection lets it drop them.
  static constexpr int32_t kDropOpsBatch = 64;
  static constexpr int32_t kPollSeconds = 60;
  static constexpr int32_t kAppendPieceBytes = 1048576;
  static constexpr int32_t kMaxJoinedAppends = 16;
  static constexpr int64_t kMaxJoinedBytes = 4 * 1048576;
  // Joined commands unanswered at once: the server works on one while the next arrive.
  static constexpr int32_t kMaxJoinedCommands = 4;
  // The most a reply may hold in the receive buffer (the UID list of a large folder).
  static constexpr int32_t kMaxResponseBytes = 64 * 1048576;

  explicit CIMAPConnection(CLogFile* componentLog);
  ~CIMAPConnection() override;

  // --- CMultiplexerConnection / CClientConnection ------------------------------------
  void CreateStateMachine() override;
  void ReportError(CFixedStateMachine* machine, int32_t code, const char* text) override;
  int32_t GetProtocolKind() override { return kImapConnectionProtocol; }
  void GetStatusText(CStr& out) override;
  void OnTerminate() override;
  void ClearReceiveBuffer() override;
  const char* GetProtocolName() override { return "IMAP"; }
  int32_t HandleState(CState* state) override;
  int32_t ReadResponse(CState* state, int32_t* code, CStr* text) override;
  int32_t OnResponse(CState* state, int32_t code, const CStr& text) override;
  int32_t OnState(CState* state) override;

  // --- Jobs ---------------------------------------------------------------------------
  void AttachJob(CIMAPJob* job);
  CIMAPJob* CurrentJob() const { return jobs.count > 0 ? jobs.items[0] : nullptr; }
  int32_t JobCount() const { return jobs.count; }
  void CompleteJob(bool failed);
  void FailJob(int32_t code, const char* text);
  // Forgets every job without completing it (their list deletes them).
  void DetachJobs();
  int32_t NextOpState();

  // --- Server data ------------------------------------------------------------------------
  void ParseCapabilities(const char* reply);
  bool HasIdle() const { return capabilities.ContainsExact("IDLE"); }
  bool HasCapability(const char* word) const { return capabilities.FindNoCase(word) >= 0; }
  // Untagged lines at the head of the receive buffer (up to a tagged line or the end of
  // the complete lines): FETCH data, EXISTS, RECENT, UNSEEN and UIDVALIDITY; the lines
  // read are removed. False when the manager asked to stop (the buffer is left as is).
  bool ProcessUntagged(bool report);
  // LIST, XLIST and LSUB lines of the receive buffer into the job's folder list; true
  // when any was found.
  bool ParseFolderList(bool isList, bool report);

  const CStr& GetTag() const { return tag; }
  const CSZList& GetCapabilities() const { return capabilities; }
  const CStr& GetServerWord() const { return serverWord; }
  const CStr& GetLastCommand() const { return lastCommand; }

 private:
  CEmailProtocolClient* Client() const;
  // The tag, the text and CR LF into the send buffer; the reply is awaited in `state`.
  int32_t SendCommand(int32_t state, const char* text);
  // The next tag, then the tag, the text and CR LF into the send buffer; no reply awaited.
  void QueueCommand(const char* text);
  // Sends the bytes as they are (DONE, literal data), optionally awaiting a reply.
  void SendRaw(const char* bytes, int32_t count, bool await);
  // The command appended to the send buffer from `start` as the status pages show it.
  void RememberCommand(int32_t start);
  // The job's failure: error on the current op and the job, then its failure step.
  int32_t FailOp(int32_t code, const char* text);
  int32_t AdvanceTo(int32_t steps);
  // The job fails with a login error and the session ends.
  int32_t EndWithLoginError(const char* text);
  // A failed reply fails the op; an accepted one has its untagged data read, then the
  // next op.
  int32_t UntaggedThenNext(bool ok, int32_t error, const CStr& text);
  int32_t CurrentVerb();
  void Log(int32_t kind, int32_t level, const char* format, ...) QZV_PRINTF_FORMAT(4, 5);

  int32_t OnSecureLogin();
  // Lets a long-running job drop the ops behind it, once a batch of them is done.
  void DropFinishedOps(CIMAPJob& job);
  int32_t OnSelect();
  int32_t OnUidCommand(CEmlOp* op);
  int32_t OnIdle();
  int32_t OnReceiveMessage();
  int32_t OnAppendData(CEmlOp* op);
  // The op's next message piece (at most kAppendPieceBytes) into the send buffer, CR LF
  // after the last when it ends the command; false when the stream ended before the
  // announced size.
  bool QueueLiteralPiece(CEmlOp& op, bool endsCommand = true);
  // "APPEND folder [flags] [date] {size[+]}" for the op.
  void BuildAppendCommand(const CEmlOp& op, bool literalPlus, CStr& command) const;
  // " [flags] [date] {size+}": the op's message in a command joining several.
  static void AppendMessageHead(const CEmlOp& op, bool literalPlus, CStr& command);
  // The APPENDUID of an OK reply's text as the op's result: for the n-th upload of a
  // joined command, the n-th UID of the set.
  void RecordAppendUid(CIMAPJob& job, CEmlOp* op, const CStr& text, int32_t nth = 0);
  // Pipelined uploads (see the head comment).
  bool CanPipelineAppend(const CEmlOp* op) const;
  void ResetAppendPipeline();
  int32_t OnAppendPipeline();
  // Tagged replies of the receive buffer to their uploads; untagged lines are dropped.
  // False when a reply line outgrows kMaxResponseBytes.
  bool ReadAppendReplies();
  // Moves the job past every answered upload at the head of the window.
  void SettleAppendReplies();
  // Commands and literal bytes into the send buffer while the window and the buffer have
  // room; false when a message stream ended before its announced size.
  bool FillAppendPipeline();
  // How many uploads from the op at `first` on go in one command, on a server with
  // MULTIAPPEND.
  int32_t JoinableAppends(CIMAPJob& job, int32_t first, int32_t room);
  // Uploads sent and not yet answered.
  int32_t UnansweredAppends() const;
  int32_t OnUidResponse(CEmlOp* op, bool ok, const CStr& text);
  // The UIDs of the untagged SEARCH lines in the response, blank-separated.
  std::string SearchResult();
  int32_t OnMessageResponse(bool ok);
  int32_t OnIdlingResponse();
  int32_t ResponseTail(int32_t next);

  // Offset behind the logical line (CR LF, with literals at line ends included) that
  // starts at `from`, or -1 when it is not complete.
  int32_t LineEnd(int32_t from) const;
  // Removes the bytes of the last complete response (ReadResponse's responseEnd).
  void ConsumeResponse();
  void IdleStarted();
  bool IdleExpired() const;
  bool IsIdleWaiting();
  void ClearIdle() { idleStart = 0; }
  void ReleaseMessage();

  CLogFile* log;  // the component's; may be null
  CStr tag;
  int32_t commandCounter = 0;
  CStr quotedUser;
  CStr quotedPassword;
  CExtendibleList<CIMAPJob> jobs;  // not owned: the client's job list owns them
  CStr serverWord;
  CSZList capabilities;
  int32_t capabilitiesKnown = 0;
  int32_t tlsStarted = 0;
  CStr lastCommand;
  CStr selectingFolder;
  TimeValue idleStart = 0;
  TimeValue nextPoll = 0;
  int64_t literalLeft = 0;
  int64_t literalTotal = 0;
  std::unique_ptr<CByteStream> messageStream;
  CXStr recordName;
  int32_t recordCounter = 0;
  int32_t messageStarted = 0;
  CStr flagsText;
  CStr dateText;
  std::unique_ptr<CEmlUIDList> expiredList;
  // Pipelined uploads. Invariant while appendPipeline: pendingAppends holds the sent and
  // unanswered APPEND commands in op order, the first at the job's current op; each
  // answers for `count` ops from opIndex on. appendSending is the op whose literal is on
  // its way (-1 none), appendCommandEnd the op behind the last of its command;
  // nextAppendOp the op the window tries next.
  struct CPendingAppend {
    CStr tag;
    int32_t opIndex = 0;
    int32_t count = 1;
    int32_t answer = 0;  // 0 none yet, 1 OK, -1 NO or BAD
    CStr text;
  };
  std::deque<CPendingAppend> pendingAppends;
  bool appendPipeline = false;
  int32_t appendSending = -1;
  int32_t appendCommandEnd = 0;
  int32_t nextAppendOp = 0;
  // ReadResponse: where the scan for the tagged line resumes, where the tagged line
  // starts and where the response ends.
  int32_t scannedTo = 0;
  int32_t taggedAt = -1;
  int32_t responseEnd = 0;
};

#endif  // MAILSERVER_RETRIEVAL_IMAP_CONNECTION_H
