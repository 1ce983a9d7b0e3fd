// Test helper: gpgsm (GnuPG's S/MIME tool) as an outside S/MIME peer, in a GNUPGHOME of
// its own: the test authority imported and trusted, offline (no CRL, policy or dirmngr
// checks), and the keys of the addresses the test gives it. Its agent is stopped with
// the object.
//
// Every run is given the home's one passphrase in loopback mode (--passphrase-fd from a
// file), so no passphrase question of gpg-agent is left unanswered: an unanswered one
// let the import of a key take whatever the agent made of it, and fail under load.
//
// Interface: GpgsmHome home(folder); home.Ready(); home.ImportKey(stem) imports
//   "<stem>.crt"/"<stem>.key" (IssueSmimeCertificate) through a PKCS #12 file sealed with
//   the home's passphrase;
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
    passphraseFile = home + "/test-passphrase";
    ready = RunProgram({"/bin/mkdir", "-m", "700", "-p", home}).exitCode == 0 &&
            WriteTestFile(passphraseFile, kPassphrase) &&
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
    return RunOpensslCommand("pkcs12 -export -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -in '" +
                             stem + ".crt' -inkey '" + stem + ".key' -passout pass:" + kPassphrase + " -out '" + stem +
                             ".p12'") &&
           // The count of imported keys tells whether the key itself came in.
           Run({"--import", stem + ".p12"}).errors.find("secret keys imported: 1") != std::string::npos;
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
  static constexpr const char* kPassphrase = "qzv-test-passphrase";

  // gpgsm reads the passphrase from its standard input, which the shell opens on the
  // passphrase file (its name and gpgsm's arguments are the shell's positional
  // parameters, never part of the command text).
  ProgramRun Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/bin/sh", "-c", "exec \"$@\" 0<\"$0\"", passphraseFile, "/usr/bin/gpgsm",
                                         "--batch", "--pinentry-mode", "loopback", "--passphrase-fd", "0"});
    const char* variables[] = {environment.c_str(), "PATH=/usr/bin:/bin", nullptr};
    ProgramRun run = RunProgram(arguments, 60000, variables);
    failure = run.errors;
    return run;
  }

  const ScopedTestFolder& folder;
  std::string home;
  std::string passphraseFile;
  std::string environment;
  std::string failure;
  bool ready = false;
};

#endif  // MAILSERVER_SECURITY_TESTING_GPGSM_HOME_H
