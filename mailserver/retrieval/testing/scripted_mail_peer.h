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
// IMAP uploads: a command line ending in a literal ("{n}", which gets "+ go ahead", or
// "{n+}") takes the n bytes and the rest of its line with it; the log holds the line with
// the literal. Pipelined APPENDs are shown by four keys: "holdappends=1,6" holds the
// replies of the first APPEND, then of the next six, each group answered once all its
// commands arrived (a client that waits for each reply stalls); "appendorder=reverse"
// answers a group last first; "refuse=<text>" answers an APPEND whose message holds the
// text "NO [OVERQUOTA]"; "appendanswers=<k>" closes the connection after k APPEND replies.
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
hold_groups = [int(size) for size in rules.pop("HOLDAPPENDS", "").split(",") if size]
reverse_groups = rules.pop("APPENDORDER", "") == "reverse"
refuse_text = rules.pop("REFUSE", "")
append_answers = int(rules.pop("APPENDANSWERS", "0"))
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

def literal_size(line):
    if not line.endswith(b"}") or b"{" not in line:
        return None, False
    size = line[line.rindex(b"{") + 1:-1]
    plus = size.endswith(b"+")
    size = size.rstrip(b"+")
    return (int(size), plus) if size.isdigit() else (None, False)

def serve(conn):
    send(conn, greeting, "")
    buffer = b""
    tag = ""
    groups = list(hold_groups)
    held = []
    answered = 0
    while True:
        while b"\r\n" not in buffer:
            data = conn.recv(65536)
            if not data:
                return
            buffer += data
        line, buffer = buffer.split(b"\r\n", 1)
        message = b""
        size, plus = literal_size(line) if tagged else (None, False)
        while size is not None:
            if not plus:
                send(conn, "+ go ahead", "")
            while len(buffer) < size or b"\r\n" not in buffer[size:]:
                data = conn.recv(65536)
                if not data:
                    return
                buffer += data
            message += buffer[:size]
            rest, buffer = buffer[size:].split(b"\r\n", 1)
            line += b"<literal>" + rest
            size, plus = literal_size(rest)
        text = line.decode("latin-1")
        log(text)
        command = text
        if tagged and text.upper() != "DONE":
            tag, _, command = text.partition(" ")
        if tagged and command.upper().startswith("APPEND "):
            refused = refuse_text and refuse_text.encode("latin-1") in message
            held.append("{tag} NO [OVERQUOTA] quota exceeded" if refused else "{tag} OK [APPENDUID 1 %d] done" % (answered + len(held) + 1))
            held[-1] = held[-1].replace("{tag}", tag)
            if groups and len(held) < groups[0]:
                continue
            if groups:
                groups.pop(0)
            for reply in (reversed(held) if reverse_groups else held):
                send(conn, reply, tag)
                answered += 1
                if answered == append_answers:
                    return
            held = []
            continue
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
