// The secure component's certificate store against certificates, PKCS #12 files and
// bundles made by the openssl tool from the test CA, run in a program folder of its own.
#include "mailserver/security/certs/secure_cert_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mailserver/security/secure.h"
#include "shared/platform/cert_builder.h"
#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/web/http/http_request.h"

namespace {

class SecureCertStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GetTestPki().ok);
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    previous = buffer;
    ASSERT_EQ(chdir(root.Path().c_str()), 0);
    ASSERT_TRUE(FsMakeDirectory("data", 0700) == FsError::kNone);
    ASSERT_TRUE(FsMakeDirectory("data/certs", 0700) == FsError::kNone);
    for (const char* folder : {kSecureCertsInFolder, kSecureCertsTrustedFolder}) {
      ASSERT_TRUE(FsMakeDirectory(folder, 0700) == FsError::kNone);
    }
  }
  void TearDown() override { EXPECT_EQ(chdir(previous.c_str()), 0); }

  // A key and a certificate for address signed by the test CA, as "<stem>.key"/".crt"
  // in the work folder; the path stem.
  std::string IssueCertificate(const std::string& stem, const std::string& address) {
    const TestPki& pki = GetTestPki();
    const std::string base = work.Join(stem);
    EXPECT_TRUE(RunOpensslCommand("req -newkey rsa:2048 -nodes -subj '/CN=" + stem +
                                  "/emailAddress=" + address + "' -keyout '" + base +
                                  ".key' -out '" + base + ".csr'"));
    EXPECT_TRUE(RunOpensslCommand("x509 -req -days 2 -in '" + base + ".csr' -CA '" +
                                  pki.caCertificate + "' -CAkey '" + pki.caKey +
                                  "' -CAcreateserial -out '" + base + ".crt'"));
    return base;
  }

  // PEM key and certificate of a self-signed certificate for address that ended a day ago.
  std::string ExpiredPem(const std::string& address) {
    SelfSignedCertificateSpec spec;
    spec.subject = {{"CN", "expired"}, {"emailAddress", address}};
    spec.notBefore = time(nullptr) - 10 * 86400;
    spec.notAfter = time(nullptr) - 86400;
    CertBuildFailure failure;
    std::unique_ptr<StoredCertificate> made = BuildSelfSignedCertificate(spec, &failure);
    EXPECT_TRUE(made != nullptr);
    const std::string path = work.Join("expired.pem");
    CertificateFolder folder(work.Path());
    EXPECT_TRUE(folder.AddNamed(*made, "expired.pem", nullptr) == FsError::kNone);
    return ReadTestFile(path);
  }

  int32_t HandleVerb(CSecureCertStore& store, const std::string& verb, const std::string& query,
                     CStr& reply) {
    const std::string raw = "GET /service?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    requestText.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    request = std::make_unique<CHTTPRequest>();
    request->Load(0, "127.0.0.1", static_cast<int32_t>(raw.size()), &requestText, nullptr);
    store.HandleCertCommand(verb.c_str(), request.get(), reply);
    return 0;
  }

  ScopedTestFolder root;
  ScopedTestFolder work;
  std::string previous;
  CStr requestText;
  std::unique_ptr<CHTTPRequest> request;
};

TEST_F(SecureCertStoreTest, LoadFileByExtension) {
  const std::string base = IssueCertificate("alice", "alice@example.org");
  const std::string key = base + ".key";
  const std::string crt = base + ".crt";
  WriteTestFile(work.Join("alice.pem"), ReadTestFile(key) + ReadTestFile(crt));
  const std::string common = "pkcs12 -export -inkey '" + key + "' -in '" + crt + "'";
  ASSERT_TRUE(RunOpensslCommand(common + " -passout pass: -out '" + work.Join("empty.pfx") + "'"));
  ASSERT_TRUE(RunOpensslCommand(common + " -passout pass:secret -out '" + work.Join("pw.pfx") + "'"));
  ASSERT_TRUE(RunOpensslCommand(common + " -legacy -passout pass:secret -out '" +
                                work.Join("legacy.pfx") + "'"));
  ASSERT_TRUE(RunOpensslCommand("crl2pkcs7 -nocrl -certfile '" + crt + "' -certfile '" +
                                GetTestPki().caCertificate + "' -out '" + work.Join("bundle.p7b") + "'"));
  WriteTestFile(work.Join("alice.cer"), ReadTestFile(crt));
  WriteTestFile(work.Join("alice.txt"), ReadTestFile(crt));
  WriteTestFile(work.Join("noext.pem"), ReadTestFile(crt));

  struct Case {
    const char* file;
    const char* password;
    int32_t result;
    bool key;
    const char* error;
  } cases[] = {
      {"alice.pem", nullptr, 0, true, ""},
      {"empty.pfx", "anything", 0, true, ""},
      {"pw.pfx", "secret", 0, true, ""},
      {"legacy.pfx", "secret", 0, true, ""},
      {"pw.pfx", "wrong", -9, false, "Mac verify error (wrong password?) in PKCS12 file"},
      {"bundle.p7b", nullptr, 0, false, ""},
      {"alice.cer", nullptr, -5, false, nullptr},
      {"alice.txt", nullptr, -21, false, nullptr},
      {"noext", nullptr, 0, false, ""},  // completed to "noext.pem"
      {"missing", nullptr, -21, false, nullptr},
      {"absent.pem", nullptr, -9, false, "Error loading PEM file"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.file);
    COpenSSLCertKey loaded;
    EXPECT_EQ(loaded.LoadFile(work.Join(test.file).c_str(), test.password), test.result);
    if (test.error != nullptr) {
      EXPECT_STREQ(loaded.GetErrorText().GetTextOrEmpty(), test.error);
    }
    if (test.result != 0) continue;
    EXPECT_EQ(loaded.GetCertificate()->HasPrivateKey(), test.key);
    CStr address;
    EXPECT_EQ(loaded.GetEmailAddress(address), 0);
    EXPECT_STREQ(address.GetTextOrEmpty(), "alice@example.org");
    EXPECT_GT(loaded.GetValidTo(), time(nullptr));
  }
}

TEST_F(SecureCertStoreTest, FindsValidCertificateBeforeExpiredAndFilesBeforeSystemStores) {
  // "priv_a..." (expired) sorts before "priv_b..." (valid): the walk passes the first.
  WriteTestFile(std::string(kSecureCertsInFolder) + "/priv_a_expired.pem", ExpiredPem("bob@example.org"));
  const std::string bob = IssueCertificate("bob", "bob@example.org");
  WriteTestFile(std::string(kSecureCertsInFolder) + "/priv_b_valid.pem",
                ReadTestFile(bob + ".key") + ReadTestFile(bob + ".crt"));
  // The same address in the service account's address book.
  CSecureCertStore store;
  CStr errors;
  store.Load(kSecureCertsInFolder, kSecureCertsTrustedFolder, false, errors);
  ASSERT_NE(store.GetStoreSet(), nullptr);
  ASSERT_NE(store.GetStoreSet()->GetDefaultStore(), nullptr);
  EXPECT_STREQ(store.GetStoreSet()->GetDefaultStore()->GetDisplayName().GetTextOrEmpty(),
               "Service Account/AddressBook");
  EXPECT_EQ(store.GetStoreSet()->GetDefaultStore()->ImportBase64Certificate(
                ReadTestFile(bob + ".crt").c_str()),
            0);

  CSecureCertEntry* entry = nullptr;
  CStr error;
  ASSERT_EQ(store.FindCertificate(true, "bob@example.org", &entry, error), 0);
  EXPECT_STREQ(error.GetTextOrEmpty(), "");
  EXPECT_NE(strstr(entry->location.GetTextOrEmpty(), "priv_b_valid.pem"), nullptr);
  ASSERT_EQ(store.FindCertificate(false, "bob@example.org", &entry, error), 0);
  EXPECT_STREQ(entry->location.GetTextOrEmpty(), "Windows/Service Account/AddressBook");

  EXPECT_EQ(store.FindCertificate(true, "carol@example.org", &entry, error), -21);
  EXPECT_STREQ(error.GetTextOrEmpty(),
               "Certificate unsupported format './data/certs/in/priv_carol@example.org'");
}

TEST_F(SecureCertStoreTest, AnAddressWithOnlyAnExpiredCertificateHasNone) {
  WriteTestFile(std::string(kSecureCertsInFolder) + "/priv_old.pem", ExpiredPem("dave@example.org"));
  CSecureCertStore store;
  CStr errors;
  store.Load(kSecureCertsInFolder, nullptr, false, errors);
  CSecureCertEntry* entry = nullptr;
  CStr error;
  EXPECT_NE(store.FindCertificate(true, "dave@example.org", &entry, error), 0);
  EXPECT_EQ(entry, nullptr);
}

TEST_F(SecureCertStoreTest, AdminVerbsListDisableEnableDelete) {
  const std::string erin = IssueCertificate("erin", "erin@example.org");
  const std::string file = std::string(kSecureCertsInFolder) + "/priv_erin.pem";
  WriteTestFile(file, ReadTestFile(erin + ".key") + ReadTestFile(erin + ".crt"));
  WriteTestFile(std::string(kSecureCertsTrustedFolder) + "/ca.pem", ReadTestFile(GetTestPki().caCertificate));
  CSecureCertStore store;
  CStr errors;
  store.Load(kSecureCertsInFolder, kSecureCertsTrustedFolder, false, errors);

  struct Step {
    const char* verb;
    const char* query;
    const char* listQuery;
    bool listed;
    const char* state;
  } steps[] = {
      {"CERTLIST", "", "", true, "enabled"},
      {"CERTLIST", "", "filtertype=public", false, nullptr},
      {"CERTLIST", "", "filtertype=private&filterstate=enabled", true, "enabled"},
      {"CERTDISABLE", "cert=priv_erin%40example.org", "filterstate=enabled", false, nullptr},
      {"CERTDISABLE", "cert=priv_erin%40example.org", "filterstate=all", true, "disabled"},
      {"CERTENABLE", "cert=priv_erin%40example.org", "filterstate=enabled", true, "enabled"},
      {"CERTADD", "cert=priv_erin%40example.org", "", true, "enabled"},
      {"CERTDEL", "cert=priv_erin%40example.org", "", false, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.verb) + " then " + step.listQuery);
    CStr reply;
    HandleVerb(store, step.verb, step.query, reply);
    CStr listing;
    HandleVerb(store, "CERTLIST", step.listQuery, listing);
    const std::string text = listing.GetTextOrEmpty();
    EXPECT_EQ(text.rfind("<store>", 0), 0U);
    EXPECT_EQ(text.substr(text.size() - 10), "</store>\r\n");
    EXPECT_EQ(text.find("name=\"priv_erin@example.org\"") != std::string::npos, step.listed);
    if (step.state != nullptr) {
      EXPECT_NE(text.find(std::string("state=\"") + step.state + "\" type=\"private\""), std::string::npos);
    }
  }
  EXPECT_FALSE(FsCanRead(file.c_str()));
  CStr trusted;
  store.ListXml(1, nullptr, nullptr, trusted);
  EXPECT_NE(std::string(trusted.GetTextOrEmpty()).find("name=\"/CN=QZV Test CA\""), std::string::npos);
}

TEST_F(SecureCertStoreTest, FacadeMakesPrivateFoldersAndPassword) {
  CSecure secure;
  CStr reply;
  EXPECT_EQ(secure.HandleCommand("SECURECERTLIST", 1, nullptr, reply), 11);  // before Configure
  // The facade makes its folders 0700 and the store's password 0600.
  CSecureMime mime;
  struct stat status {};
  ASSERT_EQ(stat(kSecureCertsKeyFolder, &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700U);
  ASSERT_EQ(stat(kSecureStorePasswordFile, &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
}

}  // namespace
