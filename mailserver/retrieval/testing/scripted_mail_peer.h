// Test helper: a POP3 or IMAP server in Python on a free loopback port that answers from a
// script, for what real servers rarely do on demand: a reply split across two reads, a
// server without IDLE, an "-ERR" at a chosen command. It records every line the client
// sent in "commands.log".
//
// Interface: ScriptedMailPeer peer; peer.Start(script) -> true once it listens (Failure()
// says why not); peer.Port(); peer.Commands() the lines so far (CR LF removed, one per
// line); peer.CountContaining(text) how many of them hold the text.
// Script: lines "<prefix>=<reply>"; a command that begins with the prefix (ASCII case-
// insensitive, the longest prefix wins) gets the reply. "greeting" is the greeting;
// "tagged=1" makes it IMAP: the first word of each line is its tag, the prefix is matched
// against the rest, and "{tag}" in a reply becomes the tag (the tag of the IDLE being
// ended, for DONE). In a reply "\n" separates lines and "|" sends the part before it,
// then waits 300 ms. A reply "<close>" closes the connection. Unlisted commands get
// "{tag} OK done" (IMAP) or "+OK" (POP3; CAPA gets USER and UIDL); LOGOUT and QUIT close
// after their reply.
#ifndef MAILSERVER_RETRIEVAL_TESTING_SCRIPTED_MAIL_PEER_H
#define MAILSERVER_RETRIEVAL_TESTING_SCRIPTED_MAIL_PEER_H

#include <string>

#include "shared/net/socket/testing/python_script_peer.h"
#include "shared/platform/testing/scoped_test_folder.h"

inline constexpr const char* kScriptedMailPeerScript = R"PY(
import os, socket, sys, threading, time
port_file, script_file, folder = sys.argv[1], sys.argv[2], sys.argv[3]
rules = {}
for line in open(script_file, encoding="latin-1").read().split("\n"):
    if "=" in line:
        key, value = line.split("=", 1)
        rules[key.upper()] = value
tagged = rules.pop("TAGGED", "0") == "1"
greeting = rules.pop("GREETING", "* OK scripted" if tagged else "+OK scripted")
lock = threading.Lock()

def log(text):
    with lock:
        with open(os.path.join(folder, "commands.log"), "a", encoding="latin-1") as out:
            out.write(text + "\n")

def send(conn, reply, tag):
    parts = reply.replace("{tag}", tag).replace("\\n", "\r\n").split("|")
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
    send(conn, greeting, "")
    buffer = b""
    tag = ""
    while True:
        while b"\r\n" not in buffer:
            data = conn.recv(65536)
            if not data:
                return
            buffer += data
        line, buffer = buffer.split(b"\r\n", 1)
        text = line.decode("latin-1")
        log(text)
        command = text
        if tagged and text.upper() != "DONE":
            tag, _, command = text.partition(" ")
        answer = reply_for(command)
        if answer == "<close>":
            return
        if answer is None and not tagged and command.upper() == "CAPA":
            answer = "+OK\\nUSER\\nUIDL\\n."
        if answer is None:
            answer = "{tag} OK done" if tagged else "+OK"
        send(conn, answer, tag)
        if command.upper() in ("LOGOUT", "QUIT"):
            return

)PY";

class ScriptedMailPeer {
 public:
  bool Start(const std::string& script) {
    if (!WriteTestFile(files.Join("script.txt"), script)) return false;
    const std::string text = std::string(kScriptedMailPeerScript) + kPythonThreadedServerLoop;
    port = peer.Start(text.c_str(), {files.Join("script.txt"), files.Path()});
    return port != 0;
  }
  int Port() const { return port; }
  const std::string& Failure() const { return peer.Failure(); }
  std::string Commands() const { return ReadTestFile(files.Join("commands.log")); }
  int CountContaining(const std::string& needle) const {
    const std::string text = Commands();
    int count = 0;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (text.substr(start, end - start).find(needle) != std::string::npos) ++count;
      start = end + 1;
    }
    return count;
  }

 private:
  ScopedTestFolder files;
  PythonScriptPeer peer;
  int port = 0;
};

#endif  // MAILSERVER_RETRIEVAL_TESTING_SCRIPTED_MAIL_PEER_H
