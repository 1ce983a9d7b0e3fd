// Test helper: an SMTP server of Python's aiosmtpd (package python3-aiosmtpd) on a free
// loopback port, offering AUTH PLAIN and LOGIN without TLS and accepting exactly one
// user and password, and a line-by-line SMTP talker for the test's side.
//
// Interface:
//   AiosmtpdAuthPeer peer; peer.Start(user, password) -> true once it listens (Failure()
//     says why not); peer.Port();
//   SmtpTalk talk; talk.Connect(port) -> the greeting reply; talk.Command(line) -> the
//     whole reply (every line, CRLF-ended) to a line sent with CRLF; SmtpReplyCode(reply).
// /usr/bin/python3 runs the script: the interpreter that sees Debian's packages.
#ifndef MAILSERVER_SECURITY_TESTING_AIOSMTPD_AUTH_PEER_H
#define MAILSERVER_SECURITY_TESTING_AIOSMTPD_AUTH_PEER_H

#include <cstdlib>
#include <string>

#include "shared/net/socket/socket.h"
#include "shared/web/client/testing/python_http_peer.h"

inline constexpr const char* kAiosmtpdAuthScript = R"PY(
import asyncio, os, sys
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
port_file, user, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()

def authenticator(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == user and data.password == password
    return AuthResult(success=ok, handled=False)

class Handler:
    pass

async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(Handler(), hostname="peer.example.test", authenticator=authenticator,
                     auth_require_tls=False),
        "127.0.0.1", 0)
    with open(port_file + ".part", "w") as out:
        out.write(str(server.sockets[0].getsockname()[1]))
    os.rename(port_file + ".part", port_file)
    await server.serve_forever()

asyncio.run(main())
)PY";

class AiosmtpdAuthPeer {
 public:
  bool Start(const std::string& user, const std::string& password) {
    port = script.Start(kAiosmtpdAuthScript, {user, password});
    return port != 0;
  }
  int Port() const { return port; }
  const std::string& Failure() const { return script.Failure(); }

 private:
  PythonScriptPeer script;
  int port = 0;
};

inline int SmtpReplyCode(const std::string& reply) {
  return reply.size() >= 3 ? std::atoi(reply.substr(0, 3).c_str()) : 0;
}

class SmtpTalk {
 public:
  std::string Connect(int port) {
    if (socket.Create(0, kSocketStream) != kNetOk ||
        socket.Connect("127.0.0.1", port, 1) != kNetOk) {
      return "";
    }
    return ReadReply();
  }

  std::string Command(const std::string& line) {
    const std::string sent = line + "\r\n";
    if (socket.SendBlocking(5, 10, sent.data(), static_cast<int32_t>(sent.size())) != 0) {
      return "";
    }
    return ReadReply();
  }

 private:
  // Lines until one whose code is followed by a blank (the last line of a reply).
  std::string ReadReply() {
    std::string reply;
    for (;;) {
      const size_t lastLineStart = reply.rfind('\n', reply.size() >= 2 ? reply.size() - 2 : 0);
      const size_t start = lastLineStart == std::string::npos ? 0 : lastLineStart + 1;
      if (!reply.empty() && reply.back() == '\n' && reply.size() - start > 3 &&
          reply[start + 3] == ' ') {
        return reply;
      }
      char* data = nullptr;
      int32_t length = 0;
      const int result = socket.ReceiveBlocking(5, 10, &data, &length, 1, 0);
      if (data != nullptr) reply.append(data, static_cast<size_t>(length));
      free(data);
      if (result != 0 || length == 0) return reply;
    }
  }

  CSocket socket;
};

#endif  // MAILSERVER_SECURITY_TESTING_AIOSMTPD_AUTH_PEER_H
