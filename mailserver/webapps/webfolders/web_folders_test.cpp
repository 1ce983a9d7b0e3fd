// Tests of the Web Folders component on the shipped schema: the admin verbs (a table of
// verbs and results, the INI form of WEBFOLDERGET, lists that fail part-way), the handler
// and the settings page on a web UI server across Configure, Start and Disable, e-mails
// passed on unchanged, and WEBFOLDERSET killed with SIGKILL twenty times.
#include "mailserver/webapps/webfolders/web_folders.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/webapps/webdav/testing/dav_requests.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/email/message/email.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/web/webui/web_ui_area.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

namespace fs = std::filesystem;

// The result starts at -1, which differs from the success code 0, so a reply that was not filled
// in cannot pass for a success.
struct Reply {
  int32_t result = -1;
  std::string text;
};

class WebFoldersTest : public ::testing::Test {
 protected:
  // The component reads and writes relative paths such as "data/webfolders", so the test stops
  // here if the current folder could not be changed to the temporary one. "share" lies beside
  // "program", outside the folder the component keeps its own data in.
  void SetUp() override {
    ASSERT_TRUE(current.IsChanged());
    CStr error;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
    fs::create_directories(root.Join("share"));
  }

  // The settings are INI lines without their section header; an empty string leaves every setting
  // at its default. Calling it again on the same component is allowed, and the tests use that to
  // read the definitions back from disk.
  void Configure(CWebFolders& component, const std::string& settings) {
    CConfig config;
    config.SetText(("[WebFolders]\n" + settings + "\n").c_str());
    EXPECT_EQ(component.Configure(config, schema.root.get(), nullptr), 1);
  }

  // Calls the component directly, with no server in between. The query is appended after
  // "action=...", so it has to begin with "&". A null answer text becomes "", which lets callers
  // compare it as a plain string.
  static Reply Command(CWebFolders& component, const std::string& verb, const std::string& query = "",
                       const std::string& body = "") {
    CDAVRequest request("POST", "/service?action=" + verb + query, "", body);
    Reply reply;
    CStr text;
    reply.result = component.HandleCommand(verb.c_str(), 1, &request.request(), text);
    reply.text = text.GetTextOrEmpty();
    return reply;
  }

  // The uids of the folder list, in list order.
  static std::vector<std::string> Uids(CWebFolders& component) {
    // The answer is kept in a named string because the regex iterators below point into it. The
    // pattern expects uid as the first attribute of the element; an answer without folders gives
    // an empty vector.
    const std::string list = Command(component, "WEBFOLDERGETLIST").text;
    std::vector<std::string> uids;
    const std::regex uid("<webfolder uid=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), uid); it != std::sregex_iterator(); ++it) {
      uids.push_back((*it)[1]);
    }
    return uids;
  }

  // The order of these members matters: root exists first, made creates "program" in it, and
  // current then moves there. Destruction runs in reverse, so current is undone before root goes.
  ScopedTestFolder root;
  bool made = fs::create_directories(root.Join("program"));
  ScopedCurrentFolder current{root.Join("program")};
  CXMLDocument schema{1};
};

// Configure is not called here, so the component has no handler.
TEST_F(WebFoldersTest, WithoutAHandlerTheVerbsSayWebFoldersAreNotEnabled) {
  CWebFolders component;
  // The rows also fix the order of the checks. A DELETE with no body, or a CLEAR whose body is
  // just a line break, is a bad parameter even without a handler, while a DELETE that lists "x"
  // gets as far as the missing handler. Verbs are case-sensitive: "webfolderget" is an unknown
  // method.
  struct Row {
    const char* verb;
    const char* query;
    const char* body;
    int32_t result;
    const char* text;
  } rows[] = {
      {"WEBFOLDERGET", "&uid=x", "", kServiceResultInternal, kWebFoldersNotEnabled},
      {"WEBFOLDERADD", "", "Name=a", kServiceResultInternal, kWebFoldersNotEnabled},
      {"WEBFOLDERSET", "&uid=x", "Name=a", kServiceResultInternal, kWebFoldersNotEnabled},
      {"WEBFOLDERDELETE", "", "x", kServiceResultInternal, kWebFoldersNotEnabled},
      {"WEBFOLDERDELETE", "", "", kServiceResultBadParameter, ""},
      {"WEBFOLDERCLEAR", "", "\r\n", kServiceResultBadParameter, ""},
      {"WEBFOLDERGETLIST", "", "", kServiceResultInternal, ""},
      {"LISTGET", "&store=mail", "", kServiceResultMethodNotFound, ""},
      {"webfolderget", "&uid=x", "", kServiceResultMethodNotFound, ""},
      {"USERGET", "", "", kServiceResultMethodNotFound, ""},
  };
  for (const Row& row : rows) {
    const Reply reply = Command(component, row.verb, row.query, row.body);
    EXPECT_EQ(reply.result, row.result) << row.verb << " " << row.body;
    EXPECT_EQ(reply.text, row.text) << row.verb;
  }
}

TEST_F(WebFoldersTest, AdminVerbsAddChangeReportDeleteAndClearFolders) {
  CWebFolders component;
  // The module quota is set to 300 KB so that it can be told apart from the folder's own 2048
  // further down.
  Configure(component, "quota=300");
  const std::string share = root.Join("share");
  EXPECT_EQ(Command(component, "WEBFOLDERADD", "", "").result, kServiceResultBadParameter);
  EXPECT_EQ(Command(component, "WEBFOLDERADD", "", "Name=NoPath\nURI=/nopath\n").result, kServiceResultBadParameter);
  // The path is given in quotes here and comes back from WEBFOLDERGET without them. Flags change
  // spelling as well: Enable=1 is reported as "enable=on", and Submit=0 as "Submit=false".
  ASSERT_EQ(Command(component, "WEBFOLDERADD", "",
                    "Name=Docs\nURI=/docs\nPath=\"" + share + "\"\nQuota=2048\nEnable=1\nLogin=1\nNotify=1\n"
                    "NotifyTo=a@example.test,b@example.test\nSubmit=0\n")
                .result,
            kServiceResultSuccess);
  // The uid is taken from the list; it names the definition file and is the key for the GET, SET,
  // CLEAR and DELETE calls below.
  std::vector<std::string> uids = Uids(component);
  ASSERT_EQ(uids.size(), 1u);
  const std::string uid = uids[0];
  EXPECT_TRUE(fs::exists("data/webfolders/" + uid + ".dat"));
  Reply reply = Command(component, "WEBFOLDERGET", "&uid=" + uid);
  EXPECT_EQ(reply.result, kServiceResultSuccess);
  EXPECT_EQ(reply.text, "<response>[Default]\nName=Docs\nURI=/docs\nuid=" + uid + "\nenable=on\nlogin=on\nPath=" +
                            share + "\nQuota=2048\nSubmit=false\nAliases=\nNotify=true\n"
                            "NotifyTo=a@example.test,b@example.test\n</response>");
  // An unknown uid is a bad parameter for GET, just like a missing one, whereas SET answers "file
  // not found" for it.
  EXPECT_EQ(Command(component, "WEBFOLDERGET", "&uid=nope").result, kServiceResultBadParameter);
  EXPECT_EQ(Command(component, "WEBFOLDERGET").result, kServiceResultBadParameter);

  // SET keeps uid and file; a quota of 0 is the module's.
  EXPECT_EQ(Command(component, "WEBFOLDERSET", "&uid=nope", "Name=X").result, kServiceResultFileNotFound);
  EXPECT_EQ(Command(component, "WEBFOLDERSET", "&uid=" + uid, "").result, kServiceResultBadParameter);
  // SET replaces the whole definition instead of merging into it. Enable, Login, Notify and
  // NotifyTo are left out of this body, so they read back as off, off, false and empty although
  // ADD had set them. The URI "/team/" loses its final slash.
  ASSERT_EQ(Command(component, "WEBFOLDERSET", "&uid=" + uid,
                    "Name=Team\nURI=/team/\nPath=" + share + "\nQuota=0\nSubmit=1\nAliases=t@example.test\n")
                .result,
            kServiceResultSuccess);
  reply = Command(component, "WEBFOLDERGET", "&uid=" + uid);
  EXPECT_EQ(reply.text, "<response>[Default]\nName=Team\nURI=/team\nuid=" + uid + "\nenable=off\nlogin=off\nPath=" +
                            share + "\nQuota=300\nSubmit=true\nAliases=t@example.test\nNotify=false\n"
                            "NotifyTo=\n</response>");
  // A new Configure reads what was saved.
  Configure(component, "quota=300");
  // reply still holds the answer from before the second Configure, so equality means that nothing
  // was lost or altered on the way through the file.
  EXPECT_EQ(Command(component, "WEBFOLDERGET", "&uid=" + uid).text, reply.text);

  // The list parses; LISTGET answers it only for its own store.
  const std::string list = Command(component, "WEBFOLDERGETLIST").text;
  CXMLDocument document(1);
  EXPECT_EQ(document.Parse(static_cast<int32_t>(list.size()), list.c_str()), 0) << list;
  EXPECT_EQ(Command(component, "LISTGET", "&store=webfolders").text, list);

  // CLEAR and DELETE: every listed uid is done, and one failure is reported.
  ASSERT_TRUE(WriteTestFile(share + "/a.txt", "a"));
  EXPECT_EQ(Command(component, "WEBFOLDERCLEAR", "", uid + "\r\n").result, kServiceResultSuccess);
  EXPECT_FALSE(fs::exists(share + "/a.txt"));
  // The file is out of its place as soon as CLEAR answers, but the share may still hold what is
  // being removed in the background, so emptiness has to be waited for.
  ASSERT_TRUE(WaitFor([&] { return fs::is_empty(share); }));
  // The valid uid comes first and the unknown one second: the result reports the failure, yet the
  // checks below find the valid folder's definition gone.
  EXPECT_EQ(Command(component, "WEBFOLDERDELETE", "", uid + "\r\nnope\r\n").result, kServiceResultRemoveFailed);
  EXPECT_TRUE(Uids(component).empty());
  EXPECT_FALSE(fs::exists("data/webfolders/" + uid + ".dat"));
  EXPECT_TRUE(fs::exists(share));
}

TEST_F(WebFoldersTest, TheHandlerAndTheSettingsPageFollowConfigureStartAndDisable) {
  // The templates are looked up relative to the current folder, so they are copied into "webui"
  // under it before the server sets up its areas.
  fs::create_directories("webui");
  for (const char* name : {"websettings.tmpl", "websettings1.tmpl", "webfoldersettings.tmpl", "webfoldersdirbrowse.tmpl"}) {
    fs::copy_file(fs::path(QZV_WEBUI_SOURCE) / name, fs::path("webui") / name);
  }
  CWebUIServer server;
  server.SetupAreas(kWebUIModeNone, nullptr, "UTF-8", 0, nullptr);
  CWebUIArea* settings = server.GetBuiltInArea("settings");
  ASSERT_NE(settings, nullptr);
  // The server may have handlers of its own, so the checks below compare against this count and
  // not against fixed numbers.
  const int32_t handlersBefore = server.GetURLHandlerCount();
  CWebFolders component;
  // This has to come before Configure, which registers the handler with the server known at that
  // moment.
  component.SetWebInterface(&server);
  Configure(component, "userfolders=on");
  ASSERT_NE(component.GetHandler(), nullptr);
  EXPECT_NE(component.GetHandler()->browseTemplate, nullptr);
  EXPECT_EQ(server.GetURLHandlerCount(), handlersBefore + 1);
  component.Start();
  // A second round of Configure and Start must leave one handler and one settings page, not two of
  // either.
  Configure(component, "userfolders=on");
  component.Start();
  EXPECT_EQ(server.GetURLHandlerCount(), handlersBefore + 1);
  int pages = 0;
  for (const CServerTemplate* page : settings->GetTemplates()) {
    pages += std::string(page->GetFileName()) == kWebFoldersSettingsTemplate ? 1 : 0;
  }
  EXPECT_EQ(pages, 1);
  // The settings above do not mention userfolderquota, so the default of 512 stays.
  EXPECT_EQ(component.userFolderQuota, 512);
  component.Disable();
  EXPECT_EQ(component.GetHandler(), nullptr);
  EXPECT_EQ(server.GetURLHandlerCount(), handlersBefore);
  EXPECT_TRUE(settings->GetTemplates().empty());
  // Configured again, it serves again.
  Configure(component, "userfolders=off\nuserfolderquota=0\nquota=77");
  EXPECT_EQ(server.GetURLHandlerCount(), handlersBefore + 1);
  // A user-folder quota of 0 stands for the general quota: with quota=77 the value read back is
  // 77, not 0.
  EXPECT_EQ(component.userFolderQuota, 77);
  component.Disable();

  // As an e-mail process it changes nothing.
  CEmail email;
  EXPECT_EQ(component.Process(nullptr, &email), &email);
}

// WEBFOLDERSET changes one folder's name and quota in a loop in a child that is killed
// with SIGKILL twenty times: every definition on disk parses and holds one whole version.
[[noreturn]] void SetForever(const std::string& schemaPath, const std::string& uid, int first) {
  CXMLDocument schema(1);
  CStr error;
  schema.Load(schemaPath.c_str(), &error);
  CWebFolders component;
  CConfig config;
  config.SetText("[WebFolders]\n");
  component.Configure(config, schema.root.get(), nullptr);
  const std::string share = fs::current_path().parent_path().string() + "/share";
  for (int n = first;; ++n) {
    // Each field follows from n: version 7 has quota 1007 and seven "x" before "@a". The address
    // grows up to 499 letters and then starts again at none, so the definitions differ in length
    // and a mix of two versions would show.
    const std::string body = "Name=Version " + std::to_string(n) + "\nURI=/docs\nPath=" + share +
                             "\nQuota=" + std::to_string(1000 + n) + "\nNotifyTo=" + std::string(n % 500, 'x') + "@a\n";
    CDAVRequest request("POST", "/service?action=WEBFOLDERSET&uid=" + uid, "", body);
    CStr reply;
    component.HandleCommand("WEBFOLDERSET", 1, &request.request(), reply);
  }
}

TEST_F(WebFoldersTest, DefinitionsSurviveSIGKILLWhileTheyAreRewritten) {
  std::string uid;
  {
    // The component lives in this block so that it is gone before the first fork; from then on the
    // children alone rewrite the definition.
    CWebFolders component;
    Configure(component, "");
    ASSERT_EQ(Command(component, "WEBFOLDERADD", "", "Name=Version 0\nURI=/docs\nPath=" + root.Join("share") + "\n").result,
              kServiceResultSuccess);
    uid = Uids(component).at(0);
  }
  const std::string file = "data/webfolders/" + uid + ".dat";
  std::mt19937 random(std::random_device{}());
  int first = 1;
  // At least twenty kills, and more on a busy machine until the children have written
  // twenty versions between them.
  for (int round = 0; round < 20 || (first <= 20 && round < 200); ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // SetForever does not return, so the child cannot run on into the parent's checks.
    if (child == 0) SetForever(QZV_BRINDLOWTARLEN_SCHEMA, uid, first);
    // The child's own speed decides how far it gets before the kill.
    const int32_t killAfterMs = SanitizerScaledMs(20 + static_cast<int32_t>(random() % 200));
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // The file is read after the child has been reaped, when it can no longer be writing. The
    // status must show an end by signal, since a child that exited by itself would have stopped
    // its loop early.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

    const std::string text = ReadTestFile(file);
    CXMLDocument document(1);
    ASSERT_EQ(document.Parse(static_cast<int32_t>(text.size()), text.c_str()), 0) << "round " << round << ": " << text;
    CWebFolder folder;
    ASSERT_EQ(folder.ReadDefinition(document.root.get()), 0);
    const std::string name = folder.name.GetTextOrEmpty();
    ASSERT_EQ(name.rfind("Version ", 0), 0u) << name;
    // "Version " is 8 characters long, so "Version 12" yields 12.
    const int n = std::stoi(name.substr(8));
    // Name, quota and addresses all belong to the same version.
    if (n > 0) {
      // Version 0 came from WEBFOLDERADD without quota or addresses and does not follow the
      // formula, hence the condition. The quota in memory is in KB: version 5 reads as 1005.
      EXPECT_EQ(folder.quota, 1000 + n) << "round " << round;
      CStr addresses;
      folder.GetNotifyTo(addresses);
      EXPECT_EQ(std::string(addresses.GetTextOrEmpty()), std::string(n % 500, 'x') + "@a") << "round " << round;
    }
    EXPECT_EQ(folder.uid.GetTextOrEmpty(), uid);
    // The next child continues after the version found on disk. If this one was killed before it
    // saved anything, n is unchanged and the same number is tried again.
    first = n + 1;
  }
  // The children got on with their work between the kills.
  EXPECT_GT(first, 20);
  // No temporary file is left to be mistaken for a definition.
  for (const auto& entry : fs::directory_iterator("data/webfolders")) {
    const std::string name = entry.path().filename().string();
    // The length is tested first because size() - 4 would wrap around for a shorter name. Files
    // with other endings are passed over.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".dat") {
      EXPECT_EQ(name, uid + ".dat");
    }
  }
}

}  // namespace
