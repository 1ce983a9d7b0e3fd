// Tests of the PEM folder store and the certificates it holds: what a file must hold to
// count, friendly names and display names, private files written 0600 in one step, and
// PKCS#12 imports (made by the openssl tool, the legacy RC2 form included), encrypted
// keys, named files that stay inside the folder, the names and serials mail security
// reads, and certificate requests with their extensions and key.
#include "shared/platform/cert_store.h"

#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/platform/cert_builder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"

namespace {

std::unique_ptr<StoredCertificate> FromText(const std::string& text) {
  return StoredCertificate::FromPem(text.data(), text.size());
}

std::vector<std::string> DisplayNames(const CertificateFolder& store) {
  std::vector<std::unique_ptr<StoredCertificate>> certificates;
  EXPECT_EQ(store.Load(&certificates), FsError::kNone);
  std::vector<std::string> names;
  for (const auto& certificate : certificates) names.push_back(certificate->DisplayName());
  return names;
}

class CertStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pki.ok && folder.IsValid()); }

  const TestPki& pki = GetTestPki();
  ScopedTestFolder folder;
  CertificateFolder store{folder.Path()};
};

TEST_F(CertStoreTest, PemTextsAreReadOnlyWhenTheyHoldAUsableCertificate) {
  const std::string certificate = ReadTestFile(pki.serverCertificate);
  const std::string key = ReadTestFile(pki.serverKey);
  const std::string caKey = ReadTestFile(pki.caKey);
  struct Case {
    const char* name;
    std::string text;
    bool loads;
    bool hasKey;
  };
  const Case cases[] = {
      {"certificate alone", certificate, true, false},
      {"certificate and its key", certificate + key, true, true},
      {"key first", key + certificate, true, true},
      {"key of another certificate", certificate + caKey, false, false},
      {"key alone", key, false, false},
      {"not PEM at all", "hello\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<StoredCertificate> parsed = FromText(c.text);
    EXPECT_EQ(parsed != nullptr, c.loads);
    if (parsed) {
      EXPECT_EQ(parsed->HasPrivateKey(), c.hasKey);
      EXPECT_EQ(parsed->DisplayName(), "localhost");
      EXPECT_EQ(parsed->ExtendedKeyUsages(), std::vector<std::string>{"1.3.6.1.5.5.7.3.1"});
      EXPECT_GT(parsed->NotAfter(), 0);
    }
  }
}

TEST_F(CertStoreTest, AddWritesAPrivateFileNamedByFingerprintAndLoadFindsIt) {
  std::unique_ptr<StoredCertificate> bundle = FromText(ReadTestFile(pki.serverBundle));
  ASSERT_TRUE(bundle);
  std::string path;
  ASSERT_EQ(store.Add(*bundle, &path), FsError::kNone);
  EXPECT_EQ(path, folder.Join(bundle->FingerprintHex() + ".pem"));
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // An equal certificate replaces its file; nothing is left beside it.
  ASSERT_EQ(store.Add(*bundle, nullptr), FsError::kNone);
  EXPECT_EQ(CountTestFolderEntries(folder.Path()), 1);
  // The openssl tool reads what we wrote.
  EXPECT_TRUE(RunOpensslCommand("x509 -noout -in '" + path + "'"));
  EXPECT_TRUE(RunOpensslCommand("pkey -noout -in '" + path + "'"));

  WriteTestFile(folder.Join("notes.pem"), "not a certificate\n");
  WriteTestFile(folder.Join("other.txt"), ReadTestFile(pki.caCertificate));
  std::vector<std::unique_ptr<StoredCertificate>> loaded;
  ASSERT_EQ(store.Load(&loaded), FsError::kNone);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded[0]->HasPrivateKey());
  EXPECT_EQ(loaded[0]->FingerprintHex(), bundle->FingerprintHex());
}

TEST_F(CertStoreTest, FriendlyNamesSurviveTheFileAndCannotBreakItsLines) {
  std::unique_ptr<StoredCertificate> bundle = FromText(ReadTestFile(pki.serverBundle));
  ASSERT_TRUE(bundle);
  // The name is re-read from the file as the store's attribute line holds it: a line
  // break inside becomes a blank. "\xE9" is an ANSI e-acute, UTF-8 in the file.
  std::unique_ptr<StoredCertificate> named =
      StoredCertificate::Adopt(X509_dup(bundle->Certificate()), nullptr, nullptr,
                               "Mail caf\xE9\nfriendlyName: injected");
  ASSERT_TRUE(named);
  std::string path;
  ASSERT_EQ(store.Add(*named, &path), FsError::kNone);
  EXPECT_NE(ReadTestFile(path).find("friendlyName: Mail caf\xC3\xA9 friendlyName: injected\n"),
            std::string::npos);
  EXPECT_EQ(DisplayNames(store), std::vector<std::string>{"Mail caf\xE9 friendlyName: injected"});
}

TEST_F(CertStoreTest, Pkcs12FilesImportWithTheirFriendlyNameKeyAndChain) {
  const std::string modern = folder.Join("modern.p12");
  const std::string legacy = folder.Join("legacy.p12");
  const std::string common = "pkcs12 -export -in '" + pki.serverCertificate + "' -inkey '" +
                             pki.serverKey + "' -certfile '" + pki.caCertificate +
                             "' -name 'Mail Server' -passout pass:s3cret";
  ASSERT_TRUE(RunOpensslCommand(common + " -out '" + modern + "'"));
  ASSERT_TRUE(RunOpensslCommand(common + " -legacy -out '" + legacy + "'"));
  ScopedTestFolder importFolder;
  CertificateFolder target(importFolder.Path());

  for (const std::string& file : {modern, legacy}) {
    SCOPED_TRACE(file);
    std::unique_ptr<StoredCertificate> added;
    ASSERT_EQ(target.ImportPkcs12(file.c_str(), "s3cret", &added), Pkcs12ImportResult::kImported);
    EXPECT_EQ(added->FriendlyName(), "Mail Server");
    EXPECT_TRUE(added->HasPrivateKey());
    ASSERT_NE(added->Chain(), nullptr);
    EXPECT_EQ(target.ImportPkcs12(file.c_str(), "wrong", nullptr), Pkcs12ImportResult::kWrongPassword);
  }
  EXPECT_EQ(DisplayNames(target), std::vector<std::string>{"Mail Server"});

  WriteTestFile(folder.Join("garbage.p12"), "not pkcs12");
  EXPECT_EQ(target.ImportPkcs12(folder.Join("garbage.p12").c_str(), "", nullptr),
            Pkcs12ImportResult::kUnreadable);
  EXPECT_EQ(target.ImportPkcs12(folder.Join("missing.p12").c_str(), "", nullptr),
            Pkcs12ImportResult::kFileNotFound);
}

TEST_F(CertStoreTest, FilesThatOpensslPkcs12WritesAreReadWithTheirName) {
  const std::string bundle = folder.Join("in.p12");
  ASSERT_TRUE(RunOpensslCommand("pkcs12 -export -in '" + pki.serverCertificate + "' -inkey '" +
                                pki.serverKey + "' -name 'Dropped In' -passout pass: -out '" +
                                bundle + "'"));
  ScopedTestFolder storeFolder;
  ASSERT_TRUE(RunOpensslCommand("pkcs12 -in '" + bundle + "' -passin pass: -nodes -out '" +
                                storeFolder.Join("dropped.pem") + "'"));
  std::vector<std::unique_ptr<StoredCertificate>> loaded;
  ASSERT_EQ(CertificateFolder(storeFolder.Path()).Load(&loaded), FsError::kNone);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->DisplayName(), "Dropped In");
  EXPECT_TRUE(loaded[0]->HasPrivateKey());
}

TEST_F(CertStoreTest, CertificateRequestsVerifyWithTheOpensslTool) {
  std::string pem;
  CertBuildFailure failure;
  ASSERT_TRUE(BuildCertificateRequest({{"CN", "Req caf\xE9"}}, 2048, &pem, &failure));
  EXPECT_EQ(pem.rfind("-----BEGIN NEW CERTIFICATE REQUEST-----\n", 0), 0u);
  WriteTestFile(folder.Join("request.pem"), pem);
  const std::string text =
      RunCommand("openssl req -in '" + folder.Join("request.pem") + "' -verify -noout -text 2>&1");
  EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
  EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.find("(2048 bit)"), std::string::npos);

  EXPECT_FALSE(BuildCertificateRequest({{"noSuchAttribute", "x"}}, 2048, &pem, &failure));
  EXPECT_EQ(failure.step, CertBuildStep::kName);
}

TEST_F(CertStoreTest, EncryptedKeysOpenOnlyWithThePassword) {
  const std::string certificate = ReadTestFile(pki.serverCertificate);
  const std::string traditional = folder.Join("traditional.key");
  const std::string pkcs8 = folder.Join("pkcs8.key");
  ASSERT_TRUE(RunOpensslCommand("rsa -in '" + pki.serverKey + "' -traditional -aes256"
                                " -passout pass:abcd -out '" + traditional + "'"));
  ASSERT_TRUE(RunOpensslCommand("pkcs8 -topk8 -v2 aes256 -in '" + pki.serverKey +
                                "' -passout pass:abcd -out '" + pkcs8 + "'"));
  struct Case {
    const char* name;
    std::string keyFile;
    const char* password;
    bool hasKey;
  };
  const Case cases[] = {
      {"traditional, right password", traditional, "abcd", true},
      {"PKCS#8, right password", pkcs8, "abcd", true},
      {"traditional, no password", traditional, nullptr, false},
      {"PKCS#8, wrong password", pkcs8, "abce", false},
      {"plain key, any password", pki.serverKey, "abcd", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = ReadTestFile(c.keyFile) + certificate;
    std::unique_ptr<StoredCertificate> parsed =
        StoredCertificate::FromPem(text.data(), text.size(), c.password);
    ASSERT_TRUE(parsed);  // the certificate loads with or without its key
    EXPECT_EQ(parsed->HasPrivateKey(), c.hasKey);
  }

  // A folder of an administrator's files: the chosen suffixes, the password, file names.
  ScopedTestFolder dropped;
  WriteTestFile(dropped.Join("a.crt"), ReadTestFile(pki.caCertificate));
  WriteTestFile(dropped.Join("b.PEM"), ReadTestFile(pkcs8) + certificate);
  WriteTestFile(dropped.Join("c.txt"), certificate);
  CertificateFolder trusted(dropped.Path());
  trusted.SetFileSuffixes({".pem", ".cer", ".crt"});
  trusted.SetKeyPassword("abcd");
  std::vector<std::unique_ptr<StoredCertificate>> loaded;
  std::vector<std::string> names;
  ASSERT_EQ(trusted.Load(&loaded, &names), FsError::kNone);
  ASSERT_EQ(names, (std::vector<std::string>{"a.crt", "b.PEM"}));
  EXPECT_FALSE(loaded[0]->HasPrivateKey());
  EXPECT_TRUE(loaded[1]->HasPrivateKey());
}

TEST_F(CertStoreTest, NamedFilesStayInsideTheFolder) {
  std::unique_ptr<StoredCertificate> bundle = FromText(ReadTestFile(pki.serverBundle));
  ASSERT_TRUE(bundle);
  ScopedTestFolder inner;
  CertificateFolder named(inner.Join("store/"));
  std::filesystem::create_directories(inner.Join("store"));
  ASSERT_TRUE(WriteTestFile(inner.Join("store/keep.txt"), "x"));
  for (const char* bad : {"", ".", "..", "../escaped.pem", "sub/x.pem", "sub\\x.pem"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(named.AddNamed(*bundle, bad, nullptr), FsError::kInvalid);
    EXPECT_EQ(named.Remove(bad), FsError::kInvalid);
  }
  EXPECT_FALSE(std::filesystem::exists(inner.Join("escaped.pem")));
  std::string path;
  ASSERT_EQ(named.AddNamed(*bundle, "priv_user@example.org.pem", &path), FsError::kNone);
  EXPECT_EQ(path, inner.Join("store/priv_user@example.org.pem"));
  std::vector<std::unique_ptr<StoredCertificate>> loaded;
  ASSERT_EQ(named.Load(&loaded), FsError::kNone);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded[0]->HasPrivateKey());
  EXPECT_EQ(named.Remove("priv_user@example.org.pem"), FsError::kNone);
  EXPECT_NE(named.Remove("priv_user@example.org.pem"), FsError::kNone);
  EXPECT_EQ(CountTestFolderEntries(inner.Join("store/")), 1);
}

TEST_F(CertStoreTest, MailCertificatesTellTheirAddressSerialAndNames) {
  const std::string subjectOnly = folder.Join("subject.pem");
  const std::string withAlternative = folder.Join("alternative.pem");
  ASSERT_TRUE(RunOpensslCommand("req -x509 -newkey rsa:2048 -nodes -days 1 -keyout /dev/null"
                                " -subj '/CN=Ann Example/emailAddress=ann@example.org'"
                                " -set_serial 0x0102A0 -out '" + subjectOnly + "'"));
  ASSERT_TRUE(RunOpensslCommand("req -x509 -newkey rsa:2048 -nodes -days 1 -keyout /dev/null"
                                " -subj '/CN=Bob/emailAddress=bob@subject.example'"
                                " -addext subjectAltName=email:bob@alt.example"
                                " -out '" + withAlternative + "'"));
  std::unique_ptr<StoredCertificate> ann = FromText(ReadTestFile(subjectOnly));
  std::unique_ptr<StoredCertificate> bob = FromText(ReadTestFile(withAlternative));
  ASSERT_TRUE(ann && bob);
  EXPECT_EQ(ann->EmailName(), "ann@example.org");
  EXPECT_EQ(bob->EmailName(), "bob@alt.example");
  EXPECT_EQ(ann->SerialBytes(), (std::vector<unsigned char>{0x01, 0x02, 0xA0}));
  EXPECT_EQ(ann->SubjectOneLine(), "/CN=Ann Example/emailAddress=ann@example.org");
  EXPECT_EQ(ann->IssuerOneLine(), ann->SubjectOneLine());
  std::unique_ptr<StoredCertificate> server = FromText(ReadTestFile(pki.serverCertificate));
  ASSERT_TRUE(server);
  EXPECT_EQ(server->EmailName(), "");
  EXPECT_EQ(server->IssuerOneLine(), "/CN=QZV Test CA");
}

TEST_F(CertStoreTest, RequestsCarryTheirExtensionsAndHandBackTheirKey) {
  CertificateRequestSpec spec;
  spec.subject = {{"emailAddress", "ann@example.org"}, {"noSuchAttribute", "x"},
                  {"givenName", "Ann"}, {"surname", "Example"}, {"commonName", "Ann Example"}};
  spec.keyUsageByte = 0xF0;  // signature, non-repudiation, key and data encipherment
  spec.extendedKeyUsages = {"1.3.6.1.5.5.7.3.4"};
  spec.skipUnusableNameFields = true;
  CertificateRequestResult result;
  CertBuildFailure failure;
  ASSERT_TRUE(BuildCertificateRequest(spec, &result, &failure));
  EXPECT_EQ(result.skippedFields, std::vector<std::string>{"noSuchAttribute"});
  EXPECT_EQ(result.keyPem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  WriteTestFile(folder.Join("request.pem"), result.requestPem);
  WriteTestFile(folder.Join("request.key"), result.keyPem);
  const std::string text =
      RunCommand("openssl req -in '" + folder.Join("request.pem") + "' -verify -noout -text 2>&1");
  EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
  EXPECT_NE(text.find("emailAddress = ann@example.org, GN = Ann, SN = Example, CN = Ann Example"),
            std::string::npos) << text;
  EXPECT_NE(text.find("X509v3 Key Usage: critical\n                    Digital Signature,"
                      " Non Repudiation, Key Encipherment, Data Encipherment\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("X509v3 Extended Key Usage: \n                    E-mail Protection\n"),
            std::string::npos) << text;
  // The key handed back is the request's.
  EXPECT_EQ(RunCommand("openssl req -in '" + folder.Join("request.pem") + "' -noout -pubkey"),
            RunCommand("openssl pkey -in '" + folder.Join("request.key") + "' -pubout"));

  EXPECT_TRUE(IsKnownCertNameAttribute("organizationalUnitName"));
  EXPECT_FALSE(IsKnownCertNameAttribute("noSuchAttribute"));
  spec.skipUnusableNameFields = false;
  EXPECT_FALSE(BuildCertificateRequest(spec, &result, &failure));
  EXPECT_EQ(failure.step, CertBuildStep::kName);
  EXPECT_TRUE(result.keyPem.empty());
}

}  // namespace
