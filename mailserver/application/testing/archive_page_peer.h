// Test helper: a stand-in for the archive index service's query port, for the archive
// page's tests of what the mail server does with the service's connections: a Python
// script of ours on loopback (python_script_peer.h) that reads each request and then, by
// its mode,
//   "close"  closes the connection at once, without a reply;
//   "hold"   holds the connection without a reply until Release(), then closes it, the
//            searches one after the other, a fifth of a second apart (so that some of
//            them end while the program is in the middle of what it does then);
//   "pool"   has the service's pool of kArchivePeerPlaces connections: a connection past
//            it is closed at once (as the service makes room); the others are answered
//            (a reply without results) once the pool is full or no new connection came
//            for two seconds.
//
// Interface: ArchivePagePeer peer; peer.Start(mode) -> the port (0 on failure, Failure()
//   says why); Requests() the searches ("action=query") read so far (the archiver's own
//   look at the port is none); Closed() the connections closed past the pool;
//   MostAtOnce() the most searches open at once; Release().
#ifndef MAILSERVER_APPLICATION_TESTING_ARCHIVE_PAGE_PEER_H
#define MAILSERVER_APPLICATION_TESTING_ARCHIVE_PAGE_PEER_H

#include <algorithm>
#include <string>

#include "shared/net/socket/testing/python_script_peer.h"
#include "shared/platform/testing/scoped_test_folder.h"

inline constexpr int kArchivePeerPlaces = 32;

inline constexpr const char* kArchivePagePeerScript = R"PY(
import os, socket, sys, threading, time
port_file, mode, folder, places = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
lock = threading.Lock()
state = {"open": 0, "searching": 0, "searches": 0, "most": 0, "last": time.monotonic()}
reply = b'<?xml version="1.0" encoding="UTF-8" ?>\r\n<response status="success"><results number="0">\r\n</results>\r\n</response>\r\n'

def note(name, text="x"):
    with open(os.path.join(folder, name), "a") as out:
        out.write(text + "\n")

def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        block = conn.recv(4096)
        if not block:
            break
        data += block
    return data

def serve(conn):
    with lock:
        if mode == "pool" and state["open"] >= places:
            note("closed")
            return
        state["open"] += 1
        state["last"] = time.monotonic()
    search = False
    try:
        search = b"action=query" in read_head(conn).split(b"\r\n")[0]
        with lock:
            if search:
                state["searching"] += 1
                state["most"] = max(state["most"], state["searching"])
                note("most", str(state["most"]))
                note("requests")
                number = state["searches"]
                state["searches"] += 1
        if mode == "hold":
            while not os.path.exists(os.path.join(folder, "release")):
                time.sleep(0.02)
            if search:
                time.sleep(0.2 * number)
        elif mode == "pool":
            while True:
                with lock:
                    if state["open"] >= places or time.monotonic() - state["last"] >= 2:
                        break
                time.sleep(0.02)
            # The reply frees the mail server's place: the search stops counting before it is
            # sent, or a loaded machine would count the next search before this thread ends.
            with lock:
                if search:
                    state["searching"] -= 1
                    search = False
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                         str(len(reply)).encode() + b"\r\nConnection: close\r\n\r\n" + reply)
    finally:
        with lock:
            state["open"] -= 1
            if search:
                state["searching"] -= 1
)PY";

class ArchivePagePeer {
 public:
  int Start(const std::string& mode) {
    const std::string script = std::string(kArchivePagePeerScript) + kPythonThreadedServerLoop;
    return peer.Start(script.c_str(), {mode, state.Path(), std::to_string(kArchivePeerPlaces)});
  }
  int Requests() const { return Lines("requests"); }
  int Closed() const { return Lines("closed"); }
  int MostAtOnce() const {
    const std::string text = ReadTestFile(state.Join("most"));
    int most = 0;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      most = std::max(most, std::stoi(text.substr(at, end - at)));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return most;
  }
  void Release() { WriteTestFile(state.Join("release"), ""); }
  const std::string& Failure() const { return peer.Failure(); }

 private:
  int Lines(const std::string& name) const {
    const std::string text = ReadTestFile(state.Join(name));
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  ScopedTestFolder state;
  PythonScriptPeer peer;
};

#endif  // MAILSERVER_APPLICATION_TESTING_ARCHIVE_PAGE_PEER_H
