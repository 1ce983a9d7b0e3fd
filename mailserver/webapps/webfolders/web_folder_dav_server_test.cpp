// Tests of the Web Folders handler without a network: loading the definition folder (bad
// XML skipped, quotas filled in and saved), deleting and clearing folders (refusals
// included), user folders made on their owner's first request and nobody else's, the
// access list beside a definition for every method, and the browse page (parent
// section, order, escaping, a huge folder written in pieces).
#include "mailserver/webapps/webfolders/web_folder_dav_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/webapps/webdav/testing/dav_requests.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/stores/folders/data_acl.h"
#include "shared/web/templates/template.h"

namespace {

namespace fs = std::filesystem;

std::string Definition(const std::string& uid, const std::string& uri, const std::string& path,
                       const std::string& quota) {
  return "<webfolder uid=\"" + uid + "\" login=\"1\" enable=\"1\" browse=\"1\" uri=\"" + uri +
         "\" name=\"" + uid + "\" owner=\"Administrator\" modutc=\"0\" createutc=\"0\" count=\"0\" size=\"0\" quota=\"" +
         quota + "\" quotapc=\"0\" submit=\"0\" notify=\"0\">\n\t<path>" + path + "</path>\r\n</webfolder>\r\n";
}

class WebFolderDAVServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(current.IsChanged());
    fs::create_directories(root.Join("share"));
    handler.SetUserFolderOptions(1, 256, "./data/webfolders/user/", "/userfolders/");
  }

  int32_t Load() { return handler.LoadAllFolders(100, "data/webfolders"); }

  // One request through the handler; the status of the answer.
  DAVAnswer Request(const std::string& user, const std::string& method, const std::string& path,
                    const std::string& headers = "", const std::string& body = "") {
    CDAVRequest request(method, path, headers, body);
    std::unique_ptr<CWebSession> session = SessionOf(user);
    CSendBuffer response(256);
    int32_t challenge = 0;
    const int32_t status = handler.Handle(session.get(), request.request(), response, challenge);
    DAVAnswer answer = DAVAnswer::Parse(AnswerBytes(response));
    if (answer.status == 0) answer.status = status;
    return answer;
  }

  ScopedTestFolder root;
  // The program's folder is the current one, as in the running program.
  bool made = fs::create_directories(root.Join("program/data/webfolders"));
  ScopedCurrentFolder current{root.Join("program")};
  CWebFolderDAVServer handler{nullptr};
};

TEST_F(WebFolderDAVServerTest, LoadingSkipsBadDefinitionsAndFillsInMissingQuotas) {
  const std::string share = root.Join("share");
  ASSERT_TRUE(WriteTestFile("data/webfolders/a.dat", Definition("a", "/a", share, "0")));
  ASSERT_TRUE(WriteTestFile("data/webfolders/U.DAT", Definition("U", "/userfolders/jane", share, "0")));
  ASSERT_TRUE(WriteTestFile("data/webfolders/q.dat", Definition("q", "/q", share, "4096")));
  ASSERT_TRUE(WriteTestFile("data/webfolders/broken.dat", "<webfolder uid=\"b\""));
  ASSERT_TRUE(WriteTestFile("data/webfolders/other.txt", Definition("t", "/t", share, "0")));
  ASSERT_EQ(Load(), 0);
  ASSERT_EQ(handler.GetCollections().size(), 3u);
  CWebFolder* folder = nullptr;
  ASSERT_EQ(handler.FindFolder("a", &folder), 0);
  EXPECT_EQ(folder->quota, 100);
  EXPECT_EQ(folder->modified, 1);
  ASSERT_EQ(handler.FindFolder("U", &folder), 0);
  EXPECT_EQ(folder->quota, 256);
  ASSERT_EQ(handler.FindFolder("q", &folder), 0);
  EXPECT_EQ(folder->quota, 4);
  EXPECT_EQ(folder->modified, 0);
  EXPECT_EQ(handler.FindFolder("b", &folder), -2);
  EXPECT_EQ(handler.FindFolder("A", &folder), -2);
  // The filled-in quota reaches the file at the next save, in bytes; the broken file stays.
  ASSERT_EQ(handler.SaveChanged(), 0);
  EXPECT_NE(ReadTestFile("data/webfolders/U.DAT").find(" quota=\"262144\""), std::string::npos);
  EXPECT_EQ(ReadTestFile("data/webfolders/broken.dat"), "<webfolder uid=\"b\"");
  // The definition folder is made private when missing.
  fs::remove_all("data/webfolders");
  ASSERT_EQ(Load(), 0);
  struct stat info {};
  ASSERT_EQ(stat("data/webfolders", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Clearing takes every entry out of reach at once (and the locks below the folder) and
// removes them behind it; a removal a stop cut short goes on once its folder is loaded.
TEST_F(WebFolderDAVServerTest, DeletingRemovesTheDefinitionAndClearingEmptiesOnlyOrdinaryFolders) {
  const std::string hidden = root.Join("share/") + kWebFolderRemovalsName;
  fs::create_directories(hidden + "/9/left");
  ASSERT_TRUE(WriteTestFile(hidden + "/9/left/over.txt", "left over"));
  ASSERT_EQ(Load(), 0);
  CWebFolder* folder = nullptr;
  ASSERT_EQ(handler.CreateFolder("Share", root.Join("share").c_str(), "/share", &folder, true), 0);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(hidden); }));
  const std::string uid = folder->uid.GetTextOrEmpty();
  const std::string file = folder->definitionFile.GetTextOrEmpty();
  ASSERT_TRUE(fs::exists(file));
  ASSERT_TRUE(WriteTestFile(root.Join("share/a.txt"), "a"));
  fs::create_directories(root.Join("share/sub/deeper"));
  ASSERT_NE(folder->AddLock("/share/sub/deeper"), nullptr);
  ASSERT_NE(folder->AddLock("/share"), nullptr);
  EXPECT_EQ(handler.ClearFolder("nope"), -2);
  EXPECT_EQ(handler.ClearFolder(uid.c_str()), 0);
  EXPECT_FALSE(fs::exists(root.Join("share/a.txt")));
  EXPECT_FALSE(fs::exists(root.Join("share/sub")));
  EXPECT_EQ(folder->FindLockByPath("/share/sub/deeper"), nullptr);
  EXPECT_NE(folder->FindLockByPath("/share"), nullptr);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(hidden); }));
  EXPECT_TRUE(fs::is_empty(root.Join("share")));
  EXPECT_EQ(handler.DeleteFolder("nope"), -2);
  EXPECT_EQ(handler.DeleteFolder(uid.c_str()), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(root.Join("share")));
  EXPECT_TRUE(handler.GetCollections().empty());

  // Roots, system folders, short paths, the program's folder and what holds it are
  // never emptied.
  ASSERT_TRUE(WriteTestFile(root.Join("program/keep.txt"), "k"));
  for (const std::string& path : {std::string("/"), std::string("/usr"), std::string("/a"),
                                  root.Join("program"), root.Path(), std::string(".")}) {
    ASSERT_EQ(handler.CreateFolder("X", path.c_str(), "/x", &folder, false), 0);
    EXPECT_EQ(handler.ClearFolder(folder->uid.GetTextOrEmpty()), -9) << path;
    handler.DeleteFolder(folder->uid.GetTextOrEmpty());
  }
  EXPECT_TRUE(fs::exists(root.Join("program/keep.txt")));
  // A definition that cannot be removed keeps its folder.
  ASSERT_EQ(handler.CreateFolder("Y", root.Join("share").c_str(), "/y", &folder, false), 0);
  folder->definitionFile.AssignCString(root.Join("share").c_str());
  ASSERT_TRUE(WriteTestFile(root.Join("share/inside"), "i"));
  EXPECT_EQ(handler.DeleteFolder(folder->uid.GetTextOrEmpty()), -9);
  EXPECT_EQ(handler.GetCollections().size(), 1u);
}

// A reload makes new folder objects while a removal runs: wherever their count falls
// in it, the count is the disk's once the removal has ended, for the old object and the
// new one alike, counted at once or on a counter's thread beside the remover.
TEST_F(WebFolderDAVServerTest, ACountDuringARemovalEndsAsTheDisk) {
  ASSERT_EQ(Load(), 0);
  CWebFolder* folder = nullptr;
  ASSERT_EQ(handler.CreateFolder("Share", root.Join("share").c_str(), "/share", &folder, false), 0);
  for (int part = 0; part < 10; ++part) {
    fs::create_directories(root.Join("share/doomed/p") + std::to_string(part));
    for (int i = 0; i < 500; ++i) {
      ASSERT_TRUE(WriteTestFile(root.Join("share/doomed/p") + std::to_string(part) + "/" + std::to_string(i), "12345"));
    }
  }
  ASSERT_TRUE(WriteTestFile(root.Join("share/kept.txt"), "kept"));
  folder->GetUsedBytes();
  CDAVRequest request("DELETE", "/share/doomed");
  EXPECT_EQ(folder->Delete(nullptr, CStr("/share/doomed"), request.request()), 200);
  CWebFolder reloaded;
  reloaded.SetPath(root.Join("share").c_str());
  reloaded.SetRemovals(&handler.GetRemovals());
  reloaded.RecountUsage();
  CWebFolderUsageCounter counter{std::function<void()>()};
  CWebFolder counted;
  counted.SetPath(root.Join("share").c_str());
  counted.SetRemovals(&handler.GetRemovals());
  counted.SetUsageCounter(&counter);
  counted.RefreshUsage();
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(root.Join("share/") + kWebFolderRemovalsName); }));
  ASSERT_TRUE(WaitFor([&] { return counted.GetFirstCount() == nullptr; }));
  // kept.txt: its four bytes and its block.
  EXPECT_EQ(reloaded.GetUsedBytes(), 4 + 4096);
  EXPECT_EQ(folder->GetUsedBytes(), 4 + 4096);
  EXPECT_EQ(counted.GetUsedBytes(), 4 + 4096);
}

TEST_F(WebFolderDAVServerTest, AUserFolderIsMadeOnlyForItsOwnerAndOnlyInsideTheRoot) {
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Request("jane", "PROPFIND", "/userfolders/jane/", "Depth: 0\r\n").status, 207);
  ASSERT_EQ(handler.GetCollections().size(), 1u);
  auto* folder = dynamic_cast<CWebFolder*>(handler.GetCollections()[0].get());
  EXPECT_STREQ(folder->GetURI().GetTextOrEmpty(), "/userfolders/jane");
  EXPECT_STREQ(folder->owner.GetTextOrEmpty(), "jane");
  EXPECT_EQ(folder->quota, 256);
  EXPECT_EQ(folder->browse, 0);
  EXPECT_TRUE(fs::is_directory("data/webfolders/user/jane"));
  EXPECT_TRUE(fs::exists(folder->definitionFile.GetTextOrEmpty()));
  // Invisible in the root listing.
  handler.authRequired = 0;
  const DAVAnswer listing = Request("jane", "PROPFIND", "/", "Depth: 1\r\n");
  EXPECT_EQ(listing.body.find("userfolders"), std::string::npos) << listing.body;

  // Another user's folder: nothing made for jane, and the folder janet has is refused.
  EXPECT_EQ(Request("jane", "PUT", "/userfolders/janet/x.txt", "", "x").status, 403);
  EXPECT_EQ(handler.GetCollections().size(), 1u);
  EXPECT_EQ(Request("janet", "PUT", "/userfolders/janet/x.txt", "", "x").status, 201);
  EXPECT_EQ(handler.GetCollections().size(), 2u);
  for (const char* method : {"GET", "PROPFIND", "PUT", "DELETE"}) {
    EXPECT_EQ(Request("jane", method, "/userfolders/janet/x.txt", "", "y").status, 403) << method;
  }
  EXPECT_EQ(ReadTestFile("data/webfolders/user/janet/x.txt"), "x");
  // An anonymous client never gets a user folder.
  EXPECT_EQ(Request("", "PROPFIND", "/userfolders/jane/").status, 401);

  // Names that are no single file name make nothing.
  for (const std::string name : {"../evil", "a/b", "..", ".", "tab\there", "back\\slash"}) {
    Request(name, "MKCOL", "/userfolders/" + name + "/");
    EXPECT_TRUE(CWebFolderDAVServer::IsValidUserFolderName("jane"));
    EXPECT_FALSE(CWebFolderDAVServer::IsValidUserFolderName(name.c_str())) << name;
  }
  EXPECT_EQ(handler.GetCollections().size(), 2u);
  EXPECT_FALSE(fs::exists("data/webfolders/evil"));
  EXPECT_FALSE(fs::exists("data/webfolders/user/a"));
  // A link planted at a user's name does not publish the folder it points to.
  fs::create_directory_symlink(root.Join("share"), "data/webfolders/user/mallory");
  Request("mallory", "PROPFIND", "/userfolders/mallory/");
  EXPECT_EQ(handler.GetCollections().size(), 2u);
}

// The list beside the definition gives alice "lr": bob is refused everything, alice reads
// but does not write.
// A client without a login may send a body only where it may write: into a folder that
// needs no login while the web folders need none either; not into one that needs a
// login, nor a user's folder, nor outside every folder, nor with a method that reads.
TEST_F(WebFolderDAVServerTest, OnlyAFolderOpenToAnyoneWantsAStrangersBody) {
  CWebFolder* open = nullptr;
  ASSERT_EQ(handler.CreateFolder("Open", root.Join("open").c_str(), "/open", &open, false), 0);
  open->login = 0;
  CWebFolder* closed = nullptr;
  ASSERT_EQ(handler.CreateFolder("Closed", root.Join("closed").c_str(), "/closed", &closed, false), 0);
  struct Case {
    const char* method;
    const char* path;
    bool wanted;
  } cases[] = {
      {"PUT", "/open/a.bin", true},         {"PROPPATCH", "/open/a.bin", true}, {"GET", "/open/a.bin", false},
      {"PUT", "/closed/a.bin", false},      {"PUT", "/userfolders/jane/a.bin", false},
      {"PUT", "/elsewhere/a.bin", false},
  };
  for (const int32_t authRequired : {0, 1}) {
    handler.authRequired = authRequired;
    for (const Case& c : cases) {
      CDAVRequest head(c.method, c.path, "Content-Length: 1000000\r\n", "");
      EXPECT_EQ(handler.WantsStrangersBody(head.request()), c.wanted && authRequired == 0)
          << c.method << " " << c.path << ", authRequired " << authRequired;
    }
  }
}

TEST_F(WebFolderDAVServerTest, TheDefinitionsAccessListDecidesEveryMethod) {
  ASSERT_EQ(Load(), 0);
  CWebFolder* folder = nullptr;
  ASSERT_EQ(handler.CreateFolder("Share", root.Join("share").c_str(), "/share", &folder, true), 0);
  folder->login = 1;
  ASSERT_TRUE(WriteTestFile(root.Join("share/a.txt"), "a"));
  ASSERT_TRUE(WriteTestFile(std::string(folder->definitionFile.GetTextOrEmpty()) + ".acl", "alice lr"));
  const std::string lock = "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                           "<D:locktype><D:write/></D:locktype></D:lockinfo>";
  struct Row {
    const char* method;
    const char* path;
    const char* headers;
    std::string body;
  } rows[] = {
      {"GET", "/share/a.txt", "", ""},
      {"HEAD", "/share/a.txt", "", ""},
      {"PROPFIND", "/share/", "Depth: 1\r\n", ""},
      {"OPTIONS", "/share/", "", ""},
      {"PUT", "/share/b.txt", "", "b"},
      {"MKCOL", "/share/new/", "", ""},
      {"DELETE", "/share/a.txt", "", ""},
      {"COPY", "/share/a.txt", "Destination: http://h/share/c.txt\r\n", ""},
      {"MOVE", "/share/a.txt", "Destination: http://h/share/d.txt\r\n", ""},
      {"LOCK", "/share/a.txt", "", lock},
      {"PROPPATCH", "/share/a.txt", "", "<D:propertyupdate xmlns:D=\"DAV:\"/>"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Request("bob", row.method, row.path, row.headers, row.body).status, 403) << row.method;
    const int status = Request("alice", row.method, row.path, row.headers, row.body).status;
    const bool reads = std::string("GET HEAD PROPFIND OPTIONS").find(row.method) != std::string::npos;
    if (reads) {
      EXPECT_GE(status, 200) << row.method;
      EXPECT_LT(status, 300) << row.method;
    } else {
      EXPECT_EQ(status, 403) << row.method;
    }
  }
  EXPECT_EQ(ReadTestFile(root.Join("share/a.txt")), "a");
  EXPECT_FALSE(fs::exists(root.Join("share/b.txt")));
  EXPECT_FALSE(fs::exists(root.Join("share/c.txt")));
}

TEST_F(WebFolderDAVServerTest, TheBrowsePageListsFoldersFirstWithEveryValueEscaped) {
  ASSERT_EQ(Load(), 0);
  CTemplate page;
  page.LoadFromBuffer(
      "H=<?QZV_HOST?>|F=<?QZV_FOLDER?>|<?QZV_HASPARENT?>P=<?QZV_FOLDERPARENT?>|<?QZV_HASPARENTEND?>"
      "<?QZV_ITEMLIST[<i>,QZV_EXT,;,QZV_NAME,;,QZV_URI,;,QZV_SIZE,</i>]?>",
      nullptr, "browse");
  ASSERT_GT(page.GetPieceCount(), 5);
  handler.browseTemplate = &page;
  CWebFolder* folder = nullptr;
  ASSERT_EQ(handler.CreateFolder("Share", root.Join("share").c_str(), "/share", &folder, false), 0);
  folder->login = 0;
  handler.authRequired = 0;
  fs::create_directories(root.Join("share/b <dir>"));
  ASSERT_TRUE(WriteTestFile(root.Join("share/a\"<script>x.html"), std::string(2048, 'a')));
  ASSERT_TRUE(WriteTestFile(root.Join("share/plain"), "p"));
  const DAVAnswer top = Request("", "GET", "/share/");
  EXPECT_EQ(top.status, 200);
  EXPECT_EQ(top.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(top.Header("Transfer-Encoding"), "chunked");
  // The share's parent is outside every collection: no parent section. The folder comes
  // first, the files after it in the order the folder lists them.
  const std::string start = "H=h|F=/share/|<i>webfolder;b &lt;dir&gt;;http://h/share/b%20%3Cdir%3E;&nbsp;</i>\n";
  ASSERT_EQ(top.body.substr(0, start.size()), start) << top.body;
  const std::string files = top.body.substr(start.size());
  const std::string script = "<i>html;a&quot;&lt;script&gt;x.html;http://h/share/a%22%3Cscript%3Ex.html;2KB</i>";
  const std::string plain = "<i>unknown;plain;http://h/share/plain;1KB</i>";
  EXPECT_TRUE(files == script + "\n" + plain || files == plain + "\n" + script) << top.body;
  const DAVAnswer inner = Request("", "GET", "/share/b%20%3Cdir%3E/");
  EXPECT_EQ(inner.body, "H=h|F=/share/b &lt;dir&gt;/|P=/share|") << inner.body;
  // HEAD: the same head, no body; outside every collection the server's pages answer.
  const DAVAnswer head = Request("", "HEAD", "/share/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(Request("", "GET", "/elsewhere/").status, 501);
  EXPECT_EQ(Request("", "GET", "/share/missing").status, 404);
}

// A folder of thousands of entries goes out in pieces, read a few entries at a time, and
// still holds every entry once, the folders first; HTTP/1.0 gets the page unchunked.
TEST_F(WebFolderDAVServerTest, AHugeBrowsePageIsWrittenInPieces) {
  ASSERT_EQ(Load(), 0);
  CTemplate page;
  // Items of about 80 bytes: the page is several times the piece a send takes at once.
  const std::string pad = "|" + std::string(64, '-');
  page.LoadFromBuffer(("<<?QZV_ITEMLIST[,QZV_EXT,:,QZV_NAME," + pad + "]?>>").c_str(), nullptr, "browse");
  handler.browseTemplate = &page;
  CWebFolder* folder = nullptr;
  ASSERT_EQ(handler.CreateFolder("Share", root.Join("share").c_str(), "/share", &folder, false), 0);
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(WriteTestFile(root.Join("share/f" + std::to_string(i)), ""));
  for (const char* name : {"d1", "d2"}) fs::create_directories(root.Join("share/") + name);
  for (const int minorVersion : {1, 0}) {
    SCOPED_TRACE(minorVersion);
    CDAVRequest request("GET", "/share/", "", "", 0, minorVersion);
    std::unique_ptr<CWebSession> session = SessionOf("alice");
    CSendBuffer response(256);
    int32_t challenge = 0;
    ASSERT_EQ(handler.Handle(session.get(), request.request(), response, challenge), 200);
    const std::string head(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
    std::vector<int32_t> pieces;
    const DAVAnswer answer = DAVAnswer::Parse(head + DrainSendSource(response, &pieces));
    EXPECT_EQ(answer.Header("Transfer-Encoding"), minorVersion == 1 ? "chunked" : "");
    EXPECT_EQ(answer.Header("Content-Length"), "");
    EXPECT_GT(std::count_if(pieces.begin(), pieces.end(), [](int32_t size) { return size > 0; }), 2);
    ASSERT_EQ(answer.body.substr(0, 1), "<");
    ASSERT_EQ(answer.body.substr(answer.body.size() - 1), ">");
    std::istringstream lines(answer.body.substr(1, answer.body.size() - 2));
    std::vector<std::string> items;
    for (std::string line; std::getline(lines, line);) items.push_back(line);
    ASSERT_EQ(items.size(), kFiles + 2u);
    EXPECT_EQ(std::set<std::string>(items.begin(), items.begin() + 2),
              (std::set<std::string>{"webfolder:d1" + pad, "webfolder:d2" + pad}));
    std::set<std::string> fileItems(items.begin() + 2, items.end());
    EXPECT_EQ(fileItems.size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(fileItems.count("unknown:f2999" + pad), 1u);
  }
}

}  // namespace
