// Test helper: an HTTP server on loopback that asks for NTLM. gss-ntlmssp (through
// python3-gssapi) reads the client's negotiate message and makes the challenge; the
// answer's LMv2 response is checked with python3-ntlm-auth's hashes against the user
// table, because gss-ntlmssp's acceptor cannot finish a login that carries only an
// LMv2 response. A request without Authorization gets 401 "WWW-Authenticate: NTLM"; a
// login that checks out gets 200 "welcome <user> on connection <n>" (n counts the
// connections the server accepted), anything else 401 again. Every connection has its
// own exchange, as NTLM binds a login to its connection.
//
// Interface: PythonNtlmHttpPeer peer; peer.Start(users) with users "user:password"
//   lines -> true once it listens; peer.Url(path); peer.Failure().
#ifndef SHARED_WEB_CLIENT_TESTING_PYTHON_NTLM_HTTP_PEER_H
#define SHARED_WEB_CLIENT_TESTING_PYTHON_NTLM_HTTP_PEER_H

#include <string>

#include "shared/net/ntlm/testing/python_ntlm_auth.h"
#include "shared/net/socket/testing/python_script_peer.h"

inline constexpr const char* kPythonNtlmHttpPeerScript = R"PY(
import os, sys
port_file, config, users_file = sys.argv[1], sys.argv[2], sys.argv[3]
os.environ["OPENSSL_CONF"] = config
os.environ["NTLM_USER_FILE"] = users_file
os.environ["NETBIOS_DOMAIN_NAME"] = "CORP"
import base64, hashlib, hmac, http.server, struct, threading
import gssapi
from ntlm_auth.compute_hash import _ntowfv2

passwords = {}
for line in open(users_file):
    domain, user, password = line.rstrip("\n").split(":", 2)
    passwords[user] = password
mechanism = gssapi.OID.from_int_seq("1.3.6.1.4.1.311.2.2.10")
connections = [0]
lock = threading.Lock()

def field(message, offset):
    length, _, start = struct.unpack("<HHI", message[offset:offset + 8])
    return message[start:start + length]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *arguments):
        pass
    def setup(self):
        super().setup()
        with lock:
            connections[0] += 1
            self.number = connections[0]
        self.server_challenge = None
    def reply(self, status, body=b"", challenge=None):
        self.send_response(status)
        self.send_header("WWW-Authenticate", "NTLM" + (" " + challenge if challenge else ""))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def login(self, message):
        unicode = struct.unpack("<I", message[60:64])[0] & 1
        text = (lambda b: b.decode("utf-16-le")) if unicode else (lambda b: b.decode("latin-1"))
        user, domain, response = text(field(message, 36)), text(field(message, 28)), field(message, 12)
        if user not in passwords or len(response) != 24 or self.server_challenge is None:
            return None
        nonce = response[16:]
        key = _ntowfv2(user, passwords[user], domain)
        expected = hmac.new(key, self.server_challenge + nonce, hashlib.md5).digest()
        return user if hmac.compare_digest(expected, response[:16]) else None
    def do_GET(self):
        value = self.headers.get("Authorization", "")
        if not value.startswith("NTLM "):
            return self.reply(401)
        message = base64.b64decode(value[5:])
        kind = message[8] if len(message) > 8 else 0
        if kind == 1:
            context = gssapi.SecurityContext(creds=gssapi.Credentials(usage="accept", mechs=[mechanism]),
                                             usage="accept")
            try:
                challenge = context.step(message)
            except gssapi.exceptions.GSSError:
                return self.reply(400, b"negotiate refused")
            self.server_challenge = challenge[24:32]
            return self.reply(401, challenge=base64.b64encode(challenge).decode())
        user = self.login(message) if kind == 3 else None
        self.server_challenge = None
        if user is None:
            return self.reply(401)
        body = ("welcome %s on connection %d" % (user, self.number)).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

class PythonNtlmHttpPeer {
 public:
  bool Start(const std::string& users) {
    const std::string usersFile = folder.Join("ntlm-users");
    std::string lines;
    for (size_t start = 0; start < users.size();) {
      const size_t end = users.find('\n', start);
      lines += "CORP:" + users.substr(start, end - start) + "\n";
      start = end == std::string::npos ? users.size() : end + 1;
    }
    WriteTestFile(usersFile, lines);
    port = script.Start(kPythonNtlmHttpPeerScript, {python.ConfigPath(), usersFile});
    return port != 0;
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  const std::string& Failure() const { return script.Failure(); }

 private:
  ScopedTestFolder folder;
  PythonNtlmAuth python{folder};
  PythonScriptPeer script;
  int port = 0;
};

#endif  // SHARED_WEB_CLIENT_TESTING_PYTHON_NTLM_HTTP_PEER_H
