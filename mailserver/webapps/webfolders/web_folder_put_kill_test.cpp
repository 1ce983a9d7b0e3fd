// The kill test of PUT: a child process PUTs ever larger versions of one file through the
// request layer and is killed with SIGKILL at a random moment, twenty times; the file
// always holds exactly one complete version.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "mailserver/webapps/webdav/testing/dav_requests.h"
#include "mailserver/webapps/webfolders/web_folder_dav_server.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/net/multiplexer/send_buffer.h"

namespace {

constexpr int kRounds = 20;

// Version n: a first line naming it, then bytes that depend on n, 64 KB to 4 MB long.
std::string Version(int n) {
  std::string text = "version " + std::to_string(n) + "\n";
  const size_t length = static_cast<size_t>(64 * 1024) * static_cast<size_t>(1 + n % 64);
  text.reserve(length);
  for (size_t i = text.size(); i < length; ++i) text.push_back(static_cast<char>('a' + (i * 7 + n) % 26));
  return text;
}

// The child's loop; it never returns (the parent kills it).
[[noreturn]] void PutForever(const std::string& folder, int first) {
  CWebFolderDAVServer handler(nullptr);
  auto collection = std::make_unique<CWebFolder>();
  collection->SetURI("/dav");
  collection->SetPath(folder.c_str());
  collection->quota = 0;
  handler.AddCollection(std::move(collection));
  std::unique_ptr<CWebSession> session = SessionOf("alice");
  for (int n = first;; ++n) {
    CDAVRequest request("PUT", "/dav/doc.bin", "", Version(n));
    CSendBuffer response(256);
    int32_t challenge = 0;
    handler.Handle(session.get(), request.request(), response, challenge);
  }
}

TEST(WebFolderPutKill, TheFileIsAlwaysOneWholeVersion) {
  ScopedTestFolder root;
  const std::string folder = root.Join("share/");
  std::filesystem::create_directories(folder);
  std::mt19937 random(std::random_device{}());
  int first = 0;
  for (int round = 0; round < kRounds; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) PutForever(folder, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 300));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

    const std::string content = ReadTestFile(folder + "doc.bin");
    if (content.empty()) continue;  // killed before the first PUT was in place
    ASSERT_EQ(content.rfind("version ", 0), 0u) << "round " << round;
    const int n = std::stoi(content.substr(8));
    EXPECT_EQ(content, Version(n)) << "round " << round << ": version " << n << " is torn";
    first = n + 1;
  }
}

}  // namespace
