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
//   settings a derived port reads; IsKeyedRequest(request) (the query port's: the request
//   carries the archive client key); GetReservedConnections() (the places of the pool
//   anonymous clients cannot take; 0 on a port without a key).
//
// The pool: its connections are CArchivePortConnection. A connection that has sent no
// byte of a request for kSilentSeconds (since it was accepted, or since its last reply)
// is closed: a peer that says nothing holds no place. An address holds at most half of
// the port's places (the connections and the waiting room together) with peers that
// have sent nothing yet: a peer past that is closed as it is accepted, so a stranger's
// silent connections, however many and however fast it reconnects, leave the others'
// requests their places and their turn in the waiting room. A connection of the keyed
// client never gives way for its address's share (archive_port_connection.h).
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

#include "shared/app/components/service_app_component.h"
#include "shared/base/strings/str.h"
#include "shared/web/admin/own_host_names.h"
#include "shared/web/http/http_server.h"

class CIndexerThread;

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
  // Closes the silent connections, then the HTTP server's pass.
  void AddSockets(CSocketSet& set) override;
  // At most half of the places for an address's peers that have sent nothing yet.
  bool AdmitsPeer(const char* peerAddress) override;
  // The ports have no logins: who may send at all is their access list's word, so every
  // admitted body may go to disk (within the bound on all bodies).
  bool IsBodyWanted(CHTTPRequest& head, bool loggedIn) override {
    (void)head;
    (void)loggedIn;
    return true;
  }
  virtual bool IsKeyedRequest(CHTTPRequest& request) const {
    (void)request;
    return false;
  }
  virtual int32_t GetReservedConnections() const { return 0; }

  void SetIndexer(CIndexerThread* newIndexer) { indexer.store(newIndexer); }
  CIndexerThread* GetReadyIndexer();
  bool IsLoopbackOnly() const { return loopbackOnly; }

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
  // Closes every connection that has been silent for kSilentSeconds.
  void CloseSilentConnections();
  // The address's peers that have sent nothing yet: its silent connections and its
  // peers of the waiting room.
  int32_t SilentPeersOf(const char* peerAddress);

  const char* key;
  int32_t defaultPort;
  int32_t defaultSSLPort;
  bool loopbackOnly = true;
  // The names a request's Host may give, read at each configuration.
  COwnHostNames hostNames;
  // Not owned; the application's. Each configuration sets it again while the port's
  // search workers read it.
  std::atomic<CIndexerThread*> indexer{nullptr};
};

#endif  // ARCHIVEINDEX_SERVERS_ARCHIVE_PORT_SERVER_H
