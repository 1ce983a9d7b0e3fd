// Download speed of the blocking web client: one 200 MB file from nginx on loopback,
// over plain HTTP and over HTTPS, through the client's own socket and through its
// library transport (libcurl), beside `curl -o /dev/null` fetching the same URL in the
// same run. The runs are alternated (ours own socket, ours library, curl) after one
// warm-up round each; every line gives the best of the rounds in MB/s and each of ours
// as a ratio of curl's (the goal: within 20% of curl, a ratio of 0.8 or more).
//
// Run: web_client_bench ; WEB_CLIENT_BENCH_ROUNDS (default 3) sets the measured rounds,
// WEB_CLIENT_BENCH_MB (default 200) the file size. nginx listens on free loopback ports
// with a configuration in a temporary folder; nothing binds beyond 127.0.0.1.
#include <algorithm>
#include <cinttypes>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/web/client/testing/nginx_server.h"
#include "shared/web/client/web_client.h"

namespace {

int EnvironmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

double Seconds(const std::function<bool()>& run) {
  const auto start = std::chrono::steady_clock::now();
  if (!run()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool OursOnce(bool library, const std::string& url, int64_t expected) {
  CWebClient client(library, "web_client_bench");
  client.SetMaxBodyBytes(expected + 1);
  client.SetURL(url.c_str());
  std::unique_ptr<CStr> body;
  const int32_t status = client.ExecuteWinInet(nullptr, &body, 10, 30);
  if (status != 200 || !body || body->GetLength() != expected) {
    std::fprintf(stderr, "%s: status %d, %d bytes\n", url.c_str(), status, body ? body->GetLength() : -1);
    return false;
  }
  return true;
}

bool CurlOnce(const std::string& url, const std::string& caFile) {
  const char* argv[] = {"curl", "-s", "-f", "-o", "/dev/null", "--cacert", caFile.c_str(), url.c_str(), nullptr};
  int error = 0;
  const int pid = SpawnChild(argv, ChildSpawnOptions(), &error);
  ChildExit exit;
  return pid > 0 && WaitChild(pid, 120000, &exit) && exit.exited && exit.code == 0;
}

}  // namespace

int main() {
  const int rounds = EnvironmentNumber("WEB_CLIENT_BENCH_ROUNDS", 3);
  const int64_t megabytes = EnvironmentNumber("WEB_CLIENT_BENCH_MB", 200);
  const int64_t size = megabytes * 1024 * 1024;
  const TestPki& pki = GetTestPki();
  if (!pki.ok) {
    std::fprintf(stderr, "the test PKI could not be made (openssl)\n");
    return 1;
  }
  NginxServer nginx;
  {
    std::string block(1024 * 1024, 0);
    for (size_t index = 0; index < block.size(); index++) block[index] = static_cast<char>((index * 131) >> 3);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(size));
    for (int64_t part = 0; part < megabytes; part++) bytes += block;
    if (!nginx.WriteFile("data.bin", bytes)) {
      std::fprintf(stderr, "the file could not be written\n");
      return 1;
    }
  }
  if (!nginx.Start()) {
    std::fprintf(stderr, "nginx did not start: %s\n", nginx.Failure().c_str());
    return 1;
  }
  if (StartTLSLayer() != 0 || GetTLSProvider()->SetTrustAnchors(pki.caCertificate.c_str(), nullptr) != 0) {
    std::fprintf(stderr, "the TLS layer did not start\n");
    return 1;
  }

  std::printf("%" PRId64 " MB from nginx over loopback, best of %d rounds\n", megabytes, rounds);
  std::printf("%-8s %14s %14s %14s %12s %12s\n", "", "own socket", "library", "curl", "own/curl", "library/curl");
  for (const std::string& url : {nginx.PlainUrl("/data.bin"), nginx.TlsUrl("/data.bin")}) {
    double best[3] = {1e9, 1e9, 1e9};
    bool ok = true;
    for (int round = 0; round <= rounds && ok; round++) {
      const double times[3] = {
          Seconds([&] { return OursOnce(false, url, size); }),
          Seconds([&] { return OursOnce(true, url, size); }),
          Seconds([&] { return CurlOnce(url, pki.caCertificate); }),
      };
      for (int side = 0; side < 3; side++) {
        if (times[side] < 0) ok = false;
        // Round 0 warms the file cache and the connections' code paths.
        if (round > 0) best[side] = std::min(best[side], times[side]);
      }
    }
    if (!ok) {
      std::fprintf(stderr, "a download of %s failed\n", url.c_str());
      return 1;
    }
    const double mb = static_cast<double>(megabytes);
    std::printf("%-8s %11.0f MB/s %9.0f MB/s %9.0f MB/s %12.2f %12.2f\n",
                url.rfind("https", 0) == 0 ? "https" : "http", mb / best[0], mb / best[1], mb / best[2],
                best[2] / best[0], best[2] / best[1]);
  }
  StopTLSLayer();
  return 0;
}
