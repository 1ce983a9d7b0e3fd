// Tests of the self-signed certificates: the default certificate's names and its reuse,
// every field checked with `openssl x509 -text`, the key kinds, the calendar arithmetic
// of the validity, the organisation text, and failures that leave nothing behind.
#include "shared/net/certs/self_signed_certificate.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "shared/base/time/cached_clock.h"
#include "shared/base/time/time_conversions.h"
#include "shared/net/certs/certificate_store.h"
#include "shared/net/certs/testing/scoped_certificate_store.h"
#include "shared/platform/testing/test_pki.h"

namespace {

// Checks certificate creation from the outside: the tests call the public functions, capture what
// they print and have the openssl program decode the written file. The store is then searched and
// its files counted to show what was added. Text cleaning and month arithmetic are plain tables of
// cases, while the tests that create certificates share a fixture with a store of its own. Small
// helpers build times and identities and report the whole decoded text when an expected part is
// missing.
TimeValue At(int64_t year, int64_t month, int64_t day, int64_t seconds = 0) {
  return DaysFromCivil(year, month, day) * 86400 + seconds;
}

// An empty string stands for a name that is not known, because the code under test decides by
// length.
CCertificateIdentity Identity(const char* external, const char* product, const char* company) {
  CCertificateIdentity identity;
  identity.externalIdentity.SetText(external);
  identity.productName.SetText(product);
  identity.companyName.SetText(company);
  return identity;
}

// Error output is merged in, so when openssl cannot read the file its message shows up in the
// failure text of ExpectFind.
std::string CertificateText(const std::string& derFile) {
  return RunCommand("openssl x509 -inform DER -in '" + derFile + "' -text -noout 2>&1");
}

// The position of needle in text, or npos with a failure naming it.
size_t ExpectFind(const std::string& text, const std::string& needle, size_t from = 0) {
  // When nothing is found npos is returned, and a search starting from npos fails too, so one
  // missing part also fails the searches chained after it.
  const size_t position = text.find(needle, from);
  EXPECT_NE(position, std::string::npos) << "missing: " << needle << "\nin:\n" << text;
  return position;
}

TEST(SelfSignedCertificateTest, OrganisationLosesOnlyCommasAmpersandsAndEquals) {
  struct Case {
    const char* in;
    const char* out;
  };
  // In the first case the comma and the blank after it give two blanks, and the ampersand with its
  // neighbours gives three.
  const Case cases[] = {
      {"Acme, Inc. & Sons=1", "Acme  Inc.   Sons 1"},
      {"Plain Name Ltd", "Plain Name Ltd"},
      {",&=", "   "},
      {"", ""},
  };
  for (const Case& c : cases) {
    CXStr text(c.in);
    CleanOrganisationName(text);
    EXPECT_STREQ(text.GetTextOrEmpty(), c.out) << c.in;
  }
}

TEST(SelfSignedCertificateTest, MonthsAreAddedToTheCalendarMonth) {
  struct Case {
    TimeValue from;
    int32_t months;
    TimeValue to;
  };
  // For 31 January plus one month the day becomes min(31, 29) = 29, as 2024 is a leap year. The
  // seconds in some rows show that the time of day is carried over unchanged.
  const Case cases[] = {
      {At(2024, 3, 15, 3661), 60, At(2029, 3, 15, 3661)},
      {At(2024, 11, 30), 3, At(2025, 2, 28)},  // past the year's end, into a short month
      {At(2024, 2, 29, 7), 60, At(2029, 2, 28, 7)},  // a leap day five years on
      {At(2024, 1, 31), 1, At(2024, 2, 29)},
      {At(2037, 12, 1), 2, At(2038, 2, 1)},  // past the 32-bit time limit
      {At(2024, 5, 31), 0, At(2024, 5, 31)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddCalendarMonths(c.from, c.months), c.to) << c.from << " + " << c.months;
  }
}

// GoogleTest builds a new fixture for each test, so the file counts below start from that test's
// own store. Certificate files are created under relative names and read back under store.Root(),
// so the store must stay in scope while a test runs.
class DefaultCertificateTest : public ::testing::Test {
 protected:
  ScopedCertificateStore store;
};

TEST_F(DefaultCertificateTest, IsMadeOnceForTheProductNameWithEveryFieldInPlace) {
  // Read before the creation, as the lower bound for the end of validity checked further down.
  const TimeValue before = ReadSystemClock();
  CXStr name;
  testing::internal::CaptureStdout();
  ASSERT_EQ(CreateSelfSignedCertificateFor(Identity("", "Brindlow Mail", "Acme, Inc & Co=x"), &name),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File called SelfSigned.cer has been saved.\n");
  EXPECT_STREQ(name.GetTextOrEmpty(), "Brindlow Mail");
  ASSERT_EQ(store.CountFiles(), 1);

  const std::string text = CertificateText(store.Root() + kSelfSignedCertificateFile);
  ExpectFind(text, "Version: 3 (0x2)");
  ExpectFind(text, "Signature Algorithm: sha256WithRSAEncryption");
  ExpectFind(text, "Issuer: CN = Brindlow Mail, O = Acme  Inc   Co x\n");
  ExpectFind(text, "Subject: CN = Brindlow Mail, O = Acme  Inc   Co x\n");
  ExpectFind(text, "Public-Key: (2048 bit)");
  // The extensions, in their order.
  size_t at = ExpectFind(text, "X509v3 Subject Key Identifier:");
  // Each search starts where the previous match began, so an extension that comes too early is
  // reported as missing.
  at = ExpectFind(text, "X509v3 Key Usage: critical\n"
                        "                Digital Signature, Key Encipherment, Data Encipherment,"
                        " Key Agreement\n", at);
  at = ExpectFind(text, "X509v3 Extended Key Usage: \n"
                        "                TLS Web Server Authentication, Code Signing,"
                        " E-mail Protection\n", at);
  at = ExpectFind(text, "X509v3 Basic Constraints: critical\n                CA:TRUE, pathlen:1\n", at);
  at = ExpectFind(text, "X509v3 Authority Key Identifier:", at);
  // The certificate is its own issuer, so the authority key identifier has to carry the same name
  // as the subject.
  ExpectFind(text, "DirName:/CN=Brindlow Mail/O=Acme  Inc   Co x", at);
  ExpectFind(text, "serial:", at);
  EXPECT_EQ(text.find("sha1WithRSAEncryption"), std::string::npos);

  // The store holds it with its key, readable by the owner only, and finds it by name.
  std::unique_ptr<StoredCertificate> stored;
  // Searched in lower case on purpose: the lookup must not depend on case.
  ASSERT_EQ(FindCertificateByName("brindlow mail", &stored), 0);
  EXPECT_TRUE(stored->HasPrivateKey());
  // The store names the file after the certificate's fingerprint, which is how the test gets its
  // path.
  const std::string storeFile = store.StorePath() + stored->FingerprintHex() + ".pem";
  struct stat status;
  ASSERT_EQ(stat(storeFile.c_str(), &status), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions to compare.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadTestFile(store.Root() + kSelfSignedCertificateFile).find("PRIVATE"), std::string::npos);
  // Valid for 60 calendar months from the moment it was made.
  EXPECT_GE(stored->NotAfter(), AddCalendarMonths(before, 60));
  // Creation happened between the two clock readings, so the end must lie between both readings
  // moved on by 60 months. An exact comparison would fail whenever a second passed in between.
  EXPECT_LE(stored->NotAfter(), AddCalendarMonths(ReadSystemClock(), 60));

  // A second start finds it by that name and makes nothing.
  testing::internal::CaptureStdout();
  // Differs in case and in company, and still counts as the same certificate. The empty output
  // shows that no file was written either.
  EXPECT_EQ(CreateSelfSignedCertificateFor(Identity("", "BRINDLOW MAIL", "Other"), &name), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(store.CountFiles(), 1);
}

TEST_F(DefaultCertificateTest, TheExternalIdentityNamesItWhenKnown) {
  CXStr name;
  testing::internal::CaptureStdout();
  ASSERT_EQ(CreateSelfSignedCertificateFor(Identity("203.0.113.7", "Brindlow Mail", ""), &name), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(name.GetTextOrEmpty(), "203.0.113.7");
  const std::string text = CertificateText(store.Root() + kSelfSignedCertificateFile);
  // An empty organisation is left out of the name rather than encoded empty.
  ExpectFind(text, "Subject: CN = 203.0.113.7\n");
  EXPECT_EQ(FindCertificateByName("203.0.113.7", nullptr), 0);

  // A company name alone is not enough for a common name, so this fails before anything is created
  // and the count stays at the one made above.
  EXPECT_EQ(CreateSelfSignedCertificateFor(Identity("", "", "Acme"), &name), -1);
  EXPECT_EQ(store.CountFiles(), 1);
}

TEST_F(DefaultCertificateTest, TheDefaultAsksTheInstalledSource) {
  // The source is a plain function pointer, so the lambda must not capture anything. By setting
  // the external identity it also keeps the result independent of the machine's own address.
  SetCertificateIdentitySource([](CCertificateIdentity* identity) {
    identity->externalIdentity.SetText("mail.example.org");
    identity->companyName.SetText("Example");
  });
  CXStr name;
  testing::internal::CaptureStdout();
  const int32_t result = CreateSelfSignedCertificateDefault(&name);
  testing::internal::GetCapturedStdout();
  // Removed before the assertion, because a failing ASSERT leaves the test at once and the source,
  // shared by the whole process, would stay installed for later tests.
  SetCertificateIdentitySource(nullptr);
  ASSERT_EQ(result, 0);
  EXPECT_STREQ(name.GetTextOrEmpty(), "mail.example.org");
}

TEST_F(DefaultCertificateTest, SignatureKeysGetTheirKeyUsage) {
  testing::internal::CaptureStdout();
  // The subject is quoted because its comma belongs to the name. The mask is 2 + 16 = 18, giving
  // two usages that do not appear in the default certificate.
  ASSERT_EQ(CreateCertificate("CN=\"Signer, Test\"", kSignatureKeySpec, 12,
                              kCreateUsageClientAuth | kCreateUsageTimeStamping, "signer.cer"),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File called signer.cer has been saved.\n");
  const std::string text = CertificateText(store.Root() + "signer.cer");
  ExpectFind(text, "Subject: CN = \"Signer, Test\"\n");
  ExpectFind(text, "Digital Signature, Non Repudiation, Certificate Sign, CRL Sign\n");
  ExpectFind(text, "TLS Web Client Authentication, Time Stamping\n");
}

TEST_F(DefaultCertificateTest, FailuresPrintTheirLineAndAddNothing) {
  struct Case {
    const char* subject;
    const char* file;
    const char* printed;
  };
  // Only the first row fixes the full line with its code; the other two give just the beginning,
  // leaving the code open.
  const Case cases[] = {
      {"CN=x,junk", "a.cer", "CertStrToName failed with 80092023\n"},
      {"C=Norway", "b.cer", "CertStrToName failed with "},  // a country is two letters
      {"CN=ok", "missing-folder/c.cer", "CreateFile failed with "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CreateCertificate(c.subject, kKeyExchangeKeySpec, 60, kDefaultCertificateUsageMask,
                                c.file),
              -1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind(c.printed, 0), 0u);
    // For the missing folder the name is valid and only the file fails; the store is still empty
    // because adding comes after writing.
    EXPECT_EQ(store.CountFiles(), 0);
  }
}

}  // namespace
