// CMultiplexerListener: the listening half of every server: a plain port and an optional
// TLS port, each with its bind host, the peers whose traffic is logged and the TLS
// certificate, all read from the server's configuration section; binding, with a look
// at the endpoint tables for other programs on the port.
//
// Interface:
//   CMultiplexerListener(port)   plain port set, nothing listening, no TLS;
//   Configure(defaultPort, defaultSSLPort, config, section, schema, log) -> 1: reads
//       "portenable", "port", "host", "logips", "sslportenable", "sslcert", "sslpkey",
//       "sslport" and "sslhost" of the section (names "<section>:<setting>"); the TLS
//       certificate ("sslcert": a name in the certificate store or a PEM file, "sslpkey":
//       its key file) is loaded again at every call and replaces the one in use when it
//       is another, and the log names the certificate the TLS port serves; a
//       certificate that cannot be found falls back to this host's self-signed one;
//   StartListening(&plainStatus, &sslStatus, otherOwners, ownProgramName) -> 1 when
//       every configured port listens: one bind-and-listen try for each port that has a
//       port number and does not listen yet (statuses below);
//   SetPort, SetHost, SetSSLPort, SetSSLHost   a change closes that listening socket
//       (the next StartListening binds anew; host texts compare case-sensitively);
//   StopListening(), the getters, HasBindTriesLeft();
//   IsBindDenied(ssl), TakeDeniedReport(ssl)   a bind refused for lack of privilege,
//       reported by the owner once;
//   SetSocketFlags(flags)   the CSocket::Create flags of the listening sockets (default
//       kSocketFlags; a server may ask for fewer, e.g. lingering as the system does);
//   ReportSSLCredentialError(log, code, status, name, keyFile)   the log line of a TLS
//       certificate that could not be loaded.
//
// Statuses: 0 listening; -2 not bound: other programs listen on the port (named in
// *otherOwners); -3 bind failed (GetLastError / GetSSLLastError tell why); -4 listen
// failed; -5 no socket; -6 listening although another, unnamed, program is also bound.
//
// Binding never waits. A port held by somebody else fails at once with -3 and "Port and
// bind host combination already in use"; the server stays pending and its owner calls
// StartListening again later (the application does so from its idle cycles), so the
// main loop keeps serving every other connection meanwhile. Such address-in-use tries
// are counted: after kMaxBindTries of them a port is not tried again until its port or
// bind host changes or the listener is configured anew (HasBindTriesLeft tells the
// owner when to stop asking).
//
// Invariants: a listening flag is set only while its socket holds a bound, listening
// handle; the credential is present only while TLS is configured and loaded, and the TLS
// listening socket accepts with it. A credential that is replaced or switched off is
// kept until the listener goes, because sessions accepted with it may still be starting
// their handshake.
//
// Security: TLS listeners present only a certificate whose key the store holds; one that
// cannot be loaded leaves the TLS port closed (never open without a usable certificate),
// while the plain port keeps working.
//
// Concurrency: main-loop thread only (configuration runs there too).
#ifndef SHARED_NET_MULTIPLEXER_MULTIPLEXER_LISTENER_H
#define SHARED_NET_MULTIPLEXER_MULTIPLEXER_LISTENER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/net/socket/server_socket.h"

class CConfig;
class CLogFile;
class CPortOwnersOnce;
class CTLSCredential;
class CXMLNode;

inline constexpr int32_t kListenOk = 0;
inline constexpr int32_t kListenOtherOwners = -2;
inline constexpr int32_t kListenBindFailed = -3;
inline constexpr int32_t kListenListenFailed = -4;
inline constexpr int32_t kListenNoSocket = -5;
inline constexpr int32_t kListenShared = -6;

inline constexpr char kPortInUseText[] = "Port and bind host combination already in use";

void ReportSSLCredentialError(CLogFile* log, int32_t code, uint32_t statusValue,
                              const char* certificateName, const char* keyFile);

class CMultiplexerListener {
 public:
  static constexpr int kSocketFlags = 15;
  static constexpr int kListenBacklog = 256;
  static constexpr int32_t kMaxBindTries = 10;

  explicit CMultiplexerListener(int32_t port);
  virtual ~CMultiplexerListener();
  CMultiplexerListener(const CMultiplexerListener&) = delete;
  CMultiplexerListener& operator=(const CMultiplexerListener&) = delete;

  // otherOwners may be null (no look at the endpoint tables), as may ownProgramName.
  virtual int32_t StartListening(int32_t* plainStatus, int32_t* sslStatus,
                                 std::unique_ptr<CSZList>* otherOwners,
                                 const char* ownProgramName);
  virtual int32_t Configure(int32_t defaultPort, int32_t defaultSSLPort, CConfig& config,
                            const char* section, CXMLNode* schema, CLogFile* log);

  void SetPort(int32_t port);
  void SetHost(const char* host);
  void SetSSLPort(int32_t port);
  void SetSSLHost(const char* host);
  void StopListening();
  void SetSocketFlags(int flags) { socketFlags = flags; }

  int32_t GetPort() const { return plain.port; }
  const char* GetHost() const { return plain.host.GetTextOrEmpty(); }
  int32_t IsListening() const { return plain.listening; }
  int32_t GetSSLPort() const { return ssl.port; }
  const char* GetSSLHost() const { return ssl.host.GetTextOrEmpty(); }
  int32_t IsSSLListening() const { return ssl.listening; }
  CTLSCredential* GetCredential() const { return credential.get(); }
  const char* GetLastError() const { return plain.lastError.GetTextOrEmpty(); }
  const char* GetSSLLastError() const { return ssl.lastError.GetTextOrEmpty(); }
  // The port's last bind was refused for lack of privilege (WSAEACCES: a port below
  // 1024 without root or CAP_NET_BIND_SERVICE).
  bool IsBindDenied(bool sslPort) const;
  // True once per refused port (until its port or host changes): the owner logs the
  // refusal then, and not again at every retry.
  bool TakeDeniedReport(bool sslPort);
  // Whether each port that does not listen yet may still be tried.
  bool HasBindTriesLeft() const;
  int32_t GetBindTries() const { return plain.bindTries; }
  int32_t GetSSLBindTries() const { return ssl.bindTries; }
  const CStr& GetListenerName() const { return listenerName; }
  const CStr& GetProtocolName() const { return protocolName; }
  CLogFile* GetListenerLog() const { return listenerLog; }
  const CSZList* GetTrafficLogList() const { return trafficLogList.get(); }
  // The listening sockets, whose access lists the server fills; null: no TLS socket yet.
  CServerSocket& GetListeningSocket() { return plainSocket; }
  CServerSocket* GetSSLListeningSocket() const { return sslSocket.get(); }

 protected:
  // One port's state; the sockets live beside it.
  struct ListeningPort {
    CStr host;  // empty: any address
    int32_t port = 0;
    int32_t listening = 0;
    int32_t status = kListenNoSocket;
    int32_t bindTries = 0;  // address-in-use tries since the last change
    CStr lastError;
    int32_t lastErrorCode = 0;    // the Winsock code of the last failed bind or listen
    bool deniedReported = false;  // the lack of privilege was logged for this port

  };

  // One bind-and-listen try of a port on socket; answers the status.
  // owners is null when the caller asked for no port owners.
  int32_t ListenOn(ListeningPort& state, CServerSocket& socket, int sslFlag,
                   std::unique_ptr<CSZList>* otherOwners, const char* ownProgramName,
                   CPortOwnersOnce* owners);
  // Loads the TLS credential (with the self-signed fall-back) and puts it in use when it
  // is another certificate; false when none loaded (the one in use stays).
  bool LoadCredential(CConfig& config, const char* section, CXMLNode* schema);
  // The credential goes out of use (see Invariants).
  void RetireCredential();
  static void ClosePort(ListeningPort& state, CServerSocket* socket);
  static int32_t ReportedStatus(const ListeningPort& state);

  ListeningPort plain;
  CServerSocket plainSocket;
  ListeningPort ssl;
  std::unique_ptr<CServerSocket> sslSocket;  // made by the first SetSSLPort / SetSSLHost
  std::unique_ptr<CTLSCredential> credential;
  std::vector<std::unique_ptr<CTLSCredential>> retiredCredentials;
  int socketFlags = kSocketFlags;
  CStr listenerName;
  CStr protocolName;
  CLogFile* listenerLog = nullptr;  // the server's; not owned
  std::unique_ptr<CSZList> trafficLogList;
};

#endif  // SHARED_NET_MULTIPLEXER_MULTIPLEXER_LISTENER_H
