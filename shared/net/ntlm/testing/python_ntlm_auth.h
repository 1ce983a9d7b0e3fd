// Test helper: running Python scripts that use python3-ntlm-auth, whose NT hash needs
// MD4 from OpenSSL's legacy provider (off by default in OpenSSL 3).
//
// Interface: PythonNtlmAuth python(folder) writes an OpenSSL configuration that loads
//   the default and legacy providers (ConfigPath()); python.Run(script, arguments) runs
//   Debian's python3 on the script with OPENSSL_CONF naming it.
#ifndef SHARED_NET_NTLM_TESTING_PYTHON_NTLM_AUTH_H
#define SHARED_NET_NTLM_TESTING_PYTHON_NTLM_AUTH_H

#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

class PythonNtlmAuth {
 public:
  explicit PythonNtlmAuth(const ScopedTestFolder& folder)
      : config(folder.Join("openssl-legacy.cnf")), environment("OPENSSL_CONF=" + config) {
    WriteTestFile(config,
                  "openssl_conf = init\n[init]\nproviders = providers\n[providers]\ndefault = on\n"
                  "legacy = on\n[on]\nactivate = 1\n");
  }

  const std::string& ConfigPath() const { return config; }

  ProgramRun Run(const std::string& script, const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {"/usr/bin/python3", "-c", script};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const char* variables[] = {environment.c_str(), "PATH=/usr/bin:/bin", nullptr};
    return RunProgram(command, 60000, variables);
  }

 private:
  std::string config;
  std::string environment;
};

#endif  // SHARED_NET_NTLM_TESTING_PYTHON_NTLM_AUTH_H
