// Test helper: a peer program (nginx, lighttpd, tinyproxy, a Python script) started by a
// test on loopback and stopped with the object.
//
// Interface:
//   FreeLoopbackPort(address)   a TCP port free on that loopback address (and on every
//       other) at the moment of asking and handed out to no other test process that still
//       runs, for a peer or server that must be told its port before it binds it (0 when
//       none could be found); peers retry with another one when it was taken meanwhile;
//       FreeStreamAndDatagramPort() one free for TCP and UDP (a DNS server takes both);
//       FreePortBelowEphemeralRange(address, datagramToo) under both;
//       ReservePortOnThisMachine(port) marks a port as this process's for the others;
//   PeerProcess peer; peer.Start(argv, logPath, {{"127.0.0.1", port}, ...}) -> true once
//       the program runs and every listed address takes a connection (Failure() says
//       why not; the program's output is in logPath); Stop() ends it (SIGTERM, then
//       SIGKILL after a grace time) and is called by the destructor; the peer also ends
//       with the test binary when that dies (test_child_lifetime.h);
//   WaitForTestFileText(path, ms) the content of a file once it is non-empty;
//   AwaitChildListening(&pid, address, port, attempts, sleepMs) -> true once the child
//       listens there; false (and *pid -1) when it exited first, or when it did not
//       listen within the attempts;
//   TestBinaryPeers::Get()  the GoogleTest environment (registered by this header) that
//       ends what lives as long as the test binary: AtEnd(stop) runs stop once the last
//       test has ended (a peer shared by the binary's tests), last registered first;
//       CheckNoChildLeft() has it then fail the binary for every child process that
//       still runs, naming it, and end that child (the program tests ask for it);
//   ProcessIds() the machine's processes now; ReadProcessStat(pid) a process's state and
//       parent (read false once it is gone: every /proc read may find it ended).
#ifndef SHARED_NET_SOCKET_TESTING_PEER_PROCESS_H
#define SHARED_NET_SOCKET_TESTING_PEER_PROCESS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shared/net/socket/socket.h"
#include "shared/platform/child_process.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_child_lifetime.h"

// The lowest port of the system's ephemeral range, the ports that bind(0) and outgoing
// connections take.
inline int EphemeralPortRangeStart() {
  const int start = std::atoi(ReadTestFile("/proc/sys/net/ipv4/ip_local_port_range").c_str());
  return start > 0 ? start : 32768;
}

// True when a socket of that type can bind the port on address (null: every address)
// without SO_REUSEADDR, so that neither a listener nor a lingering connection holds it.
inline bool CanBindPort(const char* address, int type, int port) {
  CSocket probe;
  return probe.Create(0, type) == kNetOk && probe.Bind(address, port) == kNetOk;
}

// Marks the port as handed out to this process for every test process on the machine:
// a write lock on the byte at the port's offset in one shared file, held until this
// process ends. False when another process holds it. Test binaries run side by side
// (ctest -j), and a peer or program may bind its port seconds after it was chosen; without
// the mark a binary beside it could choose the same still-free port meanwhile, and one
// of the two then binds nothing, or its start-up probe meets the other's listener.
inline bool ReservePortOnThisMachine(int port) {
  static const int descriptor = [] {
    const int opened = open("/tmp/qzv-test-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (opened >= 0) fchmod(opened, 0666);  // test runs of other users share the marks
    return opened;
  }();
  // Without the file (another user's, not writable) only this process's own set holds.
  if (descriptor < 0) return true;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = port;
  lock.l_len = 1;
  return fcntl(descriptor, F_SETLK, &lock) == 0;
}

// A port chosen at random below the ephemeral range: a port that bind(0) handed out and
// this process released goes back to the pool from which every other test's port-0
// binds and connections draw, so under load it is often taken again before the peer it
// was meant for binds it. Below that range only tests that choose ports this way meet;
// a port that this process handed out once is never handed out again, so two peers of
// one test never share one, and none that another test process holds is handed out.
inline int FreePortBelowEphemeralRange(const char* address, bool datagramToo) {
  static std::mutex mutex;
  static std::set<int> handedOut;
  static std::mt19937 random{std::random_device{}()};
  const std::lock_guard<std::mutex> lock(mutex);
  const int end = EphemeralPortRangeStart() - 1;
  std::uniform_int_distribution<int> range(end > 12000 ? end - 10000 : 1024, end);
  for (int attempt = 0; attempt < 1000; attempt++) {
    const int port = range(random);
    if (handedOut.count(port) != 0) continue;
    if (!CanBindPort(address, kSocketStream, port) || !CanBindPort(nullptr, kSocketStream, port)) continue;
    if (datagramToo && !CanBindPort(nullptr, kSocketDatagram, port)) continue;
    if (!ReservePortOnThisMachine(port)) continue;
    handedOut.insert(port);
    return port;
  }
  return 0;
}

inline int FreeLoopbackPort(const char* address = "127.0.0.1") {
  return FreePortBelowEphemeralRange(address, false);
}

inline int FreeStreamAndDatagramPort() { return FreePortBelowEphemeralRange("127.0.0.1", true); }

inline std::string WaitForTestFileText(const std::string& path, int milliseconds = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    std::string text = ReadTestFile(path);
    if (!text.empty() || std::chrono::steady_clock::now() > deadline) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

inline bool AwaitChildListening(int* pid, const char* address, int port, int attempts, int sleepMs) {
  for (int wait = 0; wait < attempts; wait++) {
    int status = 0;
    if (waitpid(*pid, &status, WNOHANG) == *pid) {
      *pid = -1;
      return false;
    }
    CSocket probe;
    if (probe.Create(0, kSocketStream) == kNetOk && probe.Connect(address, port, 1) == kNetOk) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  }
  return false;
}

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool Start(const std::vector<std::string>& arguments, const std::string& logPath,
             const std::vector<std::pair<std::string, int>>& listening,
             const std::vector<std::string>& environment = {}) {
    Stop();
    failure.clear();
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::vector<std::string> command = EndingWithTestBinary(arguments);
    std::vector<const char*> argv;
    for (const std::string& argument : command) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    std::vector<const char*> environ_;
    ChildSpawnOptions options;
    options.outputDescriptor = log;
    if (!environment.empty()) {
      for (const std::string& entry : environment) environ_.push_back(entry.c_str());
      environ_.push_back(nullptr);
      options.environment = environ_.data();
    }
    int error = 0;
    pid = SpawnChild(argv.data(), options, &error);
    if (log >= 0) close(log);
    if (pid <= 0) {
      failure = arguments[0] + " could not be started (error " + std::to_string(error) + ")";
      return false;
    }
    // Up to 30 s for each: a loaded machine may take seconds to start a peer; one that
    // exited is given up at once.
    for (const auto& [address, port] : listening) {
      if (!AwaitChildListening(&pid, address.c_str(), port, 3000, 10)) {
        failure = arguments[0] + " does not listen on " + address + ":" + std::to_string(port) +
                  "; its output: " + ReadTestFile(logPath);
        Stop();
        return false;
      }
    }
    return true;
  }

  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    ChildExit exit;
    WaitChild(pid, 3000, &exit);
    pid = -1;
  }

  bool Running() const { return pid > 0; }
  int Pid() const { return pid; }
  const std::string& Failure() const { return failure; }

 private:
  int pid = -1;
  std::string failure;
};

// The processes of the machine at the moment of asking; any of them may end meanwhile.
inline std::vector<int> ProcessIds() {
  std::vector<int> pids;
  std::error_code error;
  std::filesystem::directory_iterator entry("/proc", error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
      pids.push_back(std::atoi(name.c_str()));
    }
  }
  return pids;
}

// A process's state letter and parent from /proc/<pid>/stat; read false when the process
// is gone (reaped), which it may be at any moment.
struct ProcessStat {
  bool read = false;
  char state = 0;
  int parent = 0;
};
inline ProcessStat ReadProcessStat(int pid) {
  ProcessStat result;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const std::string stat = ReadTestFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 4 >= stat.size()) return result;
  result.read = true;
  result.state = stat[nameEnd + 2];
  result.parent = std::atoi(stat.c_str() + nameEnd + 4);
  return result;
}

class TestBinaryPeers : public ::testing::Environment {
 public:
  static TestBinaryPeers& Get();

  void AtEnd(std::function<void()> stop) { stops.push_back(std::move(stop)); }
  void CheckNoChildLeft() { checkChildren = true; }

  void TearDown() override {
    while (!stops.empty()) {
      std::function<void()> stop = std::move(stops.back());
      stops.pop_back();
      stop();
    }
    if (!checkChildren) return;
    for (const auto& [pid, command] : RunningChildren()) {
      ADD_FAILURE() << "a process the tests started still runs at their end: " << pid << " "
                    << command;
      kill(pid, SIGKILL);
      ChildExit ignored;
      WaitChild(pid, 3000, &ignored);
    }
  }

 private:
  // The children of this process that have not ended (zombies are ended), with their
  // command lines.
  static std::vector<std::pair<int, std::string>> RunningChildren() {
    std::vector<std::pair<int, std::string>> children;
    for (int pid : ProcessIds()) {
      const ProcessStat stat = ReadProcessStat(pid);
      if (!stat.read || stat.state == 'Z' || stat.parent != getpid()) continue;
      std::string command = ReadTestFile("/proc/" + std::to_string(pid) + "/cmdline");
      for (char& c : command) c = c == 0 ? ' ' : c;
      children.emplace_back(pid, command);
    }
    return children;
  }

  std::vector<std::function<void()>> stops;
  bool checkChildren = false;
};

// Registered while the binary starts, as GoogleTest asks of its environments.
inline TestBinaryPeers* const kTestBinaryPeers =
    static_cast<TestBinaryPeers*>(::testing::AddGlobalTestEnvironment(new TestBinaryPeers));

inline TestBinaryPeers& TestBinaryPeers::Get() { return *kTestBinaryPeers; }

#endif  // SHARED_NET_SOCKET_TESTING_PEER_PROCESS_H
