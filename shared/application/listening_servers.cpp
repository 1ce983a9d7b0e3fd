// The servers of the application that listen on ports: binding them, logging how each
// port fared, and retrying the ports that could not be bound from the loop's idle
// cycles, so that a port held by another program never stalls the loop (no sleeping
// between tries: a pending server is simply tried again later).
//
// Interface (declared in service_application.h): CServiceApplication::AddListeningServer,
// TryListen, LogListenerStatus, RemovePendingServer, RetryPendingServers.
//
// Concurrency: main-loop thread only.
#include <algorithm>
#include <cstddef>
#include <memory>

#include "shared/application/service_application.h"
#include "shared/base/lists/sz_list.h"
#include "shared/net/multiplexer/multiplexed_server.h"
#include "shared/storage/logs/log_file.h"

namespace {

// A bind attempt runs through TryListen, which has the server open its ports, turns each port's
// status into log lines and answers 1 when nothing is left to retry. AddListeningServer makes the
// first attempt and queues a server that answers 0; RetryPendingServers walks that queue again
// once the retry interval has passed. The queue, the time of the last retry pass and the interval
// are members of the application, shared by these methods. The queue holds plain pointers, so a
// server must be taken out with RemovePendingServer before it is destroyed.
constexpr char kUnnamedServer[] = "Unnamed";
// Starts in lower case because it is normally joined behind "Server (name) " or a bare name; the
// unnamed server line swaps the first letter, so the text has to keep starting with "l".
constexpr char kAlsoBoundText[] =
    "listening on port %ld, but another process is also bound to this port. If you experience "
    "difficulties identify and stop the other process bound to this port";

// Writes the line to the application's log and, when given, to the server's (flushed).
void LogBoth(CLogFile* applicationLog, CLogFile* serverLog, int32_t kind, int32_t level,
             const CStr& applicationLine, const CStr& serverLine) {
  applicationLog->Write(kind, level, applicationLine.GetTextOrEmpty());
  // An application that hands its own log to the server would otherwise get the same event twice.
  if (serverLog != nullptr && serverLog != applicationLog) {
    serverLog->Write(kind, level, serverLine.GetTextOrEmpty());
    serverLog->Flush(false);
  }
}

void LogOwners(CLogFile* applicationLog, CLogFile* serverLog, const char* host, int32_t port,
               const CSZList* otherOwners) {
  CStr line;
  // A null list means no owners are known, so the host and port are named instead. With owners "a"
  // and "b" on port 80 the line reads "... port 80 on this machine: a, b" followed by the advice.
  if (otherOwners != nullptr) {
    line.Format("The following applications/services are already using port %ld on this "
                "machine: ",
                static_cast<long>(port));
    for (int32_t index = 0; index < otherOwners->GetCount(); index++) {
      if (index > 0) line.Append(", ");
      line.Append(otherOwners->GetAt(index));
    }
    line.Append(
        ". If you only have one network device and are attempting to use the same port with "
        "multiple applications/services you may experience difficulties. \nIn this case stop "
        "the other applications/services listed and retry.");
  } else {
    line.Format("Could not bind/listen on network interface %s:%ld.\nCheck your settings, "
                "check no other applications are running on the same port and retry.",
                host, static_cast<long>(port));
  }
  LogBoth(applicationLog, serverLog, kLogKindError, kLogLevelCritical, line, line);
}

// A port refused for lack of privilege is logged once, in one line with the remedies;
// the retries stay quiet (answers true when the port's status was handled so).
bool LogBindDenied(CLogFile* applicationLog, CMultiplexedServer* server, bool sslPort,
                   const char* name) {
  if (!server->IsBindDenied(sslPort)) return false;
  // The answer is still true when the report has already been taken: the caller then skips
  // LogListenerStatus too, which is what keeps later retries from logging the refusal again.
  if (!server->TakeDeniedReport(sslPort)) return true;
  CStr line;
  line.Format("%s cannot bind port %ld: permission denied. Ports below 1024 need root or the "
              "capability CAP_NET_BIND_SERVICE (the installed service has it); otherwise "
              "choose a port above 1023",
              name, static_cast<long>(sslPort ? server->GetSSLPort() : server->GetPort()));
  LogBoth(applicationLog, server->GetListenerLog(), kLogKindError, kLogLevelCritical, line, line);
  return true;
}

}  // namespace

// Turns one port's status into log lines, worded separately for the application's log, which has
// to say which server is meant, and for the server's own log. A status without a case of its own,
// such as the kListenNoSocket that TryListen starts from, logs nothing.
void CServiceApplication::LogListenerStatus(const char* host, int32_t port, int32_t status,
                                            const CSZList* otherOwners, CLogFile* serverLog,
                                            const char* name, const char* errorText) {
  CLogFile* log = GetLog();
  // Null and empty names both count as unnamed.
  const bool named = name != nullptr && *name != 0;
  const long portNumber = static_cast<long>(port);
  CStr applicationLine;
  CStr serverLine;
  switch (status) {
    case kListenOk:
      if (named) {
        applicationLine.Format("Server (%s) listening on port %ld", name, portNumber);
        serverLine.Format("%s listening on port %ld", name, portNumber);
      } else {
        applicationLine.Format("Server listening on port %ld", portNumber);
        serverLine.Format("Listening on port %ld", portNumber);
      }
      LogBoth(log, serverLog, kLogKindMessage, kLogLevelVerbose, applicationLine, serverLine);
      return;
    case kListenShared: {
      CStr rest;
      rest.Format(kAlsoBoundText, portNumber);
      if (named) {
        applicationLine.Format("Server (%s) %s", name, rest.GetTextOrEmpty());
        serverLine.Format("%s %s", name, rest.GetTextOrEmpty());
      } else {
        applicationLine.Format("Server %s", rest.GetTextOrEmpty());
        // Skips the lower-case "l" and puts "L" in its place, so "listening on port 80, ..." opens
        // the server's line as "Listening on port 80, ...".
        serverLine.Format("L%s", rest.GetTextOrEmpty() + 1);
      }
      LogBoth(log, serverLog, kLogKindMessage, kLogLevelVerbose, applicationLine, serverLine);
      // The port does listen here, yet the owners follow as a critical error, so one shared port
      // gives two entries per log.
      LogOwners(log, serverLog, host, port, otherOwners);
      return;
    }
    case kListenBindFailed:
      applicationLine.Format("%s could not bind (%s:%ld): %s", named ? name : "", host,
                             portNumber, errorText != nullptr ? errorText : "");
      LogBoth(log, serverLog, kLogKindError, kLogLevelCritical, applicationLine,
              applicationLine);
      return;
    case kListenOtherOwners:
      LogOwners(log, serverLog, host, port, otherOwners);
      return;
    default:
      return;
  }
}

// Answers 1 when the server needs no further try and 0 when it should wait in the queue. A null
// server and one without a positive port both answer 1, so neither is queued.
int32_t CServiceApplication::TryListen(CMultiplexedServer* server) {
  if (server == nullptr) return 1;
  const bool hasPort = server->GetPort() > 0;
  const bool hasSSLPort = server->GetSSLPort() > 0;
  if (hasPort || hasSSLPort) {
    int32_t plainStatus = kListenNoSocket;
    int32_t sslStatus = kListenNoSocket;
    // Filled by one StartListening call and lent to the reports of both ports; it is freed when
    // this block ends, so the logging functions must not keep the pointer.
    std::unique_ptr<CSZList> otherOwners;
    server->StartListening(&plainStatus, &sslStatus, &otherOwners, GetExeName());
    const char* name = server->GetListenerName().GetLength() > 0
                           ? server->GetListenerName().GetTextOrEmpty()
                           : kUnnamedServer;
    CLogFile* serverLog = server->GetListenerLog();
    if (hasPort && !LogBindDenied(GetLog(), server, false, name)) {
      LogListenerStatus(server->GetHost(), server->GetPort(), plainStatus, otherOwners.get(),
                        serverLog, name, server->GetLastError());
    }
    if (hasSSLPort) {
      // The SSL port is reported under its own name, for example "Unnamed SSL", so that its lines
      // can be told from those of the plain port.
      CStr sslName(name);
      sslName.Append(" SSL");
      if (!LogBindDenied(GetLog(), server, true, sslName.GetTextOrEmpty())) {
        LogListenerStatus(server->GetSSLHost(), server->GetSSLPort(), sslStatus, otherOwners.get(),
                          serverLog, sslName.GetTextOrEmpty(), server->GetSSLLastError());
      }
    }
  }
  // With an SSL port configured, the SSL listener alone decides the answer; the plain port's state
  // counts when there is no SSL port.
  if (hasSSLPort) return server->IsSSLListening() != 0 ? 1 : 0;
  return !hasPort || server->IsListening() != 0 ? 1 : 0;
}

int32_t CServiceApplication::AddListeningServer(CMultiplexedServer* server) {
  if (TryListen(server) != 0) {
    // The server may still be queued from an earlier failure; left there, it would be tried again
    // although it is done. Removing one that is not queued changes nothing.
    RemovePendingServer(server);
    return 1;
  }
  // A server added again while waiting keeps its single entry, since a second one would have it
  // tried twice in each pass. If others are already waiting, the newcomer joins their running
  // interval instead of restarting it.
  if (std::find(pendingServers.begin(), pendingServers.end(), server) == pendingServers.end()) {
    // The first retry comes a whole interval after this try.
    if (pendingServers.empty()) lastBindRetry = ReadSystemClock();
    pendingServers.push_back(server);
  }
  return 0;
}

void CServiceApplication::RemovePendingServer(CMultiplexedServer* server) {
  // std::remove moves the kept pointers forward and erase cuts off the rest, so the order of the
  // waiting servers is preserved.
  pendingServers.erase(std::remove(pendingServers.begin(), pendingServers.end(), server),
                       pendingServers.end());
}

// Expects the same clock as ReadSystemClock, in seconds, because AddListeningServer stores that
// reading in lastBindRetry. The wait must be strictly longer than the interval: with an interval
// of 10, a difference of 10 still returns and 11 starts a pass.
void CServiceApplication::RetryPendingServers(TimeValue now) {
  if (pendingServers.empty() || now - lastBindRetry <= bindRetryInterval) return;
  // The index advances only past a server that stays queued. After an erase the next one slides
  // into the same slot: in A, B, C, once A binds, B sits at index 0 and would be skipped by an
  // increment.
  for (size_t index = 0; index < pendingServers.size();) {
    CMultiplexedServer* server = pendingServers[index];
    if (TryListen(server) != 0) {
      pendingServers.erase(pendingServers.begin() + static_cast<std::ptrdiff_t>(index));
      continue;
    }
    // Each failed try lengthens the one interval shared by all waiting servers, so two failures in
    // a pass add two steps. A server dropped just below has already added its step.
    bindRetryInterval += kBindRetryStepSeconds;
    if (!server->HasBindTriesLeft()) {
      // The listener gives the port up until its settings change; the next
      // configuration of the server adds it again.
      GetLog()->Printf(kLogKindError, kLogLevelCritical,
                       "Server (%s) is not tried again until its port or bind host changes",
                       server->GetListenerName().GetLength() > 0
                           ? server->GetListenerName().GetTextOrEmpty()
                           : kUnnamedServer);
      pendingServers.erase(pendingServers.begin() + static_cast<std::ptrdiff_t>(index));
      continue;
    }
    index++;
  }
  // Set after the whole pass, so every server still waiting shares the same starting point for the
  // next interval.
  lastBindRetry = now;
}
