// Test helper: a raw SMTP client on loopback that reads whole replies, for the SMTP
// server's tests and the running program's; Base64(bytes) for AUTH lines.
//
// Interface:
//   SMTPClient   Connect(port, source address or null: any of 127.0.0.0/8 makes the
//                client a peer of its own, ms to wait for it: 5 s) -> the greeting; Ask(line) -> the whole reply
//                to the line (CR LF added); Send(bytes) in one write; ReadReply();
//                ReadReplies(count); Closed() (the server hung up).
#ifndef MAILSERVER_SMTP_TESTING_SMTP_TEST_CLIENT_H
#define MAILSERVER_SMTP_TESTING_SMTP_TEST_CLIENT_H

#include <memory>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"

inline std::string Base64(const std::string& bytes) {
  CStr text;
  text.SetBytes(static_cast<int32_t>(bytes.size()), bytes.data());
  text.Base64Encode(false);
  return text.GetTextOrEmpty();
}

class SMTPClient {
 public:
  std::string Connect(int port, const char* sourceAddress = nullptr, int ms = 5000) {
    client = std::make_unique<RawClient>(port, sourceAddress);
    return ReadReply(ms);
  }
  std::string Ask(const std::string& line) {
    client->Send(line + "\r\n");
    return ReadReply();
  }
  // Bytes as they are, in one write (a pipelining client); false when the write failed
  // (the server has gone).
  bool Send(const std::string& bytes) { return client->Send(bytes); }
  // Everything until `count` whole replies arrived (or the server closed, or 5 s passed).
  std::string ReadReplies(int count) {
    std::string replies;
    for (int tries = 0; tries < 500 && !client->closed && CountReplies(replies) < count; ++tries) {
      replies += client->Read(10);
    }
    return replies;
  }
  // Bytes until a reply's last line ("NNN " or a line of its own) is complete, or the
  // server closed (or 5 s passed, or the milliseconds given).
  std::string ReadReply(int ms = 5000) {
    std::string reply;
    for (int tries = 0; tries < ms / 10 && !client->closed; ++tries) {
      reply += client->Read(10);
      if (IsComplete(reply)) break;
    }
    return reply;
  }
  bool Closed() {
    for (int tries = 0; tries < 500 && !client->closed; ++tries) {
      if (!client->Read(10).empty()) return false;
    }
    return client->closed;
  }

 private:
  // Whole replies in the text: lines that are a reply's last ("NNN " or short).
  static int CountReplies(const std::string& text) {
    int count = 0;
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      if (end - start < 4 || text[start + 3] != '-') ++count;
    }
    return count;
  }
  static bool IsComplete(const std::string& reply) {
    if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) return false;
    const size_t start = reply.rfind("\r\n", reply.size() - 3);
    const std::string last = reply.substr(start == std::string::npos ? 0 : start + 2);
    return last.size() < 4 || last[3] != '-';
  }

  std::unique_ptr<RawClient> client;
};

#endif  // MAILSERVER_SMTP_TESTING_SMTP_TEST_CLIENT_H
