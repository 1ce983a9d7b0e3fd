// Files per second that the archive client hands to a running kovra, beside curl -F
// uploading the same files to the same kovra in the same run:
//   - by path (a local service: "add" requests naming the files, kovra moves them into
//     its queue; a round ends when every file has left the folder);
//   - by upload (a remote service: multipart "add" requests of about 1 MB each);
//   - curl -F: one request per batch, the same batches as ours, one after another.
// Each with 400 files of 5 KB and with 40 files of 1 MB. Each side runs as a process of
// its own (ours: this program with "--ours"), timed as a whole process, alternating
// after one warm-up round of each; the figures are medians of ARCHIVE_CLIENT_BENCH_ROUNDS
// rounds (default 3), quoted as ratios to curl.
//
// Run: archive_client_bench (make bench builds kovra beside it). kovra runs from a
// temporary program folder with its e-mail index on, on a free loopback index port.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/timed_child.h"
#include "mailserver/app/archive_client/archive_client.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/lists/sz_list.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/client/http_client.h"

namespace {

namespace fs = std::filesystem;

// The archiver hands at most this many files to one QueueFiles call.
constexpr int32_t kFilesPerCall = 512;
constexpr int32_t kRoundTimeoutMs = 600000;

class BenchArchiveClient : public CArchiveClient {
 public:
  BenchArchiveClient() : CArchiveClient("Archiver", "archiver") {}
  CEmail* Process(CEmailStore*, CEmail* email) override { return email; }
};

std::vector<std::string> FilesOf(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

void Drive(CHTTPClient& client, const std::chrono::steady_clock::time_point deadline) {
  auto set = std::make_unique<CSocketSet>();
  bool work = false;
  while (client.HasWork() && std::chrono::steady_clock::now() < deadline) {
    set->Clear();
    client.AddSockets(*set);
    set->Select(work ? 0 : 100);
    work = client.Poll(set.get()) != 0;
  }
}

int32_t QueueInCalls(BenchArchiveClient& client, const CArchiveStoreEndpoint& target,
                     const std::vector<std::string>& files) {
  int32_t result = 0;
  for (size_t start = 0; start < files.size(); start += kFilesPerCall) {
    CSZList batch;
    for (size_t index = start; index < std::min(files.size(), start + kFilesPerCall); index++) {
      batch.Add(files[index].c_str());
    }
    result |= client.QueueFiles(target, batch);
  }
  return result;
}

// Ours: hand every file of the folder to kovra; exit 0 once kovra took them all.
int RunOurs(const char* mode, const char* folder, int indexPort) {
  BenchArchiveClient client;
  CArchiveStoreEndpoint target;
  target.indexPort = indexPort;
  const bool byPath = std::strcmp(mode, "path") == 0;
  target.local = byPath ? 1 : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoundTimeoutMs);
  CHTTPClient& http = *client.GetHTTPClient();
  if (!byPath) {
    if (QueueInCalls(client, target, FilesOf(folder)) != 1) return 1;
    Drive(http, deadline);
    return client.storeReady == 1 ? 0 : 1;
  }
  // A file that kovra did not take (while its indexer starts) is queued again at once by
  // the client; what remains after that is queued again here, as the archiver would.
  for (std::vector<std::string> left = FilesOf(folder); !left.empty(); left = FilesOf(folder)) {
    if (std::chrono::steady_clock::now() >= deadline) return 1;
    QueueInCalls(client, target, left);
    Drive(http, deadline);
  }
  return 0;
}

// Seconds; a failed side throws, so that main returns and kovra is stopped.
struct RoundFailed {};
double RunTimed(const std::vector<std::string>& arguments, const std::string& folder) {
  const double seconds = RunTimedChild(arguments, folder, kRoundTimeoutMs);
  if (seconds < 0) throw RoundFailed();
  return seconds;
}

// Mail-like text of the given size, different for every file.
std::string MessageOf(size_t size, int number) {
  std::string text = "From: sender" + std::to_string(number) + "@example.org\r\nTo: archive@example.com\r\n"
                     "Subject: Quarterly figures " + std::to_string(number) + "\r\n\r\n";
  static const char* const kWords[] = {"invoice ", "meeting ", "report ", "review ", "figures ",
                                       "draft ",   "monday ",  "please ", "regards\r\n"};
  for (size_t word = static_cast<size_t>(number); text.size() < size; word = word * 7 + 3) {
    text += kWords[word % (sizeof kWords / sizeof kWords[0])];
  }
  text.resize(size);
  return text;
}

void WriteSet(const std::string& folder, int count, size_t size) {
  fs::create_directories(folder);
  for (int number = 0; number < count; number++) {
    WriteTestFile(folder + "/m" + std::to_string(number) + ".eml", MessageOf(size, number));
  }
}

// curl's side: one request per batch of the same files, batched as the client batches.
std::string CurlConfig(const std::vector<std::string>& files, const std::string& url) {
  std::string config = "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
  int64_t total = 0;
  for (size_t index = 0; index < files.size(); index++) {
    config += "form = \"file=@" + files[index] + "\"\n";
    total += static_cast<int64_t>(fs::file_size(files[index]));
    if (total > kArchiveUploadBatchBytes && index + 1 < files.size()) {
      config += "next\nurl = \"" + url + "\"\noutput = \"/dev/null\"\n";
      total = 0;
    }
  }
  return config;
}

bool WaitUntilReady(int indexPort) {
  const std::string command = "curl -s http://127.0.0.1:" + std::to_string(indexPort) +
                              "/?action=getstatistics";
  for (int attempt = 0; attempt < 600; attempt++) {
    const std::string reply = RunCommand(command);
    if (reply.find("<response") != std::string::npos && reply.find("Initializing") == std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--ours") == 0) return RunOurs(argv[2], argv[3], atoi(argv[4]));
  const char* roundsText = getenv("ARCHIVE_CLIENT_BENCH_ROUNDS");
  const int rounds = roundsText != nullptr ? std::max(1, atoi(roundsText)) : 3;

  ProgramUnderTest kovra(QZV_KOVRA_PATH, "Kovra");
  if (!kovra.IsReady() ||
      !WriteTestFile(kovra.Path("kovra.cfg"), kovra.AdminSettings()) ||
      kovra.Start() <= 0) {
    fprintf(stderr, "kovra did not start\n");
    return 1;
  }
  // kovra's settings put its index port on a free loopback port of this run.
  const int indexPort = kovra.IndexPort();
  if (!WaitUntilReady(indexPort)) {
    fprintf(stderr, "kovra's indexer did not become ready:\n%s\n", kovra.LogText().c_str());
    return 1;
  }
  char selfPath[4096] = {0};
  if (readlink("/proc/self/exe", selfPath, sizeof selfPath - 1) <= 0) return 1;
  const std::string self = selfPath;
  const std::string port = std::to_string(indexPort);
  const std::string uploadUrl = "http://127.0.0.1:" + port + "/?action=addeml";
  const std::string scratch = kovra.Path("bench");

  struct Set {
    const char* name;
    int count;
    size_t size;
  } sets[] = {{"400 files of 5 KB", 400, 5 * 1024}, {"40 files of 1 MB", 40, 1024 * 1024}};
  printf("%-20s %12s %12s %12s %9s %9s\n", "", "by path", "by upload", "curl -F", "path/curl",
         "upl/curl");
  int serial = 0;
  try {
    for (const Set& set : sets) {
      const std::string uploads = scratch + "/upload" + std::to_string(set.count);
      WriteSet(uploads, set.count, set.size);
      const std::string curlConfig = scratch + "/curl" + std::to_string(set.count);
      WriteTestFile(curlConfig, CurlConfig(FilesOf(uploads), uploadUrl));
      const std::vector<std::string> curl = {"curl", "-s", "--fail", "-K", curlConfig};
      const std::vector<std::string> upload = {self, "--ours", "upload", uploads, port};
      // A fresh copy of the set for every round by path: kovra moves the files away.
      const auto byPath = [&] {
        const std::string folder = scratch + "/path" + std::to_string(serial++);
        WriteSet(folder, set.count, set.size);
        return RunTimed({self, "--ours", "path", folder, port}, scratch);
      };
      byPath();  // warm-up, every side
      RunTimed(upload, scratch);
      RunTimed(curl, scratch);
      std::vector<double> path, uploaded, theirs;
      for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
          path.push_back(byPath());
          uploaded.push_back(RunTimed(upload, scratch));
          theirs.push_back(RunTimed(curl, scratch));
        } else {
          theirs.push_back(RunTimed(curl, scratch));
          uploaded.push_back(RunTimed(upload, scratch));
          path.push_back(byPath());
        }
      }
      const double pathRate = set.count / MedianOf(path);
      const double uploadRate = set.count / MedianOf(uploaded);
      const double curlRate = set.count / MedianOf(theirs);
      printf("%-20s %8.1f f/s %8.1f f/s %8.1f f/s %9.2f %9.2f\n", set.name, pathRate, uploadRate,
             curlRate, pathRate / curlRate, uploadRate / curlRate);
    }
  } catch (const RoundFailed&) {
    fprintf(stderr, "%s\n", kovra.LogText().c_str());
    return 1;
  }
  return 0;
}
