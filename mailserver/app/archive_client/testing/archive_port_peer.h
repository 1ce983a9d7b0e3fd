// Test helper: a stand-in for the archive index service's index port, in Python on
// loopback, that records every request and answers with a reply the test sets.
//
// Interface: ArchivePortPeer peer; peer.Start() -> the port (0 on failure, Failure()
//   says why); SetReply(text) the body of every later reply (a "response" element);
//   SetTakeFiles(true) makes it delete the files an "add" by path names, as the service
//   does when it moves them into its queue; DropNextAnswer() makes it close the next
//   POST's connection without an answer, after it took that request's files (a service
//   whose reply was lost); Requests() one line per request:
//   "<method> <path>" followed by " file=<path>" per path entry of a form body, or by
//   " upload=<file name>:<sha256>" per multipart part (parsed with the email package);
//   Keys() one line per request, in the same order: the archive client key it carried
//   ("-" for none).
#ifndef MAILSERVER_APP_ARCHIVE_CLIENT_TESTING_ARCHIVE_PORT_PEER_H
#define MAILSERVER_APP_ARCHIVE_CLIENT_TESTING_ARCHIVE_PORT_PEER_H

#include <string>
#include <vector>

#include "shared/net/socket/testing/python_script_peer.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/client/testing/python_request_body.h"

inline constexpr const char* kArchivePortPeerScript = R"PY(
import email.parser, email.policy, hashlib, http.server, os, sys, threading, urllib.parse
port_file, folder = sys.argv[1], sys.argv[2]
def setting(name, default):
    try:
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()
    except OSError:
        return default
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *arguments):
        pass
    recording = threading.Lock()
    def record(self, entries):
        with Handler.recording:
            with open(os.path.join(folder, "requests"), "a") as out:
                out.write(" ".join([self.command, self.path] + entries) + "\n")
            with open(os.path.join(folder, "keys"), "a") as out:
                out.write(self.headers.get("X-Archive-Client-Key", "-") + "\n")
    def answer(self, entries):
        self.record(entries)
        reply = setting("reply", b'<?xml version="1.0"?><response status="success" queue="1" diskspace="100">OK</response>')
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def do_GET(self):
        self.answer([])
    def do_POST(self):
        body = read_request_body(self)
        entries = []
        kind = self.headers.get("Content-Type", "")
        if kind.startswith("multipart/"):
            head = b"Content-Type: " + kind.encode() + b"\r\n\r\n"
            message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
            for part in message.iter_parts():
                data = part.get_payload(decode=True) or b""
                entries.append("upload=%s:%s" % (part.get_filename(), hashlib.sha256(data).hexdigest()))
        else:
            for name, value in urllib.parse.parse_qsl(body.decode("latin-1"), encoding="latin-1"):
                entries.append("%s=%s" % (name, value))
                if setting("take", b"0") == b"1" and os.path.exists(value):
                    os.remove(value)
        if setting("drop", b"0") == b"1":
            os.remove(os.path.join(folder, "drop"))
            self.record(entries)
            self.close_connection = True
            return
        self.answer(entries)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

class ArchivePortPeer {
 public:
  int Start() {
    const std::string script = std::string(kPythonReadRequestBody) + kArchivePortPeerScript;
    port = peer.Start(script.c_str(), {peer.Join("")});
    return port;
  }
  void SetReply(const std::string& text) { WriteTestFile(peer.Join("reply"), text); }
  void SetTakeFiles(bool take) { WriteTestFile(peer.Join("take"), take ? "1" : "0"); }
  void DropNextAnswer() { WriteTestFile(peer.Join("drop"), "1"); }
  std::vector<std::string> Requests() const { return Lines("requests"); }
  std::vector<std::string> Keys() const { return Lines("keys"); }
  const std::string& Failure() const { return peer.Failure(); }
  int Port() const { return port; }

 private:
  std::vector<std::string> Lines(const char* file) const {
    std::vector<std::string> lines;
    const std::string text = ReadTestFile(peer.Join(file));
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  PythonScriptPeer peer;
  int port = 0;
};

#endif  // MAILSERVER_APP_ARCHIVE_CLIENT_TESTING_ARCHIVE_PORT_PEER_H
