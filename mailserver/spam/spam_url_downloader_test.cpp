// Tests of the link downloader: which links of an e-mail are worth fetching (a table),
// fetching from a local http.server that a setting allows, the memory and file cache
// (files named by a hex digest), and loopback targets refused without a connection.
#include "mailserver/spam/spam_url_downloader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailserver/smtp/domain_suffix_list.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/client/testing/python_http_peer.h"

namespace {

std::string Selected(std::vector<const char*> links) {
  CSZList urls;
  for (const char* link : links) urls.Add(link);
  CDomainSuffixList common;
  CSpamURLDownloader downloader;
  CSZList chosen;
  downloader.SelectURLs(urls, nullptr, common, chosen);
  std::string all;
  for (int32_t i = 0; i < chosen.GetCount(); i++) all += std::string(all.empty() ? "" : "|") + chosen.GetAt(i);
  return all;
}

TEST(SpamURLDownloaderTest, SelectsFewShortLinksPerEmail) {
  struct Row {
    std::vector<const char*> links;
    const char* chosen;
  } rows[] = {
      {{"http://spam.example/", "http://other.example/page.html"}, "http://spam.example/"},
      {{"http://spam.example/", "http://spam2.example/"}, ""},
      {{"http://a.example/x/y/z", "http://spam.example/"}, "http://spam.example/"},
      {{"cid:part1", "#top", "http://spam.example/"}, "http://spam.example/"},
      {{"http://spam.example/?id=1", "http://x.example/p.html"}, ""},
      {{"http://spam.example/page.html", "http://groups.google.com/group/x", "http://c.example/a.jpg"},
       "http://spam.example/page.html"},
      {{"http://spam.example/?id=1", "http://groups.google.com/g/x/y", "http://c.example/a.jpg"},
       "http://spam.example/"},
      {{"http://www.google.com/", "http://spam.example/"}, "http://spam.example/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.links.front());
    EXPECT_EQ(Selected(row.links), row.chosen);
  }
  std::vector<const char*> fifteen(15, "http://spam.example/");
  EXPECT_EQ(Selected(fifteen), "") << "11 examined links that all pass empty the list";
}

class SpamURLDownloaderFetchTest : public ::testing::Test {
 protected:
  int32_t FetchUntilDone(const std::string& url, CStr** content) {
    int32_t answer = kUrlFetchPending;
    RunUntil({&downloader}, [&] { return (answer = downloader.Fetch(url.c_str(), content)) != kUrlFetchPending; },
             10000);
    return answer;
  }
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  CSpamURLDownloader downloader;
};

TEST_F(SpamURLDownloaderFetchTest, AllowedLocalServerIsFetchedAndCached) {
  PythonHttpPeer peer;
  ASSERT_TRUE(peer.Start("127.0.0.1", false)) << peer.Failure();
  downloader.allowedEndpoints.Add(("127.0.0.1:" + std::to_string(peer.Port())).c_str());
  downloader.SetCacheLimit(1);
  const std::string url = peer.Url("/big?n=9000");
  CStr* content = nullptr;
  EXPECT_EQ(downloader.Fetch(url.c_str(), &content), kUrlFetchPending);
  ASSERT_EQ(FetchUntilDone(url, &content), kUrlFetchAvailable);
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->GetLength(), CSpamURLDownloader::kPageLimit);
  const std::string file = CSpamURLDownloader::CacheFileName(url.c_str());
  EXPECT_EQ(file.find_first_not_of("0123456789abcdef", 20), file.size() - 4) << file;

  // A new downloader (a restart) is served from the file without a download.
  CSpamURLDownloader again;
  EXPECT_EQ(again.Fetch(url.c_str(), &content), kUrlFetchAvailable);
  EXPECT_EQ(again.Fetch(peer.Url("/hop?n=0").c_str(), &content), kUrlFetchPending);
}

TEST_F(SpamURLDownloaderFetchTest, LoopbackAndRedirectsToItAreRefused) {
  PythonHttpPeer peer;
  ASSERT_TRUE(peer.Start("127.0.0.1", false)) << peer.Failure();
  CStr* content = nullptr;
  EXPECT_EQ(FetchUntilDone(peer.Url("/big?n=10"), &content), kUrlFetchFailed);
  EXPECT_EQ(FetchUntilDone("http://localhost:" + std::to_string(peer.Port()) + "/big?n=11", &content),
            kUrlFetchFailed);
  EXPECT_EQ(FetchUntilDone("http://127.0.0.1/", &content), kUrlFetchFailed);
  // An allowed server that redirects to a loopback port of its own machine.
  PythonHttpPeer admin;
  ASSERT_TRUE(admin.Start("127.0.0.1", false)) << admin.Failure();
  downloader.allowedEndpoints.Add(("127.0.0.1:" + std::to_string(peer.Port())).c_str());
  EXPECT_EQ(FetchUntilDone(peer.Url("/redirect?to=" + admin.Url("/big?n=12")), &content), kUrlFetchFailed);
}

}  // namespace
