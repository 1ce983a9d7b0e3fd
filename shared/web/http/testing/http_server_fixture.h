// Test helpers for the HTTP server: a small concrete server with a few pages, the main
// loop running it on a thread of its own, a raw loopback client and curl as a client.
//
// Interface:
//   CPageServer        pages: /hello (a short text), /echo (the body's length and MD5),
//                      /form (form fields and uploaded files), /file (the file at
//                      filePath, with ranges), /secret (Digest login required), /close
//                      (says "Connection: close"), /nolength (no Content-Length), /silent
//                      (writes nothing); anything else 404; strangersBodiesWanted
//                      (set): whether a body without a login may go past the memory
//                      buffer;
//   CServerLoop        Start(server) runs the multiplexer cycle on a thread until Stop;
//                      the test touches the server only while the loop is stopped;
//   CRawClient         Connect(port, from) (from: the loopback address to connect from,
//                      127.0.0.1 by default), Send(text), ReadResponses(n) -> the bytes of n
//                      complete responses (Content-Length framed) or of all until the
//                      server closes; closed tells which; ShutdownSend;
//   RunCurl(arguments) -> curl's standard output (exit code in *code).
#ifndef SHARED_WEB_HTTP_TESTING_HTTP_SERVER_FIXTURE_H
#define SHARED_WEB_HTTP_TESTING_HTTP_SERVER_FIXTURE_H

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/ciphers/md5_hex.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/socket.h"
#include "shared/platform/child_process.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/socket_poll.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/http/http_file_response.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/http/http_server.h"

inline std::string Md5Of(const char* data, int32_t length) {
  char* hex = nullptr;
  Md5Hex(length, data, &hex);
  std::string result = hex != nullptr ? hex : "";
  free(hex);
  return result;
}

class CPageServer : public CHTTPServer {
 public:
  CPageServer() : CHTTPServer("TestHTTP", 8, 0) {}

  int32_t HandleRequest(CWebSession* session, CHTTPRequest& request, CSendBuffer& response,
                        int32_t& challenge) override {
    ++handled;
    const std::string path = request.GetPath().GetTextOrEmpty();
    const int32_t minor = request.GetMinorVersion();
    if (path == "/hello") return Text(response, 200, "hello", minor);
    if (path == "/echo") {
      int32_t length = 0;
      const char* body = request.GetBody(&length);
      return Text(response, 200,
                  "length=" + std::to_string(length) + " md5=" + Md5Of(body, length), minor);
    }
    if (path == "/form") {
      std::string text;
      for (int32_t i = 0; i < request.GetPostVarCount(); ++i) {
        const char* variable = request.GetPostVarAt(i);
        if (variable != nullptr && strstr(variable, "tempfile=") == nullptr) {
          text += std::string(variable) + ";";
        }
      }
      for (int32_t i = 0; i < request.GetUploadedFileCount(); ++i) {
        CHTTPUploadedFile* file = request.GetUploadedFile(i);
        std::unique_ptr<CStr> content;
        FILE* stream = fopen(file->tempPath.GetTextOrEmpty(), "rb");
        std::string bytes;
        if (stream != nullptr) {
          char buffer[65536];
          size_t n;
          while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, n);
          fclose(stream);
        }
        text += std::string("file:") + file->fieldName.GetTextOrEmpty() + "=" +
                file->fileName.GetTextOrEmpty() + ":" + std::to_string(bytes.size()) + ":" +
                Md5Of(bytes.data(), static_cast<int32_t>(bytes.size())) + ";";
      }
      return Text(response, 200, text, minor);
    }
    if (path == "/file") {
      return WriteHTTPFileResponse(response, request, filePath.c_str(), "application/octet-stream",
                                   1, minor, 0);
    }
    if (path == "/secret") {
      if (session == nullptr) {
        challenge = 1;
        return 401;
      }
      return Text(response, 200, "secret ok", minor);
    }
    if (path == "/close") {
      WriteHTTPResponseHeader(response, 200, nullptr, 3, -1, "text/plain", 0, 0, nullptr, minor, 1);
      response.Append("bye");
      return 200;
    }
    if (path == "/nolength") {
      WriteHTTPResponseHeader(response, 200, nullptr, -1, -1, "text/plain", 0, 0, nullptr, minor, 0);
      response.Append("until close");
      return 200;
    }
    if (path == "/silent") return 200;
    return Text(response, 404, "not here", minor);
  }

  static int32_t Text(CSendBuffer& response, int32_t status, const std::string& text,
                      int32_t minor) {
    WriteHTTPResponseHeader(response, status, nullptr, static_cast<int64_t>(text.size()), -1,
                            "text/plain", 0, 0, nullptr, minor, 0);
    response.AppendBytes(static_cast<int32_t>(text.size()), text.data());
    return status;
  }

  // The test pages take anyone's body, as a server whose peers are admitted by address
  // alone does; cleared, only a logged-in client's body may go past the memory buffer.
  bool IsBodyWanted(CHTTPRequest& head, bool loggedIn) override {
    (void)head;
    return loggedIn || strangersBodiesWanted;
  }

  std::string filePath;
  int handled = 0;
  bool strangersBodiesWanted = true;
};

class CServerLoop {
 public:
  ~CServerLoop() { Stop(); }
  void Start(CMultiplexer* server) {
    stop = false;
    thread = std::thread([this, server] {
      auto set = std::make_unique<CSocketSet>();
      bool work = false;
      while (!stop.load()) {
        set->Clear();
        server->AddSockets(*set);
        set->Select(work ? 0 : 20);
        work = server->Poll(set.get()) != 0;
      }
    });
  }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }

 private:
  std::atomic<bool> stop{false};
  std::thread thread;
};

class CRawClient {
 public:
  bool Connect(int port, const char* from = nullptr) {
    socket = std::make_unique<CSocket>();
    return socket->Create(kSocketKeepAlive, kSocketStream) == kNetOk &&
           (from == nullptr || socket->Bind(from, 0) == 0) && socket->Connect("127.0.0.1", port, 1) == kNetOk;
  }
  bool Send(const std::string& text) {
    return socket->SendBlocking(5, 5, text.data(), static_cast<int32_t>(text.size())) == 0;
  }
  void ShutdownSend() { NetShutdownSend(socket->GetHandle()); }

  // Reads until `count` complete responses are in `received` (each framed by its
  // Content-Length), the server closes, or ms pass. Answers everything received so far.
  std::string ReadResponses(int count, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (CompleteResponses() < count && !closed &&
           std::chrono::steady_clock::now() < deadline) {
      PollHandle entry;
      entry.handle = socket->GetHandle();
      entry.wanted = kPollReadable;
      if (PollHandles(&entry, 1, 100) != 1) continue;
      CStr chunk;
      const int result = socket->Receive(chunk);
      if (result == kNetPeerClosed || (result == kNetOk && chunk.GetLength() == 0)) closed = true;
      if (chunk.GetLength() > 0) received.append(chunk.GetData(), static_cast<size_t>(chunk.GetLength()));
      if (result != kNetOk && result != kNetWouldBlock && result != kNetPeerClosed) closed = true;
    }
    return received;
  }
  // Waits up to ms for the server to close the connection.
  bool WaitClosed(int ms = 2000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!closed && std::chrono::steady_clock::now() < deadline) ReadResponses(1000000, ms);
    return closed;
  }

  std::string received;
  bool closed = false;

 private:
  int CompleteResponses() const {
    int complete = 0;
    size_t position = 0;
    while (true) {
      const size_t headEnd = received.find("\r\n\r\n", position);
      if (headEnd == std::string::npos) return complete;
      const std::string head = received.substr(position, headEnd - position);
      size_t bodyLength = 0;
      const size_t lengthAt = head.find("Content-Length: ");
      if (lengthAt != std::string::npos) bodyLength = std::stoul(head.substr(lengthAt + 16));
      if (head.rfind("HTTP/1.1 100", 0) == 0) bodyLength = 0;
      if (received.size() < headEnd + 4 + bodyLength) return complete;
      ++complete;
      position = headEnd + 4 + bodyLength;
    }
  }

  std::unique_ptr<CSocket> socket;
};

inline std::string RunCurl(const std::vector<std::string>& arguments, int* code = nullptr) {
  std::vector<const char*> argv = {"curl", "-s", "--max-time", "10"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  std::string output;
  ChildExit exit;
  int error = 0;
  RunChildCapturing(argv.data(), ChildSpawnOptions(), 20000,
                    [&output](ChildStream stream, const char* bytes, size_t count) {
                      if (stream == ChildStream::kOutput) output.append(bytes, count);
                    },
                    &exit, &error);
  if (code != nullptr) *code = exit.exited ? exit.code : -1;
  return output;
}

#endif  // SHARED_WEB_HTTP_TESTING_HTTP_SERVER_FIXTURE_H
