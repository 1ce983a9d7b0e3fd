// rspamd as the peer of the spam benchmarks: the shipped rules with a local configuration
// folder of its own, one normal worker (one core) and a controller on loopback ports, its
// network modules and its Redis-backed modules off. With Bayes, a redis-server of its own
// on a loopback port holds the statistics that rspamc learn_spam / learn_ham fill.
//
// Interface: RspamdPeer peer(bayes);  Start() -> true once rspamd answers (and redis
//   with it); Port() the normal worker's port (rspamc -h 127.0.0.1:<port>), ControllerPort()
//   the controller's (learning); Pid() its main process; Stop() (also by the destructor).
// Needs: `rspamd`, and `redis-server` for Bayes (scripts/install-deps.sh bench).
#ifndef BENCH_RSPAMD_PEER_H
#define BENCH_RSPAMD_PEER_H

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "shared/net/socket/testing/peer_process.h"

// The modules that ask the network or Redis; Bayes is switched on again when asked for.
inline constexpr const char* kRspamdModulesOff[] = {
    "rbl", "surbl", "spf", "dkim", "dmarc", "arc", "asn", "fuzzy_check", "neural", "ratelimit", "greylist",
    "replies", "url_redirector", "history_redis", "dcc", "external_services", "antivirus", "metadata_exporter",
    "clickhouse", "reputation", "mx_check", "hfilter", "emails", "rspamd_update", "elastic", "p0f",
    "spamassassin", "dkim_signing", "aws_s3", "bimi", "metric_exporter", "classifier-bayes", "once_received",
    "spamtrap"};

class RspamdPeer {
 public:
  explicit RspamdPeer(bool bayes = false)
      : bayes(bayes), folder(std::filesystem::temp_directory_path() / ("qzv_rspamd_" + std::to_string(getpid()))) {}
  ~RspamdPeer() { Stop(); }

  bool Start() {
    namespace fs = std::filesystem;
    if (std::system("command -v rspamd >/dev/null && command -v rspamc >/dev/null") != 0) return false;
    if (bayes && std::system("command -v redis-server >/dev/null") != 0) return false;
    for (const char* sub : {"local.d", "override.d", "db", "run", "log", "redis"}) fs::create_directories(folder / sub);
    for (const char* module : kRspamdModulesOff) {
      if (bayes && std::string(module) == "classifier-bayes") continue;
      std::ofstream(folder / "local.d" / (std::string(module) + ".conf")) << "enabled = false;\n";
    }
    port = FreePortText();
    controllerPort = FreePortText();
    const std::pair<const char*, std::string> workers[] = {
        {"worker-normal.inc", port}, {"worker-controller.inc", controllerPort}, {"worker-proxy.inc", FreePortText()}};
    for (const auto& [file, workerPort] : workers) {
      std::ofstream(folder / "override.d" / file) << "bind_socket = \"127.0.0.1:" << workerPort << "\";\ncount = 1;\n";
    }
    if (bayes) {
      const std::string redisPort = FreePortText();
      const std::string redis = "redis-server --bind 127.0.0.1 --port " + redisPort +
                                " --save '' --appendonly no --daemonize yes --dir " + (folder / "redis").string() +
                                " --pidfile " + (folder / "run/redis.pid").string() + " >/dev/null 2>&1";
      if (std::system(redis.c_str()) != 0) return false;
      // Learnt only from what the bench teaches it.
      std::ofstream(folder / "local.d/classifier-bayes.conf")
          << "backend = \"redis\";\nservers = \"127.0.0.1:" << redisPort << "\";\nautolearn = false;\n";
    }
    // No resolver: a look-up some rule still makes fails at once on loopback.
    std::ofstream(folder / "local.d/options.inc") << "dns { nameserver = [\"127.0.0.1:1\"]; timeout = 0.05s; "
                                                     "retransmits = 0; }\n";
    std::ofstream(folder / "local.d/logging.inc") << "type = \"file\"; filename = \""
                                                  << (folder / "log/rspamd.log").string() << "\"; level = \"error\";\n";
    const std::string command = "rspamd -i -c /etc/rspamd/rspamd.conf --var=LOCAL_CONFDIR=" + folder.string() +
                                " --var=DBDIR=" + (folder / "db").string() + " --var=RUNDIR=" +
                                (folder / "run").string() + " --var=LOGDIR=" + (folder / "log").string() + " -p " +
                                (folder / "run/rspamd.pid").string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    // Its first start compiles the rules; the wait allows for that.
    const std::string ping = "curl -sf http://127.0.0.1:" + port + "/ping >/dev/null 2>&1";
    for (int tries = 0; tries < 600; tries++) {
      if (std::system(ping.c_str()) == 0) return true;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return false;
  }

  void Stop() {
    for (const char* pidName : {"run/rspamd.pid", "run/redis.pid"}) {
      std::ifstream pidFile(folder / pidName);
      long pid = 0;
      if (pidFile >> pid && pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  const std::string& Port() const { return port; }
  const std::string& ControllerPort() const { return controllerPort; }
  // The main process (its workers are its children); 0 when it is not running.
  int Pid() const {
    std::ifstream pidFile(folder / "run/rspamd.pid");
    int pid = 0;
    return pidFile >> pid ? pid : 0;
  }

 private:
  static std::string FreePortText() { return std::to_string(FreeLoopbackPort()); }

  bool bayes;
  std::filesystem::path folder;
  std::string port;
  std::string controllerPort;
};

#endif  // BENCH_RSPAMD_PEER_H
