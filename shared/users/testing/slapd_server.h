// Test helper: a real OpenLDAP server (slapd) on 127.0.0.1, with a plain port that also
// offers StartTLS and an ldaps:// port, both with the server certificate of the test PKI
// (shared/platform/testing/test_pki.h). The directory "dc=example,dc=test" is empty until
// the test loads entries with ldapadd (Add), so what the client reads went through the
// real tools.
//
// Interface:
//   SlapdServer server; server.Start() -> true once both ports answer (Failure() says
//     why not); Port(), TLSPort(); Add(ldif) -> true when ldapadd took the entries;
//   kSlapdBase, kSlapdAdminDN, kSlapdAdminPassword;
//   SharedTestDirectory(): one server for the whole test binary, started on first use,
//     with the users kDirkDN (password "dirk-secret", AD-like attributes) and kAnnaDN
//     ("anna-secret"); Port() is 0 when it could not be started (Failure() says why);
//     it stops, and its folder goes, once the binary's last test has ended.
// The schema has, besides core/cosine/inetOrgPerson/nis, the directory attributes of
// Active Directory that imports read (sAMAccountName, mailNickname, proxyAddresses) in
// the auxiliary class "testDirectoryUser" (with userPrincipalName, userAccountControl and
// objectCategory), plus what AddSchema adds, and the root DSE names dc=example,dc=test as defaultNamingContext.
// Passwords are readable only by binding. As
// many directories do, it answers a bind with a name and an empty password with success
// (an unauthenticated bind).
// The server stops with the object.
#ifndef SHARED_USERS_TESTING_SLAPD_SERVER_H
#define SHARED_USERS_TESTING_SLAPD_SERVER_H

#include <filesystem>
#include <string>

#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"

inline constexpr const char* kSlapdProgram = "/usr/sbin/slapd";
inline constexpr const char* kSlapdBase = "dc=example,dc=test";
inline constexpr const char* kSlapdAdminDN = "cn=admin,dc=example,dc=test";
inline constexpr const char* kSlapdAdminPassword = "admin-secret";

class SlapdServer {
 public:
  SlapdServer() = default;
  // sizeLimit: the most entries one search (or one page of a paged search) answers (0:
  // slapd's default), as a directory that makes its clients page.
  explicit SlapdServer(int sizeLimit) : sizeLimit(sizeLimit) {}
  // Further schema (slapd.conf "attributetype" and "objectclass" lines) loaded after the
  // directory attributes above; set before Start.
  void AddSchema(const std::string& text) { extraSchema += text; }

  bool Start() {
    const TestPki& pki = GetTestPki();
    if (!pki.ok) {
      failure = "the test PKI could not be made";
      return false;
    }
    if (!IsExecutableFile(kSlapdProgram)) {
      failure = "slapd is not installed (scripts/install-deps.sh)";
      return false;
    }
    const std::string database = folder.Join("db");
    std::filesystem::create_directories(database);
    const std::string config = folder.Join("slapd.conf");
    WriteTestFile(config, ConfigText(pki, database));
    for (int attempt = 0; attempt < 5; attempt++) {
      port = FreeLoopbackPort();
      tlsPort = FreeLoopbackPort();
      if (port == 0 || tlsPort == 0 || port == tlsPort) continue;
      const std::string urls = "ldap://127.0.0.1:" + std::to_string(port) +
                               "/ ldaps://127.0.0.1:" + std::to_string(tlsPort) + "/";
      if (peer.Start({kSlapdProgram, "-d", "0", "-f", config, "-h", urls}, folder.Join("slapd.log"),
                     {{"127.0.0.1", port}, {"127.0.0.1", tlsPort}})) {
        ready = Add("dn: " + std::string(kSlapdBase) +
                    "\nobjectClass: dcObject\nobjectClass: organization\no: Example\n"
                    "dc: example\n\n"
                    "dn: ou=people," +
                    kSlapdBase + "\nobjectClass: organizationalUnit\nou: people\n");
        return ready;
      }
      failure = peer.Failure();
    }
    return false;
  }

  bool Add(const std::string& ldif) {
    const std::string file = folder.Join("add.ldif");
    WriteTestFile(file, ldif);
    const ProgramRun run =
        RunProgram({"/usr/bin/ldapadd", "-x", "-H", "ldap://127.0.0.1:" + std::to_string(port),
                    "-D", kSlapdAdminDN, "-w", kSlapdAdminPassword, "-f", file});
    if (run.exitCode != 0) failure = "ldapadd failed: " + run.errors + run.output;
    return run.exitCode == 0;
  }

  // 0 until the server runs with its base entries.
  int Port() const { return ready ? port : 0; }
  int TLSPort() const { return tlsPort; }
  const std::string& Failure() const { return failure; }

 private:
  std::string ConfigText(const TestPki& pki, const std::string& database) const {
    return "include /etc/ldap/schema/core.schema\n"
           "include /etc/ldap/schema/cosine.schema\n"
           "include /etc/ldap/schema/inetorgperson.schema\n"
           "include /etc/ldap/schema/nis.schema\n"
           "attributetype ( 1.3.6.1.4.1.32473.1.1 NAME 'sAMAccountName' EQUALITY "
           "caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
           "attributetype ( 1.3.6.1.4.1.32473.1.2 NAME 'mailNickname' EQUALITY "
           "caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
           "attributetype ( 1.3.6.1.4.1.32473.1.3 NAME 'proxyAddresses' EQUALITY "
           "caseExactMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
           "attributetype ( 1.3.6.1.4.1.32473.1.4 NAME 'userPrincipalName' EQUALITY "
           "caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
           "attributetype ( 1.3.6.1.4.1.32473.1.5 NAME 'userAccountControl' EQUALITY "
           "integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )\n"
           "attributetype ( 1.3.6.1.4.1.32473.1.6 NAME 'objectCategory' EQUALITY "
           "caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
           "attributetype ( 1.3.6.1.4.1.32473.1.7 NAME 'defaultNamingContext' EQUALITY "
           "distinguishedNameMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 SINGLE-VALUE )\n"
           "objectclass ( 1.3.6.1.4.1.32473.2.1 NAME 'testDirectoryUser' SUP top AUXILIARY "
           "MAY ( sAMAccountName $ mailNickname $ proxyAddresses $ userPrincipalName $ "
           "userAccountControl $ objectCategory ) )\n" +
           extraSchema +
           // The root DSE names the domain's naming context, as Active Directory's does.
           "rootDSE " +
           RootDSEFile() +
           "\n" + (sizeLimit > 0 ? "sizelimit size.soft=" + std::to_string(sizeLimit) + " size.hard=" +
                                 std::to_string(sizeLimit) + " size.prtotal=unlimited\n"
                           : "") +
           // Like many directories, take a name with an empty password as an
           // unauthenticated (anonymous) bind.
           "allow bind_anon_dn\n"
           "modulepath /usr/lib/ldap\n"
           "moduleload back_mdb\n"
           "pidfile " +
           folder.Join("slapd.pid") +
           "\n"
           "TLSCACertificateFile " +
           pki.caCertificate +
           "\n"
           "TLSCertificateFile " +
           pki.serverCertificate +
           "\n"
           "TLSCertificateKeyFile " +
           pki.serverKey +
           "\n"
           "database mdb\n"
           "maxsize 16777216\n"
           "suffix \"" +
           kSlapdBase +
           "\"\n"
           "rootdn \"" +
           kSlapdAdminDN +
           "\"\n"
           "rootpw " +
           kSlapdAdminPassword +
           "\n"
           "directory " +
           database +
           "\n"
           "access to attrs=userPassword by anonymous auth by * none\n"
           "access to * by * read\n";
  }

  std::string RootDSEFile() const {
    const std::string file = folder.Join("rootdse.ldif");
    WriteTestFile(file, "dn:\ndefaultNamingContext: " + std::string(kSlapdBase) + "\n");
    return file;
  }

  ScopedTestFolder folder;
  int sizeLimit = 0;
  std::string extraSchema;
  PeerProcess peer;
  int port = 0;
  int tlsPort = 0;
  bool ready = false;
  std::string failure;
};

inline constexpr char kDirkDN[] = "uid=dirk,ou=people,dc=example,dc=test";
inline constexpr char kAnnaDN[] = "uid=anna,ou=people,dc=example,dc=test";

inline SlapdServer& SharedTestDirectory() {
  // Lives until the binary's tests have ended, then goes with its slapd.
  static SlapdServer* server = [] {
    auto* made = new SlapdServer;
    TestBinaryPeers::Get().AtEnd([made] { delete made; });
    if (made->Start()) {
      made->Add(std::string("dn: ") + kDirkDN +
                "\nobjectClass: inetOrgPerson\nobjectClass: testDirectoryUser\n"
                "uid: dirk\nsAMAccountName: dirk.meyer\ncn: Dirk Meyer\nsn: Meyer\n"
                "mail: SMTP:dirk@example.test\ndescription: Sales\nemployeeNumber: 42\n"
                "proxyAddresses: SMTP:Dirk@Example.test\n"
                "proxyAddresses: smtp:dirk@example.test\n"
                "proxyAddresses: sip:dirk.sip@example.test\n"
                "userPassword: dirk-secret\n\n"
                "dn: " +
                kAnnaDN +
                "\nobjectClass: inetOrgPerson\nuid: anna\ncn: Anna Berg\nsn: Berg\n"
                "mail: anna@example.test\nuserPassword: anna-secret\n");
    }
    return made;
  }();
  return *server;
}

#endif  // SHARED_USERS_TESTING_SLAPD_SERVER_H
