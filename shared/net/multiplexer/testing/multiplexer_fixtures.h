// Test helpers: a small line protocol served and spoken through real multiplexers on
// loopback, a clock the tests move by hand, and the main loop's pass in miniature.
//
// Interface:
//   TestClock           SetTestSeconds / AdvanceTestSeconds / TestSeconds (a
//                       SecondsSource for the machines of the test connections);
//   CStayMachine        a connection state machine that stays in the state it is in;
//   CLineServerConnection  a server session: PING -> "PONG", QUIT -> "BYE" and close,
//                       DATA <n> -> n pattern bytes from a send source, AUTH <...> ->
//                       "235 ok", anything else -> "ERR" (the line is kept);
//   CLineServer         a server multiplexer with its own loopback listener; it records
//                       every OnConnectionError and closes the connection;
//   CPingClientConnection / CPingClient  client sessions that connect, send PING, expect
//                       PONG, send QUIT, expect BYE and disconnect, as many as asked;
//   WaitReadable(handle, ms)  a plain wait for one handle;
//   TakeResponseLine(buffer, text)  a client session's ReadResponse of one CR LF line;
//   RunPasses / RunUntil   the loop: clear the set, AddSockets of each multiplexer, one
//                       wait, Poll of each.
#ifndef SHARED_NET_MULTIPLEXER_TESTING_MULTIPLEXER_FIXTURES_H
#define SHARED_NET_MULTIPLEXER_TESTING_MULTIPLEXER_FIXTURES_H

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/base/state/state.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/client_connection.h"
#include "shared/net/multiplexer/client_state_machine.h"
#include "shared/net/multiplexer/connection_notify_target.h"
#include "shared/net/multiplexer/multiplexer.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/net/multiplexer/server_connection.h"
#include "shared/net/multiplexer/server_state_machine.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/net_results.h"
#include "shared/net/socket/server_socket.h"
#include "shared/net/socket/socket.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/socket_poll.h"
#include "shared/platform/testing/socket_reset.h"

// One response line of a client session: 1 with the line (without CR LF) in *text and
// taken out of buffer, where what follows is the next state's to read; 0 while the line
// is incomplete.
inline int32_t TakeResponseLine(CStr& buffer, CStr* text) {
  const char* end = strstr(buffer.GetTextOrEmpty(), "\r\n");
  if (end == nullptr) return 0;
  const int32_t length = static_cast<int32_t>(end - buffer.GetData());
  text->SetBytes(length, buffer.GetData());
  buffer.ReplaceRange(length + 2, 0, 0, nullptr);
  return 1;
}

// --- Clock ---------------------------------------------------------------------------

inline std::atomic<TimeValue>& TestSecondsValue() {
  static std::atomic<TimeValue> seconds{ReadSystemClock()};
  return seconds;
}
inline TimeValue TestSeconds() { return TestSecondsValue().load(); }
inline void SetTestSeconds(TimeValue seconds) { TestSecondsValue().store(seconds); }
inline void AdvanceTestSeconds(TimeValue seconds) { TestSecondsValue().fetch_add(seconds); }

// A machine that stays in whichever state the test puts it: its state's id.
class CStayMachine : public CConnectionStateMachine {
 public:
  CStayMachine() : CConnectionStateMachine(&TestSeconds) {}
  int32_t ProcessState(CState* state) override { return state->id; }
};

// 1 when the handle is readable (or hung up) within ms, else 0.
inline int WaitReadable(int handle, int32_t ms) {
  PollHandle entry;
  entry.handle = handle;
  entry.wanted = kPollReadable;
  return PollHandles(&entry, 1, ms) == 1 ? 1 : 0;
}

// A raw loopback client whose handle the test owns (so that it can reset it).
// A source address other than 127.0.0.1 (any of 127.0.0.0/8) makes the client a
// different peer to the server.
class RawClient {
 public:
  explicit RawClient(int port, const char* sourceAddress = nullptr) {
    handle = NetSocketOpen(kSocketStream);
    uint32_t loopback = 0;
    ParseDottedIPv4("127.0.0.1", &loopback);
    uint32_t source = 0;
    if (handle >= 0 && sourceAddress != nullptr &&
        (!ParseDottedIPv4(sourceAddress, &source) || NetBind(handle, MakeSocketAddress(source, 0)) != 0)) {
      NetSocketClose(handle);
      handle = -1;
    }
    if (handle >= 0 && NetConnect(handle, MakeSocketAddress(loopback, port)) != 0) {
      NetSocketClose(handle);
      handle = -1;
    }
  }
  ~RawClient() {
    if (handle >= 0) NetSocketClose(handle);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Send(const std::string& bytes) {
    return NetSend(handle, bytes.data(), static_cast<int32_t>(bytes.size())) ==
           static_cast<int32_t>(bytes.size());
  }
  // What has arrived within ms (at most max bytes); "" when nothing did. Sets closed
  // when the peer has closed.
  std::string Read(int32_t ms = 0, int32_t max = 65536) {
    if (WaitReadable(handle, ms) != 1) return "";
    std::string bytes(static_cast<size_t>(max), 0);
    const int32_t got = NetReceive(handle, bytes.data(), max);
    if (got <= 0) {
      closed = got == 0;
      return "";
    }
    bytes.resize(static_cast<size_t>(got));
    return bytes;
  }
  // Closes the connection with a reset instead of an orderly close.
  void Reset() {
    ResetSocketHandle(handle);
    handle = -1;
  }

  int handle = -1;
  bool closed = false;
};

// Bytes whose value follows from their offset, so a receiver can check every one.
inline char PatternByte(int64_t offset) { return static_cast<char>('a' + offset % 23); }

// --- Server side ---------------------------------------------------------------------

// Produces `total` pattern bytes in pieces.
class CPatternSource : public CSendSource {
 public:
  static constexpr int32_t kPiece = 40000;
  explicit CPatternSource(int64_t total) : left(total) {}
  int32_t Fill(CSendBuffer& buffer) override {
    const int32_t count = left < kPiece ? static_cast<int32_t>(left) : kPiece;
    std::string piece(static_cast<size_t>(count), 0);
    for (int32_t i = 0; i < count; ++i) piece[static_cast<size_t>(i)] = PatternByte(offset + i);
    buffer.AppendBytes(count, piece.data());
    offset += count;
    left -= count;
    return left > 0 ? 1 : 0;  // the last piece comes with "nothing follows"
  }
  int32_t IsReady() override { return 1; }

 private:
  int64_t left;
  int64_t offset = 0;
};

class CLineServerConnection : public CServerConnection {
 public:
  enum : int32_t { kWait = 0, kSending = 1, kUnknown = 2, kPing = 10, kQuit, kData, kAuth };

  CLineServerConnection() : CServerConnection(kWait, "\r\n") {}

  void CreateStateMachine() override {
    SetStateMachine(std::make_unique<CMultiplexerServerStateMachine>(this, &TestSeconds));
    AddState(std::make_unique<CState>(kWait, kWait, kUnknown, "wait"));
    AddState(std::make_unique<CState>(kSending, kWait, kWait, "sending"));
    AddState(std::make_unique<CState>(kUnknown, kSending, kSending, "unknown"));
    const char* words[] = {"PING", "QUIT", "DATA", "AUTH"};
    for (int32_t i = 0; i < 4; ++i) {
      AddCommand(std::make_unique<CSMTPCommandState>(kPing + i, kSending, kSending,
                                                     CStr(words[i]), CStr(""), CStr("")));
    }
  }
  int32_t GetProtocolKind() override { return 1; }
  void GetStatusText(CStr& out) override { out.Append("line <server>"); }

  int32_t ExecuteCommand(CSMTPCommandState* command) override {
    commandsSeen.emplace_back(command->command.GetTextOrEmpty());
    std::string line(receiveBuffer.GetData(), static_cast<size_t>(restOffset - 2));
    SetReceiving(0);
    switch (command->id) {
      case kPing:
        return Reply("PONG\r\n");
      case kQuit:
        sendBuffer.Append("BYE\r\n");
        sendBuffer.closeAfterSend = 1;
        SetSending(1);
        return kSending;
      case kData:
        sendBuffer.SetSource(std::make_unique<CPatternSource>(atoll(line.c_str() + 5)));
        SetSending(1);
        return kSending;
      default:
        return Reply("235 ok\r\n");
    }
  }
  int32_t HandleState(CState* state) override {
    if (state->id == kUnknown) return Reply("ERR\r\n");
    if (IsSending()) return kSending;
    SetReceiving(1);  // the reply is out: read the next line into an empty buffer
    return kWait;
  }
  void OnTerminate() override { ++terminations; }

  int32_t Reply(const char* text) {
    sendBuffer.Append(text);
    SetSending(1);
    return kSending;
  }

  std::vector<std::string> commandsSeen;
  int terminations = 0;
};

class CLineServer : public CMultiplexer {
 public:
  explicit CLineServer(int32_t count) : CMultiplexer("LineServer", count) { isServer = 1; }

  bool Open() {
    if (listener.Create(kSocketAllOptions, kSocketStream) != kNetOk) return false;
    // A deep backlog, so that thousands of simultaneous connects need no SYN retries.
    if (listener.Bind("127.0.0.1", 0) != kNetOk || listener.Listen(4096) != kNetOk) return false;
    SocketAddress address;
    if (listener.GetLocalName(&address) != kNetOk) return false;
    port = SocketAddressPort(address);
    return true;
  }

  std::unique_ptr<CMultiplexerConnection> CreateConnection() override {
    return std::make_unique<CLineServerConnection>();
  }
  void AddSockets(CSocketSet& set) override {
    CMultiplexer::AddSockets(set);
    backlogEmpty = false;
    int32_t busy = 0;
    for (int32_t i = 0; i < connections.count; ++i) busy += connections.items[i]->IsActive();
    if (busy < connections.count) set.Add(listener.GetHandle(), 1);
  }
  int32_t CanActivate(CSocketSet* set) override {
    return !backlogEmpty && set != nullptr && set->IsReadable(listener.GetHandle());
  }
  int32_t ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) override {
    std::unique_ptr<CServerSocket> accepted;
    CStr peer;
    listener.Accept(&accepted, &peer, set);
    if (accepted == nullptr) {
      backlogEmpty = true;  // no more accept calls this cycle
      return 0;
    }
    const int handle = accepted->GetHandle();
    connection->Attach(std::move(accepted));
    if (logPeers && strcmp(peer.GetTextOrEmpty(), "127.0.0.1") == 0) {
      connection->OpenTrafficLog(peer.GetTextOrEmpty());
    }
    connection->SetState(0);
    ++accepts;
    if (set != nullptr) {
      set->Add(handle, 0);
      connection->StepMachine();
    }
    return 1;
  }
  int32_t OnConnectionError(CMultiplexerConnection* connection, int32_t code,
                            const char* text) override {
    errors.emplace_back(code, text != nullptr ? text : "");
    if (onError) onError(connection);
    connection->ResetTimer();
    return 1;
  }
  void AppendListenerStatusXml(int32_t paused, int32_t stopped, CStr& out) override {
    AppendPortStatusXml(out, "standard", 0, "", 0, paused, stopped);
    AppendPortStatusXml(out, "ssl", port, "127.0.0.1", 1, paused, stopped);
  }

  CLineServerConnection* Line(int32_t index) const {
    return static_cast<CLineServerConnection*>(GetConnection(index));
  }
  int32_t BusyCount() const {
    int32_t busy = 0;
    for (int32_t i = 0; i < connections.count; ++i) busy += connections.items[i]->IsActive();
    return busy;
  }

  CServerSocket listener;
  int port = 0;
  bool backlogEmpty = false;
  bool logPeers = false;
  int accepts = 0;
  std::vector<std::pair<int32_t, std::string>> errors;
  std::function<void(CMultiplexerConnection*)> onError;
};

// --- Client side ---------------------------------------------------------------------

class CPingClientConnection : public CClientConnection {
 public:
  enum : int32_t { kConnect = 0, kSendPing, kAwaitPong, kSendQuit, kAwaitBye, kDisconnect };

  void CreateStateMachine() override {
    SetStateMachine(std::make_unique<CMultiplexerClientStateMachine>(this, kConnect,
                                                                     kDisconnect, &TestSeconds));
    for (int32_t id = kConnect; id <= kDisconnect; ++id) {
      AddState(std::make_unique<CState>(id, id + 1, kDisconnect, "ping"));
    }
  }
  int32_t GetProtocolKind() override { return 2; }
  const char* GetProtocolName() override { return "PING"; }
  int32_t HandleState(CState* state) override { return state->id; }
  int32_t OnState(CState* state) override {
    const char* request = state->id == kSendPing ? "PING\r\n" : "QUIT\r\n";
    sendBuffer.Append(request);
    SetSending(1);
    stateMachine->awaitingResponse = 1;
    return state->next;
  }
  int32_t ReadResponse(CState*, int32_t* code, CStr* text) override {
    *code = 0;
    return TakeResponseLine(receiveBuffer, text);
  }
  int32_t OnResponse(CState* state, int32_t, const CStr& text) override {
    const char* expected = state->id == kAwaitPong ? "PONG" : "BYE";
    if (strcmp(text.GetTextOrEmpty(), expected) == 0) ++answers;
    return state->next;
  }

  int answers = 0;
};

class CPingClient : public CMultiplexer, public CConnectionNotifyTarget {
 public:
  CPingClient(int32_t count, int32_t sessionsWanted, int serverPort)
      : CMultiplexer("PingClient", count), wanted(sessionsWanted), port(serverPort) {}

  std::unique_ptr<CMultiplexerConnection> CreateConnection() override {
    return std::make_unique<CPingClientConnection>();
  }
  int32_t ActivateConnection(CMultiplexerConnection* connection, CSocketSet*) override {
    if (started >= wanted) return 0;
    auto* client = static_cast<CPingClientConnection*>(connection);
    client->GetEndpoint().Set("127.0.0.1", port, 0);
    client->answers = 0;
    client->SetState(CPingClientConnection::kConnect);
    ++started;
    return 1;
  }
  int32_t OnConnectionError(CMultiplexerConnection* connection, int32_t code,
                            const char* text) override {
    errors.emplace_back(code, text != nullptr ? text : "");
    connection->Disconnect(code);
    return 0;
  }
  void OnConnectionNotify(CClientConnection* connection, int32_t code) override {
    ++finished;
    if (code == 0 && static_cast<CPingClientConnection*>(connection)->answers == 2) ++succeeded;
  }

  int32_t wanted;
  int port;
  int32_t started = 0;
  int32_t finished = 0;
  int32_t succeeded = 0;
  std::vector<std::pair<int32_t, std::string>> errors;
};

// --- The loop ------------------------------------------------------------------------

// One pass of the main loop over the multiplexers; answers whether any did I/O.
inline bool RunPass(const std::vector<CMultiplexer*>& multiplexers, CSocketSet& set,
                    int32_t waitMs) {
  set.Clear();
  for (CMultiplexer* multiplexer : multiplexers) multiplexer->AddSockets(set);
  set.Select(waitMs);
  bool work = false;
  for (CMultiplexer* multiplexer : multiplexers) work = multiplexer->Poll(&set) != 0 || work;
  return work;
}

// Passes until done() or maxMs have gone by; waits are short (10 ms) when idle.
inline bool RunUntil(const std::vector<CMultiplexer*>& multiplexers,
                     const std::function<bool()>& done, int maxMs = 5000) {
  auto set = std::make_unique<CSocketSet>();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  bool work = false;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    work = RunPass(multiplexers, *set, work ? 0 : 10);
  }
  return done();
}

inline void RunPasses(const std::vector<CMultiplexer*>& multiplexers, int passes) {
  auto set = std::make_unique<CSocketSet>();
  for (int i = 0; i < passes; ++i) RunPass(multiplexers, *set, 0);
}

#endif  // SHARED_NET_MULTIPLEXER_TESTING_MULTIPLEXER_FIXTURES_H
