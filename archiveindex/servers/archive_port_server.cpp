// The shared part of the archive index service's two ports (see archive_port_server.h).
#include "archiveindex/servers/archive_port_server.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archiveindex/indexer/indexer_thread.h"
#include "archiveindex/servers/archive_port_connection.h"
#include "shared/app/config/config.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/application/service_application.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/time_base.h"
#include "shared/net/ip/ip_access_list.h"
#include "shared/net/ip/ip_range_set.h"
#include "shared/net/ip/peer_network.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/net/socket/server_socket.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/admin/admin_request_source.h"
#include "shared/web/admin/loopback_peer.h"
#include "shared/web/archive/archive_client_key.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"

namespace {

// Sets up a listening port of the service from its configuration and decides who may hold its
// connections and whose requests go on. Configure reads the address lists, host names, limits and
// client key, and the later checks work from what it kept. Each time the sockets are gathered,
// AddSockets closes silent connections and then trims those of clients without the key to their
// share, in total and per network. AdmitsPeer bounds the waiting room for one address. AdmitPeer
// judges a request and gives 0, or the status of a refusal it has already written.
constexpr char kAddressSeparators[] = ", +|\\/";
constexpr int32_t kDefaultConnections = 8;
constexpr long kDefaultRateBytes = 1048576;
constexpr char kLoopbackHost[] = "127.0.0.1";
constexpr char kLoopbackRange[] = "127.*.*.*";
constexpr int32_t kServiceUnavailable = 503;
constexpr char kRetryAfter[] = "Retry-After: 1\r\n";
// What a turned-away peer's unread request is read of at most before the answer.
constexpr int32_t kTurnAwayReadBytes = 4 * kSocketReceiveChunk;

// Bytes per second to the multiplexer's unit of 1024 bit/s.
int32_t RateUnits(long bytesPerSecond) {
  // The default of 1048576 bytes per second gives 1048576 * 8 / 1024 = 8192 units.
  const long long units = static_cast<long long>(bytesPerSecond) * 8 / 1024;
  // Rates under 128 bytes per second, zero and negative ones included, come out below 1 and are
  // raised to 1 unit.
  return units > INT32_MAX ? INT32_MAX : static_cast<int32_t>(units < 1 ? 1 : units);
}

std::unique_ptr<CSZList> ReadAddressList(CConfig& config, CXMLNode* schemaRoot,
                                         const CStr& name, const char* logFormat,
                                         CLogFile* log) {
  CStr text;
  config.GetString(schemaRoot, name.GetTextOrEmpty(), text, nullptr, -1, -1);
  text.Trim();
  // Null, not an empty list, stands for a setting that is absent or blank; Configure relies on
  // this to choose loopback only.
  if (text.GetLength() == 0) return nullptr;
  if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelGeneral, logFormat, text.GetTextOrEmpty());
  return text.Tokenize(kAddressSeparators, 0, nullptr, false, false, false);
}

// Whether two query variables share a name (ASCII case ignored, as lookups match).
bool RepeatsAVariable(CHTTPRequest& request) {
  const int32_t count = request.GetQueryVarCount();
  for (int32_t first = 0; first < count; first++) {
    const char* a = request.GetQueryVarAt(first);
    const size_t aLength = std::strcspn(a, "=");
    for (int32_t second = first + 1; second < count; second++) {
      const char* b = request.GetQueryVarAt(second);
      // A name ends at '=' or at the end of the text. Lengths are compared first, so "id=1" and
      // "ID=2" repeat a name while "id=1" and "idx=1" do not.
      if (std::strcspn(b, "=") == aLength && strncasecmp(a, b, aLength) == 0) return true;
    }
  }
  return false;
}

}  // namespace

CStr CArchivePortServer::SettingName(const char* key, const char* setting) {
  CStr name;
  name.AppendFormat("%s:%s", key, setting);
  return name;
}

CArchivePortServer::CArchivePortServer(const char* name, const char* key, int32_t connections,
                                       int32_t port, int32_t defaultPort,
                                       int32_t defaultSSLPort)
    : CHTTPServer(name, connections, port),
      CServiceAppComponent(name, key),
      key(key),
      defaultPort(defaultPort),
      defaultSSLPort(defaultSSLPort) {}

CArchivePortServer::~CArchivePortServer() {
  // The connections point back to this server and call it, so they are deleted here, while its own
  // members still exist.
  StopListening();
  DeleteConnections();
}

int32_t CArchivePortServer::Configure(CConfig& config, CXMLNode* schemaRoot, const char*) {
  CLogFile* log = GetLog();
  if (log != nullptr) {
    LogSettings settings;
    settings.level = log->level;
    ReadLogSettings(config, schemaRoot, key, settings, nullptr);
    log->Configure(settings);
    log->Printf(kLogKindConfig, kLogLevelVerbose, "Initializing %s...", GetDisplayName());
  }
  CHTTPServer::SetLog(log);
  CMultiplexerListener::Configure(defaultPort, defaultSSLPort, config, key, schemaRoot, log);

  std::unique_ptr<CSZList> allowed = ReadAddressList(
      config, schemaRoot, SettingName(key, "allowedip"), "Allowing connections from %s", log);
  std::unique_ptr<CSZList> denied = ReadAddressList(
      config, schemaRoot, SettingName(key, "disallowedip"), "Disallowing connections from %s", log);
  // AdmitPeer tests this flag again for each request, so the address range set up below is not the
  // only barrier.
  loopbackOnly = allowed == nullptr;
  if (loopbackOnly) {
    // Nothing outside this machine reaches the port, nor takes one of its places.
    if (*GetHost() == '\0') SetHost(kLoopbackHost);
    // An SSL host that is already set stays as it is, like the plain one; the loopback range and
    // the check in AdmitPeer still apply then.
    if (*GetSSLHost() == '\0') SetSSLHost(kLoopbackHost);
    allowed = std::make_unique<CSZList>();
    allowed->Add(kLoopbackRange);
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelGeneral,
                  "%s answers connections from this machine only until %s:allowedip lists others",
                  GetDisplayName(), key);
    }
  }
  std::unique_ptr<CSZList> listedNames = ReadAddressList(
      config, schemaRoot, SettingName(key, "hostnames"), "Answering requests for %s", log);
  hostNames.Load(listedNames.get());
  // The ranges have to be built before the list is released on the next line. NetworkOf groups
  // peers with them later.
  listedRanges = std::make_unique<CIPRangeSet>(*allowed);
  CSZList* allowedList = allowed.release();
  // Both unique pointers are empty from here on, so nothing below may use allowed or denied. The
  // denied list may be null.
  CSZList* deniedList = denied.release();
  GetAccessList().Configure(&allowedList, &deniedList, nullptr);

  int32_t connections = kDefaultConnections;
  config.GetInt(schemaRoot, SettingName(key, "connections").GetTextOrEmpty(), connections, nullptr, -1, -1);
  // A configured count of zero or less falls back to 8 rather than leaving the port without
  // places.
  SetConnectionCount(connections > 0 ? connections : kDefaultConnections);
  long receiveRate = kDefaultRateBytes;
  long sendRate = kDefaultRateBytes;
  config.GetLong(schemaRoot, SettingName(key, "maxrecvbps").GetTextOrEmpty(), receiveRate, nullptr, -1, -1);
  config.GetLong(schemaRoot, SettingName(key, "maxsendbps").GetTextOrEmpty(), sendRate, nullptr, -1, -1);
  SetRateLimits(RateUnits(receiveRate), RateUnits(sendRate));
  int32_t debugRequests = 0;
  config.GetBool(schemaRoot, SettingName(key, "debugrequests").GetTextOrEmpty(), debugRequests, nullptr, -1, -1);
  dumpRequests = debugRequests;
  // A key once loaded is kept when Configure runs again. Failing to get one does not stop the
  // port, it only costs the mail server its special standing.
  if (clientKey.empty() && !LoadArchiveClientKey(kArchiveClientKeyFile, clientKey) && log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelGeneral,
                "The archive client key '%s' can be neither read nor made: the mail server's requests "
                "share the allowance of every other client",
                kArchiveClientKeyFile);
  }
  ConfigureMore(config, schemaRoot);
  AdjustConnectionPool();
  // The port is handed to its owner last, when lists, limits and key are in place. Without an
  // owner it is not registered and the answer is 1.
  return GetOwner() != nullptr ? GetOwner()->AddListeningServer(this) : 1;
}

int64_t CArchivePortServer::ReportMemory(CStr& items) {
  (void)items;
  return GetBaseMemoryUsage() + static_cast<int64_t>(sizeof(*this));
}

// The passes below cast the pool's items to CArchivePortConnection without a check, so an override
// must create that type or one derived from it.
std::unique_ptr<CMultiplexerConnection> CArchivePortServer::CreateConnection() {
  return std::make_unique<CArchivePortConnection>(this);
}

// Both passes run before the base class gathers the sockets, so it sees the pool after their
// closes. Silent connections go first: the places they free may spare a stranger from being closed
// for the share.
void CArchivePortServer::AddSockets(CSocketSet& set) {
  CloseSilentConnections();
  KeepStrangersToTheirShare();
  CHTTPServer::AddSockets(set);
}

// Nothing is remembered here; the connection keeps a positive answer for the rest of its session.
bool CArchivePortServer::IsKeyedRequest(CHTTPRequest& request) const {
  return IsArchiveClientKey(
      request.GetHeader(static_cast<int32_t>(std::strlen(kArchiveClientKeyHeader)), kArchiveClientKeyHeader),
      clientKey);
}

std::string CArchivePortServer::NetworkOf(const char* peerAddress) const {
  return PeerNetworkOf(peerAddress, listedRanges.get());
}

bool CArchivePortServer::IsNaming(const CArchivePortConnection& connection, uint64_t nowMs) const {
  // The grace is lent while no stranger had to be closed for the share lately.
  const bool pressed = lastShareCloseMs != 0 && nowMs - lastShareCloseMs < kPressedMs;
  // With a grace of 0, a session counts as naming itself only when this pass is the first to see
  // it or none has yet, so even under pressure a newcomer outlasts the pass that first meets it.
  return connection.IsUnspoken(passes, nowMs, pressed ? 0 : kFirstBytesGraceMs);
}

// The first loop counts the strangers in total and per network, the second closes them in the
// order of StillestFirst until both limits hold or the candidates run out. The share can therefore
// stay exceeded after a pass, for instance when the rest are still naming themselves or waiting
// for a search.
void CArchivePortServer::KeepStrangersToTheirShare() {
  // The number advances before any connection is looked at, because NoteSeen stores it and
  // IsNaming compares against it.
  ++passes;
  // Were 2 of 8 connections reserved, strangers would share 6. At least one place is left to them
  // however many are reserved.
  const int32_t share = std::max<int32_t>(1, connectionCount - GetReservedConnections());
  const uint64_t now = GetTimeMs();
  // Every connection but the mail server's counts toward the share; the ones still to
  // name themselves are never closed for it.
  std::vector<CArchivePortConnection*> strangers;
  std::map<std::string, int32_t> perNetwork;
  int32_t held = 0;
  for (int32_t index = 0; index < connections.count; ++index) {
    auto* connection = static_cast<CArchivePortConnection*>(connections.items[index]);
    if (!connection->IsActive() || connection->IsClosing() || connection->IsMailServers()) continue;
    // The first pass to see a session starts its grace period; later calls for the same session
    // change nothing.
    connection->NoteSeen(passes, now);
    ++held;
    ++perNetwork[NetworkOf(connection->PeerAddress())];
    if (!IsNaming(*connection, now)) strangers.push_back(connection);
  }
  // The strangers' share divided among the networks that hold some of it.
  const int32_t networkShare = std::max<int32_t>(1, share / std::max<int32_t>(1, static_cast<int32_t>(perNetwork.size())));
  // A share of 6 among 4 networks gives 6 / 4 = 1 each, so a network holding 2 is over although
  // the total of 5 fits. The lambda reads the live counts, while networkShare stays fixed for the
  // pass.
  const auto anyNetworkOver = [&] {
    return std::any_of(perNetwork.begin(), perNetwork.end(), [&](const auto& entry) { return entry.second > networkShare; });
  };
  if (held <= share && !anyNetworkOver()) return;
  for (CArchivePortConnection* connection : StillestFirst(strangers)) {
    // Worked out anew for each candidate, since every close lowers the counts.
    const bool overAll = held > share;
    if (!overAll && !anyNetworkOver()) return;
    // A reference into the map, so the decrement below is seen by anyNetworkOver.
    int32_t& ofNetwork = perNetwork[NetworkOf(connection->PeerAddress())];
    // While the total is over, a connection of any network may go; once it fits, only one of a
    // network above its own share. Bytes still unread in the socket mean the client has moved
    // since LastMoved could tell, and they may carry the key, so that connection is spared.
    if ((!overAll && ofNetwork <= networkShare) || connection->HasBytesWaiting()) continue;
    if (GetLog() != nullptr) {
      GetLog()->Printf(kLogKindWarning, kLogLevelVerbose,
                       "%s: the connections of clients other than the mail server hold their share of the "
                       "port: the one that moved least lately is closed",
                       connection->PeerAddress());
    }
    // A connection no answer has begun on is told, as a peer the waiting room turns away.
    if (!connection->IsResponsePending() && connection->GetSocket() != nullptr) {
      // The answer has to go out before Close below ends the connection.
      TellToComeBack(*connection->GetSocket());
    }
    connection->Close();
    // From here IsNaming lends no grace until kPressedMs have passed, so quiet newcomers become
    // candidates from the next pass on.
    lastShareCloseMs = now;
    --held;
    --ofNetwork;
  }
}

// Orders the candidates by the time they last moved, the longest still first.
std::vector<CArchivePortConnection*> CArchivePortServer::StillestFirst(
    const std::vector<CArchivePortConnection*>& strangers) const {
  std::vector<std::pair<std::pair<TimeValue, int64_t>, CArchivePortConnection*>> ranked;
  for (CArchivePortConnection* connection : strangers) {
    // Here the client waits for the service, so its stillness says nothing against it; left out of
    // the order, it is not closed for the share.
    if (connection->IsServiceAtWork()) continue;
    // The key is taken once per connection because LastMoved can read the running clock, and a key
    // that changed during the sort would break its ordering. Times are whole seconds, so ties are
    // likely; the lower arrival then goes first.
    ranked.push_back({{connection->LastMoved(), connection->GetArrival()}, connection});
  }
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CArchivePortConnection*> order;
  for (const auto& entry : ranked) order.push_back(entry.second);
  return order;
}

// Makes no exception for the mail server: a connection it keeps open without a new request is
// closed after the same time.
void CArchivePortServer::CloseSilentConnections() {
  for (int32_t index = 0; index < connections.count; ++index) {
    auto* connection = static_cast<CArchivePortConnection*>(connections.items[index]);
    TimeValue since = 0;
    // IsSilent has to come first, as it fills in since. Silence of exactly kSilentSeconds is
    // already enough to close.
    if (!connection->IsSilent(&since) || connection->GetTime() - since < kSilentSeconds) continue;
    if (GetLog() != nullptr) {
      GetLog()->Printf(kLogKindWarning, kLogLevelVerbose, "%s sent no request for %d seconds: the connection is closed",
                       connection->PeerAddress(), static_cast<int>(kSilentSeconds));
    }
    connection->Close();
  }
}

// Counts only the peers waiting from this one address: with 8 connections, an address that has 8
// waiting is refused a ninth.
bool CArchivePortServer::AdmitsPeer(const char* peerAddress) {
  // The waiting room holds as many peers as the pool has connections; what the
  // connections hold is the strangers' share's (KeepStrangersToTheirShare).
  if (GetWaitingPeerCountOf(peerAddress) < connectionCount) return true;
  if (GetLog() != nullptr) {
    GetLog()->Printf(kLogKindWarning, kLogLevelVerbose,
                     "%s holds its share of the waiting room: the next is turned away", peerAddress);
  }
  return false;
}

void CArchivePortServer::TurnAwayPeer(CServerSocket& socket, const CStr& peer) {
  TellToComeBack(socket);
  if (GetLog() != nullptr) {
    GetLog()->Printf(kLogKindWarning, kLogLevelVerbose,
                     "%s: every place and the waiting room are taken: answered 503, to try again",
                     peer.GetTextOrEmpty());
  }
}

void CArchivePortServer::TellToComeBack(CSocket& socket) {
  // A peer on TLS gets no 503 at all; the exchange below is for plain connections only.
  if (socket.GetTLSSession() != nullptr) return;
  // What the peer sent is taken off first: a socket closed with bytes unread is reset,
  // and a reset can take the answer with it before the client reads it.
  char unread[kSocketReceiveChunk];
  int error = 0;
  // The limit is tested before each read, so the last read can pass it by less than one chunk. It
  // keeps a peer that goes on sending from holding up the loop.
  for (int32_t taken = 0; taken < kTurnAwayReadBytes;) {
    const int32_t count = socket.ReceiveRaw(unread, static_cast<int32_t>(sizeof unread), &error);
    if (count <= 0) break;
    taken += count;
  }
  CStr reply;
  // The size less 1 leaves out the terminating zero of the extra header line.
  WriteHTTPResponseHeader(reply, kServiceUnavailable, nullptr, kContentLengthErrorPage, 0, "text/html", 0,
                          sizeof kRetryAfter - 1, kRetryAfter, 1, 1);
  int32_t sent = 0;
  // The outcome is not looked at: the peer is let go whether or not the answer reached it.
  socket.Send(reply.GetTextOrEmpty(), reply.GetLength(), &sent);
}

CIndexerThread* CArchivePortServer::GetReadyIndexer() {
  // One load serves both the test and the result, so a change of the pointer in between cannot
  // slip in an untested indexer. Callers get null both when there is none and when its indexes are
  // not ready.
  CIndexerThread* current = indexer.load();
  return current != nullptr && current->IndexesReady() != 0 ? current : nullptr;
}

const char* CArchivePortServer::ClientOf(CHTTPRequest& request) {
  return request.GetPeerAddress().GetLength() > 0 ? request.GetPeerAddress().GetTextOrEmpty()
                                                  : "Unknown";
}

// The checks run in order and the first that fails writes its refusal into the response and
// returns the status. On 0 nothing has been written, and the caller goes on to answer.
int32_t CArchivePortServer::AdmitPeer(CHTTPRequest& request, CSendBuffer& response) {
  if (loopbackOnly && !IsLoopbackPeer(request.GetPeerAddress().GetTextOrEmpty())) {
    if (GetLog() != nullptr) {
      GetLog()->Printf(kLogKindWarning, kLogLevelGeneral,
                       "Refused request from %s: no allow list, loopback only", ClientOf(request));
    }
    return WriteRefusal(response, request, 403);
  }
  // A browser on this machine or on a listed host sends what a page makes it send: what
  // it tells of the page is checked as the admin endpoint checks it. Clients name this
  // machine, allow list or not; a foreign Host is a rebound DNS name.
  if (const char* foreign = CheckAdminRequestSource(request, &hostNames); foreign != nullptr) {
    if (GetLog() != nullptr) {
      // The constant kAdminForeignHost is recognised by its pointer, not its text; other reasons
      // are logged as they come.
      GetLog()->Printf(kLogKindWarning, kLogLevelGeneral, "Refused request from %s: %s",
                       ClientOf(request),
                       foreign == kAdminForeignHost ? "the Host is not this machine" : foreign);
    }
    return WriteRefusal(response, request, 403);
  }
  // With a name given twice, a lookup would have to settle on one of the values, so the request is
  // refused instead.
  if (RepeatsAVariable(request)) {
    if (GetLog() != nullptr) {
      GetLog()->Printf(kLogKindWarning, kLogLevelGeneral,
                       "Refused request from %s: a parameter is repeated", ClientOf(request));
    }
    return WriteRefusal(response, request, 400);
  }
  return 0;
}

void CArchivePortServer::WriteXmlReply(CSendBuffer& response, CHTTPRequest& request,
                                       const char* contentType, const CStr& text) {
  // The header announces the byte length of text, so exactly this text has to follow it.
  WriteHTTPResponseHeader(response, 200, nullptr, text.GetLength(), 0, contentType, 0, 0,
                          nullptr, request.GetMinorVersion(), 0);
  response.AppendCStr(text);
}

// Returns the status it was given, so that a check can refuse and leave in one statement. No body
// is appended here; kContentLengthErrorPage is passed in place of a length.
int32_t CArchivePortServer::WriteRefusal(CSendBuffer& response, CHTTPRequest& request,
                                         int32_t status) {
  WriteHTTPResponseHeader(response, status, nullptr, kContentLengthErrorPage, 0, "text/html", 0,
                          0, nullptr, request.GetMinorVersion(), 0);
  return status;
}
