// Test helper: Postfix's smtp-sink as the next hop of the mail server's deliveries, on
// a loopback address and port, dumping every completed mail transaction into a folder
// of its own (a transaction cut off before its final "." leaves no file), and the
// reading of those dumps: envelope sender, recipients and the Message-ID of each.
//
// Interface:
//   SmtpSinkPeer sink(folder);  Start(address, port, options) -> true once it listens
//       (port 0: a free one; options: smtp-sink's own, e.g. {"-f", "RCPT"} to refuse
//       every recipient); Failure(); Port(); Stop() (also by the destructor);
//   Transactions() -> the dumps completed so far (smtp-sink opens a dump at MAIL and
//       writes it as it closes it after the final ".": a dump it still holds open is
//       left out); CountMessageIds() -> per Message-ID
//       the number of transactions that carried it;
//   SinkWireMessage(dump) -> the message of a dump as it came over the wire.
// smtp-sink run as root must drop to a user ("nobody"), who then writes the dumps: the
// dump folder is made writable for everyone and its parents passable.
#ifndef MAILSERVER_APPLICATION_TESTING_SMTP_SINK_PEER_H
#define MAILSERVER_APPLICATION_TESTING_SMTP_SINK_PEER_H

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/scoped_test_folder.h"

inline constexpr char kSmtpSinkProgram[] = "/usr/sbin/smtp-sink";

// One transaction as smtp-sink dumped it.
struct SinkTransaction {
  std::string path;
  std::string mailArgs;                 // the MAIL FROM argument, "<>" for a null sender
  std::vector<std::string> recipients;  // the RCPT TO arguments
  std::string messageId;                // the message's Message-ID field, "" when none
  std::string text;                     // the whole dump
};

class SmtpSinkPeer {
 public:
  explicit SmtpSinkPeer(const std::string& folder) : dumps(folder) {}

  bool Start(const std::string& address, int port, const std::vector<std::string>& options = {}) {
    std::error_code ignored;
    std::filesystem::create_directories(dumps, ignored);
    chmod(dumps.c_str(), 0777);
    for (std::filesystem::path parent = std::filesystem::path(dumps).parent_path();
         parent.has_relative_path(); parent = parent.parent_path()) {
      struct stat status {};
      if (stat(parent.c_str(), &status) == 0) chmod(parent.c_str(), (status.st_mode & 07777) | 0111);
    }
    const bool freePort = port == 0;
    for (int attempt = 0; attempt < 5; attempt++) {
      listenPort = freePort ? FreeLoopbackPort(address.c_str()) : port;
      std::vector<std::string> arguments = {kSmtpSinkProgram};
      if (geteuid() == 0) arguments.insert(arguments.end(), {"-u", "nobody"});
      arguments.insert(arguments.end(), options.begin(), options.end());
      arguments.insert(arguments.end(),
                       {"-d", dumps + "/%s.", address + ":" + std::to_string(listenPort), "64"});
      if (peer.Start(arguments, dumps + ".log", {{address, listenPort}})) return true;
      if (!freePort) break;
    }
    return false;
  }
  void Stop() { peer.Stop(); }
  const std::string& Failure() const { return peer.Failure(); }
  int Port() const { return listenPort; }

  std::vector<SinkTransaction> Transactions() const {
    std::vector<SinkTransaction> found;
    std::error_code ignored;
    // The listing of open dumps comes before the folder's: a dump closed in between is
    // complete, and smtp-sink never opens a closed one again.
    std::set<std::filesystem::path> open;
    if (peer.Pid() > 0) {
      const std::string descriptors = "/proc/" + std::to_string(peer.Pid()) + "/fd";
      for (const auto& entry : std::filesystem::directory_iterator(descriptors, ignored)) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ignored);
        if (!target.empty()) open.insert(target);
      }
    }
    for (const auto& entry : std::filesystem::directory_iterator(dumps, ignored)) {
      if (open.count(std::filesystem::weakly_canonical(entry.path(), ignored)) != 0) continue;
      SinkTransaction transaction;
      transaction.path = entry.path().string();
      transaction.text = ReadTestFile(transaction.path);
      std::istringstream lines(transaction.text);
      bool header = true;
      for (std::string line; header && std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) header = false;
        if (Field(line, "X-Mail-Args:", transaction.mailArgs)) continue;
        std::string recipient;
        if (Field(line, "X-Rcpt-Args:", recipient)) transaction.recipients.push_back(recipient);
        Field(line, "Message-ID:", transaction.messageId);
      }
      found.push_back(transaction);
    }
    return found;
  }

  std::map<std::string, int> CountMessageIds() const {
    std::map<std::string, int> counts;
    for (const SinkTransaction& transaction : Transactions()) counts[transaction.messageId]++;
    return counts;
  }

 private:
  // The value of a field named at the start of the line (the name ignoring case).
  static bool Field(const std::string& line, const char* name, std::string& value) {
    const size_t length = std::char_traits<char>::length(name);
    if (line.size() < length || strncasecmp(line.c_str(), name, length) != 0) return false;
    value = line.substr(length);
    value.erase(0, value.find_first_not_of(" \t"));
    return true;
  }

  std::string dumps;
  int listenPort = 0;
  PeerProcess peer;
};

// The message as the sink took it: without the lines smtp-sink puts before it, with the
// CRLF line ends of the wire.
inline std::string SinkWireMessage(const std::string& dump) {
  size_t start = 0;
  while (dump.compare(start, 2, "X-") == 0) start = dump.find('\n', start) + 1;
  std::string message;
  for (size_t at = start; at < dump.size(); at++) {
    if (dump[at] == '\n' && (at == 0 || dump[at - 1] != '\r')) message.push_back('\r');
    message.push_back(dump[at]);
  }
  return message;
}

#endif  // MAILSERVER_APPLICATION_TESTING_SMTP_SINK_PEER_H
