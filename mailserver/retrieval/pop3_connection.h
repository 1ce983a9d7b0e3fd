// CPOP3Connection: one client connection of the POP3 client. It takes a job (CPOP3Job),
// connects (TLS from the start, or STLS when the server offers it), reads the greeting,
// logs in with USER/PASS or APOP, reads the UIDL listing, retrieves every message that
// the account's UID cache does not know, deletes or expires as the job says, and quits.
// Each state of its machine is the verb of the op it carries out (pop3_job.h).
//
// Interface: StartJob(job), CurrentJob, FinishCurrentJob(failed), DetachJobs (the
// client's destructor), CreateMessageStream(name); the CClientConnection operations
// (CreateStateMachine, HandleState, ReadResponse, OnResponse, OnState, ReportError,
// GetStatusText, OnClosing, ...).
//
// Replies: "+OK" or "-ERR" up to CR LF; the multi-line replies (UIDL, CAPA) end with the
// line "."; an "-ERR" is judged as soon as its line is complete. A retrieved message
// streams to its store record line by line, byte-stuffing undone, so a long message or
// line never has to fit in memory.
//
// Durability: a message counts as seen (and may be deleted) only once the manager has
// stored it or refused it for want of a recipient (CEmlJob::DeliverMessage); a message
// that could not be stored is neither deleted nor marked, so the next check fetches it.
//
// Security: the password goes out (PASS) only over TLS unless the job allows plain-text
// login; APOP sends only its digest. Lines in the log are cut at their first line end.
// The traffic log (when the job asks for one) is named after host, port and user made
// a plain file name, and masks PASS and APOP.
//
// RFC 1939 (POP3, APOP), RFC 2449 (CAPA), RFC 2595 (STLS).
#ifndef MAILSERVER_RETRIEVAL_POP3_CONNECTION_H
#define MAILSERVER_RETRIEVAL_POP3_CONNECTION_H

#include <cstdint>
#include <memory>

#include "mailserver/retrieval/eml_uid_list.h"
#include "mailserver/retrieval/pop3_job.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/net/multiplexer/client_connection.h"

class CByteStream;
class CEmailProtocolClient;
class CLogFile;
class CState;

// Error codes of failed POP3 commands.
inline constexpr int32_t kPop3ErrorLogin = -27;
inline constexpr int32_t kPop3ErrorCommand = -28;
inline constexpr int32_t kPop3ErrorTimeout = -4;
// The delivery result of a message whose record could not be written.
inline constexpr int32_t kPop3StorageError = -7;
// The login mechanism bit that asks for APOP.
inline constexpr int32_t kPop3LoginApop = 64;

class CPOP3Connection : public CClientConnection {
 public:
  static constexpr int32_t kStateTimeoutSeconds = 60;
  // The most a one- or multi-line reply may fill of the receive buffer (the UIDL listing
  // of a large mailbox); message data stream past the buffer and are not bounded.
  static constexpr int32_t kMaxResponseBytes = 64 * 1048576;

  explicit CPOP3Connection(CLogFile* componentLog);
  ~CPOP3Connection() override;

  // --- CMultiplexerConnection / CClientConnection ------------------------------------
  void CreateStateMachine() override;
  void ReportError(CFixedStateMachine* machine, int32_t code, const char* text) override;
  int32_t GetProtocolKind() override { return kPop3ConnectionProtocol; }
  void GetStatusText(CStr& out) override;
  void OnTerminate() override;
  const char* GetProtocolName() override { return "POP3"; }
  int32_t HandleState(CState* state) override;
  int32_t ReadResponse(CState* state, int32_t* code, CStr* text) override;
  int32_t OnResponse(CState* state, int32_t code, const CStr& text) override;
  int32_t OnState(CState* state) override { return HandleState(state); }
  void OnClosing() override;

  // --- Jobs ---------------------------------------------------------------------------
  void StartJob(CPOP3Job* job);
  CPOP3Job* CurrentJob() const { return jobs.count > 0 ? jobs.items[0] : nullptr; }
  void FinishCurrentJob(bool failed);
  // Forgets every job without finishing it (their list deletes them).
  void DetachJobs();
  virtual std::unique_ptr<CByteStream> CreateMessageStream(const char* name);

 private:
  CEmailProtocolClient* Client() const;
  void Log(int32_t kind, int32_t level, const char* format, ...) QZV_PRINTF_FORMAT(4, 5);
  // The command and CR LF into the send buffer; the reply is awaited in `state`.
  int32_t SendCommand(int32_t state, const char* command, const char* argument);
  int32_t CurrentVerb() const;
  int32_t NextOp();
  int32_t AdvanceBy(int32_t steps);
  bool IsMultiLineState(int32_t stateId) const;

  int32_t OnUser();
  int32_t OnRetr();
  int32_t OnRetrStatusLine();
  int32_t OnMessageData();
  int32_t OnMessageEnd();
  int32_t SkipMessage();
  int32_t OnDele();
  int32_t OnExpire();
  int32_t OnNext();
  int32_t OnUidlList(bool ok);
  int32_t OnLoginReply(bool ok, const CStr& text);
  void ClearMessageState();
  void WriteMessageBytes(const char* bytes, int32_t count);
  void MakeStreamName(const CEmlUIDMsg& entry);

  CLogFile* log;  // the component's; may be null
  CExtendibleList<CPOP3Job> jobs;  // not owned: the client's job list owns them
  CStr apopStamp;
  CSZList capabilities;
  int32_t tlsStarted = 0;
  CXStr streamName;
  std::unique_ptr<CByteStream> messageStream;
  int32_t statusLineSeen = 0;
  // Message data: true while the next byte starts a line.
  bool atLineStart = true;
  // A write to the message stream failed: the message is not delivered.
  bool streamFailed = false;
  int32_t streamCounter = 0;
  int32_t uidListReceived = 0;
  std::unique_ptr<CEmlUIDList> expireList;
  // ReadResponse: where the search for the end of a multi-line reply resumes.
  int32_t scannedTo = 0;
};

#endif  // MAILSERVER_RETRIEVAL_POP3_CONNECTION_H
