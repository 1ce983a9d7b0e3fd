// The index port's info and statistics answers come from the e-mail index's last commit:
// they answer at once while the indexer holds the index (a long batch or commit) and
// count only what a commit made durable.
#include "archiveindex/servers/index_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "archiveindex/indexer/indexer_thread.h"
#include "archiveindex/indexes/email_index.h"
#include "shared/base/threads/single_lock.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/web/http/http_request.h"

namespace {

namespace fs = std::filesystem;

class IndexServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    SetLogFolder(folder.Join("logs").c_str());
    fs::create_directories(folder.Join("logs"));
    fs::create_directories(folder.Join("in"));
    indexer = std::make_unique<CIndexerThread>();
    indexer->SetRootFolder(folder.Path().c_str());
    indexer->Setup(folder.Join("archive/").c_str(), folder.Join("archive/emlindex/").c_str(), "",
                   folder.Join("archive/indexqueue/").c_str(), 2, 250);
    indexer->CreateIndexes(std::make_unique<CEmailIndex>());
    indexer->OnInit();
    server.SetIndexer(indexer.get());
    server.SetRootFolder(folder.Path().c_str());
  }
  void TearDown() override {
    indexer.reset();
    SetLogFolder(nullptr);
  }

  // One e-mail queued and indexed (not committed).
  void Index(int number) {
    const std::string path = folder.Join("in/m" + std::to_string(number) + ".eml");
    ASSERT_TRUE(WriteTestFile(path, "Message-ID: <m" + std::to_string(number) +
                                        "@example.org>\r\nFrom: ann@example.org\r\nTo: bob@example.net\r\n"
                                        "Subject: s\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\nBody\r\n"));
    ASSERT_EQ(indexer->QueueDocumentFile(path.c_str(), nullptr, nullptr, nullptr), kQueueResultOk);
    ASSERT_EQ(indexer->RunNextJob(), kJobStateSuccess);
  }

  // The reply body to a GET of the index port, from a loopback peer.
  std::string Ask(const std::string& action) {
    const std::string raw = "GET /?action=" + action + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    CStr text;
    text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    CHTTPRequest request;
    request.Load(0, "127.0.0.1", static_cast<int32_t>(raw.size()), &text, nullptr);
    CSendBuffer response(0);
    int32_t challenge = 0;
    server.HandleRequest(nullptr, request, response, challenge);
    return response.GetTextOrEmpty();
  }

  // Ask on another thread; empty when no answer came within the bound.
  std::string AskWithin(const std::string& action, int seconds) {
    auto answer = std::async(std::launch::async, [this, action] { return Ask(action); });
    if (answer.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
      waiting = std::move(answer);
      return "";
    }
    return answer.get();
  }

  ScopedTestFolder folder;
  std::unique_ptr<CIndexerThread> indexer;
  CIndexServer server;
  std::future<std::string> waiting;  // an answer that did not come in time, joined last
};

TEST_F(IndexServerTest, InfoAndStatisticsAnswerFromTheLastCommitWhileTheIndexIsHeld) {
  CDatabaseIndex* index = indexer->GetEmailIndex();
  ASSERT_NE(index, nullptr);
  Index(1);
  index->Commit();
  Index(2);

  // The indexer holds the index, as through a long commit.
  std::mutex gate;
  std::condition_variable changed;
  bool held = false;
  bool release = false;
  std::thread holder([&] {
    CSingleLock hold(&index->GetIndexLock(), 1);
    std::unique_lock<std::mutex> guard(gate);
    held = true;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> guard(gate);
    changed.wait(guard, [&] { return held; });
  }
  const std::string info = AskWithin("info&flags=16", 30);
  const std::string statistics = AskWithin("getstatistics", 30);
  {
    std::lock_guard<std::mutex> guard(gate);
    release = true;
  }
  changed.notify_all();
  holder.join();
  if (waiting.valid()) waiting.wait();

  EXPECT_NE(info.find("<emails count=\"1\""), std::string::npos) << info;
  EXPECT_NE(info.find("<diskusage "), std::string::npos) << info;
  EXPECT_NE(statistics.find("<stat name=\"emails\" value=\"1\"/>"), std::string::npos) << statistics;
  EXPECT_NE(statistics.find("<stat name=\"addresses\" value=\"2\"/>"), std::string::npos) << statistics;

  // The next commit brings the second e-mail into the answers.
  index->Commit();
  EXPECT_NE(Ask("info").find("<emails count=\"2\""), std::string::npos);
}

}  // namespace
