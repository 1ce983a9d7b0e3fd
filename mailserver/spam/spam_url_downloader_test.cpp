// Tests of the link downloader: which links of an e-mail are worth fetching (a table),
// fetching from a local http.server that a setting allows, the memory and file cache
// (files named by a hex digest) with its expiry, FetchWait, the memory report, and loopback
// targets refused without a connection.
#include "mailserver/spam/spam_url_downloader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mailserver/smtp/domain_suffix_list.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/time/cached_clock.h"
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

TEST_F(SpamURLDownloaderFetchTest, FetchWaitDrivesItsOwnDownloads) {
  PythonHttpPeer peer;
  ASSERT_TRUE(peer.Start("127.0.0.1", false)) << peer.Failure();
  downloader.allowedEndpoints.Add(("127.0.0.1:" + std::to_string(peer.Port())).c_str());
  downloader.SetCacheLimit(1);
  CStr* content = nullptr;
  const std::string url = peer.Url("/big?n=300");
  ASSERT_EQ(downloader.FetchWait(url.c_str(), &content), kUrlFetchAvailable);
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->GetLength(), 300);
  // Answered from memory now, the same page object.
  CStr* again = nullptr;
  EXPECT_EQ(downloader.Fetch(url.c_str(), &again), kUrlFetchAvailable);
  EXPECT_EQ(again, content);
  // A 404, an empty page and a refused target end the wait with their own answers.
  EXPECT_EQ(downloader.FetchWait(peer.Url("/missing").c_str(), &content), kUrlFetchFailed);
  EXPECT_EQ(downloader.FetchWait(peer.Url("/big?n=0").c_str(), &content), kUrlFetchEmpty);
  EXPECT_EQ(downloader.FetchWait("http://127.0.0.2/", &content), kUrlFetchFailed);
  EXPECT_EQ(downloader.FetchWait("", &content), kUrlFetchPending);

  // Four entries: the page, the 404, the empty page and the refused target ("" is never asked).
  CStr items;
  const int64_t bytes = downloader.ReportMemory(items);
  EXPECT_GT(bytes, downloader.GetCacheSize()) << "entries without a page count their URL";
  EXPECT_NE(std::string(items.GetTextOrEmpty()).find("name=\"urldownloader\" bytes=\"" + std::to_string(bytes) +
                                                     "\" count=\"4\" cachesize=\"" +
                                                     std::to_string(downloader.GetCacheSize()) + "\""),
            std::string::npos)
      << items.GetTextOrEmpty();
  EXPECT_NE(std::string(items.GetTextOrEmpty()).find("cachmax=\"1048576\""), std::string::npos);
}

// After every 24 MB added to the cache, cached files older than the expiry leave the
// folder; files that were just read are new again and stay.
TEST_F(SpamURLDownloaderFetchTest, OldCacheFilesExpireAfterEnoughDownloads) {
  downloader.SetCacheLimit(1);
  downloader.SetExpiry(3600);
  const std::string page(8000, 'x');
  const TimeValue old = ReadSystemClock() - 7200;
  auto cacheFile = [](int i) {
    return CSpamURLDownloader::CacheFileName(("http://p" + std::to_string(i) + ".example/").c_str());
  };
  // 3,200 pages of 8,000 bytes pass 24 MB. The first page is old but read before the
  // clean-up; of the two pages never read, one is old.
  constexpr int kPages = 3200;
  for (int i = 0; i < kPages + 2; i++) std::ofstream(cacheFile(i), std::ios::binary) << page;
  SetFileTimes(cacheFile(0).c_str(), old);
  SetFileTimes(cacheFile(kPages).c_str(), old);
  for (int i = 0; i < kPages; i++) {
    ASSERT_EQ(downloader.Fetch(("http://p" + std::to_string(i) + ".example/").c_str()), kUrlFetchAvailable) << i;
  }
  // Trimmed before each new page: at most one page above the limit.
  EXPECT_LE(downloader.GetCacheSize(), (int64_t{1} << 20) + CSpamURLDownloader::kPageLimit + 64);
  EXPECT_TRUE(std::filesystem::exists(cacheFile(0))) << "read, so new again";
  EXPECT_FALSE(std::filesystem::exists(cacheFile(kPages))) << "never read and old";
  EXPECT_TRUE(std::filesystem::exists(cacheFile(kPages + 1))) << "never read but young";
}

}  // namespace
