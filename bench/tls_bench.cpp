// TLS handshakes per second. First, in memory, one full handshake between a client and
// a server engine of ours (RSA 2048 server key, TLS 1.3) side by side with the same
// handshake done directly on libssl with a memory-BIO pair, which shows what the engine
// layer costs. Then over loopback, what the benchmark is for: `openssl s_time -new`
// (a new full handshake per connection), one and four processes at once, against our
// server (a single-threaded poll loop of CServerSocket connections with CTLSSession
// sessions, as the multiplexer runs them), against `openssl s_server` and against nginx
// (one worker, then four) with the same certificate and key. Each line gives the
// handshakes s_time completed over the wall-clock time of the whole run and the
// processor time the server process used meanwhile (user + system; for ours the bench
// process, for nginx master and workers).
//
// Run: tls_bench [--benchmark_...] ; the s_time part runs after the in-memory benchmarks
// (TLS_BENCH_SECONDS, default 5, sets each run's duration). nginx listens on a free
// loopback port with a configuration in a temporary folder.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/net/certs/certificate_store.h"
#include "shared/net/certs/self_signed_certificate.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/server_socket.h"
#include "shared/net/tls/tls_credential.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/net/tls/tls_session.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/child_run.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

ScopedTestFolder* benchFolder = nullptr;
std::unique_ptr<StoredCertificate> serverCertificate;
std::string serverBundlePath;

// The bench's server certificate: the default self-signed certificate, made in a
// temporary store.
bool MakeServerCertificate() {
  benchFolder = new ScopedTestFolder();
  SetCertificateStoreFolder(benchFolder->Join("data/certs/my/").c_str());
  if (chdir(benchFolder->Path().c_str()) != 0) return false;
  CCertificateIdentity identity;
  identity.productName.SetText("tls-bench");
  identity.companyName.SetText("bench");
  if (CreateSelfSignedCertificateFor(identity, nullptr) != 0) return false;
  if (FindCertificateByName("tls-bench", &serverCertificate) != 0) return false;
  serverBundlePath = benchFolder->Join("data/certs/my/") + serverCertificate->FingerprintHex() + ".pem";
  return true;
}

void MoveEngineOutput(TlsEngine& from, TlsEngine& to) {
  char block[8192];
  size_t count;
  while ((count = from.TakeOutput(block, sizeof block)) > 0) to.FeedInput(block, count);
}

void BM_HandshakeOurEngines(benchmark::State& state) {
  TlsCredentialProblem problem;
  auto serverContext = TlsContext::CreateServer(*serverCertificate, &problem);
  auto clientContext = TlsContext::CreateClient(nullptr, nullptr);
  for (auto _ : state) {
    auto client = TlsEngine::CreateClient(*clientContext, "tls-bench", false);
    auto server = TlsEngine::CreateServer(*serverContext);
    TlsHandshakeStatus clientStatus, serverStatus;
    do {
      clientStatus = client->Handshake();
      MoveEngineOutput(*client, *server);
      serverStatus = server->Handshake();
      MoveEngineOutput(*server, *client);
    } while (clientStatus == TlsHandshakeStatus::kWantInput ||
             serverStatus == TlsHandshakeStatus::kWantInput);
    if (clientStatus != TlsHandshakeStatus::kDone) state.SkipWithError("handshake failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandshakeOurEngines)->Unit(benchmark::kMicrosecond);

void MoveBioOutput(SSL* from, SSL* to) {
  char block[8192];
  int count;
  while ((count = BIO_read(SSL_get_wbio(from), block, sizeof block)) > 0) {
    BIO_write(SSL_get_rbio(to), block, count);
  }
}

SSL* NewRawSsl(SSL_CTX* context) {
  SSL* ssl = SSL_new(context);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(in, -1);
  BIO_set_mem_eof_return(out, -1);
  SSL_set_bio(ssl, in, out);
  return ssl;
}

void BM_HandshakeLibsslDirect(benchmark::State& state) {
  SSL_CTX* serverContext = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(serverContext, serverCertificate->Certificate());
  SSL_CTX_use_PrivateKey(serverContext, serverCertificate->PrivateKey());
  SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
  for (auto _ : state) {
    SSL* client = NewRawSsl(clientContext);
    SSL* server = NewRawSsl(serverContext);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    int clientResult, serverResult;
    do {
      clientResult = SSL_do_handshake(client);
      MoveBioOutput(client, server);
      serverResult = SSL_do_handshake(server);
      MoveBioOutput(server, client);
    } while (clientResult != 1 || serverResult != 1);
    SSL_free(client);
    SSL_free(server);
  }
  SSL_CTX_free(serverContext);
  SSL_CTX_free(clientContext);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandshakeLibsslDirect)->Unit(benchmark::kMicrosecond);

// --- Over loopback with openssl s_time ------------------------------------------------

// The connection count of s_time's "N connections in T real seconds" line (T is whole
// seconds, too coarse for a rate: the caller times the run itself).
bool ParseSTime(const std::string& output, long* connections) {
  const size_t at = output.find(" real seconds");
  if (at == std::string::npos) return false;
  size_t start = output.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  *connections = std::strtol(output.c_str() + start, nullptr, 10);
  return *connections > 0;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> STimeCommand(int port, int seconds) {
  return {"openssl", "s_time", "-connect", "127.0.0.1:" + std::to_string(port), "-new", "-time",
          std::to_string(seconds)};
}

int FreeLoopbackPort() {
  CServerSocket probe;
  SocketAddress address;
  if (probe.Create(kSocketAllOptions, kSocketStream) != kNetOk ||
      probe.Bind("127.0.0.1", 0) != kNetOk || probe.GetLocalName(&address) != kNetOk) {
    return 0;
  }
  const int port = SocketAddressPort(address);
  probe.ShutdownAndClose();
  return port;
}

// Processor seconds (user + system) a process has used so far, from /proc/<pid>/stat.
double ProcessCpuSeconds(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) user = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 15) system = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process and its children (nginx's workers).
double ProcessTreeCpuSeconds(int pid) {
  double seconds = ProcessCpuSeconds(pid);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    if (parent == pid) seconds += ProcessCpuSeconds(std::stoi(name));
  }
  return seconds;
}

double OwnCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Serves TLS connections on one thread until every client is done, as the multiplexer
// runs them: one poll over the listener and the connections, then each connection's
// pending output written and one receive. Answers the number of completed handshakes.
long ServeUntilDone(CServerSocket& listener, const std::vector<ChildRun*>& clients) {
  std::vector<std::unique_ptr<CServerSocket>> connections;
  auto set = std::make_unique<CSocketSet>();
  long handshakes = 0;
  std::vector<bool> counted;
  auto allDone = [&] {
    return std::all_of(clients.begin(), clients.end(), [](ChildRun* c) { return c->Done(); });
  };
  while (!allDone()) {
    set->Clear();
    set->Add(listener.GetHandle(), 1);
    for (auto& connection : connections) {
      set->Add(connection->GetHandle(), connection->IsTLSWritePending() ? 0 : 1);
    }
    set->SelectRaw(20);
    std::unique_ptr<CServerSocket> accepted;
    while (listener.Accept(&accepted, nullptr, nullptr) == kNetOk && accepted) {
      connections.push_back(std::move(accepted));
      counted.push_back(false);
    }
    for (size_t index = 0; index < connections.size();) {
      CServerSocket& connection = *connections[index];
      int32_t sent = 0;
      if (connection.IsTLSWritePending()) connection.Send("", 0, &sent);
      CStr received;
      const int result = connection.Receive(received);
      auto* session = static_cast<CTLSSession*>(connection.GetTLSSession());
      if (!counted[index] && session != nullptr && session->GetState() == kTLSStateEstablished) {
        counted[index] = true;
        ++handshakes;
      }
      if (result != kNetOk && result != kNetWouldBlock) {
        connection.ShutdownAndClose();
        connections.erase(connections.begin() + static_cast<long>(index));
        counted.erase(counted.begin() + static_cast<long>(index));
        continue;
      }
      ++index;
    }
  }
  return handshakes;
}

// One measurement: `clients` s_time processes at once against a server on port for
// `seconds`. serve drives our server on this thread (null for a server process of its
// own); cpuSeconds reads the server's processor time so far.
void Measure(const char* serverName, int port, int clients, int seconds,
             const std::function<void(const std::vector<ChildRun*>&)>& serve,
             const std::function<double()>& cpuSeconds) {
  std::vector<std::unique_ptr<ChildRun>> runs;
  std::vector<ChildRun*> pointers;
  const double cpuBefore = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < clients; ++i) {
    runs.push_back(std::make_unique<ChildRun>());
    runs.back()->Start(STimeCommand(port, seconds), 120000);
    pointers.push_back(runs.back().get());
  }
  if (serve) serve(pointers);
  long total = 0;
  bool understood = true;
  for (auto& run : runs) {
    run->Finish();
    long connections = 0;
    if (ParseSTime(run->Output(), &connections)) {
      total += connections;
    } else {
      understood = false;
      fprintf(stderr, "s_time output not understood:\n%s\n", run->Output().c_str());
    }
  }
  const double elapsed = SecondsSince(start);
  const double cpu = cpuSeconds() - cpuBefore;
  if (!understood) return;
  printf("  %-34s %d s_time: %6ld handshakes in %5.2f s wall = %6.0f/s; server CPU %5.2f s"
         " = %5.0f handshakes per CPU second\n",
         serverName, clients, total, elapsed, total / elapsed, cpu, cpu > 0 ? total / cpu : 0.0);
  fflush(stdout);
}

// A server program of its own, started for the measurement and ended after it.
class ServerProcess {
 public:
  bool Start(const std::vector<std::string>& arguments, int port) {
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    // Its messages (s_server reports every connection s_time drops) are not wanted.
    ChildSpawnOptions options;
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.outputDescriptor = quiet;
    int error = 0;
    pid = SpawnChild(pointers.data(), options, &error);
    if (quiet >= 0) close(quiet);
    if (pid <= 0) return false;
    // Ready once it accepts connections.
    for (int attempt = 0; attempt < 100; ++attempt) {
      CSocket probe;
      if (probe.Create(0, kSocketStream) == kNetOk && probe.Connect("127.0.0.1", port, 1) == kNetOk) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  ~ServerProcess() {
    // A wait with a time-out ends the server (SIGTERM to its process group).
    if (pid > 0) {
      ChildExit exit;
      WaitChild(pid, 1, &exit);
    }
  }
  int Pid() const { return pid; }

 private:
  int pid = -1;
};

bool WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  return static_cast<bool>(file);
}

// nginx on a loopback port with the same certificate and key, one worker (our server is
// one thread), everything in a temporary folder.
std::vector<std::string> NginxCommand(int port, int workers) {
  const std::string folder = benchFolder->Join("nginx/");
  std::filesystem::create_directories(folder + "temp");
  const std::string certificateFile = folder + "server.crt";
  const std::string keyFile = folder + "server.key";
  BIO* out = BIO_new_file(certificateFile.c_str(), "w");
  PEM_write_bio_X509(out, serverCertificate->Certificate());
  BIO_free(out);
  out = BIO_new_file(keyFile.c_str(), "w");
  PEM_write_bio_PrivateKey(out, serverCertificate->PrivateKey(), nullptr, nullptr, 0, nullptr,
                           nullptr);
  BIO_free(out);
  const std::string temp = folder + "temp";
  WriteTextFile(folder + "nginx.conf",
                "worker_processes " + std::to_string(workers) + ";\n"
                "daemon off;\nmaster_process on;\n"
                "pid " + folder + "nginx.pid;\n"
                "error_log " + folder + "error.log;\n"
                "events { worker_connections 4096; }\n"
                "http {\n  access_log off;\n"
                "  client_body_temp_path " + temp + "; proxy_temp_path " + temp + ";\n"
                "  fastcgi_temp_path " + temp + "; uwsgi_temp_path " + temp + ";\n"
                "  scgi_temp_path " + temp + ";\n"
                "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n"
                "    ssl_certificate " + certificateFile + ";\n"
                "    ssl_certificate_key " + keyFile + ";\n"
                "    ssl_protocols TLSv1.2 TLSv1.3;\n"
                "    location / { return 200 \"ok\\n\"; }\n  }\n}\n");
  return {"nginx", "-p", folder, "-e", folder + "error.log", "-c", folder + "nginx.conf"};
}

void RunSTimeComparison(int seconds) {
  if (StartTLSLayer() != 0) {
    fprintf(stderr, "TLS layer unavailable\n");
    return;
  }
  CTLSCredential credential;
  uint32_t status = 0;
  if (credential.Load("tls-bench", &status, nullptr) != 0) {
    fprintf(stderr, "credential not loaded\n");
    return;
  }
  CServerSocket listener;
  if (listener.Create(kSocketAllOptions, kSocketStream) != kNetOk ||
      listener.Bind("127.0.0.1", 0) != kNetOk || listener.Listen(256) != kNetOk) {
    fprintf(stderr, "no listener\n");
    return;
  }
  listener.SetSSL(1, &credential);
  SocketAddress address;
  listener.GetLocalName(&address);
  const int port = SocketAddressPort(address);

  printf("\nopenssl s_time -new (a full handshake per connection, TLS 1.3) for %d s, RSA 2048"
         " self-signed certificate:\n", seconds);
  long served = 0;
  auto serveOurs = [&](const std::vector<ChildRun*>& clients) {
    served = ServeUntilDone(listener, clients);
  };
  for (int clients : {1, 4}) {
    Measure("our server (one thread)", port, clients, seconds, serveOurs, OwnCpuSeconds);
    printf("  %-34s (our server counted %ld handshakes)\n", "", served);
  }

  const int referencePort = FreeLoopbackPort();
  {
    ServerProcess reference;
    if (reference.Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(referencePort),
                         "-cert", serverBundlePath, "-key", serverBundlePath, "-quiet"},
                        referencePort)) {
      for (int clients : {1, 4}) {
        Measure("openssl s_server", referencePort, clients, seconds, nullptr,
                [&] { return ProcessCpuSeconds(reference.Pid()); });
      }
    } else {
      printf("  openssl s_server did not start\n");
    }
  }

  const int nginxPort = FreeLoopbackPort();
  for (int workers : {1, 4}) {
    ServerProcess nginx;
    if (!nginx.Start(NginxCommand(nginxPort, workers), nginxPort)) {
      printf("  nginx did not start (see %s)\n", benchFolder->Join("nginx/error.log").c_str());
      break;
    }
    const std::string name = "nginx, " + std::to_string(workers) + " worker" + (workers > 1 ? "s" : "");
    for (int clients : {1, 4}) {
      Measure(name.c_str(), nginxPort, clients, seconds, nullptr,
              [&] { return ProcessTreeCpuSeconds(nginx.Pid()); });
    }
  }
  StopTLSLayer();
}

}  // namespace

int main(int argc, char** argv) {
  if (!MakeServerCertificate()) {
    fprintf(stderr, "could not make the bench certificate\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const char* secondsText = std::getenv("TLS_BENCH_SECONDS");
  const int seconds = secondsText != nullptr && std::atoi(secondsText) > 0 ? std::atoi(secondsText) : 5;
  RunSTimeComparison(seconds);
  serverCertificate.reset();
  delete benchFolder;
  return 0;
}
