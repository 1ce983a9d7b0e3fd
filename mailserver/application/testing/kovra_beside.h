// Test helper: the mail server under test with its archiver on, archiving into the real
// kovra beside it, as an administrator sets it up: kovra copied into the program folder,
// where the archiver finds, installs and starts it.
//
// Interface:
//   PlaceKovraBeside(program, kovraPath, &kovraAdminPort) -> "" when kovra and its schema
//     were copied into the program folder and its kovra.cfg written (admin port free,
//     index and query ports the program's IndexPort()/QueryPort(), everything else as
//     kovra ships it), else why not;
//   ArchiverSettings(program, kovraAdminPort, extra, indexPort) -> the [Archiver] section
//     that archives every direction of SMTP mail into that kovra, extra lines
//     ("name=value\r\n") appended; indexPort (when not 0) is where the archiver sends its
//     files instead of kovra's index port (a proxy in front of it);
//   GetFromLoopbackPort(port, target) -> the whole reply (head and body) to an HTTP/1.0 GET
//     of the target on a new connection to the loopback port ("" when none came);
//   KovraIndexedEmails(indexPort) -> the e-mails kovra's index counts (its index port's
//     "info"), -1 while it does not answer;
//   KovraProcesses(program) -> the processes that run the program folder's kovra (the
//     archiver starts it detached: no child of the program);
//   StopLeftoverKovra(program) -> the kovra processes that were still running 30 seconds
//     after the mail server stopped (the server stops the kovra it started), each killed;
//   StopProgramAndKovra(program) -> the same, after the mail server (when it runs) was
//     asked to stop (SIGTERM) and waited for.
#ifndef MAILSERVER_APPLICATION_TESTING_KOVRA_BESIDE_H
#define MAILSERVER_APPLICATION_TESTING_KOVRA_BESIDE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shared/application/testing/program_under_test.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/scoped_test_folder.h"

inline std::string PlaceKovraBeside(const ProgramUnderTest& program, const std::string& kovraPath,
                                    int* kovraAdminPort) {
  const std::filesystem::path built(kovraPath);
  std::error_code error;
  std::filesystem::copy_file(built, program.Path("kovra"), error);
  if (!error) std::filesystem::copy_file(built.parent_path() / "kovra.cfgml", program.Path("kovra.cfgml"), error);
  if (error) return "kovra could not be copied: " + error.message();
  *kovraAdminPort = FreeLoopbackPort();
  if (*kovraAdminPort <= 0) return "no free port for kovra's admin endpoint";
  const std::string settings = "[Service]\r\nport=" + std::to_string(*kovraAdminPort) +
                               "\r\nhost=127.0.0.1\r\n[IndexServer]\r\nport=" + std::to_string(program.IndexPort()) +
                               "\r\nhost=127.0.0.1\r\n[QueryServer]\r\nport=" + std::to_string(program.QueryPort()) +
                               "\r\nhost=127.0.0.1\r\n";
  return WriteTestFile(program.Path("kovra.cfg"), settings) ? "" : "kovra.cfg could not be written";
}

inline std::string ArchiverSettings(const ProgramUnderTest& program, int kovraAdminPort, const std::string& extra = "",
                                    int indexPort = 0) {
  return "[Archiver]\r\nmainswitch=yes\r\nenablesmtp=yes\r\nenablesmtpinbound=yes\r\nenablesmtpoutbound=yes\r\n"
         "enablesmtpinternal=yes\r\narchivestoreport=" +
         std::to_string(kovraAdminPort) + "\r\narchivestoreindexport=" +
         std::to_string(indexPort != 0 ? indexPort : program.IndexPort()) +
         "\r\narchivestorequeryport=" + std::to_string(program.QueryPort()) + "\r\n" + extra;
}

inline std::string GetFromLoopbackPort(int port, const std::string& target) {
  const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(descriptor, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char block[4096];
    for (ssize_t got; (got = recv(descriptor, block, sizeof block, 0)) > 0;) {
      reply.append(block, static_cast<size_t>(got));
    }
  }
  close(descriptor);
  return reply;
}

inline int KovraIndexedEmails(int indexPort) {
  const std::string reply = GetFromLoopbackPort(indexPort, "/?action=info");
  static const char kCount[] = "<emails count=\"";
  const size_t at = reply.find(kCount);
  return at == std::string::npos ? -1 : atoi(reply.c_str() + at + sizeof kCount - 1);
}

inline std::vector<int> KovraProcesses(const ProgramUnderTest& program) {
  const std::string executable = program.Path("kovra");
  std::vector<int> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string process = entry.path().filename().string();
    if (process.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path() / "exe", ignored).string() == executable && !ignored) {
      found.push_back(std::stoi(process));
    }
  }
  return found;
}

inline std::vector<int> StopLeftoverKovra(const ProgramUnderTest& program) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!KovraProcesses(program).empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::vector<int> left = KovraProcesses(program);
  for (int pid : left) kill(pid, SIGKILL);
  return left;
}

inline std::vector<int> StopProgramAndKovra(ProgramUnderTest& program) {
  if (program.Pid() > 0) {
    program.Signal(SIGTERM);
    ChildExit exit;
    program.WaitForExit(&exit, 30000);
  }
  return StopLeftoverKovra(program);
}

#endif  // MAILSERVER_APPLICATION_TESTING_KOVRA_BESIDE_H
