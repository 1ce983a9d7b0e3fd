// Test helper: Postfix's smtp-sink (package postfix) on a free loopback port, dumping every
// message it receives into a folder (one file each, with smtp-sink's own X-... lines and
// Received line before the message; line ends as LF, dot-stuffing undone). Stopped with
// the scope.
//
// Interface: SmtpSink sink(folder, dumpFolder), or SmtpSink sink(folder) dumping into
// folder's "dumps"; sink.Started() -> true once it accepts connections; sink.Port();
// sink.Dumps() the texts of the dump files so far; Accepts(port). Its port comes from
// FreeLoopbackPort (peer_process.h).
#ifndef SHARED_EMAIL_MESSAGE_TESTING_SMTP_SINK_H
#define SHARED_EMAIL_MESSAGE_TESTING_SMTP_SINK_H

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/scoped_test_folder.h"

extern char** environ;

class SmtpSink {
 public:
  // The dump folder lies directly in the test's folder.
  SmtpSink(const ScopedTestFolder& folder, const std::string& dumpFolder) : port(FreeLoopbackPort()), dumps(dumpFolder) {
    // As root smtp-sink must drop to a user, who then writes the dumps.
    chmod(folder.Path().c_str(), 0711);
    chmod(dumpFolder.c_str(), 0777);
    std::vector<std::string> args = {"smtp-sink"};
    if (geteuid() == 0) args.insert(args.end(), {"-u", "nobody"});
    args.insert(args.end(), {"-d", dumpFolder + "/", "127.0.0.1:" + std::to_string(port), "10"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Named in full: /usr/sbin is not on the search path of every user.
    if (posix_spawn(&pid, "/usr/sbin/smtp-sink", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  explicit SmtpSink(const ScopedTestFolder& folder) : SmtpSink(folder, MakeFolder(folder.Join("dumps"))) {}
  ~SmtpSink() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  bool Started() const { return pid > 0 && port > 0 && Accepts(port); }
  int Port() const { return port; }

  std::vector<std::string> Dumps() const {
    std::vector<std::string> texts;
    if (DIR* dir = opendir(dumps.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') texts.push_back(ReadTestFile(dumps + "/" + entry->d_name));
      }
      closedir(dir);
    }
    return texts;
  }

  static bool Accepts(int port) {
    // Up to 30 s: a loaded machine may take seconds to start smtp-sink.
    for (int attempt = 0; attempt < 3000; ++attempt) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      if (connected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  static std::string MakeFolder(const std::string& path) {
    mkdir(path.c_str(), 0777);
    return path;
  }

  int port;
  std::string dumps;
  pid_t pid = -1;
};

#endif  // SHARED_EMAIL_MESSAGE_TESTING_SMTP_SINK_H
