// The multiplexed HTTP client beside curl over loopback, against nginx in the same run:
//   - 2,000 small GETs on 4 connections (curl --parallel --parallel-max 4), jobs/s;
//   - 20 uploads of a 5 MB file on 4 connections (curl -F, in parallel), MB/s.
// Each side runs as a process of its own (ours: this program with "--ours"), timed as a
// whole process, in alternating order after one warm-up round of each; the figures are
// medians of HTTP_CLIENT_BENCH_ROUNDS rounds (default 5), quoted with their ratio.
//
// Run: http_client_bench (make bench installs nginx-light and curl). nginx listens on a
// free loopback port with a configuration in a temporary folder; it reads and drops
// upload bodies (chunked ones too) and answers 200.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/timed_child.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/client/http_client.h"

namespace {

constexpr int kGets = 2000;
constexpr int kUploads = 20;
constexpr int kUploadBytes = 5 * 1024 * 1024;

// Ours: queue the jobs, drive the client as the main loop does, and report how many
// completed with status 200 (exit status 0 only when all did).
int RunOurs(const char* mode, const char* url, const char* file) {
  class CCounter : public CHTTPJobCallback {
   public:
    void OnHTTPJobEvent(int32_t event, CHTTPJob* job) override {
      if (event == kHTTPJobCompleted && job->request.status == 200) ++ok;
      if (event == kHTTPJobFailed && failures++ < 3) {
        fprintf(stderr, "failed: %d %s\n", job->error, job->errorText.GetTextOrEmpty());
      } else if (event == kHTTPJobCompleted && job->request.status != 200 && failures++ < 3) {
        fprintf(stderr, "status %d\n", job->request.status);
      }
      if (event == kHTTPJobCompleted || event == kHTTPJobFailed) ++ended;
    }
    int ok = 0;
    int ended = 0;
    int failures = 0;
  } counter;
  CHTTPClient client("BenchClient");
  client.defaultCallback = &counter;
  const bool upload = strcmp(mode, "upload") == 0;
  const int jobs = upload ? kUploads : kGets;
  for (int i = 0; i < jobs; ++i) {
    auto* job = new CHTTPJob(&client, url, ("job" + std::to_string(i)).c_str(), nullptr);
    if (upload) job->AddOp(new CHTTPUploadFileOp(file));
    client.QueueJob(job);
  }
  auto set = std::make_unique<CSocketSet>();
  bool work = false;
  while (counter.ended < jobs) {
    set->Clear();
    client.AddSockets(*set);
    set->Select(work ? 0 : 1000);
    work = client.Poll(set.get()) != 0;
  }
  if (counter.ok == jobs) return 0;
  fprintf(stderr, "%d of %d jobs answered 200\n", counter.ok, jobs);
  return 1;
}

// ours keeps its response files under temp/ of the folder. A failed side throws, so
// that main returns and nginx is stopped.
struct RoundFailed {};
double RunTimed(const std::vector<std::string>& arguments, const std::string& folder) {
  const double seconds = RunTimedChild(arguments, folder, 600000);
  if (seconds < 0) throw RoundFailed();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--ours") == 0) return RunOurs(argv[2], argv[3], argv[4]);
  const char* roundsText = getenv("HTTP_CLIENT_BENCH_ROUNDS");
  const int rounds = roundsText != nullptr ? std::max(1, atoi(roundsText)) : 5;

  ScopedTestFolder folder;
  // nginx's workers run as another user: the served files must be readable to all.
  chmod(folder.Path().c_str(), 0755);
  mkdir(folder.Join("www").c_str(), 0755);
  WriteTestFile(folder.Join("www/small.txt"), std::string(100, 's'));
  const std::string big = folder.Join("big.bin");
  WriteTestFile(big, TestPatternBytes(kUploadBytes));
  const int port = FreeLoopbackPort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  WriteTestFile(folder.Join("nginx.conf"),
                "worker_processes 1;\npid " + folder.Join("nginx.pid") + ";\n"
                "error_log " + folder.Join("error.log") + ";\n"
                "events { worker_connections 1024; }\nhttp {\n  access_log off;\n"
                "  client_body_temp_path " + folder.Join("body") + ";\n"
                "  client_max_body_size 0;\n  keepalive_requests 100000;\n"
                "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n"
                "    root " + folder.Join("www") + ";\n"
                "    location /upload { client_body_buffer_size 1m; return 200 'ok'; }\n  }\n}\n");
  PeerProcess nginx;
  if (!nginx.Start({"/usr/sbin/nginx", "-e", folder.Join("error.log"), "-p", folder.Path(), "-c",
                    folder.Join("nginx.conf"), "-g", "daemon off;"},
                   folder.Join("nginx.out"), {{"127.0.0.1", port}})) {
    fprintf(stderr, "nginx did not start: %s\n", nginx.Failure().c_str());
    return 1;
  }

  const std::string self = "/proc/self/exe";
  char selfPath[4096] = {0};
  if (readlink(self.c_str(), selfPath, sizeof selfPath - 1) <= 0) return 1;
  const std::string smallUrl = base + "/small.txt";
  const std::string uploadUrl = base + "/upload";

  // curl's side: a config file with one url (and one output) per transfer.
  std::string getConfig;
  for (int i = 0; i < kGets; ++i) getConfig += "url = \"" + smallUrl + "\"\noutput = \"/dev/null\"\n";
  WriteTestFile(folder.Join("gets.curl"), getConfig);
  std::string uploadConfig;
  for (int i = 0; i < kUploads; ++i) {
    uploadConfig += "url = \"" + uploadUrl + "\"\nform = \"file1=@" + big + "\"\noutput = \"/dev/null\"\n";
    if (i + 1 < kUploads) uploadConfig += "next\n";
  }
  WriteTestFile(folder.Join("uploads.curl"), uploadConfig);

  struct Row {
    const char* name;
    std::vector<std::string> ours;
    std::vector<std::string> theirs;
    double units;
    const char* unit;
  } rows[] = {
      {"2,000 small GETs, 4 connections", {selfPath, "--ours", "get", smallUrl, "-"},
       {"curl", "-s", "--fail", "--parallel", "--parallel-max", "4", "-K", folder.Join("gets.curl")},
       double(kGets), "jobs/s"},
      {"20 uploads of 5 MB, 4 connections", {selfPath, "--ours", "upload", uploadUrl, big},
       {"curl", "-s", "--fail", "--parallel", "--parallel-max", "4", "-K", folder.Join("uploads.curl")},
       double(kUploads) * kUploadBytes / 1048576.0, "MB/s"},
  };
  printf("%-36s %14s %14s %8s\n", "", "ours", "curl", "ours/curl");
  try {
    for (const Row& row : rows) {
      RunTimed(row.ours, folder.Path());  // warm-up, both sides
      RunTimed(row.theirs, folder.Path());
      std::vector<double> ours;
      std::vector<double> theirs;
      for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
          ours.push_back(RunTimed(row.ours, folder.Path()));
          theirs.push_back(RunTimed(row.theirs, folder.Path()));
        } else {
          theirs.push_back(RunTimed(row.theirs, folder.Path()));
          ours.push_back(RunTimed(row.ours, folder.Path()));
        }
      }
      const double oursRate = row.units / MedianOf(ours);
      const double theirRate = row.units / MedianOf(theirs);
      printf("%-36s %9.1f %-4s %9.1f %-4s %8.2f\n", row.name, oursRate, row.unit, theirRate, row.unit,
             oursRate / theirRate);
    }
  } catch (const RoundFailed&) {
    return 1;
  }
  return 0;
}
