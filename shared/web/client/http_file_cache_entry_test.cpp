// The file-cache updater against real servers over verified HTTPS on loopback: nginx
// serves the data files (CRC trailers made by Python's zlib and by the checksum code, a
// compressed file, bad trailers, 304 for unchanged files); Python's echo server shows
// which conditional header went out. Only good downloads replace the local file.
#include "shared/web/client/http_file_cache_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "shared/base/checksum/crc.h"
#include "shared/base/compression/compressed_str.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/client/http_file_cache_updater.h"
#include "shared/web/client/testing/nginx_server.h"
#include "shared/web/client/testing/python_http_peer.h"
#include "shared/web/client/testing/tinyproxy_server.h"
#include "shared/web/client/testing/web_client_fetch.h"

namespace {

// Kind "CRC1x" with 0x1f gives "CRC1x0000001f": 13 characters and the terminator fit the 16 bytes.
// An empty kind gives the eight digits alone.
std::string Trailer(const char* kind, uint32_t crc) {
  char text[16];
  snprintf(text, sizeof text, "%s%08x", kind, crc);
  return text;
}

// The CRC-32 trailer as Python's zlib computes it (the stored form leaves out zlib's
// initial and final inversion).
std::string PythonCrc32Trailer(const ScopedTestFolder& folder, const std::string& data) {
  const std::string path = folder.Join("crc-input");
  EXPECT_TRUE(WriteTestFile(path, data));
  // zlib inverts the start value it is given, so passing 0xFFFFFFFF starts the register at 0; the
  // last XOR undoes zlib's inversion of the result. The newline that print adds is trimmed below.
  std::string hex = RunCommand(std::string(kPython3Program) +
                               " -c \"import sys, zlib; data = open(sys.argv[1], 'rb').read(); "
                               "print('CRC1x%08x' % (zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF))\" " + path);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return hex;
}

std::string Compressed(const std::string& data) {
  CCompressedStr text;
  text.SetBytes(static_cast<int32_t>(data.size()), data.data());
  EXPECT_EQ(text.Compress(kCompressPlain), kCompressOk);
  return std::string(text.GetData(), static_cast<size_t>(text.GetLength()));
}

// Gives each test its own folder, with local files under "data" and temporary files under "cache".
class FileCacheTest : public WebClientTLSFixture {
 protected:
  void SetUp() override {
    WebClientTLSFixture::SetUp();
    // Just "data" is made here; "cache" is left for SetupFromURL to create.
    ASSERT_TRUE(std::filesystem::create_directory(folder.Join("data")));
  }
  // The same name serves the local and the temporary file. The URL must be https, since a result
  // of 0 is expected. The interval of 3600 s matters to the updater's passes, not to a direct
  // Update call.
  std::unique_ptr<CHTTPFileCacheEntry> NewEntry(const std::string& url, const std::string& name, int32_t compressed,
                                                int32_t checkCRC, CHTTPFileCacheOwner* owner = nullptr) {
    auto entry = std::make_unique<CHTTPFileCacheEntry>();
    EXPECT_EQ(entry->SetupFromURL(owner, Local(name).c_str(), folder.Join("cache/" + name).c_str(), url.c_str(),
                                  3600, compressed, checkCRC),
              0);
    return entry;
  }
  std::string Local(const std::string& name) const { return folder.Join("data/" + name); }

  ScopedTestFolder folder;
};

// Serves one file per row and runs a single Update against a local file holding "old", then
// compares the file, the failure copy and every flag with the row.
TEST_F(FileCacheTest, OnlyDownloadsThatPassTheirCheckReplaceTheLocalFile) {
  NginxServer nginx;
  const std::string data = "the data file\n" + TestPatternBytes(5000);
  const std::string packed = Compressed(data);
  const std::string pythonTrailer = PythonCrc32Trailer(folder, data);
  // Ties the project's Crc32 to an independent calculation before the rows below rely on either.
  ASSERT_EQ(pythonTrailer, Trailer(kFileCacheCrc32Trailer, Crc32(static_cast<int32_t>(data.size()), data.data())));
  const uint32_t crc16 = Crc16(static_cast<int32_t>(data.size()), data.data());
  // The trailer of "packed.dat" covers the compressed bytes. In "fourdigits.dat" the marker and
  // digits take 9 bytes, so the last 13 begin 4 bytes before the marker: no trailer is recognised
  // and nothing is cut. In "pythonbad.dat" the trailer is well formed and is cut, but the added
  // "x" changes the checksum, so the "x" stays in the kept copy.
  const struct {
    const char* name;
    std::string served;
    int32_t compressed, checkCRC;
    bool replaced;
    std::string kept;  // the local file, or the ".chkfail" copy
  } kCases[] = {
      {"plain.dat", data, 0, 0, true, data},
      {"crc32.dat", data + pythonTrailer, 0, 1, true, data},
      {"crc16.dat", data + Trailer(kFileCacheCrc16Trailer, crc16), 0, 1, true, data},
      {"packed.dat", packed + PythonCrc32Trailer(folder, packed), 1, 1, true, data},
      {"packedonly.dat", packed, 1, 0, true, data},
      // Bad ones: the received bytes, without a trailer that was cut, are kept aside.
      {"badcrc.dat", data + Trailer(kFileCacheCrc32Trailer, 0x12345678), 0, 1, false, data},
      {"notrailer.dat", data, 0, 1, false, data},
      {"fourdigits.dat", data + "CRC0x" + Trailer("", crc16 & 0xFFFF).substr(4), 0, 1, false,
       data + "CRC0x" + Trailer("", crc16 & 0xFFFF).substr(4)},
      {"notpacked.dat", data, 1, 0, false, data},
      {"pythonbad.dat", data + "x" + pythonTrailer, 0, 1, false, data + "x"},
  };
  for (const auto& c : kCases) ASSERT_TRUE(nginx.WriteFile(c.name, c.served));
  ASSERT_TRUE(nginx.Start()) << nginx.Failure();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Declared before the entry and so destroyed after it, because the entry keeps a plain pointer
    // to its owner.
    CHTTPFileCacheOwner owner;
    // With a local file present the request carries If-Modified-Since, 3605 s before this write
    // and so earlier than the served file's time.
    ASSERT_TRUE(WriteTestFile(Local(c.name), "old"));
    auto entry = NewEntry(nginx.TlsUrl(std::string("/") + c.name), c.name, c.compressed, c.checkCRC, &owner);
    EXPECT_EQ(entry->Update(), 0);
    // The check time is recorded for rejected downloads too.
    EXPECT_NE(entry->GetLastCheck(), 0);
    EXPECT_EQ(ReadTestFile(Local(c.name)), c.replaced ? c.kept : "old");
    EXPECT_EQ(FileExists((Local(c.name) + kFileCacheCheckFailSuffix).c_str()), !c.replaced);
    if (!c.replaced) {
      EXPECT_TRUE(ReadTestFile(Local(c.name) + kFileCacheCheckFailSuffix) == c.kept);
    }
    EXPECT_EQ(entry->IsUpdated(), c.replaced ? 1 : 0);
    EXPECT_EQ(owner.TakeCacheFileChanged(), c.replaced ? 1 : 0);
    // Taking the new-data value does not touch the updated flag, which needs its own ClearUpdated
    // below.
    EXPECT_EQ(entry->TakeNewData(), c.replaced ? 1 : 0);
    EXPECT_EQ(entry->TakeNewData(), 0);
    entry->ClearUpdated();
    EXPECT_EQ(entry->IsUpdated(), 0);
    // Absent in both outcomes: a good download was moved away, and a rejected one was written to
    // the failure copy instead.
    EXPECT_FALSE(FileExists(folder.Join("cache/" + std::string(c.name)).c_str()));
  }
}

// Three updates with one entry: no local file yet, then an old server file, then a fresh one.
TEST_F(FileCacheTest, UnchangedFilesAnswer304AndFreshLocalFilesStillUpdate) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("iplocation.dat", "first"));
  // 7200 s back is beyond the slack of 3605 s. If the local file is written at time T, the second
  // request asks for changes since T - 3605, while the server's file dates from about T - 7200.
  ASSERT_TRUE(nginx.SetFileTime("iplocation.dat", time(nullptr) - 7200));
  ASSERT_TRUE(nginx.Start()) << nginx.Failure();
  auto entry = NewEntry(nginx.TlsUrl("/iplocation.dat"), "iplocation.dat", 0, 0);
  ASSERT_EQ(entry->Update(), 0);
  EXPECT_EQ(ReadTestFile(Local("iplocation.dat")), "first");
  EXPECT_EQ(entry->TakeNewData(), 1);
  // The server's file is older than the local one by more than the slack: 304.
  ASSERT_EQ(entry->Update(), 0);
  EXPECT_EQ(entry->TakeNewData(), 0);
  EXPECT_EQ(ReadTestFile(Local("iplocation.dat")), "first");
  // A new file on the server, seconds after the local one was written, is taken.
  ASSERT_TRUE(nginx.WriteFile("iplocation.dat", "second"));
  // The rewritten file dates from about now, later than the local time minus 3605 s, so it is sent
  // although both files may carry nearly the same time.
  ASSERT_EQ(entry->Update(), 0);
  EXPECT_EQ(entry->TakeNewData(), 1);
  EXPECT_EQ(ReadTestFile(Local("iplocation.dat")), "second");
  EXPECT_NE(entry->ReadLocalFile(), nullptr);
  // A second read returns the whole text again, because ReadLocalFile closes the file after each
  // read.
  EXPECT_EQ(entry->ReadLocalFile()->GetTextOrEmpty(), std::string("second"));
}

// Because each reply becomes the local file, reading that file shows the headers of the latest
// request.
TEST_F(FileCacheTest, IfModifiedSinceGoesOnlyWithALocalFile) {
  PythonHttpPeer peer;
  ASSERT_TRUE(peer.Start("127.0.0.1", true)) << peer.Failure();
  // The echo server answers with the request it got, which becomes the local file.
  auto entry = NewEntry(peer.Url("/echo"), "echo.txt", 0, 0);
  ASSERT_EQ(entry->Update(), 0);
  const std::string first = ReadTestFile(Local("echo.txt"));
  // A match position of 0 means that the text starts with the request line.
  EXPECT_EQ(first.rfind("GET /echo HTTP/1.0", 0), 0u) << first;
  EXPECT_EQ(first.find("If-Modified-Since"), std::string::npos) << first;
  ASSERT_EQ(entry->Update(), 0);
  EXPECT_NE(ReadTestFile(Local("echo.txt")).find("If-Modified-Since: "), std::string::npos);
  // Without a local file the time is 0 again. The entry still uses the client that sent the header
  // before, so this shows that the header is removed and not just left unset.
  std::remove(Local("echo.txt").c_str());
  ASSERT_EQ(entry->Update(), 0);
  EXPECT_EQ(ReadTestFile(Local("echo.txt")).find("If-Modified-Since"), std::string::npos);
}

// Goes through a refused address, an empty one and an https one whose certificate does not fit;
// none may create the local file.
TEST_F(FileCacheTest, OnlyHttpsSourcesAreFetched) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("data.dat", "data"));
  ASSERT_TRUE(nginx.Start()) << nginx.Failure();
  CHTTPFileCacheEntry entry;
  EXPECT_EQ(entry.SetupFromURL(nullptr, Local("data.dat").c_str(), folder.Join("cache/data.dat").c_str(),
                               nginx.PlainUrl("/data.dat").c_str(), 60, 0, 0),
            -1);
  EXPECT_FALSE(entry.HasSource());
  // The refused address left no source, so Update returns 0 without sending a request.
  EXPECT_EQ(entry.Update(), 0);
  EXPECT_EQ(entry.SetSourceURL(""), 0);
  EXPECT_EQ(entry.Update(), 0);
  EXPECT_FALSE(FileExists(Local("data.dat").c_str()));
  // Still 0, since both updates returned before the point where the check time is recorded.
  EXPECT_EQ(entry.GetLastCheck(), 0);
  // Setup's host and port mean https; a certificate for another name is refused.
  EXPECT_EQ(entry.Setup(nullptr, Local("data.dat").c_str(), folder.Join("cache/data.dat").c_str(), "127.0.0.2",
                        std::stoi(nginx.TlsUrl("").substr(18)), "/data.dat", 60, 0, 0),
            0);
  // A request was attempted this time, and its status was neither 200 nor 304, hence -1. The port
  // passed above is read from the server's TLS address after its first 18 characters.
  EXPECT_EQ(entry.Update(), -1);
  EXPECT_FALSE(FileExists(Local("data.dat").c_str()));
}

// The entry that fails is added first, because a pass goes through the entries in the order they
// were added.
TEST_F(FileCacheTest, UpdaterPassStopsAtAFailedEntryAndReportsReplacementsOnce) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("good.dat", "good"));
  ASSERT_TRUE(nginx.Start()) << nginx.Failure();
  CHTTPFileCacheUpdater updater;
  auto missing = NewEntry(nginx.TlsUrl("/missing.dat"), "missing.dat", 0, 0);
  auto good = NewEntry(nginx.TlsUrl("/good.dat"), "good.dat", 0, 0);
  CHTTPFileCacheEntry* first = updater.AddEntry(&missing);
  CHTTPFileCacheEntry* second = updater.AddEntry(&good);
  // AddEntry moved the entry out of the caller's pointer; the borrowed pointers stay usable while
  // the updater lives.
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(updater.GetEntryCount(), 2);
  // RunOnce returns 1 even when a download fails, so the check times below show how far the pass
  // went: the first entry was tried, the second not reached.
  EXPECT_EQ(updater.RunOnce(), 1);
  EXPECT_NE(first->GetLastCheck(), 0);
  EXPECT_EQ(second->GetLastCheck(), 0);
  EXPECT_FALSE(updater.TakeUpdated());
  // The failed entry is not due again before its interval: the next pass reaches the other.
  EXPECT_EQ(updater.RunOnce(), 1);
  EXPECT_EQ(ReadTestFile(Local("good.dat")), "good");
  EXPECT_TRUE(updater.TakeUpdated());
  // The call before cleared the flag of each entry, so the same replacement is not reported twice.
  EXPECT_FALSE(updater.TakeUpdated());
  // Each entry adds at least the fixed part, and the updater's own size makes the sum strictly
  // larger.
  EXPECT_GT(updater.GetMemoryUsage(), 2 * kFileCacheEntryBaseMemory);
}

// Runs once through a port meant to have no listener and once through the real proxy. The failure
// of the first round shows that the entry does not fall back to a direct connection.
TEST_F(FileCacheTest, UpdaterProxyReachesItsEntries) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("proxied.dat", "through the proxy"));
  ASSERT_TRUE(nginx.Start()) << nginx.Failure();
  TinyproxyServer proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.Failure();
  const int deadPort = FreeLoopbackPort();
  for (const int port : {deadPort, proxy.Port()}) {
    SCOPED_TRACE(port);
    // A new updater and entry for each port: a check time of 0 makes the entry due at once, which
    // it would not be after the first round's attempt.
    CHTTPFileCacheUpdater updater;
    auto entry = NewEntry(nginx.TlsUrl("/proxied.dat"), "proxied.dat", 0, 0);
    CHTTPFileCacheEntry* added = updater.AddEntry(&entry);
    // Works for an entry added earlier, since RunOnce hands the proxy settings to each due entry
    // just before its Update.
    updater.SetProxy(kWebProxyCern, "127.0.0.1", port, "", "");
    EXPECT_EQ(updater.RunOnce(), 1);
    EXPECT_EQ(added->GetProxyType(), kWebProxyCern);
    EXPECT_EQ(updater.TakeUpdated(), port != deadPort);
  }
  EXPECT_EQ(ReadTestFile(Local("proxied.dat")), "through the proxy");
}

TEST_F(FileCacheTest, TheThreadFetchesDueEntriesAfterItsStartDelay) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("thread.dat", "from the thread"));
  ASSERT_TRUE(nginx.Start()) << nginx.Failure();
  auto updater = std::make_unique<CHTTPFileCacheUpdater>();
  EXPECT_EQ(updater->GetStartDelay(), kFileCacheUpdaterStartDelayMs);
  EXPECT_STREQ(updater->GetName(), "CHTTPFileCacheUpdater");
  auto entry = NewEntry(nginx.TlsUrl("/thread.dat"), "thread.dat", 0, 0);
  updater->AddEntry(&entry);
  ASSERT_NE(updater->Start(nullptr, 1), 0);
  // Polls at most 200 times with 50 ms between, about 10 s, and ends at the first true. The flag
  // is set after the file is moved into place, so the content can be read right after.
  for (int wait = 0; wait < 200 && !updater->TakeUpdated(); wait++) SleepMs(50);
  EXPECT_EQ(ReadTestFile(Local("thread.dat")), "from the thread");
  updater.reset();  // stops the thread during its 60 s pause, at once
}

}  // namespace
