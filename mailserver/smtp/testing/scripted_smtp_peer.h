// Test helper: an SMTP server in Python on a free loopback port that answers from a script,
// for the replies real servers rarely give on demand (multi-line replies arriving in
// pieces, a 5xx to EHLO, a 421 greeting that holds the connection, 4xx and 5xx to
// chosen recipients), and that records what the client sent: every command line in
// "commands.log" and every message, byte for byte as it arrived before the terminator,
// in "message-<n>.eml".
//
// Interface: ScriptedSmtpPeer peer; peer.Start(script) -> true once it listens (Failure()
// says why not); peer.Port(); peer.Commands() the command lines so far (CR LF removed);
// peer.Message(n) the n-th message (from 1). The script holds lines "<prefix>=<reply>":
// a command that begins with the prefix (ASCII case-insensitive; the longest prefix
// wins) gets the reply; "greeting" is the greeting (default "220 scripted ESMTP"); a
// "\n" in a reply separates its lines, a "|" sends the part before it and waits 300 ms.
// Unlisted commands get "250 OK", DATA "354 go ahead", the end of a message "250 2.0.0
// Ok: queued as SCRIPTED1", QUIT "221 bye" and a close. A greeting that does not begin
// with "2" is sent and the connection then held open without reading.
#ifndef MAILSERVER_SMTP_TESTING_SCRIPTED_SMTP_PEER_H
#define MAILSERVER_SMTP_TESTING_SCRIPTED_SMTP_PEER_H

#include <string>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/client/testing/python_http_peer.h"

inline constexpr const char* kScriptedSmtpPeerScript = R"PY(
import os, socket, sys, threading, time
port_file, script_file, folder = sys.argv[1], sys.argv[2], sys.argv[3]
rules = {}
for line in open(script_file, encoding="latin-1").read().split("\n"):
    if "=" in line:
        key, value = line.split("=", 1)
        rules[key.upper()] = value
greeting = rules.pop("GREETING", "220 scripted ESMTP")
messages = [0]
lock = threading.Lock()

def log(text):
    with lock:
        with open(os.path.join(folder, "commands.log"), "a", encoding="latin-1") as out:
            out.write(text + "\n")

def send(conn, reply):
    parts = reply.replace("\\n", "\r\n").split("|")
    for index, part in enumerate(parts):
        if index:
            time.sleep(0.3)
        data = part.encode("latin-1")
        if index == len(parts) - 1:
            data += b"\r\n"
        conn.sendall(data)

def reply_for(command):
    best = None
    for prefix in rules:
        if command.upper().startswith(prefix) and (best is None or len(prefix) > len(best)):
            best = prefix
    return rules[best] if best is not None else None

def serve(conn):
    send(conn, greeting)
    if not greeting.startswith("2"):
        time.sleep(60)
        return
    buffer = b""
    while True:
        while b"\r\n" not in buffer:
            data = conn.recv(65536)
            if not data:
                return
            buffer += data
        line, buffer = buffer.split(b"\r\n", 1)
        command = line.decode("latin-1")
        log(command)
        answer = reply_for(command)
        if command.upper() == "DATA" and (answer is None or answer.startswith("3")):
            send(conn, answer or "354 go ahead")
            while b"\r\n.\r\n" not in b"\r\n" + buffer:
                data = conn.recv(65536)
                if not data:
                    return
                buffer += data
            whole = b"\r\n" + buffer
            end = whole.index(b"\r\n.\r\n")
            body, buffer = whole[2:end + 2], whole[end + 5:]
            with lock:
                messages[0] += 1
                number = messages[0]
            with open(os.path.join(folder, "message-%d.eml" % number), "wb") as out:
                out.write(body)
            send(conn, reply_for("<END>") or "250 2.0.0 Ok: queued as SCRIPTED1")
            continue
        if command.upper() == "QUIT":
            send(conn, answer or "221 bye")
            return
        send(conn, answer or "250 OK")

)PY";

class ScriptedSmtpPeer {
 public:
  bool Start(const std::string& script) {
    if (!WriteTestFile(files.Join("script.txt"), script)) return false;
    const std::string text = std::string(kScriptedSmtpPeerScript) + kPythonThreadedServerLoop;
    port = peer.Start(text.c_str(), {files.Join("script.txt"), files.Path()});
    return port != 0;
  }
  int Port() const { return port; }
  const std::string& Failure() const { return peer.Failure(); }
  std::string Commands() const { return ReadTestFile(files.Join("commands.log")); }
  std::string Message(int number) const {
    return ReadTestFile(files.Join("message-" + std::to_string(number) + ".eml"));
  }

 private:
  ScopedTestFolder files;
  PythonScriptPeer peer;
  int port = 0;
};

#endif  // MAILSERVER_SMTP_TESTING_SCRIPTED_SMTP_PEER_H
