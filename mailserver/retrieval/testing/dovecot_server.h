// Test helper: a real IMAP server (Dovecot) on a free loopback port, with one user and a
// Maildir in a temporary folder, filled and read with doveadm.
//
// Interface:
//   DovecotServer server; server.Start(options) -> true once it takes connections
//       (Failure() says why not; its log is in the folder); Port(), TlsPort();
//   Doveadm(arguments, input) -> doveadm's output (the configuration and user added);
//   Save(folder, message) stores a message; User(), Password(); Log() (Dovecot's log);
//   Pop3Port(), Pop3TlsPort() with the pop3 option; Maildir() and MailOwner() for a
//   mailbox filled with files rather than doveadm.
// Options: listen address (127.0.0.1; another loopback address makes Dovecot treat the
// client as insecure, so that it announces LOGINDISABLED), TLS (the test PKI's server
// certificate on a second, implicit-TLS port, and STARTTLS on the first), POP3 (Dovecot's
// POP3 server beside IMAP, on ports of its own, with APOP among the login mechanisms), LMTP
// (Dovecot's LMTP server on a port of its own; LmtpPort()), maximum mail size (the quota
// plugin refuses a larger APPEND with "NO [LIMIT]").
// Dovecot runs in the foreground as a child of the test and stops with the object.
#ifndef MAILSERVER_RETRIEVAL_TESTING_DOVECOT_SERVER_H
#define MAILSERVER_RETRIEVAL_TESTING_DOVECOT_SERVER_H

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"

inline constexpr const char* kDovecotProgram = "/usr/sbin/dovecot";
inline constexpr const char* kDoveadmProgram = "/usr/bin/doveadm";

struct DovecotOptions {
  std::string address = "127.0.0.1";
  bool tls = false;
  bool plaintextAuthOnlyOverTls = false;
  bool pop3 = false;
  // Dovecot's LMTP server on a port of its own, through which tests deliver (swaks).
  bool lmtp = false;
  // Non-empty: the largest message Dovecot stores (a quota size such as "8k").
  std::string maxMailSize;
};

class DovecotServer {
 public:
  ~DovecotServer() { peer.Stop(); }

  bool Start(const DovecotOptions& options = DovecotOptions()) {
    settings = options;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = FreeLoopbackPort(options.address.c_str());
      tlsPort = options.tls ? FreeLoopbackPort(options.address.c_str()) : 0;
      pop3Port = options.pop3 ? FreeLoopbackPort(options.address.c_str()) : 0;
      pop3TlsPort = options.pop3 && options.tls ? FreeLoopbackPort(options.address.c_str()) : 0;
      lmtpPort = options.lmtp ? FreeLoopbackPort(options.address.c_str()) : 0;
      if (options.lmtp && lmtpPort == 0) continue;
      if (port == 0 || (options.tls && tlsPort == 0)) continue;
      if (options.pop3 && (pop3Port == 0 || (options.tls && pop3TlsPort == 0))) continue;
      if (!WriteConfiguration()) {
        failure = "configuration could not be written";
        return false;
      }
      std::vector<std::pair<std::string, int>> listening = {{options.address, port}};
      if (options.tls) listening.push_back({options.address, tlsPort});
      if (options.pop3) listening.push_back({options.address, pop3Port});
      if (options.pop3 && options.tls) listening.push_back({options.address, pop3TlsPort});
      if (options.lmtp) listening.push_back({options.address, lmtpPort});
      if (peer.Start({kDovecotProgram, "-F", "-c", config}, folder.Join("dovecot.out"), listening)) return true;
      failure = peer.Failure() + ": " + ReadTestFile(folder.Join("dovecot.log"));
    }
    return false;
  }

  std::string Doveadm(const std::string& arguments, const std::string& input = "") const {
    const std::string inputFile = folder.Join("doveadm.in");
    WriteTestFile(inputFile, input);
    return RunCommand(std::string(kDoveadmProgram) + " -c '" + config + "' " + arguments + " < '" + inputFile +
                      "' 2>&1");
  }
  std::string Save(const std::string& mailbox, const std::string& message) const {
    return Doveadm("save -u " + std::string(User()) + " -m '" + mailbox + "'", message);
  }

  int Port() const { return port; }
  int TlsPort() const { return tlsPort; }
  int Pop3Port() const { return pop3Port; }
  int Pop3TlsPort() const { return pop3TlsPort; }
  int LmtpPort() const { return lmtpPort; }
  const std::string& Address() const { return settings.address; }
  const std::string& Failure() const { return failure; }
  std::string Log() const { return ReadTestFile(folder.Join("dovecot.log")); }
  const char* User() const { return "alice"; }
  // The user's Maildir, and the owner its files must have (for files written directly).
  std::string Maildir() const { return folder.Join("home") + "/" + User() + "/Maildir"; }
  std::string MailOwner() const {
    unsigned uid = 0;
    unsigned gid = 0;
    MailUser(&uid, &gid);
    return std::to_string(uid) + ":" + std::to_string(gid);
  }
  const char* Password() const { return "secret \"pass\""; }

 private:
  // The mail user: this process's own, or nobody when the test runs as root (Dovecot
  // gives root no mailbox).
  void MailUser(unsigned* uid, unsigned* gid) const {
    *uid = getuid();
    *gid = getgid();
    if (*uid == 0) {
      const passwd* nobody = getpwnam("nobody");
      *uid = nobody != nullptr ? nobody->pw_uid : 65534;
      *gid = nobody != nullptr ? nobody->pw_gid : 65534;
    }
  }

  bool WriteConfiguration() {
    unsigned uid = 0;
    unsigned gid = 0;
    MailUser(&uid, &gid);
    // Dovecot's own users (auth, the mail user) read and pass through the folder.
    chmod(folder.Path().c_str(), 0755);
    const std::string home = folder.Join("home");
    mkdir(home.c_str(), 0700);
    if (chown(home.c_str(), uid, gid) != 0 && getuid() == 0) return false;
    mkdir(folder.Join("run").c_str(), 0755);
    mkdir(folder.Join("state").c_str(), 0755);
    WriteTestFile(folder.Join("passwd"), std::string(User()) + ":{PLAIN}" + Password() + "\n");
    chmod(folder.Join("passwd").c_str(), 0644);
    std::string text;
    text += "base_dir = " + folder.Join("run") + "\n";
    text += "state_dir = " + folder.Join("state") + "\n";
    text += "log_path = " + folder.Join("dovecot.log") + "\n";
    text += std::string("protocols = imap") + (settings.pop3 ? " pop3" : "") + (settings.lmtp ? " lmtp" : "") +
            "\nlisten = " + settings.address + "\n";
    text += "first_valid_uid = 1\nfirst_valid_gid = 1\n";
    text += "mail_location = maildir:" + home + "/%u/Maildir\n";
    text += std::string("auth_mechanisms = plain login") + (settings.pop3 ? " apop" : "") + "\n";
    text += std::string("disable_plaintext_auth = ") + (settings.plaintextAuthOnlyOverTls ? "yes" : "no") + "\n";
    if (getuid() != 0) {
      const passwd* self = getpwuid(getuid());
      const std::string name = self != nullptr ? self->pw_name : "";
      text += "default_internal_user = " + name + "\ndefault_login_user = " + name + "\n";
    }
    text += "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + folder.Join("passwd") +
            "\n}\n";
    text += "userdb {\n  driver = static\n  args = uid=" + std::to_string(uid) + " gid=" + std::to_string(gid) +
            " home=" + home + "/%u\n}\n";
    text += "namespace inbox {\n  inbox = yes\n  separator = /\n"
            "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n"
            "  mailbox Trash {\n    special_use = \\Trash\n    auto = create\n  }\n}\n";
    if (!settings.maxMailSize.empty()) {
      text += "mail_plugins = $mail_plugins quota\nplugin {\n  quota = maildir:User quota\n  quota_max_mail_size = " +
              settings.maxMailSize + "\n}\n";
    }
    if (settings.tls) {
      const TestPki& pki = GetTestPki();
      text += "ssl = yes\nssl_cert = <" + pki.serverCertificate + "\nssl_key = <" + pki.serverKey + "\n";
    } else {
      text += "ssl = no\n";
    }
    text += "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = " + std::to_string(port) +
            "\n  }\n  inet_listener imaps {\n    port = " + std::to_string(tlsPort) + "\n" +
            (settings.tls ? "    ssl = yes\n" : "") + "  }\n}\nservice anvil {\n  chroot =\n}\n";
    if (settings.pop3) {
      text += "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = " + std::to_string(pop3Port) +
              "\n  }\n  inet_listener pop3s {\n    port = " + std::to_string(pop3TlsPort) + "\n" +
              (settings.tls ? "    ssl = yes\n" : "") + "  }\n}\n";
    }
    if (settings.lmtp) {
      text += "service lmtp {\n  inet_listener lmtp {\n    address = " + settings.address +
              "\n    port = " + std::to_string(lmtpPort) + "\n  }\n}\n";
    }
    config = folder.Join("dovecot.conf");
    return WriteTestFile(config, text);
  }

  ScopedTestFolder folder;
  DovecotOptions settings;
  std::string config;
  std::string failure;
  int port = 0;
  int tlsPort = 0;
  int pop3Port = 0;
  int pop3TlsPort = 0;
  int lmtpPort = 0;
  PeerProcess peer;
};

#endif  // MAILSERVER_RETRIEVAL_TESTING_DOVECOT_SERVER_H
