// What an area answers from files, run in process through the HTTP server's own dispatch:
// static files of a folder (types, times, the "my" overrides, the file cache, 304s,
// streamed large files, hostile paths), downloads from a real binary store, and the
// verification image with its one-time check.
#include "shared/web/interface/web_area.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shared/base/files/whole_files.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/binstore/bin_store.h"
#include "shared/web/http/http_date.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/testing/send_buffer_drain.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/testing/test_web_interface.h"

namespace {

namespace fs = std::filesystem;

// The status is what DispatchRequest returned, not a number parsed from the head.
struct Response {
  int32_t status = 0;
  // Keeps the line break of its last header, so a search for a whole header line ending in "\r\n"
  // also finds the last one.
  std::string head;
  std::string body;  // what followed the head, the streamed part included
};

// The interface with a public root ("root") and whatever areas a test adds below it.
class WebAreaFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests write and serve relative paths such as "webui/wwwroot/css/", so nothing may run
    // unless the current folder is the test folder. Relative paths are also what gives an area its
    // override folder.
    ASSERT_TRUE(cwd.IsChanged());
    auto root = std::make_unique<CTestWebArea>(&server, "root", kWebAccessPublic);
    // The server takes ownership in the next line; the plain pointer stays for adding areas and
    // for calling the root directly.
    rootArea = root.get();
    server.SetRootArea(std::move(root));
  }

  // A null folder leaves the area without static files, as the download tests want it. The
  // returned pointer does not own the area; the root does.
  CWebArea* AddArea(const char* name, const char* folder) {
    auto area = std::make_unique<CWebArea>(&server, name);
    CWebArea* added = area.get();
    if (folder != nullptr) added->SetFolder(folder);
    rootArea->AddSubArea(std::move(area));
    return added;
  }

  // Builds the raw bytes of a request, runs them through the server's dispatch and splits the
  // answer at the first blank line. A body makes it a form post: "vrfycode=k7QmZp" is sent with
  // Content-Length 15. The parsed request stays in a member, because VerifyCodeTest::Check reads
  // its post variables after this returns.
  Response Request(const std::string& line, const std::string& headers = "",
                   const std::string& body = "") {
    std::string form;
    if (!body.empty()) {
      form = "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n";
    }
    const std::string raw = line + "\r\nHost: h\r\n" + headers + form + "\r\n" + body;
    text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    request = std::make_unique<CHTTPRequest>();
    // The length given is that of the head with its blank line; the body is what follows it in
    // text.
    request->Load(0, "127.0.0.1", static_cast<int32_t>(raw.size() - body.size()), &text, nullptr);
    CSendBuffer buffer(0);
    Response answer;
    answer.status = server.DispatchRequest(*request, buffer);
    std::string bytes(buffer.GetTextOrEmpty(), static_cast<size_t>(buffer.GetLength()));
    // Large files and downloads leave their body in a send source, so the buffer alone would hold
    // only part of the answer.
    bytes += DrainSendSource(buffer);
    const size_t end = bytes.find("\r\n\r\n");
    // The separator is four bytes: the first two stay with the head as the end of its last line,
    // and the body starts after all four. An answer without a blank line is all head.
    answer.head = bytes.substr(0, end == std::string::npos ? bytes.size() : end + 2);
    answer.body = end == std::string::npos ? "" : bytes.substr(end + 4);
    return answer;
  }

  // Declared before cwd, whose initializer uses its path. Destruction runs in reverse, so cwd goes
  // first and the folder after it.
  ScopedTestFolder folder;
  ScopedCurrentFolder cwd{folder.Path()};
  CTestWebInterface server;
  CTestWebArea* rootArea = nullptr;
  CStr text;
  std::unique_ptr<CHTTPRequest> request;
};

// A failed ASSERT here ends only this helper: the failure is recorded, but the calling test goes
// on.
void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(WriteTestFile(path, bytes)) << path;
}

// --- Static files ------------------------------------------------------------------------

constexpr char kCss[] = "webui/wwwroot/css/";

// Lays out an area folder, its "my" twin and a sibling of each that must not be reachable. The
// links cover both directions: out of the folder and within it.
class StaticFilesTest : public WebAreaFilesTest {
 protected:
  void SetUp() override {
    WebAreaFilesTest::SetUp();
    WriteFile("webui/wwwroot/css/main.css", "body{color:red}");
    WriteFile("webui/wwwroot/css/default.css", "/* default */");
    WriteFile("webui/wwwroot/css/sub/inner.css", "p{margin:0}");
    WriteFile("webui/wwwroot/css/empty.css", "");
    // The sibling's name begins with "css", so a check that compared path prefixes without the
    // closing separator would let it through.
    WriteFile("webui/wwwroot/cssX/secret.css", "SECRET of the sibling");
    // Same relative path as the red file above; the colour tells which tree answered.
    WriteFile("mywebui/wwwroot/css/main.css", "body{color:blue}");
    WriteFile("mywebui/wwwroot/cssX/secret.css", "SECRET of the override's sibling");
    fs::create_directory_symlink("/etc", "webui/wwwroot/css/etc");
    fs::create_symlink("../cssX/secret.css", "webui/wwwroot/css/outside.css");
    // A link's target is relative to the folder that holds the link, so this one leads to
    // css/sub/inner.css and stays inside.
    fs::create_symlink("sub/inner.css", "webui/wwwroot/css/inside.css");
    // Exists only in the override tree, and leads to that tree's own cssX.
    fs::create_symlink("../cssX/secret.css", "mywebui/wwwroot/css/escape.css");
    css = AddArea("css", kCss);
  }

  CWebArea* css = nullptr;
};

TEST_F(StaticFilesTest, ServesFilesOfTheFolderWithTypeTimeAndCaching) {
  // Pins the modification time: 1600000000 is Sun, 13 Sep 2020 12:26:40 GMT, the Last-Modified
  // value expected below.
  ASSERT_EQ(SetFileTimes("webui/wwwroot/css/main.css", 1600000000), 0);
  Response answer = Request("GET /css/main.css HTTP/1.1");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "body{color:red}");
  EXPECT_NE(answer.head.find("Content-Type: text/css\r\n"), std::string::npos) << answer.head;
  EXPECT_NE(answer.head.find("Content-Length: 15\r\n"), std::string::npos) << answer.head;
  EXPECT_NE(answer.head.find("Last-Modified: Sun, 13 Sep 2020 12:26:40 GMT\r\n"), std::string::npos)
      << answer.head;
  EXPECT_EQ(answer.head.find("no-cache"), std::string::npos) << answer.head;

  // The root's name may stand first; sub-folders and links that stay inside serve.
  EXPECT_EQ(Request("GET /root/css/sub/inner.css HTTP/1.1").body, "p{margin:0}");
  EXPECT_EQ(Request("GET /css/inside.css HTTP/1.1").body, "p{margin:0}");
  // An encoded backslash works as a folder separator, just like a slash.
  EXPECT_EQ(Request("GET /css/sub%5Cinner.css HTTP/1.1").body, "p{margin:0}");

  // HEAD: the same head, no body.
  answer = Request("HEAD /css/main.css HTTP/1.1");
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.head.find("Content-Length: 15\r\n"), std::string::npos);
  EXPECT_EQ(answer.body, "");

  // Four ways to have nothing to serve: no such file, a file of zero bytes, a folder instead of a
  // regular file, and the area's name with no file after it.
  for (const char* path : {"/css/missing.css", "/css/empty.css", "/css/sub", "/css"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Request(std::string("GET ") + path + " HTTP/1.1").status, 404);
  }
}

TEST_F(StaticFilesTest, HostilePathsNeverLeaveTheFolder) {
  // 405 means the path was refused, either while it was built from its parts or because the file
  // it names resolves outside the folder. 404 means the path was well formed but no such file
  // exists. The "/css/etc/passwd" row relies on the host having that file: if it were missing, the
  // stat would fail first and give 404.
  const struct {
    const char* path;
    int32_t status;
  } cases[] = {
      {"/css/../cssX/secret.css", 405},
      {"/css/%2e%2e/cssX/secret.css", 405},
      {"/css/%2E%2E%2FcssX%2Fsecret.css", 405},
      {"/css/..%5ccssX%5csecret.css", 405},
      {"/css/%2e%2e%5c..%5c..%5c..%5cetc%5cpasswd", 405},
      {"/css/./main.css", 405},
      {"/css/sub%2f%2finner.css", 405},
      {"/css/sub%2f", 405},
      {"/css/main.css%00.png", 405},
      {"/css/%00", 405},
      {"/css/etc/passwd", 405},
      {"/css/outside.css", 405},
      // Decoded once: "%2e%2e" is then a name, which the folder does not hold.
      {"/css/%252e%252e/cssX/secret.css", 404},
      {"/css/%252e%252e%252fcssX%252fsecret.css", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Response answer = Request(std::string("GET ") + c.path + " HTTP/1.1");
    EXPECT_EQ(answer.status, c.status);
    // Both secret files contain this word, and "root:" is typical of a passwd file, so a leak
    // shows even if the status is right.
    EXPECT_EQ(answer.body.find("SECRET"), std::string::npos);
    EXPECT_EQ(answer.body.find("root:"), std::string::npos);
  }
  // The same with the overrides on: a link out of the override folder is refused too.
  server.SetOverridesEnabled(1);
  // The link passes the override's test for a regular file and is then refused against the
  // override folder. A 404 here would mean that the request had fallen back to the plain folder,
  // which has no such name.
  EXPECT_EQ(Request("GET /css/escape.css HTTP/1.1").status, 405);
  EXPECT_EQ(Request("GET /css/%2e%2e/cssX/secret.css HTTP/1.1").status, 405);
}

TEST_F(StaticFilesTest, MyOverridesComeFirstWhileEnabled) {
  EXPECT_EQ(Request("GET /css/main.css HTTP/1.1").body, "body{color:red}");
  server.SetOverridesEnabled(1);
  // The two versions are cached under different full paths, so the red entry from the request
  // before cannot answer this one.
  EXPECT_EQ(Request("GET /css/main.css HTTP/1.1").body, "body{color:blue}");
  // Files without an override still come from the folder.
  EXPECT_EQ(Request("GET /css/sub/inner.css HTTP/1.1").body, "p{margin:0}");
  // Switching back takes effect with the next request, as the setting is read each time.
  server.SetOverridesEnabled(0);
  EXPECT_EQ(Request("GET /css/main.css HTTP/1.1").body, "body{color:red}");
}

TEST_F(StaticFilesTest, ChangedFilesAreReadAgainAndTheCacheCountsItsBuckets) {
  // The cache object already exists, because SetFolder made it; what is added later comes from
  // buckets alone.
  const int64_t empty = css->GetBaseMemoryUsage();
  const char* path = "webui/wwwroot/css/main.css";
  ASSERT_EQ(SetFileTimes(path, 1600000000), 0);
  EXPECT_EQ(Request("GET /css/main.css HTTP/1.1").body, "body{color:red}");
  // One file in the cache means one bucket in use, at 28 bytes.
  EXPECT_EQ(css->GetBaseMemoryUsage(), empty + 28);

  // Rewritten in place with a later time, then with the same length and an earlier time
  // (an older copy put back): both are read again.
  WriteFile(path, "body{color:green}");
  ASSERT_EQ(SetFileTimes(path, 1600000100), 0);
  EXPECT_EQ(Request("GET /css/main.css HTTP/1.1").body, "body{color:green}");
  // Green and olive both make 17 bytes, and the time goes back from 1600000100 to 1500000000. A
  // check of the size alone, or one that only looked for a newer time, would still serve green.
  WriteFile(path, "body{color:olive}");
  ASSERT_EQ(SetFileTimes(path, 1500000000), 0);
  EXPECT_EQ(Request("GET /css/main.css HTTP/1.1").body, "body{color:olive}");
  // Swapped for a link out of the folder under the cached name: refused.
  fs::remove(path);
  // The target is a regular file with content, so the stat succeeds. Its status does not match the
  // cached entry, so the request goes on to the confinement check, which refuses it.
  fs::create_symlink("../cssX/secret.css", path);
  EXPECT_EQ(Request("GET /css/main.css HTTP/1.1").status, 405);
  // Gone: 404, and the entry with it.
  fs::remove(path);
  EXPECT_EQ(Request("GET /css/main.css HTTP/1.1").status, 404);
  EXPECT_EQ(css->GetBaseMemoryUsage(), empty);
}

TEST_F(StaticFilesTest, IfModifiedSinceAnswers304OnlyForAnUnchangedFile) {
  ASSERT_EQ(SetFileTimes("webui/wwwroot/css/main.css", 1600000000), 0);
  // The limit is exact to the second: the file's own time gives 304, one second earlier gives 200.
  // A date that cannot be parsed is ignored and the file is sent.
  const struct {
    const char* since;
    int32_t status;
  } cases[] = {
      {"Sun, 13 Sep 2020 12:26:40 GMT", 304},  // the Last-Modified sent
      {"Mon, 14 Sep 2020 00:00:00 GMT", 304},
      {"Sun, 13 Sep 2020 12:26:39 GMT", 200},
      {"Fri, 01 Jan 2100 00:00:00 GMT", 200},  // in the future: the client's clock is off
      {"yesterday", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since);
    const Response answer = Request("GET /css/main.css HTTP/1.1",
                                    std::string("If-Modified-Since: ") + c.since + "\r\n");
    EXPECT_EQ(answer.status, c.status);
    // A 304 has no body and each 200 here has one, so emptiness must follow the status in both
    // directions.
    EXPECT_EQ(answer.body.empty(), c.status == 304);
  }
}

TEST_F(StaticFilesTest, LargeFilesAreStreamedWholeOrByRange) {
  // A thousand bytes over the limit, so the file takes the path that bypasses the cache.
  std::string big = TestPatternBytes(static_cast<size_t>(CWebArea::kCachedFileLimit) + 1000);
  WriteFile("webui/wwwroot/css/big.css", big);
  const int64_t before = css->GetBaseMemoryUsage();
  Response answer = Request("GET /css/big.css HTTP/1.1");
  EXPECT_EQ(answer.status, 200);
  // Compared inside EXPECT_TRUE so that a failure does not print the whole file.
  EXPECT_TRUE(answer.body == big);
  EXPECT_NE(answer.head.find("Accept-Ranges: bytes"), std::string::npos);
  EXPECT_EQ(css->GetBaseMemoryUsage(), before);  // not cached

  answer = Request("GET /css/big.css HTTP/1.1", "Range: bytes=10-19\r\n");
  // Both ends of a range count: 10-19 is ten bytes, the same as substr(10, 10).
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.body, big.substr(10, 10));
}

TEST_F(StaticFilesTest, TheArchiveIndexServesDefaultCssUnderItsOldName) {
  // No file has this name on disk, so it is a plain 404 until the alias is on.
  EXPECT_EQ(Request("GET /css/default1.2.css HTTP/1.1").status, 404);
  // Looked up on every request, so the area need not be set up again.
  server.defaultStyleAlias = 1;
  const Response answer = Request("GET /css/default1.2.css HTTP/1.1");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "/* default */");
}

// --- Downloads ---------------------------------------------------------------------------

class DownloadsTest : public WebAreaFilesTest {
 protected:
  void SetUp() override {
    WebAreaFilesTest::SetUp();
    // The store must have its folders before the area is given a pointer to it; the fixture keeps
    // ownership.
    ASSERT_EQ(store.Init(folder.Join("store/").c_str(), folder.Join("storetemp/").c_str()), 0);
    files = AddArea("files", nullptr);
    // The download requests send no session cookie, so the area is opened to everyone.
    files->SetAccessLevel(kWebAccessPublic);
    files->SetBinStore(&store);
  }

  // Puts an item into the store and returns its key. One source file can be rewritten for every
  // item because the store takes a copy. Any result from zero up passes, not just zero, as some
  // tests add the same bytes under several names.
  std::string Add(const char* name, const std::string& bytes, const char* type, bool compress) {
    WriteFile(folder.Join("source.bin"), bytes);
    CStr key;
    const int32_t added = store.AddFileCopy(name, folder.Join("source.bin").c_str(), type, "", &key,
                                            nullptr, nullptr, compress);
    EXPECT_GE(added, 0);
    return key.GetTextOrEmpty();
  }

  // The start must already contain a "?", since the key is appended with "&prm=". Tests change it
  // to send another method or action. The key is URL-encoded so that its characters survive the
  // query string.
  static std::string Get(const std::string& key, const char* start = "GET /files?act=binfile") {
    CStr encoded(key.c_str());
    encoded.UrlEncode();
    return std::string(start) + "&prm=" + encoded.GetTextOrEmpty() + " HTTP/1.1";
  }

  CBinStore store;
  CWebArea* files = nullptr;
};

TEST_F(DownloadsTest, StreamsTheItemWithItsName) {
  // 3 * 65535 + 17 = 196622 bytes, which the streamed body and Content-Length must both match.
  const std::string bytes = TestPatternBytes(3 * 65535 + 17);
  const std::string key = Add("report.pdf", bytes, "application/pdf", false);
  Response answer = Request(Get(key));
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.body == bytes);
  EXPECT_NE(answer.head.find("Content-Disposition: attachment; filename=\"report.pdf\"\r\n"),
            std::string::npos)
      << answer.head;
  EXPECT_NE(answer.head.find("Content-Type: application/pdf\r\n"), std::string::npos);
  EXPECT_NE(answer.head.find("Content-Length: " + std::to_string(bytes.size()) + "\r\n"),
            std::string::npos);

  // Takes effect for an item that is already stored, because the flag is read when the answer is
  // built.
  files->downloadsInline = 1;
  answer = Request(Get(key));
  EXPECT_NE(answer.head.find("Content-Disposition: inline; filename=\"report.pdf\"\r\n"),
            std::string::npos);
  // "ACT" and "BinFile" in any case; HEAD without the body.
  answer = Request(Get(key, "HEAD /files?ACT=BinFile"));
  // For HEAD no stream is attached, so draining the buffer adds nothing to the body.
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "");
}

// An item a browser would run or show as a page of this site is offered as bytes to
// save, inline downloads or not; pictures and documents keep their type.
TEST_F(DownloadsTest, ScriptsPagesAndXmlGoAsBytesToSave) {
  // Inline is on for the whole table, so an attachment can only come from the item's type.
  files->downloadsInline = 1;
  // "g5.js" is stored without a type and must be caught by its name; "g2.js" checks that letter
  // case and a charset parameter do not hide a script.
  const struct {
    const char* name;
    const char* type;
    const char* served;
  } cases[] = {
      {"g1.js", "application/javascript", "application/octet-stream"},
      {"g2.js", "TEXT/JavaScript; charset=utf-8", "application/octet-stream"},
      {"g3.js", "application/x-javascript", "application/octet-stream"},
      {"g4.js", "text/ecmascript", "application/octet-stream"},
      {"g5.js", "", "application/octet-stream"},
      {"page.html", "text/html", "application/octet-stream"},
      {"page.xhtml", "application/xhtml+xml", "application/octet-stream"},
      {"logo.svg", "image/svg+xml", "application/octet-stream"},
      {"data.xml", "text/xml", "application/octet-stream"},
      {"photo.png", "image/png", "image/png"},
      {"notes.txt", "text/plain", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Response answer = Request(Get(Add(c.name, "bytes", c.type, false)));
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find(std::string("\r\nContent-Type: ") + c.served + "\r\n"), std::string::npos) << answer.head;
    // In this table the default type appears exactly where the original was replaced, so it also
    // tells which disposition to expect.
    const bool saved = std::string(c.served) == "application/octet-stream";
    EXPECT_NE(answer.head.find(saved ? "Content-Disposition: attachment;" : "Content-Disposition: inline;"), std::string::npos)
        << answer.head;
    // Tells the browser not to guess a type from the content, which could undo the replacement.
    EXPECT_NE(answer.head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << answer.head;
  }
}

TEST_F(DownloadsTest, NamesAreJoinedAndZippedContentEndsInZip) {
  // A run of blanks and line breaks shrinks to one space, which also keeps a stored name from
  // starting a new header line. A compressed item gains ".zip" unless its name already ends so, in
  // any letter case.
  const struct {
    const char* name;
    const char* type;
    bool compress;
    const char* shown;
  } cases[] = {
      {"a \t\r\n  b.txt", "text/plain", false, "a b.txt"},
      {"data.bin", "", false, "data.bin"},
      {"notes.txt", "text/plain", true, "notes.txt.zip"},
      {"archive.ZIP", "text/plain", true, "archive.ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name at the end makes each item's content different, and the 5000 equal characters give
    // the compression something to shrink.
    const std::string key = Add(c.name, std::string(5000, 'x') + c.name, c.type, c.compress);
    const Response answer = Request(Get(key));
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find(std::string("filename=\"") + c.shown + "\"\r\n"), std::string::npos)
        << answer.head;
  }
}

TEST_F(DownloadsTest, FailuresAnswerTheirStatus) {
  const std::string key = Add("gone.txt", "bytes", "text/plain", false);
  // Not a download: the page answers.
  EXPECT_EQ(Request("GET /files?act=binfile HTTP/1.1").status, 200);
  // With another action, or with no key as above, ServeBinaryFile returns false and the area's
  // ordinary page gives the 200.
  EXPECT_EQ(Request(Get(key, "GET /files?act=other")).status, 200);
  EXPECT_EQ(Request(Get("no-such-key")).status, 500);
  CXStr dataPath;
  // Only the data file is deleted. The store still knows the key, so the lookup succeeds and the
  // failure comes from opening the file: 404, not the 500 of an unknown key.
  ASSERT_EQ(store.GetDataPath(key.c_str(), &dataPath), 0);
  fs::remove(dataPath.GetTextOrEmpty());
  EXPECT_EQ(Request(Get(key)).status, 404);
  // The missing store is noticed before the key is looked at. This comes last because no download
  // can work after it.
  files->SetBinStore(nullptr);
  EXPECT_EQ(Request(Get(key)).status, 501);
}

// --- The verification image and its check -------------------------------------------------

class VerifyCodeTest : public WebAreaFilesTest {
 protected:
  void SetUp() override {
    WebAreaFilesTest::SetUp();
    session = server.CreateSession(nullptr, "127.0.0.1");
    ASSERT_NE(session, nullptr);
    // Ties later requests to this session: one sent with this header finds the codes that a test
    // sets on the session directly.
    cookie = std::string("Cookie: secureid=") + session->GetIdText().GetTextOrEmpty() + "\r\n";
  }

  // Sends a real form post, then runs the check on the request it left behind. A null sessionCode
  // keeps whatever the previous check left, which is how reuse of a code is tested. The dispatch
  // itself must not use the code up, or each first check would fail.
  int32_t Check(const char* sessionCode, const char* posted) {
    if (sessionCode != nullptr) session->SetVar("vrfycode", sessionCode);
    Request("POST /?x=1 HTTP/1.1", cookie, std::string("vrfycode=") + posted);
    CWebRequestContext ctx(session, request.get(), nullptr);
    return rootArea->CheckVerifyCode(ctx);
  }

  CWebSession* session = nullptr;
  std::string cookie;
};

TEST_F(VerifyCodeTest, TheImageIsAPngOfTheSessionsCode) {
  // The code and the name in the request below have nothing in common; the image depends on the
  // session alone.
  session->SetVar("vrfycode", "k7QmZp");
  const Response answer = Request("GET /?type=direct&vrfyimg=1a2b.png HTTP/1.1", cookie);
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.head.find("Content-Type: image/png\r\n"), std::string::npos);
  // Ends the test before substr could read past the data. The signature takes 8 bytes and the
  // chunk's length and name 8 more, so the size stands in bytes 16 to 23: 0x78 = 120 wide and 0x20
  // = 32 high.
  ASSERT_GT(answer.body.size(), 24u);
  EXPECT_EQ(answer.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // IHDR: width and height, big-endian, after the chunk's length and name.
  EXPECT_EQ(answer.body.substr(16, 8), std::string("\0\0\0\x78\0\0\0\x20", 8));

  // Without a code, without a session or without "type=direct": the page answers.
  rootArea->page = [](CWebArea&, CWebRequestContext&, CSZList&, CStr& headers, CStr& body) {
    headers.Append("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
    body.Append("page");
    return 200;
  };
  // This request has no cookie, the next has the cookie but no "type=direct", and the last has
  // both but an emptied code. The body "page" shows that each fell through to the page.
  EXPECT_EQ(Request("GET /?type=direct&vrfyimg=1.png HTTP/1.1").body, "page");
  EXPECT_EQ(Request("GET /?vrfyimg=1.png HTTP/1.1", cookie).body, "page");
  session->SetVar("vrfycode", "");
  EXPECT_EQ(Request("GET /?type=direct&vrfyimg=1.png HTTP/1.1", cookie).body, "page");
}

TEST_F(VerifyCodeTest, ACodeAnswersOnceIgnoringCase) {
  // The order of the rows matters: a null row tests the state left by the row above it. The last
  // row has nothing on either side, and two empty strings must not count as a match.
  const struct {
    const char* sessionCode;  // null: left as the previous check left it
    const char* posted;
    int32_t expected;
  } cases[] = {
      {"k7QmZp", "k7QmZp", 1},
      {nullptr, "k7QmZp", 0},  // the right code again: already used
      {"k7QmZp", "K7qMzP", 1},
      {"k7QmZp", "k7QmZ", 0},
      {"k7QmZp", "k7QmZpx", 0},
      {"k7QmZp", "k7QmZq", 0},
      {nullptr, "k7QmZp", 0},  // a wrong guess used it up too
      {"k7QmZp", "", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sessionCode != nullptr ? c.sessionCode : "(left)") + " / " +
                 c.posted);
    EXPECT_EQ(Check(c.sessionCode, c.posted), c.expected);
    // Holds after wrong and empty answers as well as right ones: every check clears the code.
    EXPECT_STREQ(session->GetVar("vrfycode"), "");
  }
}

}  // namespace
