// Test helper: a small public-key infrastructure made once per test binary with the
// openssl command-line tool: a test certificate authority and a server certificate it
// signed for "localhost" (alternative names DNS:localhost and IP:127.0.0.1, server
// authentication), in a temporary folder that lives as long as the process.
//
// Interface: const TestPki& GetTestPki(); pki.ok (false when openssl failed);
// pki.caCertificate, pki.caKey, pki.serverCertificate, pki.serverKey (paths);
// pki.serverBundle (certificate and key in one PEM file, the store's form);
// RunOpensslCommand(arguments) -> true on exit status 0 (arguments are fixed options and
// paths of the test's own folders, never outside input).
#ifndef SHARED_PLATFORM_TESTING_TEST_PKI_H
#define SHARED_PLATFORM_TESTING_TEST_PKI_H

#include <cstdlib>
#include <memory>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

inline bool RunOpensslCommand(const std::string& arguments) {
  const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

struct TestPki {
  std::unique_ptr<ScopedTestFolder> folder = std::make_unique<ScopedTestFolder>();
  bool ok = false;
  std::string caCertificate;
  std::string caKey;
  std::string serverCertificate;
  std::string serverKey;
  std::string serverBundle;
};

inline const TestPki& GetTestPki() {
  static const TestPki pki = [] {
    TestPki made;
    const ScopedTestFolder& folder = *made.folder;
    made.caCertificate = folder.Join("ca.pem");
    made.caKey = folder.Join("ca.key");
    made.serverCertificate = folder.Join("server.pem");
    made.serverKey = folder.Join("server.key");
    made.serverBundle = folder.Join("server-bundle.pem");
    const std::string request = folder.Join("server.csr");
    const std::string extensions = folder.Join("server.ext");
    WriteTestFile(extensions,
                  "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    made.ok =
        RunOpensslCommand("req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=QZV Test CA'"
                          " -addext basicConstraints=critical,CA:TRUE"
                          " -addext keyUsage=critical,keyCertSign,cRLSign -keyout '" +
                          made.caKey + "' -out '" + made.caCertificate + "'") &&
        RunOpensslCommand("req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout '" +
                          made.serverKey + "' -out '" + request + "'") &&
        RunOpensslCommand("x509 -req -days 2 -in '" + request + "' -CA '" + made.caCertificate +
                          "' -CAkey '" + made.caKey + "' -CAcreateserial -extfile '" +
                          extensions + "' -out '" + made.serverCertificate + "'");
    made.ok = made.ok && WriteTestFile(made.serverBundle, ReadTestFile(made.serverCertificate) +
                                                              ReadTestFile(made.serverKey));
    return made;
  }();
  return pki;
}

#endif  // SHARED_PLATFORM_TESTING_TEST_PKI_H
