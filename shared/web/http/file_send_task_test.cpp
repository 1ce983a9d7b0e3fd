// Tests of CFileSendTask: files sent in bounded pieces, promised lengths kept when the
// file grows or shrinks, ranged and multipart bodies that match their header, the files
// it refuses, and a file much larger than the send buffer streamed through a loopback
// connection driven by a multiplexer loop.
#include "shared/web/http/file_send_task.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/http/http_file_response.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/http/testing/send_buffer_drain.h"

namespace {

// Bytes without a short period, so that a piece sent from the wrong offset shows.
std::string FileBytes(size_t count) {
  std::mt19937 generator(20260505);
  std::string bytes(count, 0);
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

class FileSendTaskTest : public ::testing::Test {
 protected:
  std::string MakeFile(const std::string& name, size_t size) {
    const std::string path = folder.Join(name);
    content = FileBytes(size);
    EXPECT_TRUE(WriteTestFile(path, content));
    return path;
  }
  // Runs the task the way the connection does, straight into a send buffer.
  std::string Drain(CFileSendTask& task, CSendBuffer& buffer, std::vector<int32_t>* pieces) {
    std::string body;
    for (int32_t more = 1; more != 0;) {
      buffer.Empty();
      more = task.Fill(buffer);
      body.append(buffer.GetTextOrEmpty(), static_cast<size_t>(buffer.GetLength()));
      if (pieces != nullptr) pieces->push_back(buffer.GetLength());
    }
    return body;
  }

  ScopedTestFolder folder;
  std::string content;
};

TEST_F(FileSendTaskTest, SendsTheFileInPiecesOfAtMostTheLimit) {
  const std::string path = MakeFile("big.bin", 300000);
  CFileSendTask task;
  ASSERT_TRUE(task.OpenFile(path.c_str()));
  EXPECT_EQ(task.GetStatus().size, 300000);
  task.SetBytesToSend(300000);
  CSendBuffer buffer(16384);
  std::vector<int32_t> pieces;
  EXPECT_EQ(Drain(task, buffer, &pieces), content);
  EXPECT_EQ(pieces, (std::vector<int32_t>{131072, 131072, 37856, 0}));
  EXPECT_EQ(task.GetBytesDelivered(), 300000);
  EXPECT_FALSE(task.GetFile().IsOpen());  // closed once everything is out
  EXPECT_EQ(buffer.closeAfterSend, 0);
  buffer.Empty();
  EXPECT_EQ(task.Fill(buffer), 0);  // and it stays finished
  EXPECT_EQ(buffer.GetLength(), 0);
}

TEST_F(FileSendTaskTest, AGrowingFileIsSentOnlyUpToThePromisedLength) {
  const std::string path = MakeFile("growing.txt", 5000);
  CFileSendTask task;
  ASSERT_TRUE(task.OpenFile(path.c_str()));
  task.SetBytesToSend(5000);
  std::ofstream(path, std::ios::app) << std::string(200000, 'x');
  CSendBuffer buffer(16384);
  EXPECT_EQ(Drain(task, buffer, nullptr), content);
  EXPECT_EQ(buffer.closeAfterSend, 0);
}

TEST_F(FileSendTaskTest, AFileThatShrinksEndsTheBodyAndClosesTheConnection) {
  const std::string path = MakeFile("shrinking.bin", 300000);
  CFileSendTask task;
  ASSERT_TRUE(task.OpenFile(path.c_str()));
  task.SetBytesToSend(300000);
  CSendBuffer buffer(16384);
  ASSERT_EQ(task.Fill(buffer), 1);
  std::string body(buffer.GetTextOrEmpty(), static_cast<size_t>(buffer.GetLength()));
  std::filesystem::resize_file(path, 200000);
  body += Drain(task, buffer, nullptr);
  EXPECT_EQ(body, content.substr(0, 200000));
  EXPECT_EQ(task.GetBytesDelivered(), 200000);
  EXPECT_EQ(buffer.closeAfterSend, 1);  // the short body cannot run into a next response
  EXPECT_FALSE(task.GetFile().IsOpen());
}

TEST_F(FileSendTaskTest, NothingToSendAndNothingOpen) {
  CFileSendTask empty;
  CSendBuffer buffer(16384);
  EXPECT_EQ(empty.Fill(buffer), 0);  // nothing promised: done at once
  EXPECT_EQ(buffer.GetLength(), 0);
  EXPECT_EQ(buffer.closeAfterSend, 0);
  CFileSendTask unopened;
  unopened.SetBytesToSend(10);  // promised but never opened: a short body
  EXPECT_EQ(unopened.Fill(buffer), 0);
  EXPECT_EQ(buffer.closeAfterSend, 1);
}

TEST_F(FileSendTaskTest, OnlyRegularFilesAreOpened) {
  const std::string fifo = folder.Join("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = folder.Join("folder");
  std::filesystem::create_directory(directory);
  const std::string regular = MakeFile("plain.txt", 10);
  const std::string link = folder.Join("link.txt");
  std::filesystem::create_symlink(regular, link);
  CFileSendTask task;
  EXPECT_FALSE(task.OpenFile(fifo.c_str()));  // and it did not block
  EXPECT_FALSE(task.OpenFile(directory.c_str()));
  EXPECT_FALSE(task.OpenFile(folder.Join("missing").c_str()));
  EXPECT_FALSE(task.OpenFile(nullptr));
  EXPECT_FALSE(task.GetFile().IsOpen());
  EXPECT_TRUE(task.OpenFile(link.c_str()));
  EXPECT_EQ(task.GetStatus().size, 10);
}

TEST_F(FileSendTaskTest, RangedBodiesMatchTheirHeader) {
  const std::string path = MakeFile("ranged.bin", 300000);
  const struct {
    const char* range;
    std::vector<std::pair<int64_t, int64_t>> parts;  // what the body must hold, in order
  } cases[] = {
      {"bytes=1000-299999", {{1000, 299999}}},
      {"bytes=-10", {{299990, 299999}}},
      {"bytes=0-0,-1,140000-150000", {{0, 0}, {299999, 299999}, {140000, 150000}}},
      {"bytes=0-200000,100000-", {{0, 299999}}},
      {"bytes=junk", {{0, 299999}}},
      {"bytes=300000-", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    CFileSendTask task;
    ASSERT_TRUE(task.OpenFile(path.c_str()));
    CHTTPResponseHeader header;
    header.contentLength = 300000;
    header.contentType.AssignCString("application/octet-stream");
    header.cacheable = 1;
    header.rangeList = ParseRangeHeader(c.range, task.Ranges());
    if (header.rangeList != nullptr) task.Ranges()->SetBoundary("SEP");
    task.SelectRanges(300000, "application/octet-stream");
    CStr head;
    header.FormatAt(head, 1796428800);
    CSendBuffer buffer(16384);
    std::vector<int32_t> pieces;
    const std::string body = Drain(task, buffer, &pieces);
    for (int32_t piece : pieces) EXPECT_LE(piece, CFileSendTask::kPieceSize + 200);

    std::string expected;
    if (c.parts.size() == 1) {
      expected = content.substr(c.parts[0].first, c.parts[0].second - c.parts[0].first + 1);
    } else {
      for (const auto& part : c.parts) {
        expected += "\r\n--SEP\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                    std::to_string(part.first) + "-" + std::to_string(part.second) +
                    "/300000\r\n\r\n" +
                    content.substr(part.first, part.second - part.first + 1);
      }
      if (!c.parts.empty()) expected += "\r\n--SEP--\r\n";
    }
    EXPECT_TRUE(body == expected) << body.size() << " bytes, expected " << expected.size();
    // The head promises exactly what the body holds.
    const std::string headText = head.GetTextOrEmpty();
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    EXPECT_NE(headText.find(length), std::string::npos) << headText;
    EXPECT_EQ(task.GetBytesToSend(), task.GetBytesDelivered());
    EXPECT_EQ(buffer.closeAfterSend, 0);
  }
}

// --- Through a real connection --------------------------------------------------------

// The line server, whose DATA command answers with a file response.
class CFileServerConnection : public CLineServerConnection {
 public:
  int32_t ExecuteCommand(CSMTPCommandState* command) override {
    if (command->id != kData) return CLineServerConnection::ExecuteCommand(command);
    SetReceiving(0);
    SHTTPFileRequest request;
    WriteHTTPFileResponse(sendBuffer, request, path.c_str(), nullptr, 1, 1, 0);
    if (afterResponse) afterResponse();
    SetSending(1);
    return kSending;
  }

  std::string path;
  std::function<void()> afterResponse;
};

class CFileServer : public CLineServer {
 public:
  CFileServer() : CLineServer(2) {}
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override {
    auto connection = std::make_unique<CFileServerConnection>();
    connection->path = path;
    connection->afterResponse = afterResponse;
    return connection;
  }
  std::string path;
  std::function<void()> afterResponse;
};

class RawClient {
 public:
  explicit RawClient(int port) {
    handle = NetSocketOpen(kSocketStream);
    uint32_t loopback = 0;
    ParseDottedIPv4("127.0.0.1", &loopback);
    if (handle >= 0 && NetConnect(handle, MakeSocketAddress(loopback, port)) != 0) {
      NetSocketClose(handle);
      handle = -1;
    }
  }
  ~RawClient() {
    if (handle >= 0) NetSocketClose(handle);
  }
  bool Send(const std::string& bytes) {
    return NetSend(handle, bytes.data(), static_cast<int32_t>(bytes.size())) ==
           static_cast<int32_t>(bytes.size());
  }
  // Whatever has arrived (at most 64 KB); sets closed when the peer has closed.
  std::string Read() {
    if (WaitReadable(handle, 0) != 1) return "";
    std::string bytes(65536, 0);
    const int32_t got = NetReceive(handle, bytes.data(), 65536);
    if (got <= 0) {
      closed = got == 0;
      return "";
    }
    bytes.resize(static_cast<size_t>(got));
    return bytes;
  }

  int handle = -1;
  bool closed = false;
};

class FileStreamingTest : public FileSendTaskTest {
 protected:
  void Start() {
    SetTestSeconds(ReadSystemClock());
    ASSERT_TRUE(server.Open());
    server.SetRateLimits(1048576, 1048576);
    server.AdjustConnectionPool();
  }
  CFileServer server;
};

TEST_F(FileStreamingTest, AFileManyTimesTheSendBufferArrivesWhole) {
  constexpr size_t kSize = 3 * 1024 * 1024 + 12345;  // 24 pieces, ~200 send buffers
  server.path = MakeFile("download.bin", kSize);
  Start();
  RawClient client(server.port);
  ASSERT_TRUE(client.Send("DATA\r\n"));
  std::string received;
  size_t headEnd = std::string::npos;
  const bool done = RunUntil({&server}, [&] {
    received += client.Read();
    if (headEnd == std::string::npos) headEnd = received.find("\r\n\r\n");
    return headEnd != std::string::npos && received.size() >= headEnd + 4 + kSize;
  }, 20000);
  ASSERT_TRUE(done) << received.size() << " bytes";
  const std::string head = received.substr(0, headEnd + 4);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(kSize) + "\r\n"), std::string::npos);
  EXPECT_NE(head.find("Accept-Ranges: bytes\r\n"), std::string::npos);
  ASSERT_EQ(received.size(), headEnd + 4 + kSize);
  EXPECT_TRUE(received.compare(headEnd + 4, kSize, content) == 0);
  // The connection carries on with the next command.
  ASSERT_TRUE(client.Send("PING\r\n"));
  std::string reply;
  EXPECT_TRUE(RunUntil({&server}, [&] {
    reply += client.Read();
    return reply == "PONG\r\n";
  }));
  EXPECT_TRUE(server.errors.empty());
}

TEST_F(FileStreamingTest, AFileThatShrinksInFlightEndsWithTheConnection) {
  constexpr size_t kSize = 1024 * 1024;
  server.path = MakeFile("shrinks.bin", kSize);
  const std::string path = server.path;
  // The head promises the whole file; then it loses half of it.
  server.afterResponse = [path] { std::filesystem::resize_file(path, kSize / 2); };
  Start();
  RawClient client(server.port);
  ASSERT_TRUE(client.Send("DATA\r\n"));
  std::string received;
  EXPECT_TRUE(RunUntil({&server}, [&] {
    received += client.Read();
    return client.closed;
  }, 20000)) << received.size() << " bytes";
  const size_t headEnd = received.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  EXPECT_NE(received.find("Content-Length: " + std::to_string(kSize) + "\r\n"), std::string::npos);
  EXPECT_EQ(received.size() - headEnd - 4, kSize / 2);
  EXPECT_TRUE(received.compare(headEnd + 4, kSize / 2, content, 0, kSize / 2) == 0);
}

}  // namespace
