// Test helper: an SMTP server of Python's aiosmtpd (package python3-aiosmtpd) on a free
// loopback port, offering AUTH PLAIN and LOGIN (without TLS, or after a required
// STARTTLS with a given certificate) and accepting exactly one user and password, keeping
// the last message it received; and a line-by-line SMTP talker for the test's side.
//
// Interface:
//   AiosmtpdAuthPeer peer; peer.Start(user, password[, certificate, key]) -> true once it
//     listens (Failure() says why not); peer.Port(); peer.Message(), peer.ForgetMessage();
//   SmtpTalk talk; talk.Connect(port) -> the greeting reply; talk.Command(line) -> the
//     whole reply (every line, CRLF-ended) to a line sent with CRLF; SmtpReplyCode(reply).
// /usr/bin/python3 runs the script: the interpreter that sees Debian's packages.
#ifndef MAILSERVER_SECURITY_TESTING_AIOSMTPD_AUTH_PEER_H
#define MAILSERVER_SECURITY_TESTING_AIOSMTPD_AUTH_PEER_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared/net/socket/socket.h"
#include "shared/web/client/testing/python_http_peer.h"

inline constexpr const char* kAiosmtpdAuthScript = R"PY(
import asyncio, os, ssl, sys
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
port_file, user, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
folder = os.path.dirname(port_file)
context = None
if len(sys.argv) > 5:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[4], sys.argv[5])

def authenticator(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == user and data.password == password
    return AuthResult(success=ok, handled=False)

class Handler:
    async def handle_DATA(self, server, session, envelope):
        with open(os.path.join(folder, "message.eml"), "wb") as out:
            out.write(envelope.original_content)
        return "250 2.0.0 Ok: queued as AIO1"

async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(Handler(), hostname="peer.example.test", authenticator=authenticator,
                     tls_context=context, require_starttls=context is not None,
                     auth_require_tls=context is not None),
        "127.0.0.1", 0)
    with open(port_file + ".part", "w") as out:
        out.write(str(server.sockets[0].getsockname()[1]))
    os.rename(port_file + ".part", port_file)
    await server.serve_forever()

asyncio.run(main())
)PY";
class AiosmtpdAuthPeer {
 public:
  // With a certificate and its key the server offers STARTTLS and requires it before
  // AUTH and MAIL.
  bool Start(const std::string& user, const std::string& password, const std::string& certificate = "",
             const std::string& key = "") {
    std::vector<std::string> arguments = {user, password};
    if (!certificate.empty()) arguments.insert(arguments.end(), {certificate, key});
    port = script.Start(kAiosmtpdAuthScript, arguments);
    return port != 0;
  }
  // The last message received ("" before the first).
  std::string Message() const { return ReadTestFile(script.Join("message.eml")); }
  void ForgetMessage() const { std::remove(script.Join("message.eml").c_str()); }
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
