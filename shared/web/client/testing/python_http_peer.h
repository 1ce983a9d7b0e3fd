// Test helper: a small HTTP server in Python (http.server) on a loopback address, plain or
// with TLS (the test PKI's "localhost" certificate), whose paths answer the odd replies
// that an HTTP client has to handle:
//   /echo          200 with the request line, its header lines and its body as the body
//                  (what arrived, to check what a client sent or did not send);
//   /redirect?to=URL[&status=N]   N (302) with Location: URL;
//   /loop          302 to its own URL;
//   /hop?n=K       302 to "/hop?n=K-1" (a relative Location) while K > 0, then 200 "arrived";
//   /chunked       200, chunked: "Hello, chunked " then "world" 1000 times;
//   /cookies       200 with two Set-Cookie lines;
//   /nohttp        no status line: a header line, a blank line and text;
//   /short         announces 100 bytes, sends 9 and closes;
//   /bighead       a head of more than 100 KB;
//   /big?n=N       200 with N bytes;
//   /close         200 without Content-Length, the body ending with the connection;
//   /slow          a status line, then nothing for 30 s;
//   anything else  404.
// The server answers HTTP/1.1 with keep-alive, and says "Connection: close" when it
// closes after the response (an HTTP/1.0 request).
//
// Interface: PythonHttpPeer peer (on PythonScriptPeer of python_script_peer.h, on which
//   other Python peers run too); peer.Start(address, tls) -> true once it listens (the
//   script binds port 0 and writes its port to a file); peer.Port(), peer.Url(path)
//   ("http(s)://address:port" + path), peer.Failure().
#ifndef SHARED_WEB_CLIENT_TESTING_PYTHON_HTTP_PEER_H
#define SHARED_WEB_CLIENT_TESTING_PYTHON_HTTP_PEER_H

#include <memory>
#include <string>
#include <vector>

#include "shared/net/socket/testing/python_script_peer.h"
#include "shared/platform/testing/test_pki.h"

inline constexpr const char* kPythonHttpPeerScript = R"PY(
import http.server, ssl, sys, time, urllib.parse
port_file, address = sys.argv[1], sys.argv[2]
certificate = sys.argv[3] if len(sys.argv) > 3 else None
key = sys.argv[4] if len(sys.argv) > 4 else None

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *arguments):
        pass
    def end_headers(self):
        # A request that does not keep the connection (HTTP/1.0) is answered with
        # "Connection: close", as an HTTP/1.1 server must when it closes: a client told
        # nothing may send its next request into the closing connection.
        if self.close_connection and not any(line.lower().startswith(b"connection:") for line in self._headers_buffer):
            self.send_header("Connection", "close")
        super().end_headers()
    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parts.query))
        length = int(self.headers.get("Content-Length", "0"))
        received = self.rfile.read(length) if length > 0 else b""
        path = parts.path
        if path == "/echo":
            head = self.requestline + "\r\n" + "".join(n + ": " + v + "\r\n" for n, v in self.headers.items())
            self.reply(200, head.encode("latin-1") + b"\r\n" + received)
        elif path == "/redirect":
            self.reply(int(query.get("status", "302")), b"moved", [("Location", query["to"])])
        elif path == "/loop":
            self.reply(302, b"again", [("Location", "http://%s:%d%s" % (address, self.server.server_address[1], self.path))])
        elif path == "/hop":
            left = int(query.get("n", "0"))
            if left > 0:
                self.reply(302, b"hop", [("Location", "/hop?n=%d" % (left - 1))])
            else:
                self.reply(200, b"arrived")
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"Hello, ", b"chunked ", b"world" * 1000):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/cookies":
            self.reply(200, b"ok", [("Set-Cookie", "first=1; Path=/"), ("Set-Cookie", "second=2")])
        elif path == "/nohttp":
            self.wfile.write(b"Server: raw\r\n\r\nnot a response")
            self.close_connection = True
        elif path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"only this")
            self.close_connection = True
        elif path == "/bighead":
            self.send_response(200)
            for index in range(1000):
                self.send_header("X-Fill-%d" % index, "x" * 100)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/big":
            self.reply(200, b"b" * int(query.get("n", "0")))
        elif path == "/close":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"until the end")
            self.close_connection = True
        elif path == "/slow":
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
        else:
            self.reply(404, b"not found")
    do_POST = do_GET
    do_PUT = do_GET

server = http.server.ThreadingHTTPServer((address, 0), Handler)
server.daemon_threads = True
if certificate:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
import os
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

class PythonHttpPeer {
 public:
  bool Start(const std::string& newAddress, bool tls) {
    address = newAddress;
    secure = tls;
    std::vector<std::string> arguments = {address};
    if (tls) {
      const TestPki& pki = GetTestPki();
      if (!pki.ok) return false;
      arguments.push_back(pki.serverCertificate);
      arguments.push_back(pki.serverKey);
    }
    port = script.Start(kPythonHttpPeerScript, arguments);
    return port != 0;
  }

  int Port() const { return port; }
  std::string Url(const std::string& path) const {
    return std::string(secure ? "https://" : "http://") + address + ":" + std::to_string(port) + path;
  }
  const std::string& Failure() const { return script.Failure(); }

 private:
  PythonScriptPeer script;
  std::string address;
  bool secure = false;
  int port = 0;
};

#endif  // SHARED_WEB_CLIENT_TESTING_PYTHON_HTTP_PEER_H
