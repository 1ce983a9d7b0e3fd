// Tests of the advert process on the shipped schema: how the advert file splits into
// entries, which e-mails and parts get an advert (a table), the HTML form with the
// advert escaped, the default insert text switched on and off, and the advert file
// downloaded over HTTPS from a server of the test authority (an empty download keeps
// the entries in force; a certificate without the host's name gives nothing).
#include "mailserver/app/processes/advert_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/processes/testing/process_fixture.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_output_support.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/web/client/http_file_cache_entry.h"
#include "shared/web/client/http_file_cache_updater.h"
#include "shared/web/client/testing/nginx_server.h"

namespace {

// Runs whole e-mails through a configured advert process and compares the text that comes out.
// Make writes the advert file and builds the process, Insert sends one message through it, and the
// tests search the output for the entries. Because the entry is picked at random, the tests either
// count over all the entries or use a list that holds just one. The download tests add a TLS layer
// and a local HTTPS server, and configure the process again after a download so that it reads the
// new file.
std::string Message(const std::string& headers, const std::string& body) {
  return headers + "Date: Thu, 01 Jan 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n" + body;
}

// The output without the Message-ID the store gave the e-mail.
std::string WithoutStoreId(const std::string& out) { return out.substr(out.find("From:")); }

// From a local address to an outside one, which makes the e-mail outbound. The block ends with a
// line break because Message puts its Date header straight after it.
constexpr char kOutbound[] = "From: ann@site.example\r\nTo: bob@outside.example\r\nSubject: hello\r\n";

class AdvertProcessTest : public ProcessTestBase {
 protected:
  // An empty file argument writes nothing, but it does not delete a file that an earlier Make of
  // the same test left under root.
  void Make(const std::string& settings, const std::string& file) {
    const std::string local = root.Join("ad.dat");
    if (!file.empty()) ASSERT_TRUE(WriteTestFile(local, file));
    advert = std::make_unique<CAdvertProcess>(local.c_str(), root.Join("cache/ad.dat").c_str());
    Configure(*advert, "[Advert]\n" + settings);
  }

  // Runs one message through the process under an id of its own, "m1", "m2" and so on. A null
  // result fails the expectation and gives an empty string, so the caller's searches still have a
  // text to work on.
  std::string Insert(const std::string& message) {
    std::unique_ptr<CEmail> email =
        Run(*advert, message, "ann@site.example", {"bob@outside.example"}, "m" + std::to_string(++sequence));
    EXPECT_NE(email, nullptr);
    return email != nullptr ? ChunkOutput(*email) : "";
  }

  std::unique_ptr<CAdvertProcess> advert;
  int sequence = 0;
};

TEST(AdvertSplit, EntriesSplitAtLineBreaksAndCommasOutsideQuotes) {
  struct Row {
    std::string text;
    std::vector<std::string> entries;
  };
  // The rows cover mixed line endings, empty entries that vanish, separators kept inside quotes,
  // and an empty text that gives no entry.
  const std::vector<Row> rows = {
      {"one\r\ntwo\nthree", {"one", "two", "three"}},
      {"a,b,,c\r\n\r\n", {"a", "b", "c"}},
      {"\"Buy now, pay later\"\r\nplain", {"Buy now, pay later", "plain"}},
      {"\"two\nlines\"", {"two\nlines"}},
      {"", {}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> entries;
    CAdvertProcess::SplitAdverts(row.text.data(), static_cast<int32_t>(row.text.size()), entries);
    EXPECT_EQ(entries, row.entries) << row.text;
  }
}

TEST_F(AdvertProcessTest, WhichMailAndPartsGetAnAdvert) {
  Make("", "Ad one\r\nAd two\r\nAd three\r\n");
  ASSERT_EQ(advert->GetAdverts().size(), 3u);
  const std::string alternative =
      "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
      "--alt\r\nContent-Type: text/plain\r\n\r\nHello.\r\n"
      "--alt\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<p>Hello.</p>\r\n--alt--\r\n";
  struct Row {
    const char* name;
    std::string headers;
    std::string body;
    int adverts;  // parts that got one
  };
  // The alternative has two text parts but counts 1, as its HTML half is quoted-printable. The
  // mixed message counts 1 because its second text part is an attachment.
  const std::vector<Row> rows = {
      {"plain", kOutbound, "Content-Type: text/plain\r\n\r\nHello.\r\n", 1},
      {"quoted-printable HTML beside plain", kOutbound, alternative, 1},
      {"base64", kOutbound, "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nSGVsbG8K\r\n", 0},
      {"attached text file", kOutbound,
       "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nBody.\r\n"
       "--m\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n\r\nfile\r\n--m--\r\n",
       1},
      {"reply", "From: ann@site.example\r\nTo: bob@outside.example\r\nSubject: Re: hello\r\n",
       "Content-Type: text/plain\r\n\r\nHello.\r\n", 0},
      {"forward", "From: ann@site.example\r\nTo: bob@outside.example\r\nSubject: Fwd: hello\r\n",
       "Content-Type: text/plain\r\n\r\nHello.\r\n", 0},
      {"inbound", "From: x@outside.example\r\nTo: ann@site.example\r\nSubject: hi\r\n",
       "Content-Type: text/plain\r\n\r\nHello.\r\n", 0},
      {"encrypted", kOutbound,
       "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "AAAA\r\n",
       0},
  };
  for (const Row& row : rows) {
    const std::string message = Message(row.headers, row.body);
    const std::string out = Insert(message);
    int found = 0;
    for (const char* entry : {"Ad one", "Ad two", "Ad three"}) {
      // Adds up the hits for the three entries, so the total is the number of parts with an advert
      // whichever entry was drawn. An advert put in twice would show as 2.
      for (size_t at = out.find(entry); at != std::string::npos; at = out.find(entry, at + 1)) ++found;
    }
    EXPECT_EQ(found, row.adverts) << row.name << "\n" << out;
    // Mail that gets no advert has to come out unchanged to the byte from its From header on.
    if (row.adverts == 0) EXPECT_EQ(WithoutStoreId(out), message) << row.name;
    // The body's own closing line break must not add to the two that lead the advert: exactly one
    // blank line stands between "Hello." and the entry.
    if (row.adverts > 0) EXPECT_NE(out.find(".\r\n\r\nAd ") , std::string::npos) << row.name << out;
  }
}

TEST_F(AdvertProcessTest, HtmlPartsGetTheAdvertEscapedWithTheMarker) {
  // The quotes keep the line break and the tab inside a single entry, so both reach the HTML
  // conversion.
  Make("", "\"<script>alert(1)</script> Deals\tnow\nand later\"\r\n");
  const std::string out = Insert(Message(
      kOutbound, "Content-Type: text/html\r\n\r\n<html><body><p>Hello.</p></body></html>\r\n"));
  // The advert lands before the closing body tag and not at the end of the part. The tab turns
  // into four &nbsp; and the line break into <BR>, while the tags of the entry itself come out
  // escaped.
  EXPECT_NE(out.find("<p>Hello.</p><BR><BR><!-- QZV_INSERT -->&lt;script&gt;alert(1)&lt;/script&gt; "
                     "Deals&nbsp;&nbsp;&nbsp;&nbsp;now<BR>and later</body>"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("<script>"), std::string::npos) << out;
}

TEST_F(AdvertProcessTest, DefaultInsertOnlyWhileSwitchedOnAndWithoutAFile) {
  const std::string message = Message(kOutbound, "Content-Type: text/plain\r\n\r\nHello.\r\n");
  Make("enabledefaultinsert=yes\ndefaultinsert=House advert", "");
  // The insert text is configured without a line break, yet one follows it in the output, because
  // Configure adds it.
  EXPECT_NE(Insert(message).find("Hello.\r\n\r\nHouse advert\r\n"), std::string::npos);
  Make("enabledefaultinsert=no\ndefaultinsert=House advert", "");
  EXPECT_EQ(WithoutStoreId(Insert(message)), message);
  // This case comes last because its file stays on disk under root; a later Make without a file
  // would still find it and prefer it to the default text.
  Make("enabledefaultinsert=yes\ndefaultinsert=House advert", "From the file\r\n");
  EXPECT_NE(Insert(message).find("From the file"), std::string::npos);
}

class AdvertDownloadTest : public AdvertProcessTest {
 protected:
  void SetUp() override {
    AdvertProcessTest::SetUp();
    ASSERT_TRUE(GetTestPki().ok);
    ASSERT_EQ(StartTLSLayer(), 0);
    // The test authority becomes the trust anchor, so the server's certificate can be verified
    // without any certificates of the machine.
    ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(GetTestPki().caCertificate.c_str(), nullptr), 0);
  }
  void TearDown() override {
    // Undoes SetUp in reverse order: the TLS layer goes before the base fixture.
    StopTLSLayer();
    AdvertProcessTest::TearDown();
  }
};

TEST_F(AdvertDownloadTest, TheAdvertFileComesOverVerifiedHttps) {
  NginxServer server;
  ASSERT_TRUE(server.WriteFile("advertupdates/ad.dat", "Ad one\r\nAd two\r\n\"<script>x</script> Ad three\"\r\n"));
  ASSERT_TRUE(server.Start()) << server.Failure();
  // The port is whatever follows the last ':' of the server's URL, since the settings take host
  // and port separately.
  const std::string port = server.TlsUrl("").substr(server.TlsUrl("").rfind(':') + 1);
  {
    // The certificate does not name 127.0.0.2: nothing is taken from there.
    CHTTPFileCacheUpdater updater;
    // No file is written, so an empty list at the end of this block shows that the failed download
    // left nothing to read.
    Make("updatehost=127.0.0.2\nupdateport=" + port, "");
    advert->SetFileCacheUpdater(&updater);
    updater.RunOnce();
    EXPECT_FALSE(updater.TakeUpdated());
    EXPECT_TRUE(advert->GetAdverts().empty());
  }
  CHTTPFileCacheUpdater updater;
  // Make replaces the process of the block above, whose fileEntry pointed at an entry handed to an
  // updater that no longer exists. It must not be configured again before that.
  Make("updatehost=localhost\nupdateport=" + port, "");
  advert->SetFileCacheUpdater(&updater);
  updater.RunOnce();
  ASSERT_TRUE(updater.TakeUpdated());
  // The download only changes the file on disk; the list follows at the next Configure, when
  // TakeNewData reports it. Host and port are given again because Configure builds the URL anew
  // from the settings.
  Configure(*advert, "[Advert]\nupdatehost=localhost\nupdateport=" + port);
  ASSERT_EQ(advert->GetAdverts().size(), 3u);
  // One entry in the plain part; the quoted-printable HTML beside it gets none.
  const std::string out = Insert(Message(
      kOutbound, "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
                 "--alt\r\nContent-Type: text/plain\r\n\r\nHello.\r\n"
                 "--alt\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                 "<p>Hello.</p>\r\n--alt--\r\n"));
  int found = 0;
  // In the plain part the third entry keeps its literal <script>, since escaping applies to HTML
  // parts only. Exactly one of the three texts may appear.
  for (const char* entry : {"Hello.\r\n\r\nAd one\r\n", "Hello.\r\n\r\nAd two\r\n",
                            "Hello.\r\n\r\n<script>x</script> Ad three\r\n"}) {
    if (out.find(entry) != std::string::npos) ++found;
  }
  EXPECT_EQ(found, 1) << out;
  EXPECT_NE(out.find("<p>Hello.</p>\r\n--alt--"), std::string::npos) << out;

  // A publication that came empty leaves the entries in force.
  ASSERT_TRUE(server.WriteFile("advertupdates/ad.dat", ""));
  // Updates the entry directly, so the test does not depend on when it is next due.
  ASSERT_EQ(advert->GetFileCacheEntry()->Update(), 0);
  Configure(*advert, "[Advert]\nupdatehost=localhost\nupdateport=" + port);
  EXPECT_EQ(advert->GetAdverts().size(), 3u);
}

}  // namespace
