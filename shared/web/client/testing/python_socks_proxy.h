// Test helper: a minimal SOCKS 5 proxy in Python on 127.0.0.1 (no authentication, the
// CONNECT command to an IPv4 address or a name, loopback targets only) that writes a line
// "CONNECT host:port" per connection it relays to a log the test reads.
//
// Interface: PythonSocksProxy proxy; proxy.Start() -> true once it listens (Failure()
//   says why not); proxy.Port(); proxy.Connections() (the log's text).
#ifndef SHARED_WEB_CLIENT_TESTING_PYTHON_SOCKS_PROXY_H
#define SHARED_WEB_CLIENT_TESTING_PYTHON_SOCKS_PROXY_H

#include <string>

#include "shared/web/client/testing/python_http_peer.h"

inline constexpr const char* kPythonSocksProxyScript = R"PY(
import os, socket, socketserver, struct, sys, threading
port_file, log_file = sys.argv[1], sys.argv[2]
lock = threading.Lock()

def pump(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass

def exactly(connection, count):
    data = b""
    while len(data) < count:
        more = connection.recv(count - len(data))
        if not more:
            raise OSError("closed")
        data += more
    return data

class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        version, methods = exactly(client, 2)
        exactly(client, methods)
        client.sendall(b"\x05\x00")
        version, command, reserved, kind = exactly(client, 4)
        if kind == 1:
            host = socket.inet_ntoa(exactly(client, 4))
        elif kind == 3:
            host = exactly(client, exactly(client, 1)[0]).decode()
        else:
            return
        port = struct.unpack("!H", exactly(client, 2))[0]
        if command != 1 or not (host == "localhost" or host.startswith("127.")):
            client.sendall(b"\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00")
            return
        target = socket.create_connection((host, port))
        with lock, open(log_file, "a") as log:
            log.write("CONNECT %s:%d\n" % (host, port))
        client.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00")
        other = threading.Thread(target=pump, args=(target, client), daemon=True)
        other.start()
        pump(client, target)
        other.join()
        target.close()

socketserver.ThreadingTCPServer.daemon_threads = True
server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

class PythonSocksProxy {
 public:
  bool Start() {
    port = script.Start(kPythonSocksProxyScript, {script.Join("connections.log")});
    return port != 0;
  }

  int Port() const { return port; }
  std::string Connections() const { return ReadTestFile(script.Join("connections.log")); }
  const std::string& Failure() const { return script.Failure(); }

 private:
  PythonScriptPeer script;
  int port = 0;
};

#endif  // SHARED_WEB_CLIENT_TESTING_PYTHON_SOCKS_PROXY_H
