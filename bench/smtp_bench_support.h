// What the SMTP throughput measurement needs around the servers it compares: the load
// (`smtp-source`), the final hop (`smtp-sink`, whose own counter says how many messages
// reached it), the memory of a process tree sampled while it works, and a private Postfix
// instance to set beside ours.
//
// Interface:
//   RunSmtpSource(port, from, to, load, &stop) -> SourceRun: `smtp-source -s sessions
//       -m messages -l length` against 127.0.0.1:port, its wall time and what it printed;
//   ArrivalCounter: where a server's messages end up counted (Delivered()); its
//       WaitForDeliveries(total, since, &stop) waits until the count reaches total, stops
//       moving for kDeliveryStallSeconds or kDeliveryLimitSeconds have passed since
//       `since`, and says when the last message arrived;
//   SmtpSinkPeer (an ArrivalCounter): Start() puts `smtp-sink -c` on a free loopback port;
//       Delivered() is its message counter;
//   PssSampler(rootPid): a thread that sums the proportional set size (PSS) of the process
//       and its descendants every kPssSampleMs; PeakMiB() once stopped;
//   SmtpSession: one blocking loopback SMTP session (Open, Send -> the seconds from the
//       end of the data to the server's reply and that reply, Close), for one message at a
//       time;
//   SyscallCounter: strace -c -f attached to every process of a tree; Stop() ->
//       the system calls made meanwhile, in all and per name;
//   PrivatePostfix: Start(sinkPort) writes a main.cf/master.cf of its own into a temporary
//       folder (config and queue directory there, listening on a free loopback port,
//       relaying everything to [127.0.0.1]:sinkPort, no local delivery) and runs
//       `postfix -c <folder> start`; Stop() (also the destructor) stops it and waits for
//       its master to go; MasterPid(), Port(), Accepted() (messages its queue manager took,
//       from its own log). Postfix's master needs root: CanRun() says why it cannot.
//
// The system-wide Postfix configuration (/etc/postfix) is only read (its daemon programs
// and the list of its files); nothing here writes there or starts the system's service.
#ifndef BENCH_SMTP_BENCH_SUPPORT_H
#define BENCH_SMTP_BENCH_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

inline constexpr char kSmtpSourcePath[] = "/usr/sbin/smtp-source";
inline constexpr char kSmtpSinkPath[] = "/usr/sbin/smtp-sink";
inline constexpr char kPostfixPath[] = "/usr/sbin/postfix";
inline constexpr char kStracePath[] = "/usr/bin/strace";
inline constexpr int kDeliveryStallSeconds = 30;
// A sender far slower than its load would keep a run going for hours: its rate is taken
// from what arrived within this bound.
inline constexpr int kDeliveryLimitSeconds = 120;
inline constexpr int kPssSampleMs = 100;

using BenchClock = std::chrono::steady_clock;

inline double SecondsSince(BenchClock::time_point start) {
  return std::chrono::duration<double>(BenchClock::now() - start).count();
}

struct SmtpLoad {
  int sessions = 20;
  int messages = 20000;
  int length = 5120;
};

struct SourceRun {
  bool finished = false;  // smtp-source ran to its end with exit status 0
  double seconds = 0;
  int warnings = 0;       // replies smtp-source did not expect (a refused message each)
  std::string output;
};

// The lines of text that hold word.
inline int CountLinesWith(const std::string& text, const std::string& word) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(word) != std::string::npos) count++;
  }
  return count;
}

// The load runs as a child watched every few milliseconds, so that an interrupted run
// (stop set by a signal) ends it at once rather than after all its messages.
inline SourceRun RunSmtpSource(int port, const std::string& from, const std::string& to,
                               const SmtpLoad& load, const std::atomic<bool>& stop) {
  SourceRun run;
  ScopedTestFolder scratch;
  const std::string outputPath = scratch.Join("smtp-source.txt");
  const std::vector<std::string> arguments{kSmtpSourcePath, "-s", std::to_string(load.sessions),
                                           "-m", std::to_string(load.messages),
                                           "-l", std::to_string(load.length),
                                           "-M", "source.bench.test", "-f", from, "-t", to,
                                           "127.0.0.1:" + std::to_string(port)};
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ChildSpawnOptions options;
  options.outputDescriptor = output;
  int error = 0;
  const auto start = BenchClock::now();
  const int pid = SpawnChild(argv.data(), options, &error);
  if (output >= 0) close(output);
  if (pid <= 0) {
    run.output = std::string(kSmtpSourcePath) + " could not be started (error " +
                 std::to_string(error) + ")";
    return run;
  }
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (stop) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.output = "interrupted";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.seconds = SecondsSince(start);
  run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.output = ReadTestFile(outputPath);
  run.warnings = CountLinesWith(run.output, "warning:") + CountLinesWith(run.output, "fatal:");
  return run;
}

// Where a server's messages are counted once they have gone all the way.
class ArrivalCounter {
 public:
  virtual ~ArrivalCounter() = default;
  virtual int Delivered() const = 0;

  // Waits until `total` messages have arrived, none came for kDeliveryStallSeconds or
  // kDeliveryLimitSeconds have passed since `since`; the seconds from `since` to the last
  // arrival seen.
  double WaitForDeliveries(int total, BenchClock::time_point since,
                           const std::atomic<bool>& stop) const {
    int seen = Delivered();
    double lastArrival = SecondsSince(since);
    auto lastChange = BenchClock::now();
    while (seen < total && !stop && SecondsSince(lastChange) < kDeliveryStallSeconds &&
           SecondsSince(since) < kDeliveryLimitSeconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const int now = Delivered();
      if (now != seen) {
        seen = now;
        lastArrival = SecondsSince(since);
        lastChange = BenchClock::now();
      }
    }
    return lastArrival;
  }
};

class SmtpSinkPeer : public ArrivalCounter {
 public:
  bool Start() {
    port = FreeLoopbackPort();
    // -c keeps a running count of the messages taken on standard output; 256 is the
    // listen backlog. Started by root, it must be told whose rights to take.
    std::vector<std::string> arguments{kSmtpSinkPath, "-c"};
    if (geteuid() == 0) arguments.insert(arguments.end(), {"-u", "postfix"});
    arguments.insert(arguments.end(), {"127.0.0.1:" + std::to_string(port), "256"});
    return port > 0 && peer.Start(arguments, Output(), {{"127.0.0.1", port}});
  }
  void Stop() { peer.Stop(); }
  int Port() const { return port; }
  std::string Failure() const { return peer.Failure(); }

  // The counter's last state, "... mesg=<n>\r", read from the end of its output.
  int Delivered() const override {
    std::ifstream in(Output(), std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (size <= 0) return 0;
    const std::streamoff from = size > 256 ? size - 256 : 0;
    in.seekg(from);
    std::string tail(static_cast<size_t>(size - from), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    const size_t at = tail.rfind("mesg=");
    return at == std::string::npos ? 0 : atoi(tail.c_str() + at + 5);
  }

 private:
  std::string Output() const { return folder.Join("smtp-sink.txt"); }

  ScopedTestFolder folder;
  PeerProcess peer;
  int port = 0;
};

// The processes whose ancestry reaches rootPid, the root included.
inline std::vector<int> ProcessTree(int rootPid) {
  std::map<int, int> parents;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name (field 2) may hold blanks; the parent (field 4) follows the state.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    int parent = 0;
    if (fields >> state >> parent) parents[std::stoi(name)] = parent;
  }
  std::vector<int> tree;
  for (const auto& [pid, parent] : parents) {
    int ancestor = pid;
    for (int depth = 0; depth < 16 && ancestor > 1 && ancestor != rootPid; depth++) {
      const auto found = parents.find(ancestor);
      ancestor = found == parents.end() ? 0 : found->second;
    }
    if (ancestor == rootPid) tree.push_back(pid);
  }
  return tree;
}

// A process's command name (/proc/<pid>/comm), empty once it is gone.
inline std::string ProcessName(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Which processes of a tree a PSS figure counts: all of them, all but those of one
// command name, or only those.
struct PssScope {
  enum Kind { kAll, kAllBut, kOnly } kind = kAll;
  std::string name;
  bool Counts(int pid) const {
    if (kind == kAll) return true;
    return (ProcessName(pid) == name) == (kind == kOnly);
  }
};

// The PSS of every process whose ancestry reaches rootPid (the servers' children hold
// most of their memory: Postfix works in a process per task) that the scope counts.
inline long ProcessTreePssKiB(int rootPid, const PssScope& scope = {}) {
  long total = 0;
  for (int pid : ProcessTree(rootPid)) {
    if (!scope.Counts(pid)) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.rfind("Pss:", 0) == 0) {
        total += atol(line.c_str() + 4);
        break;
      }
    }
  }
  return total;
}

class PssSampler {
 public:
  explicit PssSampler(int rootPid, PssScope scope = {})
      : worker([this, rootPid, scope] {
          while (!done) {
            const long now = ProcessTreePssKiB(rootPid, scope);
            if (now > peakKiB) peakKiB = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPssSampleMs));
          }
        }) {}
  ~PssSampler() { Stop(); }
  void Stop() {
    done = true;
    if (worker.joinable()) worker.join();
  }
  double PeakMiB() const { return static_cast<double>(peakKiB) / 1024.0; }

 private:
  std::atomic<bool> done{false};
  std::atomic<long> peakKiB{0};
  std::thread worker;
};

// One SMTP session over a blocking loopback socket, the way a client that sends one
// message at a time speaks: each Send is a whole transaction.
class SmtpSession {
 public:
  ~SmtpSession() { Close(); }

  bool Open(int port) {
    descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    const int on = 1;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    return Reply().rfind("220", 0) == 0 && Ask("EHLO source.bench.test\r\n").rfind("250", 0) == 0;
  }

  // One transaction; seconds from the last byte of the data to the server's reply, -1
  // when a command was refused. reply: the reply to the data.
  double Send(const std::string& from, const std::string& to, const std::string& message,
              std::string* reply) {
    if (Ask("MAIL FROM:<" + from + ">\r\n").rfind("250", 0) != 0 ||
        Ask("RCPT TO:<" + to + ">\r\n").rfind("250", 0) != 0 ||
        Ask("DATA\r\n").rfind("354", 0) != 0) {
      return -1;
    }
    if (!Write(message + ".\r\n")) return -1;
    const auto end = BenchClock::now();
    *reply = Reply();
    return reply->rfind("250", 0) == 0 ? SecondsSince(end) : -1;
  }

  void Close() {
    if (descriptor < 0) return;
    Ask("QUIT\r\n");
    close(descriptor);
    descriptor = -1;
  }

 private:
  bool Write(const std::string& text) {
    for (size_t done = 0; done < text.size();) {
      const ssize_t sent = send(descriptor, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<size_t>(sent);
    }
    return true;
  }
  std::string Ask(const std::string& line) { return Write(line) ? Reply() : ""; }
  // A whole reply: its last line has a blank after the code.
  std::string Reply() {
    for (;;) {
      const size_t end = buffered.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffered.substr(0, end + 2);
        buffered.erase(0, end + 2);
        if (line.size() < 4 || line[3] != '-') return line;
        continue;
      }
      char block[4096];
      const ssize_t got = recv(descriptor, block, sizeof block, 0);
      if (got <= 0) return "";
      buffered.append(block, static_cast<size_t>(got));
    }
  }

  int descriptor = -1;
  std::string buffered;
};

// System calls of a running process tree, counted by strace from Start to Stop (new
// processes and threads are followed).
class SyscallCounter {
 public:
  struct Counts {
    long total = 0;
    std::map<std::string, long> byName;
    bool ok = false;
  };

  bool Start(int rootPid) {
    // -p of a process takes all of its threads along.
    std::vector<std::string> arguments{kStracePath, "-qq", "-c", "-f", "-o", Output()};
    for (int process : ProcessTree(rootPid)) {
      arguments.push_back("-p");
      arguments.push_back(std::to_string(process));
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    // What strace says about attaching is no figure.
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ChildSpawnOptions options;
    options.outputDescriptor = quiet;
    int error = 0;
    pid = SpawnChild(argv.data(), options, &error);
    if (quiet >= 0) close(quiet);
    // strace says nothing when it has attached; a moment lets it reach every thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return pid > 0;
  }

  Counts Stop() {
    Counts counts;
    if (pid <= 0) return counts;
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = 0;
    std::istringstream lines(ReadTestFile(Output()));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::vector<std::string> words;
      for (std::string word; fields >> word;) words.push_back(word);
      // "% time, seconds, usecs/call, calls, [errors,] syscall", and the same for "total".
      if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos) continue;
      const long calls = atol(words[3].c_str());
      if (words.back() == "total") {
        counts.total = calls;
        counts.ok = true;
      } else {
        counts.byName[words.back()] = calls;
      }
    }
    return counts;
  }

 private:
  std::string Output() const { return folder.Join("strace.txt"); }

  ScopedTestFolder folder;
  int pid = 0;
};

class PrivatePostfix {
 public:
  ~PrivatePostfix() { Stop(); }

  // Empty when this process can run the instance, else why not.
  static std::string CanRun() {
    if (geteuid() != 0) return "Postfix's master process must be started by root (run under sudo)";
    if (access(kPostfixPath, X_OK) != 0) return std::string(kPostfixPath) + " is not installed";
    if (getpwnam("postfix") == nullptr) return "there is no user \"postfix\"";
    return "";
  }

  // checkTables: Postfix parameters such as "header_checks", each with the text of its
  // regexp table, which is written into the instance's configuration folder.
  bool Start(int sinkPort, const std::vector<std::pair<std::string, std::string>>& checkTables = {}) {
    port = FreeLoopbackPort();
    const std::string root = folder.Path();
    std::error_code error;
    for (const char* sub : {"etc", "spool", "data"}) std::filesystem::create_directory(root + sub, error);
    // Postfix's daemons run as "postfix": they must pass through the folder, and its data
    // directory (locks, the log) is theirs.
    chmod(root.c_str(), 0755);
    const passwd* owner = getpwnam("postfix");
    if (port <= 0 || owner == nullptr || chown((root + "data").c_str(), owner->pw_uid, owner->pw_gid) != 0) {
      failure = "the instance's folder could not be prepared";
      return false;
    }
    const std::string mainCf =
        "compatibility_level = 3.6\n"
        "queue_directory = " + root + "spool\n"
        "data_directory = " + root + "data\n"
        "maillog_file = " + root + "data/maillog\n"
        "maillog_file_prefixes = " + root + "data\n"
        "myhostname = postfix.bench.test\n"
        "mydestination =\n"
        "inet_interfaces = 127.0.0.1\n"
        "inet_protocols = ipv4\n"
        "mynetworks = 127.0.0.0/8\n"
        "relayhost = [127.0.0.1]:" + std::to_string(sinkPort) + "\n"
        "smtpd_relay_restrictions = permit_mynetworks, reject\n"
        "alias_maps =\n"
        "alias_database =\n"
        "local_recipient_maps =\n"
        "local_transport = error:no local delivery\n"
        "smtpd_tls_security_level = none\n"
        "smtp_tls_security_level = none\n"
        "smtp_dns_support_level = disabled\n"
        "biff = no\n";
    std::string tables;
    for (const auto& [parameter, table] : checkTables) {
      if (!WriteTestFile(root + "etc/" + parameter, table)) {
        failure = "the instance's " + parameter + " table could not be written";
        return false;
      }
      tables += parameter + " = regexp:" + root + "etc/" + parameter + "\n";
    }
    // Postfix's own master.cf, every service outside a chroot (the chroot would need a
    // copy of the system files inside the queue folder) and SMTP on our port only.
    const std::string masterCf =
        "127.0.0.1:" + std::to_string(port) + " inet n - n - - smtpd\n"
        "pickup unix n - n 60 1 pickup\n"
        "cleanup unix n - n - 0 cleanup\n"
        "qmgr unix n - n 300 1 qmgr\n"
        "rewrite unix - - n - - trivial-rewrite\n"
        "bounce unix - - n - 0 bounce\n"
        "defer unix - - n - 0 bounce\n"
        "trace unix - - n - 0 bounce\n"
        "verify unix - - n - 1 verify\n"
        "flush unix n - n 1000? 0 flush\n"
        "proxymap unix - - n - - proxymap\n"
        "proxywrite unix - - n - 1 proxymap\n"
        "smtp unix - - n - - smtp\n"
        "relay unix - - n - - smtp\n"
        "showq unix n - n - - showq\n"
        "error unix - - n - - error\n"
        "retry unix - - n - - error\n"
        "discard unix - - n - - discard\n"
        "anvil unix - - n - 1 anvil\n"
        "scache unix - - n - 1 scache\n"
        "postlog unix-dgram n - n - 1 postlogd\n";
    if (!WriteTestFile(root + "etc/main.cf", mainCf + tables) ||
        !WriteTestFile(root + "etc/master.cf", masterCf)) {
      failure = "the instance's configuration could not be written";
      return false;
    }
    const ProgramRun run = RunProgram({kPostfixPath, "-c", root + "etc", "start"}, 60000);
    started = true;
    const std::string pidText = ReadTestFile(root + "spool/pid/master.pid");
    masterPid = atoi(pidText.c_str());
    // The master is no child of ours (postfix starts it detached), so only the port tells.
    int probe = masterPid;
    if (run.exitCode != 0 || masterPid <= 0 ||
        !AwaitChildListening(&probe, "127.0.0.1", port, 500, 10)) {
      failure = "postfix did not start: " + run.output + run.errors + Log();
      return false;
    }
    return true;
  }

  void Stop() {
    if (!started) return;
    started = false;
    RunProgram({kPostfixPath, "-c", folder.Join("etc"), "stop"}, 60000);
    // The master ends its daemons and goes; its pid file is the only trace of it.
    for (int wait = 0; masterPid > 0 && kill(masterPid, 0) == 0 && wait < 1000; wait++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (masterPid > 0 && kill(masterPid, 0) == 0) {
      RunProgram({kPostfixPath, "-c", folder.Join("etc"), "abort"}, 60000);
    }
  }

  int Port() const { return port; }
  int MasterPid() const { return masterPid; }
  const std::string& Failure() const { return failure; }
  std::string Log() const { return ReadTestFile(folder.Join("data/maillog")); }
  // Every message the queue manager took logs "nrcpt=" once.
  int Accepted() const { return CountLinesWith(Log(), "nrcpt="); }

 private:
  ScopedTestFolder folder;
  int port = 0;
  int masterPid = 0;
  bool started = false;
  std::string failure;
};

#endif  // BENCH_SMTP_BENCH_SUPPORT_H
