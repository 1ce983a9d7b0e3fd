// Tests of the WebDAV request layer without a network: collection lookup, the access
// rule (a folder published inside another one too), the dispatcher's answer to each kind
// of request, hostile paths included, locks and entity tags as preconditions (at every
// address of a file), listings written in pieces and folders taken out of reach at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/webapps/webdav/testing/dav_requests.h"
#include "shared/app/config/config.h"
#include "mailserver/webapps/webdav/webdav_server.h"
#include "mailserver/webapps/webfolders/testing/dav_test_site.h"
#include "mailserver/webapps/webfolders/web_folder.h"
#include "mailserver/webapps/webfolders/web_folder_removals.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/folders/data_acl.h"

namespace {

// Runs the request layer of a web folder server in process, against real files. Tests publish
// folders below a temporary one as collections, pass text requests through Send or straight to
// Handle, and compare both the parsed answer and the tree on disk. The server and the disk keep
// their state between the requests of one test, so a lock, a new access list or a deleted file
// affects the rows after it, and several tables depend on their order. Each test gets a fresh
// fixture, so nothing carries over from one test to another.
class WebDAVDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder.Join("share/sub"));
    std::filesystem::create_directories(folder.Join("other"));
    WriteTestFile(folder.Join("share/a.txt"), "alpha");
    WriteTestFile(folder.Join("share/sub/b.txt"), "beta");
    // This file sits beside share, one step above the published folder, so a path that climbs out
    // ends at a real file. For example sub/../../secret.txt, taken from share, is exactly this
    // one. A failed check would therefore show as a served or changed file and not as a 404.
    WriteTestFile(folder.Join("secret.txt"), "outside");
    // The link lies inside the published folder and its target outside. Requests through it are
    // expected to answer 403, and listings of /dav to leave it out, which is why the member counts
    // below do not include it.
    std::filesystem::create_symlink(folder.Join("secret.txt"), folder.Join("share/link-out"));
    share = AddFolder("/dav", folder.Join("share"));
    other = AddFolder("/other", folder.Join("other"));
  }

  // Ownership passes to the handler and the caller keeps a plain pointer, good only while the
  // handler holds the collection. Publishing the same folder under two addresses is allowed, and
  // several tests rely on it. The folder on disk is made by SetUp beforehand.
  CWebFolder* AddFolder(const char* uri, const std::string& path) {
    auto collection = std::make_unique<CWebFolder>();
    collection->SetURI(uri);
    collection->SetPath(path.c_str());
    collection->quota = 0;
    // Folders share the handler's removals object, which lets a DELETE answer first and clear the
    // tree in the background.
    collection->SetRemovals(&handler.GetRemovals());
    return static_cast<CWebFolder*>(handler.AddCollection(std::move(collection)));
  }

  // The returned code and the written status are kept apart because they can differ. A GET outside
  // the collections returns 501 with nothing written (status 0), and a request that needs a login
  // returns 401, also with status 0.
  struct Result {
    int32_t handled;  // Handle's answer (501: handed back to the server's pages)
    int32_t challenge;
    DAVAnswer answer;
  };

  // Makes a new session, request and response buffer for each call, so two calls are linked only
  // by what the handler and the disk remember. An empty user name gives a session without a user,
  // not a null session. Headers must bring their own line ends, as in "Depth: 1\r\n".
  Result Send(const std::string& user, const std::string& method, const std::string& path,
              const std::string& headers = "", const std::string& body = "") {
    CDAVRequest request(method, path, headers, body);
    std::unique_ptr<CWebSession> session = SessionOf(user);
    CSendBuffer response(256);
    int32_t challenge = 0;
    Result result;
    result.handled = handler.Handle(session.get(), request.request(), response, challenge);
    result.challenge = challenge;
    result.answer = DAVAnswer::Parse(AnswerBytes(response));
    return result;
  }

  // Members are destroyed in reverse order, so the handler goes before the folder its collections
  // point into. Keep this one declared first.
  ScopedTestFolder folder;
  CWebFolderDAVServer handler{nullptr};
  // Both pointers belong to the handler. They dangle once it drops its collections, as LoadFolders
  // does in the listing test.
  CWebFolder* share = nullptr;
  CWebFolder* other = nullptr;
};

// A match ends at a whole path segment and the longest one wins: /dav/privatex is no part of
// /dav/private and falls back to /dav, while /davx matches nothing. Letter case and a doubled
// leading slash make no difference.
TEST_F(WebDAVDispatchTest, FindsTheLongestCollectionByUri) {
  AddFolder("/dav/private", folder.Join("share/sub"));
  CWebFolder* disabled = AddFolder("/off", folder.Join("other"));
  // Disabled after it was added, so the two rows for /off/x differ in the enabledOnly flag alone:
  // with it the lookup finds nothing, without it the collection.
  disabled->enable = 0;
  const struct {
    const char* url;
    bool exact;
    bool enabledOnly;
    const char* uri;  // null: none
  } cases[] = {
      {"/dav/private/a.txt", false, true, "/dav/private"},
      {"/DAV/Private", false, true, "/dav/private"},
      {"/dav/privatex", false, true, "/dav"},
      {"//dav/x", false, true, "/dav"},
      {"/davx", false, true, nullptr},
      {"/", false, true, nullptr},
      {"/off/x", false, true, nullptr},
      {"/off/x", false, false, "/off"},
      {"/dav/x", true, true, nullptr},
      {"/Dav", true, true, "/dav"},
  };
  for (const auto& c : cases) {
    CDAVCollection* found = handler.FindCollection(CStr(c.url), c.exact, c.enabledOnly);
    // EXPECT_STREQ compares texts, so "(none)" stands for a null result on both sides. A wrong
    // lookup then prints the address that was found instead.
    EXPECT_STREQ(found != nullptr ? found->GetURI().GetTextOrEmpty() : "(none)",
                 c.uri != nullptr ? c.uri : "(none)")
        << c.url;
  }
}

// Login is asked first and the list second. An anonymous client gets in only where both
// authRequired and login are 0 and the list is empty; an empty list admits a user with any right
// asked here, and a filled one grants just what its entry names.
TEST_F(WebDAVDispatchTest, AccessRule) {
  std::unique_ptr<CWebSession> alice = SessionOf("alice");
  std::unique_ptr<CWebSession> bob = SessionOf("bob");
  std::unique_ptr<CWebSession> pending = SessionOf("");  // a session without a user
  // Two kinds of row need care. With right 0 the list is not consulted, so bob passes although it
  // names alice alone. With inCollection false there is no folder to ask, and authRequired decides
  // by itself, whatever login says.
  const struct {
    int32_t authRequired;
    int32_t login;
    const char* aclEntry;  // null: an empty list
    CWebSession* session;
    bool inCollection;
    char right;
    int32_t allowed;
  } cases[] = {
      {1, 1, nullptr, nullptr, true, 'r', 0},
      {1, 1, nullptr, pending.get(), true, 'r', 0},
      {1, 1, nullptr, alice.get(), true, 'w', 1},
      {0, 1, nullptr, nullptr, true, 'r', 0},
      {1, 0, nullptr, nullptr, true, 'r', 0},
      {0, 0, nullptr, nullptr, true, 'w', 1},
      {1, 1, nullptr, nullptr, false, 'r', 0},
      {0, 1, nullptr, nullptr, false, 'r', 1},
      {1, 1, "alice lr", alice.get(), true, 'r', 1},
      {1, 1, "alice lr", alice.get(), true, 'w', 0},
      {1, 1, "alice lr", bob.get(), true, 'r', 0},
      {0, 0, "alice lr", nullptr, true, 'r', 0},
      {1, 1, "alice lr", bob.get(), true, 0, 1},
      {1, 1, "alice lrwt", alice.get(), true, 't', 1},
  };
  for (const auto& c : cases) {
    handler.authRequired = c.authRequired;
    share->login = c.login;
    // A new list for each row, or alice's entry from one row would still count in the next and
    // turn an "empty list" row into something else.
    share->holders = CDataACL::InMemory();
    if (c.aclEntry != nullptr) {
      const std::string entry = c.aclEntry;
      // Splits the entry at its first space: "alice lrwt" becomes the name "alice" and the rights
      // "lrwt". A row's entry must therefore contain one space.
      share->holders->Update(entry.substr(0, entry.find(' ')).c_str(),
                             entry.substr(entry.find(' ') + 1).c_str());
    }
    // A null collection stands for a path that lies in no published folder.
    EXPECT_EQ(handler.IsAccessAllowed(c.inCollection ? share : nullptr, c.session, c.right),
              c.allowed)
        << c.authRequired << c.login << " " << (c.aclEntry ? c.aclEntry : "-") << " "
        << SessionUserName(c.session) << " " << (c.right ? c.right : '0');
  }
}

// Checks two results per request, since a 501 can mean two things. Plain 501 with status 0 leaves
// the request to the server's own pages, while kDAVAnsweredNotImplemented says that a 501 has
// already been written and the server must not answer again.
TEST_F(WebDAVDispatchTest, AnswersByMethod) {
  const char* propfindAll = "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>";
  // The rows that would change something are all refused, so the tree stays as SetUp left it and
  // the rows may stand in any order. A new row that succeeds in writing would break that and could
  // upset the checks after the loop.
  const struct {
    const char* user;
    const char* method;
    const char* path;
    const char* headers;
    const char* body;
    int32_t status;  // of the answer written; 0: nothing written
    int32_t handled;
  } cases[] = {
      {"alice", "GET", "/dav/a.txt", "", "", 200, 200},
      {"alice", "GET", "/elsewhere", "", "", 0, 501},       // the server's own pages
      {"alice", "POST", "/dav/a.txt", "", "", 0, 501},
      {"alice", "BREW", "/dav/a.txt", "", "", 501, kDAVAnsweredNotImplemented},
      {"alice", "MKCALENDAR", "/dav/cal/", "", "", 501, kDAVAnsweredNotImplemented},
      {"alice", "BREW", "/elsewhere", "", "", 0, 501},
      {"alice", "REPORT", "/dav/a.txt", "", "", 501, kDAVAnsweredNotImplemented},
      {"", "PUT", "/dav/new.txt", "", "x", 0, 401},         // the server sends its challenge
      {"alice", "GET", "/dav/a%00.txt", "", "", 400, 400},
      {"alice", "PROPFIND", "/dav/", "Depth: 1\r\n", "", 207, 207},
      {"alice", "PROPFIND", "/dav/", "Depth: 0\r\n", propfindAll, 207, 207},
      {"alice", "PROPFIND", "/dav/", "", propfindAll, 403, 403},
      {"alice", "PROPFIND", "/", "Depth: infinity\r\n", "", 403, 403},
      {"alice", "PROPFIND", "/dav/", "", "<D:lockinfo xmlns:D=\"DAV:\"/>", 400, 400},
      {"alice", "PROPFIND", "/dav/", "", "<unclosed>", 400, 400},
      {"alice", "PROPFIND", "/dav/missing", "Depth: 0\r\n", "", 404, 404},
      {"alice", "PROPFIND", "/", "Depth: 1\r\n", "", 207, 207},   // the virtual root
      {"alice", "PROPPATCH", "/dav/a.txt", "", "", 400, 400},
      {"alice", "PROPPATCH", "/dav/a.txt", "", "<D:propfind xmlns:D=\"DAV:\"/>", 400, 400},
      {"alice", "MKCOL", "/nowhere/x", "", "", 404, 404},
      {"alice", "MKCOL", "/dav/sub", "", "", 405, 405},
      {"alice", "DELETE", "/dav/gone.txt", "", "", 404, 404},
      {"alice", "DELETE", "/dav", "", "", 403, 403},
      {"alice", "DELETE", "/dav/", "", "", 403, 403},
      {"alice", "MOVE", "/dav/", "Destination: /dav/moved\r\n", "", 403, 403},
      {"alice", "COPY", "/dav/a.txt", "Destination: /other/a.txt\r\n", "", 502, 502},
      {"alice", "COPY", "/dav/a.txt", "Destination: http://elsewhere.example/dav/b.txt\r\n", "",
       502, 502},
      {"alice", "COPY", "/dav/a.txt", "Destination: http://h/dav/a%00\r\n", "", 400, 400},
      {"alice", "COPY", "/dav/a.txt", "", "", 400, 400},
      {"alice", "UNLOCK", "/dav/a.txt", "", "", 400, 400},
      {"alice", "PUT", "/elsewhere/x", "", "x", 403, 403},
      // Hostile paths never reach a file outside the folder.
      {"alice", "GET", "/dav/../secret.txt", "", "", 403, 403},
      {"alice", "GET", "/dav/%2e%2e/secret.txt", "", "", 403, 403},
      {"alice", "GET", "/dav/sub%2f..%2f..%2fsecret.txt", "", "", 403, 403},
      {"alice", "GET", "/dav/link-out", "", "", 403, 403},
      {"alice", "PUT", "/dav/%2e%2e/secret.txt", "", "x", 403, 403},
      {"alice", "DELETE", "/dav/sub/%2e%2e/%2e%2e/secret.txt", "", "", 403, 403},
      {"alice", "MOVE", "/dav/a.txt", "Destination: /dav/../secret.txt\r\n", "", 403, 403},
      {"alice", "COPY", "/dav/link-out", "Destination: /dav/copied.txt\r\n", "", 403, 403},
      {"alice", "GET", "/dav/%5Csub/b.txt", "", "", 403, 403},
      {"alice", "PUT", "/dav/\\a.txt", "", "x", 403, 403},
      {"alice", "COPY", "/dav/a.txt", "Destination: /dav/%5Ccopied.txt\r\n", "", 403, 403},
      {"alice", "GET", "/dav\\sub/b.txt", "", "", 403, 403},  // "/dav/sub/b.txt" to others
      {"alice", "GET", "/elsewhere\\x", "", "", 0, 501},  // no folder behind it
  };
  for (const auto& c : cases) {
    // The trace names the row, because a failure inside the loop would otherwise give the same
    // source position for each of them.
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.headers);
    Result result = Send(c.user, c.method, c.path, c.headers, c.body);
    EXPECT_EQ(result.answer.status, c.status) << result.answer.head;
    EXPECT_EQ(result.handled, c.handled);
  }
  // A status says what the client was told, not what happened on disk. These checks show that the
  // refused PUT, DELETE and MOVE left the outside file alone, that the copy of the outward link
  // made nothing, and that the refused moves kept their source.
  EXPECT_EQ(ReadTestFile(folder.Join("secret.txt")), "outside");
  EXPECT_FALSE(std::filesystem::exists(folder.Join("share/copied.txt")));
  EXPECT_TRUE(std::filesystem::exists(folder.Join("share/a.txt")));
}

// Uses one handler throughout and takes away more of the root listing step by step, so the later
// checks depend on the settings made above them.
TEST_F(WebDAVDispatchTest, PropfindDepthAndVirtualRoot) {
  // Depth infinity, and none, lists nothing: 403 with the precondition; anything above 1
  // counts as 1.
  for (const char* headers : {"Depth: infinity\r\n", ""}) {
    Result infinity = Send("alice", "PROPFIND", "/dav/", headers);
    EXPECT_EQ(infinity.answer.status, 403);
    EXPECT_EQ(infinity.answer.Header("Content-Type"), kDAVXmlContentType);
    EXPECT_NE(infinity.answer.body.find(
                  "<D:error xmlns:D=\"DAV:\"><D:propfind-finite-depth/></D:error>"),
              std::string::npos)
        << infinity.answer.body;
  }
  Result deep = Send("alice", "PROPFIND", "/dav/", "Depth: 5\r\n");
  EXPECT_NE(deep.answer.body.find("http://h/dav/a.txt"), std::string::npos);
  // The "<" ends the address, so this finds the entry of the folder itself. Without it the entry
  // of a member such as sub/b.txt would satisfy the check too.
  EXPECT_NE(deep.answer.body.find("http://h/dav/sub<"), std::string::npos);
  // b.txt lies two levels down. Its absence is what shows that Depth: 5 was cut to 1.
  EXPECT_EQ(deep.answer.body.find("b.txt"), std::string::npos);
  // The link out of the folder is not listed.
  EXPECT_EQ(deep.answer.body.find("link-out"), std::string::npos);

  // An unfinished collection among the others must not disturb the root listing that follows,
  // which still has to name /dav.
  handler.AddCollection(std::make_unique<CWebFolder>());  // a collection without URI or folder
  // Takes the folder out of the root listing. The enable flag is a separate one and stays
  // untouched here.
  other->browse = 0;
  Result root = Send("alice", "PROPFIND", "/", "Depth: 1\r\n");
  EXPECT_NE(root.answer.body.find("<a:href>http://h/</a:href>"), std::string::npos);
  EXPECT_NE(root.answer.body.find("<a:href>http://h/dav</a:href>"), std::string::npos);
  EXPECT_EQ(root.answer.body.find("http://h/other"), std::string::npos);  // not browsable
  // "/da" is the beginning of "/dav" as text but not as a path segment, so the listing there must
  // not offer /dav as its member.
  Result partial = Send("alice", "PROPFIND", "/da", "Depth: 1\r\n");
  EXPECT_EQ(partial.answer.body.find("http://h/dav"), std::string::npos);
  // With listRoot at 0 the virtual root refuses OPTIONS as well as PROPFIND. The folders below it
  // are not asked here.
  handler.listRoot = 0;
  EXPECT_EQ(Send("alice", "PROPFIND", "/", "Depth: 1\r\n").answer.status, 403);
  EXPECT_EQ(Send("alice", "OPTIONS", "/", "").answer.status, 403);
}

// The Allow header is compared as one text, so the order of the methods counts as well as their
// presence. Public must repeat it exactly.
TEST_F(WebDAVDispatchTest, OptionsAndReadOnlyCollections) {
  Result writable = Send("alice", "OPTIONS", "/dav/");
  EXPECT_EQ(writable.answer.status, 200);
  EXPECT_EQ(writable.answer.Header("Allow"),
            "PUT, PROPPATCH, MOVE, MKCOL, LOCK, UNLOCK, DELETE, OPTIONS, GET, HEAD, COPY, PROPFIND");
  EXPECT_EQ(writable.answer.Header("Public"), writable.answer.Header("Allow"));
  EXPECT_EQ(writable.answer.Header("DAV"), "1, 2, access-control");
  EXPECT_EQ(writable.answer.Header("MS-Author-Via"), "DAV");
  EXPECT_EQ(writable.answer.Header("DASL"), "");  // no SEARCH
  EXPECT_EQ(writable.answer.Header("Content-Length"), "0");

  // Read-only drops the changing methods from Allow but keeps COPY, which reads its source. The
  // COPY below is still refused, because its destination lies in the same read-only folder.
  share->readOnly = 1;
  EXPECT_EQ(Send("alice", "OPTIONS", "/dav/").answer.Header("Allow"),
            "OPTIONS, GET, HEAD, COPY, PROPFIND");
  for (const char* method : {"PUT", "DELETE", "MKCOL", "LOCK", "MOVE", "COPY"}) {
    // MKCOL gets a free name, since on a name in use it answers 405 and would say nothing about
    // the read-only rule. The other methods get a file that exists, for the same reason.
    const std::string path = std::string("/dav/") + (std::string(method) == "MKCOL" ? "newdir" : "a.txt");
    const std::string body = std::string(method) == "PUT" ? "x" : "";
    // The Destination header goes with each method for simplicity. It matters to MOVE and COPY,
    // which would answer 400 without one.
    EXPECT_EQ(Send("alice", method, path, "Destination: /dav/b.txt\r\n", body).answer.status, 403)
        << method;
  }
  // PROPPATCH stands apart because it needs a body with the right root element. An empty one is
  // answered 400, which would hide the refusal under test.
  EXPECT_EQ(Send("alice", "PROPPATCH", "/dav/a.txt", "",
                 "<D:propertyupdate xmlns:D=\"DAV:\"/>").answer.status,
            403);
  EXPECT_EQ(ReadTestFile(folder.Join("share/a.txt")), "alpha");
}

// With "lr" alice can read and list but not change. COPY fails too, although she may read the
// source, because its destination is in the same folder and needs the right to write.
TEST_F(WebDAVDispatchTest, AccessListIsEnforcedPerMethod) {
  share->holders->Update("alice", "lr");
  EXPECT_EQ(Send("alice", "GET", "/dav/a.txt").answer.status, 200);
  EXPECT_EQ(Send("alice", "PROPFIND", "/dav/", "Depth: 0\r\n").answer.status, 207);
  EXPECT_EQ(Send("alice", "PUT", "/dav/a.txt", "", "changed").answer.status, 403);
  EXPECT_EQ(Send("alice", "DELETE", "/dav/a.txt").answer.status, 403);
  EXPECT_EQ(Send("alice", "COPY", "/dav/a.txt", "Destination: /dav/c.txt\r\n").answer.status, 403);
  // Bob has logged in but has no entry in the list. He gets a plain 403 with challenge left at 0,
  // since asking him for his password again would not change the outcome.
  Result bob = Send("bob", "PROPFIND", "/dav/", "Depth: 0\r\n");
  EXPECT_EQ(bob.answer.status, 403);
  EXPECT_EQ(bob.challenge, 0);
  EXPECT_EQ(Send("bob", "GET", "/dav/a.txt").answer.status, 403);
  // The wider entry applies to the next request, with no reload in between.
  share->holders->Update("alice", "lrwt");
  EXPECT_EQ(Send("alice", "MOVE", "/dav/a.txt", "Destination: /dav/c.txt\r\n").answer.status, 200);
  EXPECT_EQ(ReadTestFile(folder.Join("share/c.txt")), "alpha");
}

// share/sub is published again as /private, alice's alone: whichever URL of /dav or link
// in its folder leads into sub, /private's list decides, also while /private is disabled.
TEST_F(WebDAVDispatchTest, AFolderPublishedInsideAnotherKeepsItsOwnAccessList) {
  // The same directory now has two addresses, /private and /dav/sub, each with a list of its own.
  // The stricter one has to decide for both.
  CWebFolder* inner = AddFolder("/private", folder.Join("share/sub"));
  inner->holders->Update("alice", "lrwt");
  // Both users get full rights on the outer folder, so bob's refusals below can come only from the
  // inner list.
  share->holders->Update("alice", "lrwt");
  share->holders->Update("bob", "lrwt");
  // The target is relative to the link's own place, so share/way-in leads to share/sub.
  std::filesystem::create_directory_symlink("sub", folder.Join("share/way-in"));
  const struct {
    const char* user;
    const char* method;
    const char* path;
    const char* headers;
    const char* body;
    int32_t status;
  } cases[] = {
      {"bob", "GET", "/dav/sub/b.txt", "", "", 403},
      {"bob", "GET", "/dav/way-in/b.txt", "", "", 403},
      {"bob", "PROPFIND", "/dav/way-in/", "Depth: 1\r\n", "", 403},
      {"bob", "PUT", "/dav/sub/new.txt", "", "x", 403},
      {"bob", "DELETE", "/dav/sub", "", "", 403},
      {"bob", "COPY", "/dav/way-in/b.txt", "Destination: /dav/c.txt\r\n", "", 403},
      {"bob", "COPY", "/dav/a.txt", "Destination: /dav/way-in/c.txt\r\n", "", 403},
      {"bob", "MOVE", "/dav/a.txt", "Destination: /dav/sub/c.txt\r\n", "", 403},
      {"bob", "GET", "/dav/a.txt", "", "", 200},
      {"alice", "GET", "/dav/way-in/b.txt", "", "", 200},
      {"alice", "GET", "/private/b.txt", "", "", 200},
  };
  // The table runs twice on the same tree, first with /private enabled and then without. That
  // works because each row that would change something is refused in both passes.
  for (int32_t enabled : {1, 0}) {
    inner->enable = enabled;
    for (const auto& c : cases) {
      // A disabled collection is not served at its own address, so the row that asks for /private
      // is left out of the second pass. The rows through /dav stay, as the list must still protect
      // the folder.
      if (!enabled && std::string(c.path).rfind("/private", 0) == 0) continue;
      SCOPED_TRACE(std::string(c.user) + " " + c.method + " " + c.path + " " + c.headers);
      EXPECT_EQ(Send(c.user, c.method, c.path, c.headers, c.body).answer.status, c.status);
    }
  }
  // Shows that none of bob's refused requests had an effect: sources are unchanged, and no copy or
  // new file appeared on either side of the inner folder's border.
  EXPECT_EQ(ReadTestFile(folder.Join("share/sub/b.txt")), "beta");
  EXPECT_EQ(ReadTestFile(folder.Join("share/a.txt")), "alpha");
  EXPECT_FALSE(std::filesystem::exists(folder.Join("share/c.txt")));
  EXPECT_FALSE(std::filesystem::exists(folder.Join("share/sub/c.txt")));
  EXPECT_FALSE(std::filesystem::exists(folder.Join("share/sub/new.txt")));
}

// The path holds an encoded space, so the test also shows which form is used where: the file on
// disk is "a b.txt", while the Location header keeps "a%20b.txt".
TEST_F(WebDAVDispatchTest, LockAnswerCarriesTokenLocationAndLockDiscovery) {
  Result locked = Send("alice", "LOCK", "/dav/a%20b.txt", "Timeout: Second-60\r\n",
                       "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                       "<D:locktype><D:write/></D:locktype><D:owner>al &amp; ice</D:owner>"
                       "</D:lockinfo>");
  // The name held nothing: the lock makes the empty file.
  ASSERT_EQ(locked.answer.status, 201);
  const std::string token = locked.answer.Header("Lock-Token");
  // rfind with position 0 tests the beginning alone. The header value includes the angle brackets,
  // so it can be sent back unchanged in Lock-Token or inside the parentheses of an If header.
  ASSERT_EQ(token.rfind("<opaquelocktoken:", 0), 0u) << token;
  EXPECT_EQ(locked.answer.Header("Location"), "http://h/dav/a%20b.txt");
  EXPECT_EQ(locked.answer.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
                                     "<a:prop xmlns:a=\"DAV:\"><a:lockdiscovery><a:activelock>",
                                     0),
            0u);
  // The owner text was sent with an escaped ampersand and must come back escaped. Written out
  // bare, the "&" would make the answer invalid XML.
  EXPECT_NE(locked.answer.body.find("<owner xmlns=\"DAV:\">al &amp; ice</owner>"), std::string::npos);
  EXPECT_NE(locked.answer.body.find("<a:timeout>Second-60</a:timeout>"), std::string::npos);
  EXPECT_EQ(ReadTestFile(folder.Join("share/a b.txt")), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.Join("share/a b.txt")));
  EXPECT_EQ(Send("alice", "UNLOCK", "/dav/a%20b.txt", "Lock-Token: " + token + "\r\n").answer.status,
            204);
}

// A lock stops every change of its resource that does not name its token, whoever sends
// it; its holder naming it goes through. Each row runs after the ones before it.
TEST_F(WebDAVDispatchTest, ChangesUnderALockNeedItsTokenFromAHolder) {
  WriteTestFile(folder.Join("share/b.txt"), "beta");
  // The file exists already, so the lock answers 200. A lock on a free name answers 201 and
  // creates the file.
  Result locked = Send("alice", "LOCK", "/dav/a.txt", "Depth: 0\r\n",
                       "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                       "<D:locktype><D:write/></D:locktype></D:lockinfo>");
  ASSERT_EQ(locked.answer.status, 200);
  const std::string token = locked.answer.Header("Lock-Token");
  // The token already carries its angle brackets, so the line reads "If: (<opaquelocktoken:...>)".
  // The parentheses make it a condition list; the row that leaves them out is answered 400.
  const std::string named = "If: (" + token + ")\r\n";
  // A folder locked alone: its member list is what the lock keeps.
  ASSERT_EQ(Send("alice", "LOCK", "/dav/sub", "Depth: 0\r\n", "").answer.status, 200);
  const char* patch = "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><D:x>1</D:x></D:prop></D:set>"
                      "</D:propertyupdate>";
  // Three refusals are told apart. 423 means the lock stands in the way, 412 that the If header
  // names a token that does not hold, and 400 that the header cannot be parsed. Rows up to alice's
  // named PUT leave a.txt as it was; the later ones change it and finally delete it.
  const struct {
    const char* user;
    const char* method;
    const char* path;
    std::string headers;
    const char* body;
    int32_t status;
  } rows[] = {
      {"bob", "PUT", "/dav/a.txt", "", "bob's", 423},
      {"bob", "PUT", "/dav/a.txt", named, "bob's", 423},  // the token is no licence
      {"bob", "DELETE", "/dav/a.txt", "", "", 423},
      {"bob", "MOVE", "/dav/a.txt", "Destination: /dav/c.txt\r\n", "", 423},
      {"bob", "COPY", "/dav/b.txt", "Destination: /dav/a.txt\r\n", "", 423},
      {"bob", "MOVE", "/dav/b.txt", "Destination: /dav/a.txt\r\n", "", 423},
      {"bob", "COPY", "/dav/b.txt", "Destination: /dav//a.txt\r\n", "", 423},  // the path it names
      {"bob", "MOVE", "/dav/b.txt", "Destination: http://h/dav///a.txt\r\n", "", 423},
      {"bob", "LOCK", "/dav/sub/new.txt", "", "", 423},  // a new member of the locked folder
      {"bob", "PROPPATCH", "/dav/a.txt", "", patch, 423},
      {"bob", "LOCK", "/dav/a.txt", "", "", 423},
      {"alice", "PUT", "/dav/a.txt", "", "alice's", 423},  // her other client, say
      {"alice", "PUT", "/dav/a.txt", "If: (<opaquelocktoken:not-it>)\r\n", "alice's", 412},
      {"alice", "PUT", "/dav/a.txt", "If: <opaquelocktoken:x>\r\n", "alice's", 400},
      {"bob", "COPY", "/dav/a.txt", "Destination: /dav/d.txt\r\n", "", 200},  // reading is free
      {"bob", "DELETE", "/dav/d.txt", "", "", 200},  // and the copy is not locked
      {"alice", "PUT", "/dav/a.txt", named, "alice's", 200},
      {"alice", "PROPPATCH", "/dav/a.txt", named, patch, 207},
      {"alice", "DELETE", "/dav/a.txt", named, "", 200},
      {"bob", "LOCK", "/dav/a.txt", "", "", 201},  // the lock went with the file; a new one makes it
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.user) + " " + row.method + " " + row.path + " " + row.headers);
    EXPECT_EQ(Send(row.user, row.method, row.path, row.headers, row.body).answer.status, row.status);
    if (row.status == 423) {
      // Checked after the 423 rows alone, which all come before alice's successful PUT. After that
      // one the file no longer reads "alpha".
      EXPECT_EQ(ReadTestFile(folder.Join("share/a.txt")), "alpha");
    }
  }
  // The refused moves had b.txt as their source, so it must still be there with its text.
  EXPECT_EQ(ReadTestFile(folder.Join("share/b.txt")), "beta");
  EXPECT_FALSE(std::filesystem::exists(folder.Join("share/c.txt")));
  // Locking a free name would have created this file. The depth 0 lock on the folder covers its
  // list of members, so bob's LOCK had to be refused before that.
  EXPECT_FALSE(std::filesystem::exists(folder.Join("share/sub/new.txt")));
}

// Files carry a strong entity tag on GET, HEAD, PUT and PROPFIND, and If-Match and
// If-None-Match decide by it; calendars and address books get the types their clients
// expect.
TEST_F(WebDAVDispatchTest, EntityTagsAndContentTypesOfFiles) {
  Result put = Send("alice", "PUT", "/dav/e.txt", "", "one");
  ASSERT_EQ(put.answer.status, 201);
  const std::string first = put.answer.Header("ETag");
  // A strong tag starts with the quote itself. A weak one would start with W/ and could not serve
  // If-Match, which compares strongly.
  ASSERT_EQ(first.front(), '"') << put.answer.head;
  EXPECT_EQ(Send("alice", "GET", "/dav/e.txt").answer.Header("ETag"), first);
  EXPECT_EQ(Send("alice", "HEAD", "/dav/e.txt").answer.Header("ETag"), first);
  const Result listed = Send("alice", "PROPFIND", "/dav/e.txt", "Depth: 0\r\n",
                             "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/></D:prop></D:propfind>");
  EXPECT_NE(listed.answer.body.find("<a:getetag>" + first + "</a:getetag>"), std::string::npos)
      << listed.answer.body;
  // The client's copy is still current, so the answer is 304 and not the file again.
  EXPECT_EQ(Send("alice", "GET", "/dav/e.txt", "If-None-Match: " + first + "\r\n").answer.status, 304);

  // The two conditions fail for opposite reasons: the first names a tag the file does not have,
  // the second demands that no file be there at all. Neither may touch the content, which is read
  // back next.
  EXPECT_EQ(Send("alice", "PUT", "/dav/e.txt", "If-Match: \"stale\"\r\n", "two").answer.status, 412);
  EXPECT_EQ(Send("alice", "PUT", "/dav/e.txt", "If-None-Match: *\r\n", "two").answer.status, 412);
  EXPECT_EQ(ReadTestFile(folder.Join("share/e.txt")), "one");
  Result second = Send("alice", "PUT", "/dav/e.txt", "If-Match: " + first + "\r\n", "two!");
  EXPECT_EQ(second.answer.status, 200);
  EXPECT_NE(second.answer.Header("ETag"), first);
  // The first tag became stale with the second PUT, and it must now stop reading and deleting as
  // well as writing.
  EXPECT_EQ(Send("alice", "GET", "/dav/e.txt", "If-Match: " + first + "\r\n").answer.status, 412);
  EXPECT_EQ(Send("alice", "DELETE", "/dav/e.txt", "If-Match: " + first + "\r\n").answer.status, 412);
  // "*" asks about existence only. If-None-Match: * lets the PUT create a file but never overwrite
  // one, and If-Match: * is the reverse, so on a free name it answers 412 and must leave nothing
  // behind.
  EXPECT_EQ(Send("alice", "PUT", "/dav/f.txt", "If-None-Match: *\r\n", "new").answer.status, 201);
  EXPECT_EQ(Send("alice", "PUT", "/dav/g.txt", "If-Match: *\r\n", "new").answer.status, 412);
  EXPECT_FALSE(std::filesystem::exists(folder.Join("share/g.txt")));

  WriteTestFile(folder.Join("share/cal.ics"), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  // The extension is in capitals to show that the type is found whatever the letter case.
  WriteTestFile(folder.Join("share/card.VCF"), "BEGIN:VCARD\r\nEND:VCARD\r\n");
  // A download names the charset of its UTF-8 bytes; the listing names the type alone.
  EXPECT_EQ(Send("alice", "GET", "/dav/cal.ics").answer.Header("Content-Type"), "text/calendar; charset=utf-8");
  EXPECT_EQ(Send("alice", "GET", "/dav/card.VCF").answer.Header("Content-Type"), "text/vcard; charset=utf-8");
  const std::string types = Send("alice", "PROPFIND", "/dav/", "Depth: 1\r\n",
                                 "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getcontenttype/></D:prop></D:propfind>")
                                .answer.body;
  EXPECT_NE(types.find("<a:getcontenttype>text/calendar</a:getcontenttype>"), std::string::npos) << types;
  EXPECT_NE(types.find("<a:getcontenttype>text/vcard</a:getcontenttype>"), std::string::npos) << types;
}

// Repeats of a property are folded into one, and the number of different properties has an upper
// bound. Both keep the size of an answer from growing with what a small request repeats.
TEST_F(WebDAVDispatchTest, EachRequestedPropertyIsAnsweredOnce) {
  std::string repeated = "<D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:prop>";
  // The two names look alike but belong to different namespaces, so they are different properties.
  // Only the one in DAV: is counted below.
  for (int i = 0; i < 10; ++i) repeated += "<D:displayname/><Z:DisplayName/>";
  repeated += "<D:getcontentlength/></D:prop></D:propfind>";
  const std::string body = Send("alice", "PROPFIND", "/dav/", "Depth: 1\r\n", repeated).answer.body;
  size_t names = 0;
  // The search resumes one character after the last hit, so each opening tag is counted once and
  // the loop ends at npos.
  for (size_t at = body.find("<a:displayname>"); at != std::string::npos; at = body.find("<a:displayname>", at + 1)) {
    ++names;
  }
  EXPECT_EQ(names, 3u) << body;  // the folder, a.txt and sub: once each
  // Asked for after twenty repeated elements, so it shows that the folding does not drop what
  // follows. The open tag matches an empty element as well as one with a value.
  EXPECT_NE(body.find("<a:getcontentlength"), std::string::npos);

  // More than a sane number is refused unread.
  for (const int count : {kDAVMaxRequestedProperties, kDAVMaxRequestedProperties + 1}) {
    std::string many = "<D:propfind xmlns:D=\"DAV:\"><D:prop>\n";
    // The names p0, p1 and so on all differ, so folding repeats cannot bring the number back under
    // the bound. Exactly the bound is served with 207, and one more gives 413.
    for (int i = 0; i < count; ++i) many += "<D:p" + std::to_string(i) + "/>\n";
    many += "</D:prop></D:propfind>";
    EXPECT_EQ(Send("alice", "PROPFIND", "/dav/", "Depth: 1\r\n", many).answer.status,
              count > kDAVMaxRequestedProperties ? 413 : 207)
        << count;
  }
}

// A body of more elements or bytes than any client sends is refused before its method
// runs, whatever the method; up to the bounds a body is served.
TEST_F(WebDAVDispatchTest, BodiesOfTooManyElementsOrBytesAreRefusedUnserved) {
  // Both builders below use these parts, which are a valid PROPPATCH body by themselves. A refusal
  // can then come from the number of elements or bytes and not from the form.
  const std::string head = "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop>";
  const std::string tail = "</D:prop></D:set></D:propertyupdate>";
  const auto update = [&](int32_t elements) {
    // The root, set and prop, and the properties.
    std::string body = head;
    // Starts at 3 because the head has opened three elements already. update(5), for instance,
    // adds two, for i = 3 and i = 4, and the body has five in all.
    for (int32_t i = 3; i < elements; ++i) body += "<D:p/>";
    return body + tail;
  };
  // One property whose text makes the body the given size.
  const auto sized = [&](size_t bytes) {
    // Measures the body with its property still empty; the rest is filled with text, one byte per
    // letter. The wanted size must not be below that of the tags, or the unsigned subtraction
    // would wrap to a huge number.
    const std::string tags = head + "<D:p>" + "</D:p>" + tail;
    return head + "<D:p>" + std::string(bytes - tags.size(), 't') + "</D:p>" + tail;
  };
  EXPECT_EQ(Send("alice", "PROPPATCH", "/dav/a.txt", "", update(kDAVMaxRequestElements)).answer.status, 207);
  EXPECT_EQ(Send("alice", "PROPPATCH", "/dav/a.txt", "", sized(kDAVMaxRequestBodyBytes)).answer.status, 207);
  EXPECT_EQ(Send("alice", "PROPPATCH", "/dav/a.txt", "", sized(kDAVMaxRequestBodyBytes + 1)).answer.status, 413);
  // One element over the bound and well formed, so for each method below nothing but the count can
  // be the reason for the 413.
  const std::string tooMany = update(kDAVMaxRequestElements + 1);
  // The body suits PROPPATCH alone, and REPORT would normally be answered 501. A 413 throughout
  // therefore shows that the bound is checked before the method looks at its body or is found to
  // be unknown.
  const struct {
    const char* method;
    const char* path;
    const char* headers;
  } requests[] = {
      {"PROPPATCH", "/dav/a.txt", ""},
      {"PROPFIND", "/dav/", "Depth: 0\r\n"},
      {"PROPFIND", "/", "Depth: 1\r\n"},
      {"LOCK", "/dav/new.txt", ""},
      {"UNLOCK", "/dav/a.txt", "Lock-Token: <opaquelocktoken:x>\r\n"},
      {"REPORT", "/dav/", ""},
      {"DELETE", "/dav/a.txt", ""},
      {"MOVE", "/dav/a.txt", "Destination: /dav/moved.txt\r\n"},
      {"COPY", "/dav/a.txt", "Destination: /dav/copied.txt\r\n"},
      {"MKCOL", "/dav/made", ""},
      {"OPTIONS", "/dav/", ""},
  };
  for (const auto& request : requests) {
    EXPECT_EQ(Send("alice", request.method, request.path, request.headers, tooMany).answer.status, 413) << request.method;
  }
  // The refused DELETE and MOVE had this file as their target and source. It must still be there,
  // and the loop after it looks for what the other rows might have made.
  EXPECT_EQ(ReadTestFile(folder.Join("share/a.txt")), "alpha");
  for (const char* made : {"new.txt", "moved.txt", "copied.txt", "made"}) {
    EXPECT_FALSE(std::filesystem::exists(folder.Join("share/") + made)) << made;
  }
  // No lock was taken earlier in this test, so one found here could only come from the refused
  // LOCK.
  EXPECT_TRUE(share->locks.IsEmpty());
}

// A folder's members go out in pieces after the head, chunked, and the listing needs
// nothing of its collection any more: a reload that drops every collection meanwhile
// leaves it whole.
TEST_F(WebDAVDispatchTest, AFolderListingIsWrittenInPiecesAndOutlivesItsCollection) {
  // Enough members that the listing cannot go out in one or two pieces, which the check on the
  // piece sizes relies on.
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) WriteTestFile(folder.Join("share/f" + std::to_string(i) + ".txt"), "");
  Result locked = Send("alice", "LOCK", "/dav/f7.txt", "", "");
  ASSERT_EQ(locked.answer.status, 200);
  // Calls Handle directly instead of Send, because the response has to stay open between the head
  // and the members while the collections are dropped.
  CDAVRequest request("PROPFIND", "/dav/", "Depth: 1\r\n",
                      "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:lockdiscovery/><D:getcontentlength/></D:prop></D:propfind>");
  std::unique_ptr<CWebSession> session = SessionOf("alice");
  CSendBuffer response(256);
  int32_t challenge = 0;
  ASSERT_EQ(handler.Handle(session.get(), request.request(), response, challenge), 207);
  // At this point the buffer holds the head, and the members are still to come from its source.
  // The head is copied first, then joined with what draining yields.
  const std::string head(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
  ASSERT_TRUE(response.HasSource());
  // From here on share and other point to destroyed collections, so the rest of the test must not
  // use them. The listing, still unwritten, has to manage without them as well.
  handler.LoadFolders();  // no definition folder: every collection goes
  ASSERT_TRUE(handler.GetCollections().empty());
  std::vector<int32_t> pieces;
  const DAVAnswer answer = DAVAnswer::Parse(head + DrainSendSource(response, &pieces));
  EXPECT_EQ(answer.Header("Transfer-Encoding"), "chunked");
  // The length is unknown when the head is sent, and a message with chunked encoding must not
  // carry a Content-Length beside it.
  EXPECT_EQ(answer.Header("Content-Length"), "");
  EXPECT_GT(pieces.size(), 2u);
  size_t responses = 0;
  for (size_t at = answer.body.find("<D:response>"); at != std::string::npos;
       at = answer.body.find("<D:response>", at + 1)) {
    ++responses;
  }
  // That makes 3003 entries. The link out of the folder is not among them, and one missing or
  // doubled at the border of two pieces would change the number.
  EXPECT_EQ(responses, 1u + 2u + kFiles);  // the folder, a.txt, sub and the files
  // "</D:multistatus>" has 16 characters and its line end 2, hence 18. It shows that the listing
  // was finished and not cut off.
  EXPECT_EQ(answer.body.substr(answer.body.size() - 18), "</D:multistatus>\r\n");
  // The locked file's response, and only that one, reports the lock.
  const size_t lockedEntry = answer.body.find("http://h/dav/f7.txt<");
  ASSERT_NE(lockedEntry, std::string::npos);
  // Cuts out the text from the locked file's address up to the end of its response, so the token
  // is looked for in this entry and not somewhere else in the listing.
  const std::string entry = answer.body.substr(lockedEntry, answer.body.find("</D:response>", lockedEntry) - lockedEntry);
  const std::string token = locked.answer.Header("Lock-Token");
  // The header's value stands in angle brackets, while the listing gives the bare token. Dropping
  // the first and the last character leaves it.
  EXPECT_NE(entry.find("<a:href>" + token.substr(1, token.size() - 2) + "</a:href>"), std::string::npos) << entry;
  // The first and the last occurrence are the same one, so no second entry reports a lock. The
  // check above has already shown that there is at least one.
  EXPECT_EQ(answer.body.find("opaquelocktoken:"), answer.body.rfind("opaquelocktoken:"));
}

// Only /dav gets an entry in its list. The list of /other stays empty and so admits both users,
// which shows that bob's listing is filtered folder by folder and not refused as a whole.
TEST_F(WebDAVDispatchTest, TheRootListsOnlyWhatTheClientMayRead) {
  share->holders->Update("alice", "lr");
  const std::string ofBob = Send("bob", "PROPFIND", "/", "Depth: 1\r\n").answer.body;
  EXPECT_EQ(ofBob.find("http://h/dav"), std::string::npos) << ofBob;
  EXPECT_NE(ofBob.find("http://h/other"), std::string::npos) << ofBob;
  const std::string ofAlice = Send("alice", "PROPFIND", "/", "Depth: 1\r\n").answer.body;
  EXPECT_NE(ofAlice.find("http://h/dav"), std::string::npos) << ofAlice;
  EXPECT_NE(ofAlice.find("http://h/other"), std::string::npos) << ofAlice;
}

// A lock is kept with the file it protects, by the collection that owns the file: taken
// through a link or an outer folder's address, it holds at the file's own address, and
// the other way round; a link's own name is not its file.
TEST_F(WebDAVDispatchTest, ALockHoldsAtEveryAddressOfItsFile) {
  AddFolder("/private", folder.Join("share/sub"));
  std::filesystem::create_directory_symlink("sub", folder.Join("share/way-in"));
  // This link leads to a file and not to a folder, so the two ways of reaching b.txt through a
  // link are both covered.
  std::filesystem::create_symlink("sub/b.txt", folder.Join("share/b-link"));
  WriteTestFile(folder.Join("share/sub/c.txt"), "gamma");
  // The two locks are taken from opposite sides, b.txt at the inner folder's own address and c.txt
  // through a link in the outer one. The rows then try each file at the addresses not used for its
  // lock.
  ASSERT_EQ(Send("alice", "LOCK", "/private/b.txt", "Depth: 0\r\n", "").answer.status, 200);
  ASSERT_EQ(Send("alice", "LOCK", "/dav/way-in/c.txt", "Depth: 0\r\n", "").answer.status, 200);
  // The locks cover two files, not their folder, so a new member may still be written. The MOVE
  // renames the link and leaves the locked file where it is; it has to be last, because the rows
  // above it still need b-link.
  const struct {
    const char* method;
    const char* path;
    const char* headers;
    int32_t status;
  } rows[] = {
      {"PUT", "/dav/sub/b.txt", "", 423},
      {"PUT", "/dav/way-in/b.txt", "", 423},
      {"PUT", "/dav/b-link", "", 423},
      {"COPY", "/dav/a.txt", "Destination: /dav/b-link\r\n", 423},
      {"LOCK", "/dav/b-link", "", 423},
      {"PUT", "/private/c.txt", "", 423},
      {"DELETE", "/dav/sub/c.txt", "", 423},
      {"PUT", "/dav/way-in/new.txt", "", 201},
      {"MOVE", "/dav/b-link", "Destination: /dav/moved-link\r\n", 200},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path);
    const char* body = std::string(row.method) == "PUT" ? "bob's" : "";
    EXPECT_EQ(Send("bob", row.method, row.path, row.headers, body).answer.status, row.status);
  }
  EXPECT_EQ(ReadTestFile(folder.Join("share/sub/b.txt")), "beta");
  EXPECT_EQ(ReadTestFile(folder.Join("share/sub/c.txt")), "gamma");
}

// DELETE of a folder takes it out of every client's reach on its request's turn and is
// answered then, with the release of the locks below it and the log line; nothing
// inside can be written, locked, moved or seen afterwards, the hidden place of removals
// is nobody's to reach, and the folder goes in the background, its links as links, the
// count following it to the disk's.
TEST_F(WebDAVDispatchTest, AFolderIsOutOfReachAtOnceAndGoesBehindTheAnswer) {
  // The log is a local object and the handler outlives it, so the pointer is set back to null
  // before the test ends. The name is given without its extension; the file read later is dav.log.
  CLogFile log(folder.Join("dav").c_str(), true, false, false);
  log.level = kLogLevelDebug;
  handler.log = &log;
  for (int i = 0; i < 200; ++i) {
    // The remainder spreads the files over four folders: f0 goes to part0, f1 to part1, f5 to
    // part1 again. The paths used below depend on this.
    const std::string file = folder.Join("share/tree/part") + std::to_string(i % 4) + "/f" + std::to_string(i);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    WriteTestFile(file, "x");
  }
  // Leads from the doomed tree to a folder that must survive. If the removal followed it,
  // share/sub/b.txt would be gone at the end.
  std::filesystem::create_directory_symlink("../sub", folder.Join("share/tree/to-sub"));
  // Taken once the tree is complete and before anything is deleted. The locks that follow are on
  // existing files and add none, so the difference at the end comes from the removal alone.
  const int64_t before = share->GetUsedBytes();
  ASSERT_EQ(Send("alice", "LOCK", "/dav/tree/part0/f0", "Depth: 0\r\n", "").answer.status, 200);
  ASSERT_EQ(Send("alice", "LOCK", "/dav/tree/part1/f1", "Depth: 0\r\n", "").answer.status, 200);
  ASSERT_EQ(Send("alice", "LOCK", "/dav/a.txt", "Depth: 0\r\n", "").answer.status, 200);
  // Neither lock is on the folder itself. Locks below it are enough to stop the DELETE.
  EXPECT_EQ(Send("bob", "DELETE", "/dav/tree").answer.status, 423);
  std::string named = "If:";
  for (const char* locked : {"/dav/tree/part0/f0", "/dav/tree/part1/f1"}) {
    named += std::string(" <http://h") + locked + "> (<" + share->FindLockByPath(locked)->token.GetTextOrEmpty() + ">)";
  }
  const Result deleted = Send("alice", "DELETE", "/dav/tree", named + "\r\n");
  EXPECT_EQ(deleted.answer.status, 200) << deleted.answer.head;
  EXPECT_EQ(deleted.answer.Header("Content-Length"), "0");
  // Checked without waiting, since the tree must be gone from its name by the time the answer is
  // there, even if the files are still being removed.
  EXPECT_FALSE(std::filesystem::exists(folder.Join("share/tree")));
  EXPECT_EQ(share->locks.GetCount(), 1u);  // a.txt's
  // The log has to be written out before its file is read.
  log.Flush(true);
  EXPECT_NE(ReadTestFile(folder.Join("dav.log")).find("[alice] DELETE /dav/tree: 200 OK"), std::string::npos);
  handler.log = nullptr;

  const std::string hidden = std::string("/dav/") + kWebFolderRemovalsName;
  // New entries under the deleted folder get 409, because their parent is gone, while the hidden
  // folder refuses with 403. The background removal may be running or finished while these rows
  // go, and the answers must be the same either way.
  const struct {
    const char* method;
    std::string path;
    std::string headers;
    int status;
  } refused[] = {
      {"PUT", "/dav/tree/part0/new.txt", "", 409},
      {"LOCK", "/dav/tree/part2/f2", "Depth: 0\r\n", 409},
      {"MKCOL", "/dav/tree/part3/x", "", 409},
      {"MOVE", "/dav/tree/part3", "Destination: /dav/saved\r\n", 403},
      {"COPY", "/dav/tree/part3/f3", "Destination: /dav/saved.txt\r\n", 403},
      {"PROPFIND", hidden + "/", "Depth: 1\r\n", 403},
      {"MKCOL", hidden + "/", "", 403},
      {"PUT", hidden + "/x.txt", "", 403},
      {"MOVE", "/dav/sub/b.txt", "Destination: " + hidden + "/b.txt\r\n", 403},
      {"DELETE", hidden, "", 403},
  };
  for (const auto& row : refused) {
    EXPECT_EQ(Send("alice", row.method, row.path, row.headers, "").answer.status, row.status) << row.method << " " << row.path;
  }
  const Result listed = Send("alice", "PROPFIND", "/dav/", "Depth: 1\r\n");
  EXPECT_EQ(listed.answer.status, 207);
  EXPECT_EQ(listed.answer.body.find(kWebFolderRemovalsName), std::string::npos) << listed.answer.body;

  // The hidden folder goes once the last removal in it has ended.
  ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(folder.Join("share/") + kWebFolderRemovalsName); }));
  EXPECT_EQ(ReadTestFile(folder.Join("share/sub/b.txt")), "beta");
  EXPECT_FALSE(std::filesystem::exists(folder.Join("share/saved")));
  // The count followed the removal: two hundred files of one byte, and a block for each
  // of them, the link and the five folders.
  EXPECT_EQ(share->GetUsedBytes(), before - 200 - 206 * 4096);
}

TEST_F(WebDAVDispatchTest, LogLinesAndAbsoluteURLs) {
  CLogFile log(folder.Join("dav").c_str(), true, false, false);
  log.level = kLogLevelDebug;
  handler.log = &log;
  CConfig configuration;
  // The log is attached before this call, as Configure itself writes the first line looked for
  // below.
  EXPECT_EQ(handler.Configure(configuration, nullptr, nullptr), 1);
  Send("alice", "PROPFIND", "/dav/", "User-Agent: cadaver/0.24\r\nDepth: 0\r\n");
  // The path contains an encoded line break. The log must keep it encoded, or a request could
  // start a line of its own in the file. The request also has no user, which is logged as
  // anonymous.
  Send("", "MKCOL", "/dav/x%0D%0Ay", "");
  Send("alice", "COPY", "/dav/a.txt", "Destination: /dav/b.txt\r\n");
  // A download is logged in a form of its own: the user in round brackets, the client in square
  // ones, the range at the end and no status. Tools that read the log may depend on the
  // difference.
  Send("alice", "GET", "/dav/a.txt", "User-Agent: curl\r\nRange: bytes=0-1\r\n");
  // Set after the requests whose lines are expected and before the DELETE, whose line must then be
  // absent although the request itself is still carried out.
  log.kindMask = 0;  // the request lines are written only with their kind's bit set
  Send("alice", "DELETE", "/dav/b.txt");
  log.Flush(true);
  const std::string text = ReadTestFile(folder.Join("dav.log"));
  for (const char* line : {"Setting up WebDav public folders...",
                           "127.0.0.1 [alice] (cadaver/0.24) PROPFIND /dav/: 207 Multi-Status\r\n",
                           "127.0.0.1 [anonymous] MKCOL /dav/x%0D%0Ay: 401 Unauthorized\r\n",
                           "127.0.0.1 [alice] COPY /dav/a.txt (/dav/b.txt) : 200 OK\r\n",
                           "127.0.0.1 (alice) [curl] GET /dav/a.txt (bytes=0-1)\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("DELETE"), std::string::npos) << text;
  handler.log = nullptr;

  // The scheme follows the tls flag, and raw leaves the path unescaped: "/dav/a b" gives "a%20b"
  // or keeps its space.
  const struct {
    const char* headers;
    int32_t tls;
    const char* path;
    bool raw;
    const char* url;
  } cases[] = {
      {"", 0, "/dav/a b", false, "http://h/dav/a%20b"},
      {"", 1, "/dav/a b", true, "https://h/dav/a b"},
      {"", 0, "/", false, "http://h/"},
  };
  for (const auto& c : cases) {
    CDAVRequest request("GET", "/", c.headers, "", c.tls);
    CStr url;
    CWebDAVServer::GetAbsoluteURL(request.request(), c.path, url, c.raw);
    EXPECT_STREQ(url.GetTextOrEmpty(), c.url);
  }
  // Without a Host header an href is the path alone.
  CStr text10("GET / HTTP/1.0\r\n\r\n");
  CHTTPRequest bare;
  // Loads the bare text directly, because the requests built by the helper class carry the host
  // "h".
  bare.Load(0, "127.0.0.1", 0, &text10, nullptr);
  CStr url;
  CWebDAVServer::GetAbsoluteURL(bare, "/dav/x", url);
  EXPECT_STREQ(url.GetTextOrEmpty(), "/dav/x");
}

}  // namespace
