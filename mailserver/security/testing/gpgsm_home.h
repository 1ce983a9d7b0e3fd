// Test helper: gpgsm (GnuPG's S/MIME tool) as an outside S/MIME peer, in a GNUPGHOME of
// its own: the test authority imported and trusted, offline (no CRL, policy or dirmngr
// checks), and the keys of the addresses the test gives it. Its agent is stopped with
// the object.
//
// The key goes straight into the agent's key folder as an unprotected key file named by
// the certificate's keygrip: gpgsm's PKCS #12 import derives a wrong 3DES key for about
// one salt in a hundred (a leading zero byte dropped), so a random p12 failed at random.
//
// Interface: GpgsmHome home(folder); home.Ready(); home.ImportKey(stem) imports
//   "<stem>.crt"/"<stem>.key" (IssueSmimeCertificate) without a passphrase;
//   Sign(user, data) -> the detached DER signature ("" on failure); Encrypt(recipient
//   certificate, data) -> DER enveloped data; Decrypt(der) -> the content ("" on failure);
//   Verify(signature, data) -> true for a good signature of a trusted signer;
//   Failure() the last run's messages.
#ifndef MAILSERVER_SECURITY_TESTING_GPGSM_HOME_H
#define MAILSERVER_SECURITY_TESTING_GPGSM_HOME_H

#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"

class GpgsmHome {
 public:
  explicit GpgsmHome(const ScopedTestFolder& work) : folder(work), home(work.Join("gnupg")) {
    environment = "GNUPGHOME=" + home;
    ready = RunProgram({"/bin/mkdir", "-m", "700", "-p", home}).exitCode == 0 &&
            WriteTestFile(home + "/gpgsm.conf", "disable-crl-checks\ndisable-policy-checks\ndisable-dirmngr\n") &&
            Run({"--import", GetTestPki().caCertificate}).exitCode == 0;
    const ProgramRun listing = Run({"--with-colons", "--list-keys", "QZV Test CA"});
    const size_t record = listing.output.find("\nfpr:");
    ready = ready && record != std::string::npos;
    if (!ready) return;
    std::string fingerprint = listing.output.substr(record + 1);
    fingerprint = fingerprint.substr(0, fingerprint.find('\n'));
    fingerprint = fingerprint.substr(0, fingerprint.rfind(':'));
    fingerprint = fingerprint.substr(fingerprint.rfind(':') + 1);
    ready = WriteTestFile(home + "/trustlist.txt", fingerprint + " S relax\n");
  }
  ~GpgsmHome() {
    const char* variables[] = {environment.c_str(), "PATH=/usr/bin:/bin", nullptr};
    RunProgram({"/usr/bin/gpgconf", "--kill", "gpg-agent"}, 20000, variables);
  }
  GpgsmHome(const GpgsmHome&) = delete;
  GpgsmHome& operator=(const GpgsmHome&) = delete;

  bool Ready() const { return ready; }
  const std::string& Failure() const { return failure; }

  bool ImportKey(const std::string& stem) {
    if (Run({"--import", stem + ".crt"}).exitCode != 0) return false;
    const std::string address =
        RunProgram({"/usr/bin/openssl", "x509", "-noout", "-email", "-in", stem + ".crt"}).output;
    const ProgramRun listing =
        Run({"--with-colons", "--with-keygrip", "--list-keys", address.substr(0, address.find('\n'))});
    const size_t record = listing.output.find("\ngrp:");
    if (record == std::string::npos) return false;
    std::string keygrip = listing.output.substr(record + 1);
    keygrip = keygrip.substr(0, keygrip.find('\n'));
    keygrip = keygrip.substr(0, keygrip.rfind(':'));
    keygrip = keygrip.substr(keygrip.rfind(':') + 1);
    const std::string keys = home + "/private-keys-v1.d";
    return keygrip.size() == 40 && RunProgram({"/bin/mkdir", "-m", "700", "-p", keys}).exitCode == 0 &&
           RunProgram({"/usr/bin/openssl", "rsa", "-in", stem + ".key", "-outform", "DER", "-traditional", "-out",
                       stem + ".rsa.der"})
                   .exitCode == 0 &&
           RunProgram({"/usr/bin/python3", "-c", kKeyFileScript, stem + ".rsa.der", keys + "/" + keygrip + ".key"})
                   .exitCode == 0;
  }

  std::string Sign(const std::string& user, const std::string& data) {
    WriteTestFile(folder.Join("gpgsm-data"), data);
    const ProgramRun run = Run({"-u", user, "--detach-sign", folder.Join("gpgsm-data")});
    return run.exitCode == 0 ? run.output : "";
  }
  std::string Encrypt(const std::string& certificate, const std::string& data) {
    Run({"--import", certificate});
    WriteTestFile(folder.Join("gpgsm-data"), data);
    // The recipient is named by its certificate's subject address.
    const ProgramRun subject = RunProgram({"/usr/bin/openssl", "x509", "-noout", "-email", "-in", certificate});
    const std::string address = subject.output.substr(0, subject.output.find('\n'));
    const ProgramRun run = Run({"-r", address, "--encrypt", folder.Join("gpgsm-data")});
    return run.exitCode == 0 ? run.output : "";
  }
  std::string Decrypt(const std::string& der) {
    WriteTestFile(folder.Join("gpgsm-der"), der);
    const ProgramRun run = Run({"--decrypt", folder.Join("gpgsm-der")});
    return run.exitCode == 0 ? run.output : "";
  }
  bool Verify(const std::string& signature, const std::string& data) {
    WriteTestFile(folder.Join("gpgsm-signature"), signature);
    WriteTestFile(folder.Join("gpgsm-data"), data);
    const ProgramRun run = Run({"--verify", folder.Join("gpgsm-signature"), folder.Join("gpgsm-data")});
    return run.exitCode == 0 && run.errors.find("Good signature") != std::string::npos;
  }

 private:
  // Turns an RSA private key (PKCS #1 DER, argv[1]) into the agent's unprotected key file
  // (a canonical S-expression, argv[2]). libgcrypt's u is p^-1 mod q while OpenSSL's
  // coefficient is q^-1 mod p, so p and q trade places.
  static constexpr const char* kKeyFileScript = R"(import sys
der = open(sys.argv[1], 'rb').read()
def read(b, i):
    n = b[i + 1]; i += 2
    if n & 0x80:
        k = n & 0x7f; n = int.from_bytes(b[i:i + k], 'big'); i += k
    return b[i:i + n], i + n
body, _ = read(der, 0)
values = []; i = 0
while i < len(body):
    v, i = read(body, i); values.append(v)
version, n, e, d, p, q, dp, dq, qinv = values
def atom(b): return str(len(b)).encode() + b':' + b
def mpi(name, v): return b'(' + atom(name) + atom(v) + b')'
open(sys.argv[2], 'wb').write(b'(' + atom(b'private-key') + b'(' + atom(b'rsa') + mpi(b'n', n) + mpi(b'e', e) +
                              mpi(b'd', d) + mpi(b'p', q) + mpi(b'q', p) + mpi(b'u', qinv) + b'))')
)";

  ProgramRun Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/gpgsm", "--batch", "--pinentry-mode", "loopback"});
    const char* variables[] = {environment.c_str(), "PATH=/usr/bin:/bin", nullptr};
    ProgramRun run = RunProgram(arguments, 60000, variables);
    failure = run.errors;
    return run;
  }

  const ScopedTestFolder& folder;
  std::string home;
  std::string environment;
  std::string failure;
  bool ready = false;
};

#endif  // MAILSERVER_SECURITY_TESTING_GPGSM_HOME_H
