// CArchivePortServer: what the archive index service's index port and query port share:
// an HTTP server that is a service component, its settings (listener, address lists,
// connections, rate limits, request debugging), who may connect, the refusal of requests
// that repeat a parameter, the ready indexer, and the XML reply.
//
// Interface:
//   CArchivePortServer(name, key, connections, port, defaultPort, defaultSSLPort);
//   Configure(config, schemaRoot, section) -> the result of registering the listener
//     (the settings above and "<key>:hostnames");
//   SetIndexer(indexer) (not owned); GetReadyIndexer() -> the indexer when its indexes
//   are ready, else null;
//   AdmitPeer(request, response) -> 0, or the status of the refusal written;
//   WriteXmlReply(response, request, contentType, text); WriteRefusal(response, request,
//   status); ReportMemory; SettingName(key, setting) -> "<key>:<setting>", for the
//   settings a derived port reads; IsKeyedRequest(request) (the request carries the
//   archive client key: the mail server's); GetReservedConnections() (the places of the
//   pool that peers other than the mail server never keep: a kKeyedShareDivisor-th);
//   IsNaming(connection, nowMs) (the connection is still to name itself, below).
//
// The pool: its connections are CArchivePortConnection. A connection that has sent no
// byte of a request for kSilentSeconds (since it was accepted, or since its last reply)
// is closed: a peer that says nothing holds no place. An address holds at most half of
// the waiting room (as many peers as the pool has connections): a peer past that is
// turned away as it is accepted, so a stranger's peers, however many and however fast
// it reconnects, leave the others their turn in the waiting room (the mail server's many
// searches at once wait there for their turn). Every peer turned away, there or by the
// room (full, or waited past the time-out), is answered "503 Service Unavailable" with
// "Retry-After: 1" before it is closed, never closed without a reply. A connection of
// the keyed client never gives way for its address's share (archive_port_connection.h).
//
// The mail server's places: the mail server (its hand-over on the index port, its
// searches on the query port) names itself by the archive client key in each request
// (archive_client_key.h); a connection that carried it once stays the mail server's
// while it is kept open. Every other connection is a stranger's, whatever its address,
// but one whose client has sent no byte yet is still to name itself (IsNaming) in the
// pass that first sees it (its head, sent as it connected, is read in that pass's wait)
// and, while no stranger had to be closed for the share in the last kPressedMs, for
// kFirstBytesGraceMs after that: it counts toward the strangers' share but is never
// closed for it, nor does it give way as idle, so a mail server that opens its
// connections before it sends on any keeps every one. Nothing tells such a connection
// from a stranger's, so a crowd that presses gets no grace: its silent connections are
// judged in the pass after the one that saw them. Before each pass, while the
// connections not the mail server's hold more than the pool less its reserved places,
// or one network (PeerNetworkOf: the loopback range, a /24, an "allowedip" range as one
// client) more than that divided among the networks holding some of it, the stranger's
// connection (of that network) that moved least lately is closed: the one silent
// longest, else the request or response furthest behind (the one whose client last
// sent or read the longest ago, of two alike the one accepted first). One whose answer
// the service is still making is never closed, nor one still to name itself or with
// bytes come that the port has not read yet; one closed before any answer began on it is
// answered 503 with Retry-After first. So the reserved places are free again at
// every pass, whatever addresses the strangers come from, the listen backlog is taken
// off at the pace of the loop (a crowd's reconnects never fill it against the mail
// server's connect), and the mail server's next connection is taken, identified and
// never closed for a stranger; the strangers' newest connections are the last to go. A
// client that connects and waits past its grace before it sends is a stranger until it
// sends.
//
// Security: with no "<key>:allowedip" list the ports bind 127.0.0.1 (unless "<key>:host"
// names another address) and the access list admits loopback peers only, so a peer
// from elsewhere is closed as it connects, before it takes a place; the request check
// stays (403 for a peer that is not loopback). An archive is never open to the network
// by default. Since any web page can
// make a browser on this machine (or on a host of the allow list) send requests to the
// port, requests that a browser marks as sent by another site (Origin, Sec-Fetch-Site)
// and requests whose Host is not one of this machine's names or addresses or of the
// names "<key>:hostnames" lists (DNS rebinding) are refused with 403, by the admin
// endpoint's check (admin_request_source.h, own_host_names.h). A request that names one
// query variable twice is refused with 400: a client that appends a caller's text to its
// request cannot have that text override a parameter it set.
#ifndef ARCHIVEINDEX_SERVERS_ARCHIVE_PORT_SERVER_H
#define ARCHIVEINDEX_SERVERS_ARCHIVE_PORT_SERVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/app/components/service_app_component.h"
#include "shared/base/strings/str.h"
#include "shared/web/admin/own_host_names.h"
#include "shared/web/http/http_server.h"

class CArchivePortConnection;
class CIPRangeSet;
class CIndexerThread;

// The mail server keeps this part (1/n) of each port's connections (and of the query
// port's search threads) for itself: the peers of every other client together never
// keep them.
inline constexpr int32_t kKeyedShareDivisor = 4;

class CArchivePortServer : public CHTTPServer, public CServiceAppComponent {
 public:
  CArchivePortServer(const char* name, const char* key, int32_t connections, int32_t port,
                     int32_t defaultPort, int32_t defaultSSLPort);
  ~CArchivePortServer() override;

  int32_t Configure(CConfig& config, CXMLNode* schemaRoot, const char* section) override;
  int64_t ReportMemory(CStr& items) override;
  void Disable() override { CMultiplexer::Disable(); }
  CLogFile* GetLog() const { return CAppComponent::GetLog(); }

  // A connection that has sent nothing of a request for this long is closed.
  static constexpr TimeValue kSilentSeconds = 5;

  std::unique_ptr<CMultiplexerConnection> CreateConnection() override;
  // Closes the silent connections and the strangers' beyond their share, then the HTTP
  // server's pass.
  void AddSockets(CSocketSet& set) override;
  // At most half of the waiting room for an address's peers.
  bool AdmitsPeer(const char* peerAddress) override;
  // A peer the waiting room closes, or one past its address's part of it, is answered
  // 503 with Retry-After before it is closed: a client then knows its request waited
  // and was not taken, rather than meeting a connection closed without a reply.
  void TurnAwayPeer(CServerSocket& socket, const CStr& peer) override;
  // The ports have no logins: who may send at all is their access list's word, so every
  // admitted body may go to disk (within the bound on all bodies).
  bool IsBodyWanted(CHTTPRequest& head, bool loggedIn) override {
    (void)head;
    (void)loggedIn;
    return true;
  }
  // Whether the request carries the archive client key (compared in constant time).
  bool IsKeyedRequest(CHTTPRequest& request) const;
  int32_t GetReservedConnections() const { return connectionCount / kKeyedShareDivisor; }

  void SetIndexer(CIndexerThread* newIndexer) { indexer.store(newIndexer); }
  CIndexerThread* GetReadyIndexer();
  bool IsLoopbackOnly() const { return loopbackOnly; }
  // Whether the connection is still to name itself (see The mail server's places).
  bool IsNaming(const CArchivePortConnection& connection, uint64_t nowMs) const;

  // How long a client may take after its connect before it sends the first bytes of its
  // request, while the strangers keep to their share: far longer than a client that
  // sends as it connects needs, short beside the silent rule.
  static constexpr uint64_t kFirstBytesGraceMs = 1000;
  // How long after a stranger was closed for the share the grace is withheld.
  static constexpr uint64_t kPressedMs = kSilentSeconds * 1000;

 protected:
  // Settings of the derived server, read after the shared ones.
  virtual void ConfigureMore(CConfig& config, CXMLNode* schemaRoot) {
    (void)config;
    (void)schemaRoot;
  }
  // The indexer whether or not its indexes are open yet; null before the application set it.
  CIndexerThread* GetIndexer() const { return indexer.load(); }
  int32_t AdmitPeer(CHTTPRequest& request, CSendBuffer& response);
  static void WriteXmlReply(CSendBuffer& response, CHTTPRequest& request,
                            const char* contentType, const CStr& text);
  static int32_t WriteRefusal(CSendBuffer& response, CHTTPRequest& request, int32_t status);
  // The client's address for log lines, "Unknown" when there is none.
  static const char* ClientOf(CHTTPRequest& request);
  const char* GetKey() const { return key; }
  // The name of a setting of the port's section: "<key>:<setting>".
  static CStr SettingName(const char* key, const char* setting);

 private:
  // Answers 503 with "Retry-After: 1" on a plain socket, after taking off what the peer
  // sent (within a bound), and leaves the closing to the caller.
  static void TellToComeBack(CSocket& socket);
  // Closes every connection that has been silent for kSilentSeconds.
  void CloseSilentConnections();
  // Closes strangers' connections while strangers hold more than their share (see The
  // mail server's places).
  void KeepStrangersToTheirShare();
  // The strangers' connections that may be closed, the one that moved least lately
  // first (of two alike, the one accepted first).
  std::vector<CArchivePortConnection*> StillestFirst(const std::vector<CArchivePortConnection*>& strangers) const;
  std::string NetworkOf(const char* peerAddress) const;

  const char* key;
  int32_t defaultPort;
  int32_t defaultSSLPort;
  bool loopbackOnly = true;
  // The names a request's Host may give, read at each configuration.
  COwnHostNames hostNames;
  // The "allowedip" ranges, each one client of the strangers' share; null without them.
  std::unique_ptr<CIPRangeSet> listedRanges;
  // The archive client key, read (or made) at the first configuration; never logged.
  std::string clientKey;
  // The passes of the main loop so far, and when a stranger was last closed for the
  // share (ms, 0 for never).
  int64_t passes = 0;
  uint64_t lastShareCloseMs = 0;
  // Not owned; the application's. Each configuration sets it again while the port's
  // search workers read it.
  std::atomic<CIndexerThread*> indexer{nullptr};
};

#endif  // ARCHIVEINDEX_SERVERS_ARCHIVE_PORT_SERVER_H
