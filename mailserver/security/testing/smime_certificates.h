// Test helper: a key and certificate for an e-mail address, issued by the test
// authority (test_pki.h) into a test folder; answers the path stem ("<stem>.key",
// "<stem>.crt").
#ifndef MAILSERVER_SECURITY_TESTING_SMIME_CERTIFICATES_H
#define MAILSERVER_SECURITY_TESTING_SMIME_CERTIFICATES_H

#include <gtest/gtest.h>

#include <string>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"

inline std::string IssueSmimeCertificate(const ScopedTestFolder& folder, const std::string& stem,
                                         const std::string& address) {
  const TestPki& pki = GetTestPki();
  const std::string base = folder.Join(stem);
  EXPECT_TRUE(RunOpensslCommand("req -newkey rsa:2048 -nodes -subj '/CN=" + stem + "/emailAddress=" + address +
                                "' -keyout '" + base + ".key' -out '" + base + ".csr'"));
  EXPECT_TRUE(RunOpensslCommand("x509 -req -days 2 -in '" + base + ".csr' -CA '" + pki.caCertificate + "' -CAkey '" +
                                pki.caKey + "' -CAcreateserial -out '" + base + ".crt'"));
  return base;
}

#endif  // MAILSERVER_SECURITY_TESTING_SMIME_CERTIFICATES_H
