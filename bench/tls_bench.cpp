// TLS handshakes per second. First, in memory, one full handshake between a client and
// a server engine of ours (RSA 2048 server key, TLS 1.3) side by side with the same
// handshake done directly on libssl with a memory-BIO pair, which shows what the engine
// layer costs. Then over loopback, what the benchmark is for: `openssl s_time -new`
// (a new full handshake per connection) against our server, a single-threaded poll loop
// of CServerSocket connections with CTLSSession sessions, as the multiplexer runs them,
// and the same s_time against `openssl s_server` with the same certificate for scale;
// then four s_time processes at once against ours.
//
// Run: tls_bench [--benchmark_...] ; the s_time part runs after the in-memory benchmarks
// (TLS_BENCH_SECONDS, default 5, sets its duration).
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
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

class ChildRun {
 public:
  void Start(std::vector<std::string> arguments) {
    argv = std::move(arguments);
    thread = std::thread([this] {
      std::vector<const char*> pointers;
      for (const std::string& argument : argv) pointers.push_back(argument.c_str());
      pointers.push_back(nullptr);
      ChildExit exit;
      int error = 0;
      RunChildCapturing(pointers.data(), ChildSpawnOptions(), 120000,
                        [this](ChildStream, const char* bytes, size_t count) {
                          std::lock_guard<std::mutex> scope(lock);
                          output.append(bytes, count);
                        },
                        &exit, &error);
      done = true;
    });
  }
  bool Done() const { return done; }
  std::string Output() {
    std::lock_guard<std::mutex> scope(lock);
    return output;
  }
  void Join() {
    if (thread.joinable()) thread.join();
  }

 private:
  std::vector<std::string> argv;
  std::thread thread;
  std::mutex lock;
  std::string output;
  std::atomic<bool> done{false};
};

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

// Serves TLS connections on one thread until every client is done; answers the number
// of handshakes that completed.
long ServeUntilDone(CServerSocket& listener, std::vector<ChildRun*> clients) {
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

  printf("\nopenssl s_time -new for %d s against our server (one s_time):\n", seconds);
  ChildRun single;
  const auto start = std::chrono::steady_clock::now();
  single.Start(STimeCommand(port, seconds));
  const long served = ServeUntilDone(listener, {&single});
  single.Join();
  const double elapsed = SecondsSince(start);
  long connections = 0;
  if (ParseSTime(single.Output(), &connections)) {
    printf("  s_time: %ld new connections in %.2f s = %.0f handshakes/s\n", connections, elapsed,
           connections / elapsed);
  } else {
    printf("  s_time output not understood:\n%s\n", single.Output().c_str());
  }
  printf("  our server completed %ld handshakes\n", served);

  printf("openssl s_time -new for %d s against openssl s_server (same certificate):\n", seconds);
  CServerSocket probe;
  probe.Create(kSocketAllOptions, kSocketStream);
  probe.Bind("127.0.0.1", 0);
  probe.GetLocalName(&address);
  const int referencePort = SocketAddressPort(address);
  probe.ShutdownAndClose();
  const std::string referenceAccept = "127.0.0.1:" + std::to_string(referencePort);
  const char* const referenceArgv[] = {"openssl", "s_server", "-accept", referenceAccept.c_str(),
                                       "-cert", serverBundlePath.c_str(), "-key",
                                       serverBundlePath.c_str(), "-quiet", nullptr};
  int spawnError = 0;
  const int referencePid = SpawnChild(referenceArgv, ChildSpawnOptions(), &spawnError);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ChildRun againstReference;
  const auto referenceStart = std::chrono::steady_clock::now();
  againstReference.Start(STimeCommand(referencePort, seconds));
  againstReference.Join();
  const double referenceElapsed = SecondsSince(referenceStart);
  if (ParseSTime(againstReference.Output(), &connections)) {
    printf("  s_time: %ld new connections in %.2f s = %.0f handshakes/s\n", connections,
           referenceElapsed, connections / referenceElapsed);
  } else {
    printf("  s_time output not understood:\n%s\n", againstReference.Output().c_str());
  }
  // The reference server serves until it is ended: a wait with a time-out ends it.
  if (referencePid > 0) {
    ChildExit exit;
    WaitChild(referencePid, 1, &exit);
  }

  constexpr int kParallel = 4;
  printf("%d s_time processes at once against our server:\n", kParallel);
  std::vector<std::unique_ptr<ChildRun>> parallel;
  std::vector<ChildRun*> pointers;
  for (int i = 0; i < kParallel; ++i) {
    parallel.push_back(std::make_unique<ChildRun>());
    parallel.back()->Start(STimeCommand(port, seconds));
    pointers.push_back(parallel.back().get());
  }
  const auto parallelStart = std::chrono::steady_clock::now();
  const long parallelServed = ServeUntilDone(listener, pointers);
  long parallelConnections = 0;
  for (auto& run : parallel) {
    run->Join();
    if (ParseSTime(run->Output(), &connections)) parallelConnections += connections;
  }
  const double parallelElapsed = SecondsSince(parallelStart);
  printf("  s_time: %ld new connections in %.2f s = %.0f handshakes/s (our server counted %ld)\n",
         parallelConnections, parallelElapsed, parallelConnections / parallelElapsed,
         parallelServed);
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
