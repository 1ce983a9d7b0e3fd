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
//   settings a derived port reads.
//
// Security: with no "<key>:allowedip" list only loopback peers are answered (403 for the
// rest), so an archive is never open to the network by default. Since any web page can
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
