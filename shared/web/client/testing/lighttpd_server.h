// Test helper: lighttpd on 127.0.0.1 with a Digest-protected folder (an htdigest user
// file, realm "qzv") and redirects, serving the files of a temporary folder.
//   /private/...  needs the Digest login of AddUser;
//   /old          302 to /private/secret.txt;
//   /moved        302 to /plain.txt.
//
// Interface: LighttpdServer server; server.WriteFile(name, bytes); server.AddUser(user,
//   password) (before Start); server.Start() -> true once it answers (Failure() says why
//   not); server.Url(path).
#ifndef SHARED_WEB_CLIENT_TESTING_LIGHTTPD_SERVER_H
#define SHARED_WEB_CLIENT_TESTING_LIGHTTPD_SERVER_H

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "shared/base/ciphers/md5_hex.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/scoped_test_folder.h"

inline constexpr const char* kLighttpdProgram = "/usr/sbin/lighttpd";
inline constexpr const char* kLighttpdRealm = "qzv";

class LighttpdServer {
 public:
  LighttpdServer() {
    mkdir(folder.Join("www").c_str(), 0755);
    mkdir(folder.Join("www/private").c_str(), 0755);
  }

  bool WriteFile(const std::string& name, const std::string& bytes) {
    return WriteTestFile(folder.Join("www/" + name), bytes);
  }

  // The htdigest line: user ":" realm ":" MD5(user ":" realm ":" password).
  void AddUser(const std::string& user, const std::string& password) {
    const std::string secret = user + ":" + kLighttpdRealm + ":" + password;
    char* digest = nullptr;
    Md5Hex(static_cast<int32_t>(secret.size()), secret.data(), &digest);
    users += user + ":" + kLighttpdRealm + ":" + (digest != nullptr ? digest : "") + "\n";
    free(digest);
  }

  bool Start() {
    WriteTestFile(folder.Join("users.htdigest"), users);
    for (int attempt = 0; attempt < 5; attempt++) {
      port = FreeLoopbackPort();
      if (port == 0) continue;
      const std::string config = folder.Join("lighttpd.conf");
      WriteTestFile(config,
                    "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_redirect\")\n"
                    "server.document-root = \"" + folder.Join("www") + "\"\n"
                    "server.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(port) + "\n"
                    "server.errorlog = \"" + folder.Join("error.log") + "\"\n"
                    "mimetype.assign = (\".txt\" => \"text/plain\")\n"
                    "auth.backend = \"htdigest\"\n"
                    "auth.backend.htdigest.userfile = \"" + folder.Join("users.htdigest") + "\"\n"
                    "auth.require = (\"/private/\" => (\"method\" => \"digest\", \"realm\" => \"" +
                    kLighttpdRealm + "\", \"require\" => \"valid-user\"))\n"
                    "url.redirect = (\"^/old$\" => \"/private/secret.txt\", \"^/moved$\" => \"/plain.txt\")\n"
                    "url.redirect-code = 302\n");
      if (process.Start({kLighttpdProgram, "-D", "-f", config}, folder.Join("output.log"), {{"127.0.0.1", port}})) {
        return true;
      }
      failure = process.Failure() + " " + ReadTestFile(folder.Join("error.log"));
    }
    return false;
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  const std::string& Failure() const { return failure; }

 private:
  ScopedTestFolder folder;
  PeerProcess process;
  std::string users;
  int port = 0;
  std::string failure;
};

#endif  // SHARED_WEB_CLIENT_TESTING_LIGHTTPD_SERVER_H
