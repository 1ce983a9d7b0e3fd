// Tests of loading a listener's credential from the store by name.
#include "shared/net/tls/tls_credential.h"

#include <gtest/gtest.h>

#include "shared/net/certs/testing/scoped_certificate_store.h"
#include "shared/platform/testing/test_pki.h"

// Loads one credential again and again from a store holding one certificate with its key and an
// authority certificate without one, checking the result and status for each name.
TEST(TLSCredentialTest, LoadsOnlyCertificatesWhoseKeyTheStoreHolds) {
  const TestPki& pki = GetTestPki();
  ASSERT_TRUE(pki.ok);
  ScopedCertificateStore store;
  ASSERT_TRUE(store.AddFile("server.pem", ReadTestFile(pki.serverBundle)));
  ASSERT_TRUE(store.AddFile("authority.pem", ReadTestFile(pki.caCertificate)));
  struct Case {
    const char* name;
    int32_t result;
    uint32_t status;
  };
  const Case cases[] = {
      {"", kTLSCredentialNoName, 0},
      {nullptr, kTLSCredentialNoName, 0},
      {"nobody.example", kTLSCredentialNotFound, 0},
      {"QZV Test CA", kTLSCredentialUnusable, kTLSStatusNoCredentials},
      {"LOCALHOST", 0, 0},
  };
  CTLSCredential credential;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    // Load zeroes the status before it looks at the name, so even the null name must turn 12345
    // into 0.
    uint32_t status = 12345;
    // The key file is not read: names found in the store skip the PEM path, and nobody.example
    // fails at its certificate file first.
    EXPECT_EQ(credential.Load(c.name, &status, "ignored.key"), c.result);
    EXPECT_EQ(status, c.status);
  }
  EXPECT_EQ(credential.IsLoaded(), 1);
  // The name is kept as the caller spelled it.
  EXPECT_STREQ(credential.GetCertificateName(), "LOCALHOST");
  // A failed load keeps the credential that works.
  EXPECT_EQ(credential.Load("nobody.example", nullptr, nullptr), kTLSCredentialNotFound);
  EXPECT_EQ(credential.IsLoaded(), 1);
}
