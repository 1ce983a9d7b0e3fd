// Test helper: nginx serving the files of a temporary folder on loopback, in plain HTTP on
// 127.0.0.1 and in HTTPS (the test PKI's certificate for "localhost" and 127.0.0.1) on
// 127.0.0.1 and 127.0.0.2, the second a name the certificate does not carry.
// If-Modified-Since is answered 304 for any time at or after a file's modification.
//
// Interface: NginxServer server; server.WriteFile(name, bytes) before or after Start;
//   server.SetFileTime(name, time) (its modification time, seconds since 1970);
//   server.Start() -> true once both ports answer (Failure() says why not);
//   server.PlainUrl(path), server.TlsUrl(path, address = "127.0.0.1").
#ifndef SHARED_WEB_CLIENT_TESTING_NGINX_SERVER_H
#define SHARED_WEB_CLIENT_TESTING_NGINX_SERVER_H

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>

#include <string>

#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"

inline constexpr const char* kNginxProgram = "/usr/sbin/nginx";

class NginxServer {
 public:
  NginxServer() { mkdir(folder.Join("www").c_str(), 0755); }

  // name may hold folders ("a/b.dat"); they are made.
  bool WriteFile(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(folder.Join("www/" + name)).parent_path());
    return WriteTestFile(folder.Join("www/" + name), bytes);
  }

  bool SetFileTime(const std::string& name, time_t time) {
    struct utimbuf times = {time, time};
    return utime(folder.Join("www/" + name).c_str(), &times) == 0;
  }

  bool Start() {
    const TestPki& pki = GetTestPki();
    if (!pki.ok) return Fail("no test PKI");
    for (int attempt = 0; attempt < 5; attempt++) {
      plainPort = FreeLoopbackPort();
      tlsPort = FreeLoopbackPort();
      if (plainPort == 0 || tlsPort == 0 || plainPort == tlsPort) continue;
      const std::string config = folder.Join("nginx.conf");
      WriteTestFile(config,
                    "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                    "error_log " + folder.Join("error.log") + ";\npid " + folder.Join("nginx.pid") + ";\n"
                    "events { worker_connections 128; }\n"
                    "http {\n"
                    "  access_log " + folder.Join("access.log") + ";\n"
                    "  client_body_temp_path " + folder.Join("body") + ";\n"
                    "  proxy_temp_path " + folder.Join("proxy") + ";\n"
                    "  fastcgi_temp_path " + folder.Join("fastcgi") + ";\n"
                    "  scgi_temp_path " + folder.Join("scgi") + ";\n"
                    "  uwsgi_temp_path " + folder.Join("uwsgi") + ";\n"
                    "  types { text/plain txt; application/octet-stream bin; }\n"
                    "  if_modified_since before;\n"
                    "  sendfile on;\n"
                    "  server {\n    listen 127.0.0.1:" + std::to_string(plainPort) + ";\n"
                    "    root " + folder.Join("www") + ";\n  }\n"
                    "  server {\n    listen 127.0.0.1:" + std::to_string(tlsPort) + " ssl;\n"
                    "    listen 127.0.0.2:" + std::to_string(tlsPort) + " ssl;\n"
                    "    ssl_certificate " + pki.serverCertificate + ";\n"
                    "    ssl_certificate_key " + pki.serverKey + ";\n"
                    "    root " + folder.Join("www") + ";\n  }\n"
                    "}\n");
      if (process.Start({kNginxProgram, "-e", folder.Join("error.log"), "-p", folder.Path(), "-c", config},
                        folder.Join("output.log"),
                        {{"127.0.0.1", plainPort}, {"127.0.0.1", tlsPort}, {"127.0.0.2", tlsPort}})) {
        return true;
      }
      failure = process.Failure() + " " + ReadTestFile(folder.Join("error.log"));
    }
    return false;
  }

  std::string PlainUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(plainPort) + path;
  }
  std::string TlsUrl(const std::string& path, const std::string& address = "127.0.0.1") const {
    return "https://" + address + ":" + std::to_string(tlsPort) + path;
  }
  const std::string& Failure() const { return failure; }

 private:
  bool Fail(const std::string& why) {
    failure = why;
    return false;
  }

  ScopedTestFolder folder;
  PeerProcess process;
  int plainPort = 0;
  int tlsPort = 0;
  std::string failure;
};

#endif  // SHARED_WEB_CLIENT_TESTING_NGINX_SERVER_H
