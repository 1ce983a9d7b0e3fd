// Tests of the local machine's certificate store: the XML listing (frame, usage bits,
// filters, escaping of names from outside) and finding a certificate by name.
#include "shared/net/certs/certificate_store.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "shared/net/certs/testing/scoped_certificate_store.h"
#include "shared/platform/testing/test_pki.h"

namespace {

std::string TextOf(const CStr& text) {
  return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
}

class CertificateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pki.ok); }

  // Three certificates in a known listing order: the server's (server authentication,
  // with its key), the authority's (no extended key usage: every usage) and one for
  // e-mail whose friendly name holds every character XML gives a meaning.
  void FillStore() {
    ASSERT_TRUE(store.AddFile("a.pem", ReadTestFile(pki.serverBundle)));
    ASSERT_TRUE(store.AddFile("b.pem", ReadTestFile(pki.caCertificate)));
    const std::string mailer = store.Root() + "mailer.pem";
    ASSERT_TRUE(RunOpensslCommand("req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=mailer"
                                  " -addext extendedKeyUsage=emailProtection -keyout /dev/null"
                                  " -out '" + mailer + "'"));
    ASSERT_TRUE(store.AddFile("c.pem", "Bag Attributes\n    friendlyName: A&B <\"x\"> 'y'\n" +
                                           ReadTestFile(mailer)));
  }

  const TestPki& pki = GetTestPki();
  ScopedCertificateStore store;
};

TEST_F(CertificateStoreTest, AnEmptyStoreListsOnlyTheFrameAndIsCreatedPrivate) {
  CStr out;
  EXPECT_EQ(ListCertificatesXml(0, out), kCertificateNotFound);
  EXPECT_EQ(TextOf(out), "<certificates>\r\n</certificates>\r\n");
  struct stat status;
  ASSERT_EQ(stat(store.StorePath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(CertificateStoreTest, ListingShowsUsagesFiltersAndEscapesNames) {
  FillStore();
  const std::string server =
      "\t<certificate name=\"localhost\" location=\"Local Computer\" usage=\"1\" />\r\n";
  const std::string authority =
      "\t<certificate name=\"QZV Test CA\" location=\"Local Computer\" usage=\"7\" />\r\n";
  const std::string mailer =
      "\t<certificate name=\"A&amp;B &lt;&quot;x&quot;&gt; &apos;y&apos;\" "
      "location=\"Local Computer\" usage=\"4\" />\r\n";
  struct Case {
    int32_t filter;
    std::string lines;
  };
  const Case cases[] = {
      {0, server + authority + mailer},
      {kListedUsageServerAuth, server + authority},
      {kListedUsageCodeSigning, authority},
      {kListedUsageSecureEmail, authority + mailer},
      {kListedUsageCodeSigning | kListedUsageSecureEmail, authority + mailer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    CStr out("previous text ");
    EXPECT_EQ(ListCertificatesXml(c.filter, out), 0);
    EXPECT_EQ(TextOf(out), "previous text <certificates>\r\n" + c.lines + "</certificates>\r\n");
  }
}

TEST_F(CertificateStoreTest, FindsByDisplayNameWithoutRegardToCase) {
  FillStore();
  std::unique_ptr<StoredCertificate> found;
  ASSERT_EQ(FindCertificateByName("LocalHost", &found), 0);
  EXPECT_TRUE(found->HasPrivateKey());
  EXPECT_EQ(FindCertificateByName("a&b <\"X\"> 'Y'", &found), 0);
  EXPECT_EQ(CertificateUsageBits(*found), kListedUsageSecureEmail);
  // The subject's name of a certificate with a friendly name is not its name.
  EXPECT_EQ(FindCertificateByName("mailer", &found), kCertificateNotFound);
  EXPECT_FALSE(found);
  EXPECT_EQ(FindCertificateByName("localhost.example", nullptr), kCertificateNotFound);
  EXPECT_EQ(FindCertificateByName("", nullptr), kCertificateNotFound);
}

}  // namespace
