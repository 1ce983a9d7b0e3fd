// Test helper: a Python script of ours run as a peer on loopback (Debian's interpreter),
// stopped with the object.
//
// Interface: PythonScriptPeer peer; peer.Start(script text, arguments) -> the port the
// script listens on, 0 on failure (Failure() says why): the script binds port 0 and
// writes the port it got to the file named by its first argument; Join(name) a path in
// the peer's own scratch folder. kPython3Program is the interpreter to run.
#ifndef SHARED_NET_SOCKET_TESTING_PYTHON_SCRIPT_PEER_H
#define SHARED_NET_SOCKET_TESTING_PYTHON_SCRIPT_PEER_H

#include <string>
#include <vector>

#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/scoped_test_folder.h"

// Debian's interpreter (the python3 package of scripts/install-deps.sh), not whatever
// wrapper a PATH lookup would find first.
inline constexpr const char* kPython3Program = "/usr/bin/python3";

// The end of a threaded loopback server script: each connection is served by the
// script's own serve(conn) and closed, and the port is published through port_file.
inline constexpr const char* kPythonThreadedServerLoop = R"PY(
def run(conn):
    try:
        serve(conn)
    except OSError:
        pass
    finally:
        conn.close()

server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(5)
with open(port_file + ".part", "w") as out:
    out.write(str(server.getsockname()[1]))
os.rename(port_file + ".part", port_file)
while True:
    conn, _ = server.accept()
    threading.Thread(target=run, args=(conn,), daemon=True).start()
)PY";

class PythonScriptPeer {
 public:
  int Start(const char* scriptText, const std::vector<std::string>& arguments) {
    const std::string script = folder.Join("peer.py");
    const std::string portFile = folder.Join("port");
    if (!WriteTestFile(script, scriptText)) {
      failure = "cannot write the script";
      return 0;
    }
    std::vector<std::string> argv = {kPython3Program, script, portFile};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (!process.Start(argv, folder.Join("peer.log"), {})) {
      failure = process.Failure();
      return 0;
    }
    const std::string text = WaitForTestFileText(portFile, 30000);
    const int port = text.empty() ? 0 : std::stoi(text);
    if (port == 0) failure = "python3 did not start: " + ReadTestFile(folder.Join("peer.log"));
    return port;
  }

  std::string Join(const std::string& name) const { return folder.Join(name); }
  const std::string& Failure() const { return failure; }

 private:
  ScopedTestFolder folder;
  PeerProcess process;
  std::string failure;
};

#endif  // SHARED_NET_SOCKET_TESTING_PYTHON_SCRIPT_PEER_H
