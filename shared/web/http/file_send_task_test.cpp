// Tests of CFileSendTask: files sent in bounded pieces, promised lengths kept when the
// file grows or shrinks, ranged and multipart bodies that match their header, the same
// bodies given as file regions (alternating with pieces, or falling back to pieces), the
// files it refuses, and through a loopback connection driven by a multiplexer loop: a
// file much larger than the send buffer, ranges, a logged connection, a client that
// resets in the middle of the body.
#include "shared/web/http/file_send_task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/platform/broken_pipe.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/testing/scoped_current_folder.h"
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

// A task set up for a range header (null: the whole file) on a 300,000-byte file.
void SelectFor(CFileSendTask& task, const char* range) {
  if (range != nullptr && ParseRangeHeader(range, task.Ranges()) != nullptr) {
    task.Ranges()->SetBoundary("SEP");
  }
  task.SelectRanges(300000, "application/octet-stream");
}

// The body as a connection that hands file regions to the socket takes it: part heads
// from the buffer, region bytes read at the region's offset (in pieces of at most
// `piece`), every third step a Fill instead; `refuseAt` > 0 reports the regions
// unsupported at that step, from where Fill goes on alone.
std::string DrainByRegions(CFileSendTask& task, CSendBuffer& buffer, int64_t piece,
                           int refuseAt) {
  std::string body;
  for (int step = 1; step < 10000; ++step) {
    SFileRegion region;
    if (step % 3 != 0 && task.NextFileRegion(buffer, &region)) {
      body.append(buffer.GetTextOrEmpty(), static_cast<size_t>(buffer.GetLength()));
      buffer.Empty();
      if (step == refuseAt) {
        task.FileRegionFailed(buffer, true);
        continue;
      }
      EXPECT_GT(region.length, 0);
      const int64_t count = std::min(region.length, piece);
      std::string bytes(static_cast<size_t>(count), 0);
      EXPECT_EQ(pread(region.descriptor, bytes.data(), bytes.size(), region.offset), count);
      body += bytes;
      task.FileRegionSent(count);
      continue;
    }
    const int32_t more = task.Fill(buffer);
    body.append(buffer.GetTextOrEmpty(), static_cast<size_t>(buffer.GetLength()));
    buffer.Empty();
    if (more == 0) return body;
  }
  ADD_FAILURE() << "the body did not end";
  return body;
}

TEST_F(FileSendTaskTest, RegionsPiecesAndFallbackGiveTheSameBody) {
  const std::string path = MakeFile("regions.bin", 300000);
  const struct {
    const char* range;
    int64_t piece;
    int refuseAt;
  } cases[] = {
      {nullptr, 70000, 0},
      {nullptr, 1 << 20, 0},
      {"bytes=1000-299999", 33333, 0},
      {"bytes=0-0,-1,140000-150000", 4000, 0},
      {"bytes=0-0,-1,140000-150000", 4000, 4},
      {nullptr, 50000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range != nullptr ? c.range : "whole") + " piece " +
                 std::to_string(c.piece) + " refused at " + std::to_string(c.refuseAt));
    CFileSendTask expectedTask;
    ASSERT_TRUE(expectedTask.OpenFile(path.c_str()));
    SelectFor(expectedTask, c.range);
    CSendBuffer expectedBuffer(16384);
    const std::string expected = Drain(expectedTask, expectedBuffer, nullptr);

    CFileSendTask task;
    ASSERT_TRUE(task.OpenFile(path.c_str()));
    SelectFor(task, c.range);
    CSendBuffer buffer(16384);
    const std::string body = DrainByRegions(task, buffer, c.piece, c.refuseAt);
    EXPECT_TRUE(body == expected) << body.size() << " bytes, expected " << expected.size();
    EXPECT_EQ(task.GetBytesDelivered(), task.GetBytesToSend());
    EXPECT_EQ(buffer.closeAfterSend, 0);
    SFileRegion region;
    EXPECT_FALSE(task.NextFileRegion(buffer, &region));  // finished: nothing more offered
  }
}

TEST_F(FileSendTaskTest, ARegionTheFileNoLongerHoldsEndsTheBodyShort) {
  const std::string path = MakeFile("short.bin", 300000);
  CFileSendTask task;
  ASSERT_TRUE(task.OpenFile(path.c_str()));
  task.SetBytesToSend(300000);
  CSendBuffer buffer(16384);
  SFileRegion region;
  ASSERT_TRUE(task.NextFileRegion(buffer, &region));
  task.FileRegionSent(1000);
  task.FileRegionFailed(buffer, false);  // the kernel found no bytes at the offset
  EXPECT_EQ(buffer.closeAfterSend, 1);
  EXPECT_FALSE(task.NextFileRegion(buffer, &region));
  EXPECT_EQ(task.Fill(buffer), 0);
  EXPECT_EQ(task.GetBytesDelivered(), 1000);
}

// --- Through a real connection --------------------------------------------------------

// The line server, whose DATA command answers with a file response.
class CFileServerConnection : public CLineServerConnection {
 public:
  int32_t ExecuteCommand(CSMTPCommandState* command) override {
    if (command->id != kData) return CLineServerConnection::ExecuteCommand(command);
    SetReceiving(0);
    SHTTPFileRequest request;
    if (!range.empty()) request.range = range.c_str();
    WriteHTTPFileResponse(sendBuffer, request, path.c_str(), nullptr, 1, 1, 0);
    if (afterResponse) afterResponse();
    SetSending(1);
    return kSending;
  }

  std::string path;
  std::string range;
  std::function<void()> afterResponse;
};

class CFileServer : public CLineServer {
 public:
  CFileServer() : CLineServer(2) {}
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override {
    auto connection = std::make_unique<CFileServerConnection>();
    connection->path = path;
    connection->range = range;
    connection->afterResponse = afterResponse;
    return connection;
  }
  std::string path;
  std::string range;
  std::function<void()> afterResponse;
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

// Serves DATA and collects the whole answer: head and `bodyLength` bytes.
std::string FetchWhole(CFileServer& server, RawClient& client, size_t bodyLength) {
  std::string received;
  size_t headEnd = std::string::npos;
  RunUntil({&server}, [&] {
    received += client.Read();
    if (headEnd == std::string::npos) headEnd = received.find("\r\n\r\n");
    return headEnd != std::string::npos && received.size() >= headEnd + 4 + bodyLength;
  }, 20000);
  return received;
}

TEST_F(FileStreamingTest, RangedBodiesArriveAsTheHeadPromises) {
  constexpr size_t kSize = 600000;
  server.path = MakeFile("ranges.bin", kSize);
  server.range = "bytes=0-9,100000-399999,-5";
  Start();
  RawClient client(server.port);
  ASSERT_TRUE(client.Send("DATA\r\n"));
  std::string received = FetchWhole(server, client, 300015);
  const size_t headEnd = received.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  const std::string head = received.substr(0, headEnd + 4);
  EXPECT_EQ(head.rfind("HTTP/1.1 206 ", 0), 0u) << head;
  const size_t boundaryAt = head.find("boundary=");
  ASSERT_NE(boundaryAt, std::string::npos) << head;
  const std::string boundary = head.substr(boundaryAt + 9, head.find("\r\n", boundaryAt) - boundaryAt - 9);
  std::string expected;
  for (const auto& part : std::vector<std::pair<size_t, size_t>>{
           {0, 9}, {100000, 399999}, {kSize - 5, kSize - 1}}) {
    expected += "\r\n--" + boundary +
                "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                std::to_string(part.first) + "-" + std::to_string(part.second) + "/" +
                std::to_string(kSize) + "\r\n\r\n" +
                content.substr(part.first, part.second - part.first + 1);
  }
  expected += "\r\n--" + boundary + "--\r\n";
  received += client.Read();
  EXPECT_NE(head.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"),
            std::string::npos) << head;
  EXPECT_TRUE(received.substr(headEnd + 4) == expected)
      << received.size() - headEnd - 4 << " body bytes, expected " << expected.size();
  EXPECT_TRUE(server.errors.empty());
}

// A logged connection keeps reading the body through its buffer, so the log has it: one
// abbreviated record per piece, whose counts add up to the file.
TEST_F(FileStreamingTest, ALoggedConnectionRecordsTheBodyItSends) {
  constexpr size_t kSize = 16 * 16384;
  server.path = MakeFile("logged.bin", kSize);
  ScopedCurrentFolder current(folder.Path());
  ASSERT_TRUE(current.IsChanged());
  server.logPeers = true;
  Start();
  {
    RawClient client(server.port);
    ASSERT_TRUE(client.Send("DATA\r\n"));
    const std::string received = FetchWhole(server, client, kSize);
    const size_t headEnd = received.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    ASSERT_EQ(received.size(), headEnd + 4 + kSize);
    EXPECT_TRUE(received.compare(headEnd + 4, kSize, content) == 0);
  }
  RunUntil({&server}, [&] { return server.BusyCount() == 0; });
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Join("logs"))) {
    log += ReadTestFile(entry.path().string());
  }
  size_t logged = 0;
  for (size_t at = log.find("...["); at != std::string::npos; at = log.find("...[", at + 1)) {
    logged += std::stoul(log.substr(at + 4));
  }
  EXPECT_EQ(logged, kSize) << log.substr(0, 400);
}

// sendfile has no MSG_NOSIGNAL: with SIGPIPE at its default a reset client would end this
// process here, as it would end the server. The network start-up ignores it.
TEST_F(FileStreamingTest, AClientThatResetsMidBodyLeavesTheServerServing) {
  struct sigaction previous;
  struct sigaction standard;
  memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &standard, &previous);
  ASSERT_TRUE(IgnoreBrokenPipe());

  constexpr size_t kSize = 32 * 1024 * 1024;
  server.path = MakeFile("large.bin", kSize);
  Start();
  server.SetRateLimits(INT32_MAX, INT32_MAX);
  {
    RawClient client(server.port);
    ASSERT_TRUE(client.Send("DATA\r\n"));
    std::string received;
    ASSERT_TRUE(RunUntil({&server}, [&] {
      received += client.Read();
      return received.size() > 100000;
    }, 20000));
    // Closing with unread bytes in the receive queue makes the system reset the
    // connection.
  }
  // Whatever reads the reset first (here the test, in the server a pending-error check)
  // leaves the next sendfile with EPIPE, the case that raises SIGPIPE.
  int handle = kInvalidSocketHandle;
  for (int32_t i = 0; i < server.GetObjectCount(); ++i) {
    CMultiplexerConnection* connection = server.GetConnection(i);
    if (connection->IsActive() && connection->GetSocket() != nullptr) {
      handle = connection->GetSocket()->GetHandle();
    }
  }
  ASSERT_NE(handle, kInvalidSocketHandle);
  int pending = 0;
  for (int attempt = 0; attempt < 2000 && pending == 0; ++attempt) {
    pending = NetGetPendingError(handle);
    if (pending == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(pending, WSAECONNRESET);
  EXPECT_TRUE(RunUntil({&server}, [&] { return !server.errors.empty(); }, 20000));
  EXPECT_TRUE(RunUntil({&server}, [&] { return server.BusyCount() == 0; }, 20000));
  RawClient next(server.port);
  ASSERT_TRUE(next.Send("PING\r\n"));
  std::string reply;
  EXPECT_TRUE(RunUntil({&server}, [&] {
    reply += next.Read();
    return reply == "PONG\r\n";
  }));
  sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
