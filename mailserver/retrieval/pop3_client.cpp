// The POP3 client: job hand-out to connections and connection failures.
#include "mailserver/retrieval/pop3_client.h"

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/pop3_connection.h"
#include "shared/net/socket/socket.h"
#include "shared/storage/logs/log_file.h"

// Hands queued POP3 jobs to connections and clears up after a connection that fails. The
// multiplexer asks for a connection, then ActivateConnection lets the manager queue due accounts,
// takes a runnable job from the inherited list and starts it. On failure, OnConnectionError logs,
// has the connection record the error and finish its job, and then forces the disconnect.
// Connections hold plain pointers to jobs that the client's list owns, which is why the destructor
// detaches them.
CPOP3Client::CPOP3Client(CEmailProtClientManager* clientManager, CLogFile* componentLog)
    : CEmailProtocolClient("POP3Client", clientManager, componentLog) {
  SetConnectionTimeout(kStateTimeoutSeconds);
}

CPOP3Client::~CPOP3Client() {
  // The connections (destroyed by the multiplexer base) go after the job list: they
  // must not point at its jobs by then.
  for (int32_t index = 0; index < connections.count; ++index) {
    auto* connection = dynamic_cast<CPOP3Connection*>(connections.items[index]);
    if (connection != nullptr) connection->DetachJobs();
  }
}

int32_t CPOP3Client::QueueJob(CEmlJob** job) {
  // The flag is raised here and not lowered, so a job that arrives with traffic logging on keeps
  // it when the client's own flag is 0.
  if (job != nullptr && *job != nullptr && trafficLog != 0) (*job)->trafficLog = 1;
  return CEmailProtocolClient::QueueJob(job);
}

int32_t CPOP3Client::QueueJobSorted(CEmlJob** job) { return QueueJob(job); }

std::unique_ptr<CMultiplexerConnection> CPOP3Client::CreateConnection() {
  auto connection = std::make_unique<CPOP3Connection>(log);
  connection->SetMaxResponseBytes(CPOP3Connection::kMaxResponseBytes);
  return connection;
}

int32_t CPOP3Client::ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) {
  (void)set;
  auto* pop3Connection = dynamic_cast<CPOP3Connection*>(connection);
  if (pop3Connection == nullptr) return 0;
  // Runs before the list is read, so a job queued by this call can be taken by this same
  // connection.
  if (manager != nullptr) manager->QueueDueAccounts();
  CEmlJob* job = jobs.TakeNextRunnable(connection->GetTime());
  auto* pop3Job = dynamic_cast<CPOP3Job*>(job);
  if (pop3Job == nullptr) {
    if (job != nullptr) FinishJob(&job, true);  // only POP3 jobs belong here
    connection->ResetTimer();
    return 0;
  }
  pop3Connection->StartJob(pop3Job);
  return 1;
}

int32_t CPOP3Client::OnConnectionError(CMultiplexerConnection* connection, int32_t code, const char* text) {
  auto* pop3Connection = dynamic_cast<CPOP3Connection*>(connection);
  if (pop3Connection == nullptr) return 1;
  const CHostPort& endpoint = pop3Connection->GetEndpoint();
  const long port = static_cast<long>(endpoint.port);
  if (log != nullptr) {
    // The state tells a lost session from a failed connect: past kPop3Connect it is a warning, in
    // kPop3Connect an error, with the socket's reason added when the log takes debug detail.
    if (connection->GetStateId() != kPop3Connect) {
      if (log->Passes(kLogKindWarning, kLogLevelFull)) {
        log->Printf(kLogKindWarning, kLogLevelFull, "Error communicating with server %s:%ld",
                    endpoint.host.GetTextOrEmpty(), port);
      }
    } else if (log->Passes(kLogKindError, kLogLevelDebug)) {
      CSocket* socket = connection->GetSocket();
      const char* reason = socket != nullptr ? socket->GetErrorText().GetTextOrEmpty() : "";
      if (*reason != 0) {
        log->Printf(kLogKindError, kLogLevelDebug, "Couldn't connect to server %s:%ld (%s)",
                    endpoint.host.GetTextOrEmpty(), port, reason);
      } else {
        log->Printf(kLogKindError, kLogLevelDebug, "Couldn't connect to server %s:%ld", endpoint.host.GetTextOrEmpty(),
                    port);
      }
    } else if (log->Passes(kLogKindError, kLogLevelFull)) {
      log->Printf(kLogKindError, kLogLevelFull, "Couldn't connect to server %s:%ld", endpoint.host.GetTextOrEmpty(),
                  port);
    }
  }
  // Must precede Disconnect, so that the job carries its error code and text when it is finished.
  pop3Connection->ReportError(nullptr, code, text);
  CSocket* socket = connection->GetSocket();
  if (socket != nullptr && socket->GetErrorText().GetLength() > 0) {
    if (log != nullptr && log->Passes(kLogKindWarning, kLogLevelFull)) {
      log->Printf(kLogKindWarning, kLogLevelFull, "SSL error %s", socket->GetErrorText().GetTextOrEmpty());
    }
    // Emptied after its last use, so that the same text is not logged again for a later failure.
    socket->GetErrorText().Empty();
  }
  connection->SetStateIdRaw(kPop3Disconnect);
  connection->Disconnect(1);
  return 1;
}
