// Real WebDAV clients against the request layer on a real HTTP server: cadaver and curl
// with awkward file names, xmllint on every multistatus and LOCK answer, hostile paths
// sent as they are, "100 Continue" and the body limit of PUT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "mailserver/webapps/webfolders/testing/dav_clients.h"
#include "mailserver/webapps/webfolders/testing/dav_test_site.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/run_program.h"

namespace {

namespace fs = std::filesystem;

// Names with a blank, "+", "%", "#", "&" and UTF-8, and how each goes into a URL.
const struct {
  // The name as it is on disk and in cadaver's commands.
  const char* name;
  // The spelling sent by the client. "%" has to become "%25" or it would be read as the start of
  // an escape; "+" and "&" may stand in a path as they are. The server's own hrefs escape those
  // two as well, which the listing check allows for.
  const char* encoded;
} kAwkwardNames[] = {
    {"a b.txt", "a%20b.txt"},
    {"plus+sign.txt", "plus+sign.txt"},
    {"100%.txt", "100%25.txt"},
    {"hash#tag.txt", "hash%23tag.txt"},
    {"this&that.txt", "this&that.txt"},
    {"caf\xC3\xA9 \xE2\x82\xAC.txt", "caf%C3%A9%20%E2%82%AC.txt"},
};

// The content contains the file's name, so a file stored or returned under the wrong name is
// noticed.
std::string Content(const std::string& name) { return "content of " + name + "\n"; }

// Returns xmllint's messages, or "" when it exits with 0 and prints none, so a failed comparison
// with "" shows the reason. The folder must end with "/".
std::string Lint(const std::string& folder, const std::string& document) {
  const std::string path = folder + "answer.xml";
  // The stream is a temporary: it is closed at the end of this statement, so the document is
  // complete on disk before xmllint opens it.
  std::ofstream(path, std::ios::binary) << document;
  const ProgramRun run = RunProgram({"xmllint", "--noout", path});
  return run.exitCode == 0 && run.errors.empty() ? "" : run.errors;
}

// curl with alice's Digest login: the status and the body of the last answer.
struct CurlAnswer {
  int status = 0;
  std::string body;
};

CurlAnswer CurlAsAlice(std::vector<std::string> arguments, const std::string& bodyPath) {
  // The body goes to a file and the status code to the standard output, which keeps the two apart
  // whatever the body contains.
  arguments.insert(arguments.begin(), {"-o", bodyPath, "-w", "%{http_code}"});
  // Without this, a request for which curl writes no body file would be given the body of the
  // request before it.
  std::filesystem::remove(bodyPath);
  CurlAnswer answer;
  // When no HTTP answer arrives, curl prints "000", which becomes 0 and matches no expected
  // status.
  answer.status = std::atoi(RunCurlDigest("alice", "secret", arguments).c_str());
  answer.body = ReadTestFile(bodyPath);
  return answer;
}

class WebDAVClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work);
    ASSERT_TRUE(site.Start("/dav"));
  }
  // The body file is reused by each call, but its text is already in the returned answer, so
  // earlier answers stay usable.
  CurlAnswer Curl(std::vector<std::string> arguments) {
    return CurlAsAlice(std::move(arguments), work + "answer.body");
  }

  // site has to be declared before work, whose initial value is a path under the site's root.
  CDAVTestSite site;
  std::string work = site.Root().Join("client/");
};

TEST_F(WebDAVClientsTest, CadaverKeepsAwkwardNames) {
  // One script is built for a single cadaver session. The collection is made first because the
  // copies go into it, and names are quoted because of their blanks.
  std::string commands = "mkcol \"sub dir\"\n";
  for (const auto& file : kAwkwardNames) {
    std::ofstream(work + file.name, std::ios::binary) << Content(file.name);
    const std::string name = file.name;
    commands += "put \"" + name + "\"\n";
    commands += "copy \"" + name + "\" \"sub dir/" + name + "\"\n";
    // From here on the file has its new name, so lock, unlock and get use "moved ...". For "a
    // b.txt" the server ends up with "moved a b.txt" and the client with "back a b.txt".
    commands += "move \"" + name + "\" \"moved " + name + "\"\n";
    commands += "lock \"moved " + name + "\"\n";
    commands += "unlock \"moved " + name + "\"\n";
    commands += "get \"moved " + name + "\" \"back " + name + "\"\n";
  }
  commands += "ls\nls \"sub dir\"\n";
  for (const auto& file : kAwkwardNames) {
    commands += "rm \"sub dir/" + std::string(file.name) + "\"\n";
  }
  commands += "ls \"sub dir\"\n";
  const std::string output = RunCadaver(site.Url("/dav/"), "alice", "secret", work, commands);
  // Errors are looked for in the session's output, where cadaver reports a command that did not
  // succeed as "failed".
  EXPECT_EQ(output.find("failed"), std::string::npos) << output;
  for (const auto& file : kAwkwardNames) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(ReadTestFile(site.Folder() + "moved " + file.name), Content(file.name));
    EXPECT_EQ(ReadTestFile(work + "back " + file.name), Content(file.name));
    EXPECT_NE(output.find("moved " + std::string(file.name)), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(site.Folder() + "sub dir/" + file.name));
  }
  // The listing of "sub dir" before the removals named every copy.
  for (const auto& file : kAwkwardNames) {
    // The run of blanks tells the copies from the moved files: in "moved a b.txt" a single blank
    // stands before "a b.txt", so the listing of the main collection cannot satisfy this.
    EXPECT_NE(output.find(std::string("        ") + file.name), std::string::npos) << output;
  }
  // The two earlier listings had files to show, so this message belongs to the last one, after the
  // removals.
  EXPECT_NE(output.rfind("collection is empty"), std::string::npos) << output;
}

TEST_F(WebDAVClientsTest, CurlUploadsAndReadsBackAwkwardNames) {
  for (const auto& file : kAwkwardNames) {
    SCOPED_TRACE(file.name);
    // The same local file serves every name, so the name on the server can come from the URL
    // alone. curl would append the local name if the URL ended in "/".
    const std::string local = work + "upload";
    std::ofstream(local, std::ios::binary) << Content(file.name);
    const std::string url = site.Url(std::string("/dav/") + file.encoded);
    // 201 means that the file was created, not replaced.
    EXPECT_EQ(Curl({"-T", local, url}).status, 201);
    EXPECT_EQ(ReadTestFile(site.Folder() + file.name), Content(file.name));
    const CurlAnswer back = Curl({url});
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(back.body, Content(file.name));
  }
  // A form-data body is kept apart by the HTTP server: refused, and the file stays whole.
  const std::string local = work + "upload";
  std::ofstream(local, std::ios::binary) << "--x\r\n\r\nbody\r\n--x--\r\n";
  // The target was uploaded in the loop above, so the check below can tell whether the refused
  // request changed it.
  EXPECT_EQ(Curl({"-T", local, "-H", "Content-Type: multipart/form-data; boundary=x",
                  site.Url("/dav/a%20b.txt")})
                .status,
            415);
  EXPECT_EQ(ReadTestFile(site.Folder() + "a b.txt"), Content("a b.txt"));

  const CurlAnswer listing = Curl({"-X", "PROPFIND", "-H", "Depth: 1", site.Url("/dav/")});
  EXPECT_EQ(listing.status, 207);
  EXPECT_EQ(Lint(work, listing.body), "");
  for (const auto& file : kAwkwardNames) {
    // Hrefs are encoded per segment (and "&" XML-escaped on top).
    std::string href = std::string("/dav/") + file.encoded;
    // The search resumes at the replaced spot. The replacement contains no "+", so the loop ends;
    // "plus+sign.txt" becomes "plus%2Bsign.txt", and in the same way "this&that.txt" becomes
    // "this%26that.txt".
    for (size_t at = href.find('+'); at != std::string::npos; at = href.find('+', at)) {
      href.replace(at, 1, "%2B");
    }
    for (size_t at = href.find('&'); at != std::string::npos; at = href.find('&', at)) {
      href.replace(at, 1, "%26");
    }
    // The closing tag is part of the search, so the href has to end right after the name.
    EXPECT_NE(listing.body.find(href + "</a:href>"), std::string::npos) << href << listing.body;
  }
}

TEST_F(WebDAVClientsTest, EveryXmlAnswerPassesXmllint) {
  // "&", "<" and ">" in the name would break the XML of an answer that did not escape them.
  std::ofstream(site.Folder() + "x&y <z>.txt") << "x";
  // The same namespace is written with the prefix "D:", with "a:" and as the default one; the
  // answer has to be well-formed whichever the client picks.
  const struct {
    const char* name;
    const char* body;
  } bodies[] = {
      {"D:", "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>"},
      {"a:", "<?xml version=\"1.0\"?><a:propfind xmlns:a=\"DAV:\"><a:prop><a:displayname/>"
             "<a:resourcetype/><a:lockdiscovery/></a:prop></a:propfind>"},
      {"default", "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><getcontenttype/>"
                  "<locktoken/></prop></propfind>"},
  };
  // The owner decodes to "<alice> & co", so an answer that repeats it has to escape it again.
  const std::string lockBody =
      "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
      "</D:lockscope><D:locktype><D:write/></D:locktype><D:owner>&lt;alice&gt; &amp; co"
      "</D:owner></D:lockinfo>";
  // The lock is taken before the PROPFIND requests so that those asking for lockdiscovery meet a
  // locked file.
  const CurlAnswer lock = Curl({"-X", "LOCK", "-d", lockBody, site.Url("/dav/x%26y%20%3Cz%3E.txt")});
  EXPECT_EQ(lock.status, 200);
  EXPECT_EQ(Lint(work, lock.body), "") << lock.body;
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.name);
    for (const char* depth : {"0", "1"}) {
      const CurlAnswer answer =
          Curl({"-X", "PROPFIND", "-H", std::string("Depth: ") + depth, "-d", body.body,
                site.Url("/dav/")});
      EXPECT_EQ(answer.status, 207);
      EXPECT_EQ(Lint(work, answer.body), "") << answer.body;
    }
  }
  // "/" lies above the collection "/dav" and is still expected to answer a PROPFIND with a
  // multistatus.
  const CurlAnswer root = Curl({"-X", "PROPFIND", "-H", "Depth: 1", site.Url("/")});
  EXPECT_EQ(root.status, 207);
  EXPECT_EQ(Lint(work, root.body), "") << root.body;
  // The file is locked: the PROPPATCH names the lock.
  const size_t tokenAt = lock.body.find("opaquelocktoken:");
  ASSERT_NE(tokenAt, std::string::npos) << lock.body;
  // The token runs from its scheme up to the "<" of the next tag.
  const std::string token = lock.body.substr(tokenAt, lock.body.find('<', tokenAt) - tokenAt);
  // The If header carries the token, as a change to a locked file needs it. One request both sets
  // a property and removes one that this test did not set.
  const CurlAnswer patch = Curl(
      {"-X", "PROPPATCH", "-H", "If: (<" + token + ">)", "-d",
       "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:set><D:prop><Z:a>1</Z:a>"
       "</D:prop></D:set><D:remove><D:prop><Z:b/></D:prop></D:remove></D:propertyupdate>",
       site.Url("/dav/x%26y%20%3Cz%3E.txt")});
  EXPECT_EQ(patch.status, 207);
  EXPECT_EQ(Lint(work, patch.body), "") << patch.body;
}

TEST_F(WebDAVClientsTest, HostilePathsTouchNothingOutside) {
  const std::string outside = site.Root().Join("outside.txt");
  std::ofstream(outside) << "outside";
  // The link lies inside the collection but leads out of it, so checking the URL's text alone
  // would not stop a request for it.
  fs::create_symlink(outside, site.Folder() + "link-out");
  fs::create_directories(site.Folder() + "sub");
  // The server is stopped while its collections change and resumed afterwards. "/second" publishes
  // the client folder and is the target of the cross-collection cases.
  site.Stop();
  site.AddCollection("/second", site.Root().Join("client"));
  site.Resume();
  // curl resolves "/../" itself unless told --path-as-is, and the server would then not see the
  // path being tested. "sub%2f..%2f..%2foutside.txt" decodes to a path one level above "/dav".
  // Leaving the collection gives 403, a NUL in the name 400, and a destination in another
  // collection 502.
  const struct {
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {{"--path-as-is", site.Url("/dav/../outside.txt")}, 403},
      {{"--path-as-is", site.Url("/dav/%2e%2e/outside.txt")}, 403},
      {{"--path-as-is", site.Url("/dav/sub%2f..%2f..%2foutside.txt")}, 403},
      {{"--path-as-is", site.Url("/dav/outside.txt%00.png")}, 400},
      {{site.Url("/dav/link-out")}, 403},
      {{"-T", outside, "--path-as-is", site.Url("/dav/%2e%2e/outside.txt")}, 403},
      {{"-T", outside, site.Url("/dav/link-out")}, 403},
      {{"-X", "DELETE", "--path-as-is", site.Url("/dav/sub/../../outside.txt")}, 403},
      {{"-X", "DELETE", site.Url("/dav/link-out")}, 403},
      {{"-X", "MKCOL", "--path-as-is", site.Url("/dav/%2e%2e/made")}, 403},
      {{"-X", "MOVE", "-H", "Destination: " + site.Url("/dav/%2e%2e/moved"), site.Url("/dav/sub")},
       403},
      {{"-X", "COPY", "-H", "Destination: " + site.Url("/second/copied"), site.Url("/dav/sub")},
       502},
      {{"-X", "MOVE", "-H", "Destination: /second/moved", site.Url("/dav/sub")}, 502},
  };
  for (const auto& c : cases) {
    // The URL is the last argument in every case, so it names the case in a failure.
    SCOPED_TRACE(c.arguments.back());
    EXPECT_EQ(Curl(c.arguments).status, c.status);
  }
  EXPECT_EQ(ReadTestFile(outside), "outside");
  EXPECT_FALSE(fs::exists(site.Root().Join("made")));
  EXPECT_FALSE(fs::exists(site.Root().Join("moved")));
  // "/second" maps to the client folder, so this is where a COPY that went through would have put
  // its result.
  EXPECT_FALSE(fs::exists(site.Root().Join("client/copied")));
  // sub was the source of the refused MOVE requests and must still be in place.
  EXPECT_TRUE(fs::is_directory(site.Folder() + "sub"));
}

TEST_F(WebDAVClientsTest, UrlsOutsideEveryCollectionReachTheServersOwnPages) {
  // Neither method may be taken over by the WebDAV handler when the URL belongs to no collection.
  for (const char* method : {"GET", "POST"}) {
    const CurlAnswer answer = Curl({"-X", method, site.Url("/elsewhere/page")});
    EXPECT_EQ(answer.status, 200) << method;
    EXPECT_EQ(answer.body, "own page") << method;
  }
}

TEST_F(WebDAVClientsTest, PutWaitsForContinueAndRefusesBodiesOverTheLimit) {
  // The raw client does not log in, so the login is switched off both in the handler and in the
  // collection, with the server stopped meanwhile.
  site.Stop();
  site.handler->authRequired = 0;
  site.collection->login = 0;
  site.Resume();
  CRawClient client;
  ASSERT_TRUE(client.Connect(site.port));
  // Just the head is sent. The five bytes it announces are held back until the interim answer has
  // arrived.
  ASSERT_TRUE(client.Send("PUT /dav/continued.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n"
                          "Expect: 100-continue\r\n\r\n"));
  const std::string interim = client.ReadResponses(1);
  EXPECT_EQ(interim.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << interim;
  ASSERT_TRUE(client.Send("hello"));
  // The interim answer counts as the first of the two, so the final status is searched for inside
  // the text and not at its start.
  const std::string final = client.ReadResponses(2);
  EXPECT_NE(final.find("HTTP/1.1 201 "), std::string::npos) << final;
  EXPECT_EQ(ReadTestFile(site.Folder() + "continued.txt"), "hello");

  // A body over the server's limit (32 MB unless configured) is refused from its head:
  // no "100 Continue", and nothing is written.
  CRawClient large;
  ASSERT_TRUE(large.Connect(site.port));
  // 33 MB is 34603008 bytes, just over the limit of 33554432. No body follows, so the refusal has
  // to come from the announced length.
  ASSERT_TRUE(large.Send("PUT /dav/large.bin HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                         std::to_string(33 * 1024 * 1024) + "\r\nExpect: 100-continue\r\n\r\n"));
  const std::string refused = large.ReadResponses(1);
  EXPECT_EQ(refused.rfind("HTTP/1.1 413 ", 0), 0u) << refused;
  EXPECT_EQ(refused.find("100 Continue"), std::string::npos);
  EXPECT_FALSE(fs::exists(site.Folder() + "large.bin"));
}

}  // namespace
