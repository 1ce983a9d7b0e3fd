// The web UI's built-in pages through a running server: the help topics (a table of
// requests and help files, the shipped help file and page among them), the autodiscover
// reply (checked by xmllint, its ports those of the services added), the settings frame
// with its tabs and pages remembered in the session, the fields a settings page saves for
// its area, and the imports into the allowed
// senders, which need the session's secureid in the POST; real address books (the vCard
// files of evolution-data-server's tests, a CSV written by Python's csv module) add each
// contact's address that python3-vobject or csv reads as the contact's preferred one, and
// a book over the size or contact limit is refused or cut with the page saying so.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shared/base/testing/unpacked_test_files.h"
#include "shared/net/multiplexer/multiplexer_listener.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/http/testing/http_server_fixture.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/web/webui/web_ui_settings_area.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPython[] = "/usr/bin/python3";

// Per vCard file, one line: the preferred addresses of its cards, sorted and joined by
// commas. A value marked "pref" (in TYPE, as PREF=1..100 or a bare PREF) is preferred,
// else the first without a type (TYPE, or a bare HOME or WORK of 2.1), else the first.
constexpr char kVobjectPreferred[] = R"(
import sys, vobject
def preferred(card):
    emails = [e for e in card.contents.get('email', []) if e.value.strip()]
    def types(e):
        return [t.lower() for v in e.params.get('TYPE', []) for t in v.split(',') if t]
    def singles(e):
        return [s.lower() for s in e.singletonparams]
    def marked(e):
        ranks = [r for r in e.params.get('PREF', []) if r.isdigit() and 1 <= int(r) <= 100]
        return 'pref' in types(e) + singles(e) or bool(ranks)
    def typed(e):
        return any(t != 'pref' for t in types(e)) or any(
            s.startswith(('home', 'work')) for s in singles(e))
    for choose in (marked, lambda e: not typed(e), lambda e: True):
        for e in emails:
            if choose(e):
                return [e.value.strip()]
    return []
for path in sys.argv[1:]:
    cards = vobject.readComponents(open(path, encoding='utf-8').read())
    print(','.join(sorted(a for card in cards for a in preferred(card))))
)";

// Writes a Thunderbird-style address book with csv.writer (the evolution cards' names and
// first two addresses, notes with commas, quotes and line breaks before the addresses),
// reads it back with csv.DictReader and prints each row's preferred address: the primary
// one, else the secondary one; a value without '@' is no address.
constexpr char kCsvPreferred[] = R"(
import csv, sys, vobject
out, paths = sys.argv[1], sys.argv[2:]
columns = ['First Name', 'Last Name', 'Display Name', 'Notes', 'Primary Email', 'Secondary Email']
rows = []
for path in paths:
    for card in vobject.readComponents(open(path, encoding='utf-8').read()):
        emails = [e.value.strip() for e in card.contents.get('email', [])] + ['', '']
        n = card.contents.get('n', [None])[0]
        rows.append({'First Name': n.value.given if n else '', 'Last Name': n.value.family if n else '',
                     'Display Name': card.fn.value if 'fn' in card.contents else '',
                     'Notes': 'from %s, "as is"\nsecond line' % path.rsplit('/', 1)[-1],
                     'Primary Email': emails[0], 'Secondary Email': emails[1]})
rows.append({'Display Name': 'Only, secondary', 'Secondary Email': 'second@example.org'})
rows.append({'Display Name': 'Broken', 'Notes': '"', 'Primary Email': 'not an address'})
with open(out, 'w', encoding='utf-8', newline='') as f:
    writer = csv.DictWriter(f, columns)
    writer.writeheader()
    writer.writerows(rows)
with open(out, encoding='utf-8', newline='') as f:
    for row in csv.DictReader(f):
        address = row['Primary Email'] or row['Secondary Email']
        if '@' in address:
            print(address)
)";

std::vector<std::string> SortedLines(const std::string& text, char separator) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream stream(text);
  while (std::getline(stream, line, separator)) {
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

// A service of the product as the autodiscover page lists it.
class CTestService : public CMultiplexerListener {
 public:
  CTestService(const char* protocol, int32_t port, int32_t sslPort) : CMultiplexerListener(port) {
    protocolName.AssignCString(protocol);
    SetSSLPort(sslPort);
  }
};

class WebUIPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(current.IsChanged());
    fs::create_directories("webui");
    for (const char* name : {"webhelp.tmpl", "webautodiscover.tmpl", "help.xml"}) {
      fs::copy_file(fs::path(QZV_WEBUI_SOURCE) / name, fs::path("webui") / name);
    }
    Write("webui/weblogin.tmpl", "login");
    Write("webui/websettings.tmpl",
          "A=<?QZV_SETTINGS_CURRENTAREA?>|P=<?QZV_SETTINGS_CURRENTPAGE?>|<?QZV_SETTINGS_PAGE?>|"
          "<?QZV_SETTINGS_TABLI[settings,1,First,a.png]?>|<?QZV_SETTINGS_TABLI[settings,2,None,b.png]?>|"
          "<?QZV_SETTINGS_TAB[mail,0,tab,Mail \"box\",m.png]?>|<?QZV_SETTINGS_TAB[hidden,0,tab]?>");
    Write("webui/websettings1.tmpl", "first of <?QZV_USER_NAME?><?QZV_NOT_A_TAG?>");
    Write("webui/mailsettings.tmpl", "mail page");
    users.Add("dirk", "secret");
    server.SetUserLookup(&users);
    auto mail = std::make_unique<CWebUIArea>(&server, "mail");
    mail->AddTemplate("webui/mailsettings.tmpl");
    mail->AllowUserField("signature");
    server.RegisterArea(std::move(mail));
    auto hidden = std::make_unique<CWebUIArea>(&server, "hidden");
    hidden->menuFlag = 0;
    hidden->AddTemplate("webui/mailsettings.tmpl");
    hidden->AllowUserField("secret");
    server.RegisterArea(std::move(hidden));
    server.AddAutodiscoverService(&pop3);
    server.AddAutodiscoverService(&imap);
    server.AddAutodiscoverService(&off);
    server.AddAutodiscoverService(&odd);
    server.SetConfiguredURL("mail.example.com");
    server.SetHost("127.0.0.1");
    server.SetPort(FreeLoopbackPort());
    server.SetTempFolder(folder.Join("temp/http/").c_str());
    server.SetupAreas(kWebUIModeNone, nullptr, "UTF-8", 0, nullptr);
    auto account = std::make_unique<CFakeUserAccount>("dirk", "secret");
    user = account.get();
    session = server.CreateSession(std::move(account), "127.0.0.1");
    ASSERT_NE(session, nullptr);
    cookie = std::string("secureid=") + session->GetIdText().GetTextOrEmpty();
    ASSERT_EQ(server.StartListening(), 0);
    base = "http://127.0.0.1:" + std::to_string(server.GetBoundPort());
    loop.Start(&server);
  }

  void TearDown() override {
    loop.Stop();
    server.SetUserLookup(nullptr);
  }

  void Write(const std::string& path, const std::string& text) {
    if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(WriteTestFile(path, text));
  }

  std::string Get(const std::string& path, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"-b", cookie};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(base + path);
    return RunCurl(arguments);
  }

  // The user's allowed senders emptied, the file uploaded with the session's secureid, and
  // the addresses it added, sorted.
  std::vector<std::string> ImportedFrom(const std::string& path) {
    loop.Stop();
    user->SetField(kAllowedSendersField, "");
    loop.Start(&server);
    // Without "Expect: 100-continue": one round trip less for each of the many uploads.
    Get("/settings/", {"-H", "Expect:", "-F", "importfilespamwlist=@" + path, "-F",
                       std::string("secureid=") + session->GetIdText().GetTextOrEmpty()});
    return SortedLines(AllowedSenders(), ',');
  }

  // The user's allowed senders, read while the loop stands still.
  std::string AllowedSenders() {
    loop.Stop();
    const char* list = user->GetField(kAllowedSendersField);
    std::string text = list != nullptr ? list : "";
    loop.Start(&server);
    return text;
  }

  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  CFakeUserLookup users;
  CTestService pop3{"POP3", 110, 0};
  CTestService imap{"IMAP", 0, 993};
  CTestService off{"SMTP", 0, 0};
  CTestService odd{"X&<Y>", 2525, 0};
  CWebUIServer server;
  CServerLoop loop;
  CWebSession* session = nullptr;
  CFakeUserAccount* user = nullptr;
  std::string cookie;
  std::string base;
};

// The shipped help tells how mail is read here (webmail), and names no port of a mail
// access protocol that the program does not serve.
TEST_F(WebUIPagesTest, ShippedHelpShowsATopicWithTheRequestsTags) {
  const std::string page = Get("/help?protocol=webmail&client=browser");
  EXPECT_NE(page.find("<h2 id=\"helptitle\">Reading and writing your mail in the web browser</h2>"), std::string::npos)
      << page;
  EXPECT_NE(page.find("logged in as <b>dirk</b>"), std::string::npos) << page;
  EXPECT_NE(page.find("<p id=\"helperror\" class=\"error\"></p>"), std::string::npos) << page;
  // A port is a word of its own: the page also holds the test server's address and the
  // session's token, which may hold those digits (port 39930, say).
  for (const char* port : {"143", "993", "110", "995"}) {
    EXPECT_FALSE(std::regex_search(page, std::regex(std::string("(^|[^0-9A-Za-z])") + port + "([^0-9A-Za-z]|$)"))) << port << page;
  }
}

// "/help/" alone lists the topics, and the page's style sheet is one.
TEST_F(WebUIPagesTest, ShippedHelpIndexListsTheTopicsWithItsStyle) {
  const std::string page = Get("/help/");
  EXPECT_NE(page.find("<p id=\"helperror\" class=\"error\"></p>"), std::string::npos) << page;
  EXPECT_NE(page.find("<li><a href=\"?protocol=webmail&amp;client=browser\">Reading and writing your mail in the "
                      "web browser</a></li>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("protocol=imap"), std::string::npos) << page;
  EXPECT_EQ(page.find("protocol=pop3"), std::string::npos) << page;
  EXPECT_EQ(page.find("Topic not found"), std::string::npos) << page;
  Write("webui/wwwroot/css/default.css", "body { color: red; }");
  EXPECT_EQ(Get("/help/css/default.css", {"-o", "/dev/null", "-w", "%{http_code} %{content_type}"}), "200 text/css");
}

// A page area answers at its own path only: a path below it that names no area (a
// mistyped link, a guess) is not found, while the area's files are served.
TEST_F(WebUIPagesTest, APathBelowAPageNamesNoPage) {
  const struct {
    const char* path;
    const char* status;
  } cases[] = {
      {"/", "200"},           {"/settings/", "200"},      {"/help/", "200"},
      {"/nosuch", "404"},     {"/settings/nosuch", "404"}, {"/help/nosuch/deeper", "404"},
      {"/help/css/default.css", "200"},
  };
  Write("webui/wwwroot/css/default.css", "body { color: red; }");
  for (const auto& c : cases) {
    EXPECT_EQ(Get(c.path, {"-o", "/dev/null", "-w", "%{http_code}"}), c.status) << c.path;
  }
}

TEST_F(WebUIPagesTest, HelpTopicsAndTheirErrors) {
  Write("webui/webhelp.tmpl",
        "E=<?QZV_HELP_ERROR?>|N=<?QZV_HELP_NODE_title?>|T=<?QZV_HELP_TMPL_text?>|"
        "A=<?QZV_HELP_ATTR_name?>|<?QZV_HELP_OTHER?>|<?QZV_BOGUS?>");
  const std::string topics =
      "<help><protocol uid=\"imap\"><client uid=\"tb\" name=\"TB\"><title>Title</title>"
      "<text><![CDATA[Hi <?QZV_USER_NAME?><?QZV_HELP_ERROR?>]]></text></client></protocol></help>";
  const std::string notFound = "N=Topic not found|T=Topic not found|A=Topic not found|";
  const std::string tail = "<!-- Unknown token: QZV_HELP_OTHER -->|<!-- Unknown token: QZV_BOGUS -->";
  struct Case {
    const char* file;  // null: no help file
    const char* query;
    std::string page;
  };
  const Case cases[] = {
      {nullptr, "?protocol=imap&client=tb", "E=Missing webui/help.xml|" + notFound + tail},
      {"", "?protocol=imap&client=tb", ""},  // a parse error: its text, checked below
      // Without a protocol: the index of the topics, no topic and no error.
      {"<help/>", "?client=tb", "E=|N=|T=|A=|" + tail},
      {"x", "", "E=|N=|T=|A=|" + tail},
      {"x", "?protocol=imap", "E=Topic not found|" + notFound + tail},
      {"x", "?protocol=imap&client=nope", "E=Topic not found|" + notFound + tail},
      {"x", "?protocol=IMAP&client=tb", "E=Topic not found|" + notFound + tail},
      {"x", "?protocol=..%2Fhelp.xml&client=tb", "E=Topic not found|" + notFound + tail},
      {"x", "?protocol=imap&client=tb", "E=|N=Title|T=Hi dirk|A=TB|" + tail},
  };
  for (const Case& c : cases) {
    fs::remove("webui/help.xml");
    if (c.file != nullptr) Write("webui/help.xml", std::string(c.file) == "x" ? topics : c.file);
    const std::string page = Get(std::string("/help") + c.query);
    if (c.file != nullptr && *c.file == 0) {
      EXPECT_EQ(page.rfind("E=", 0), 0u) << page;
      EXPECT_NE(page.find(notFound), std::string::npos) << page;
      EXPECT_EQ(page.find("E=|"), std::string::npos) << page;
      continue;
    }
    EXPECT_EQ(page, c.page) << c.query;
  }
}

TEST_F(WebUIPagesTest, AutodiscoverListsTheServicesWithPortsAsValidXml) {
  // Public: no cookie.
  const std::string reply = RunCurl({base + "/autodiscover"});
  const std::string path = folder.Join("reply.xml");
  ASSERT_TRUE(WriteTestFile(path, reply));
  EXPECT_EQ(RunCommand("xmllint --noout '" + path + "' 2>&1 && echo valid"), "valid\n") << reply;
  for (const char* service : {
           "<Protocol><Type>POP3</Type><Server>mail.example.com</Server><Port>110</Port>"
           "<DomainRequired>off</DomainRequired><SPA>off</SPA><SSL>off</SSL>"
           "<AuthRequired>on</AuthRequired></Protocol>",
           "<Protocol><Type>IMAP</Type><Server>mail.example.com</Server><Port>993</Port>"
           "<DomainRequired>off</DomainRequired><SPA>off</SPA><SSL>on</SSL>"
           "<AuthRequired>on</AuthRequired></Protocol>",
           "<Type>X&amp;&lt;Y&gt;</Type>"}) {
    EXPECT_NE(reply.find(service), std::string::npos) << service << "\n" << reply;
  }
  // A service without a port is not offered.
  EXPECT_EQ(reply.find("SMTP"), std::string::npos) << reply;
}

TEST_F(WebUIPagesTest, SettingsFrameTabsAndPagesFollowTheSession) {
  const std::string first = Get("/settings/");
  EXPECT_EQ(first.substr(0, first.find("|<li")), "A=settings|P=1|first of dirk") << first;
  // The current tab is marked; a tab without its page is left out; the hidden area has
  // no menu and so no tab; the title is escaped in the attribute and the text.
  EXPECT_NE(first.find("<li class=\"select\"><a title=\"First\" href=\"#\" "
                       "onclick=\"javascript:return fnSettings('settings','1')\" >"),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("None"), std::string::npos) << first;
  EXPECT_NE(first.find("<div class=\"tab\">\r\n<div class=\"tabimg\">\r\n<a title=\"Mail &quot;box&quot;\""),
            std::string::npos)
      << first;
  EXPECT_EQ(first.substr(first.size() - 1), "|") << first;

  const std::string mail = Get("/settings/?area=mail&page=0");
  EXPECT_EQ(mail.substr(0, mail.find("|<li")), "A=mail|P=0|mail page") << mail;
  EXPECT_NE(mail.find("<div class=\"tabselect\">"), std::string::npos) << mail;
  EXPECT_NE(mail.find("<li><a title=\"First\""), std::string::npos) << mail;
  // The session keeps the choice.
  const std::string again = Get("/settings/");
  EXPECT_EQ(again.substr(0, again.find("|<li")), "A=mail|P=0|mail page") << again;
  // The frame itself is no page of the settings, and a hidden area shows none.
  EXPECT_EQ(Get("/settings/?area=settings&page=0").substr(0, 20), "A=settings|P=0||<li>");
  EXPECT_EQ(Get("/settings/?area=hidden&page=0").substr(0, 17), "A=hidden|P=0||<li");
}

// A settings page that the frame shows saves the fields its area lists: posted from that
// page (the frame's Save), or as the page is left for another tab. The frame grants no
// field of a page it does not show this user, and nothing without the session's token.
TEST_F(WebUIPagesTest, ASettingsPageSavesTheFieldsOfItsArea) {
  const std::string token = std::string("secureid=") + session->GetFormToken().GetTextOrEmpty();
  const struct {
    std::vector<std::string> form;
    const char* field;
    const char* value;
  } rows[] = {
      {{token, "area=mail", "page=0", "setusrfieldsignature=Hi"}, "signature", "Hi"},
      // Leaving the mail page for the first tab still saves what it posted.
      {{token, "area=settings", "page=1", "setusrfieldsignature=Bye"}, "signature", "Bye"},
      // Now the first page is shown: its post carries no mail field.
      {{token, "area=settings", "page=1", "setusrfieldsignature=Again"}, "signature", "Bye"},
      {{token, "area=mail", "page=7", "setusrfieldsignature=Seven"}, "signature", "Bye"},
      {{token, "area=mail", "page=0", "setusrfieldother=x"}, "other", ""},
      {{token, "area=hidden", "page=0", "setusrfieldsecret=x"}, "secret", ""},
      {{"area=mail", "page=0", "setusrfieldsignature=Forged"}, "signature", "Bye"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> arguments;
    for (const std::string& field : row.form) arguments.insert(arguments.end(), {"-d", field});
    Get("/settings/", arguments);
    loop.Stop();
    const char* value = user->GetField(row.field);
    EXPECT_STREQ(value != nullptr ? value : "", row.value) << row.form.back();
    loop.Start(&server);
  }
}

// A component adds its page to the settings area before anyone asked for it: the frame
// and the first page still come first, and the added page is page 2 with its tab.
TEST_F(WebUIPagesTest, APageAddedBeforeTheFirstRequestFollowsTheFrameAndTheFirstPage) {
  loop.Stop();
  server.GetBuiltInArea("settings")->AddTemplate("webui/mailsettings.tmpl");
  loop.Start(&server);
  const std::string first = Get("/settings/");
  EXPECT_EQ(first.substr(0, first.find("|<li")), "A=settings|P=1|first of dirk") << first;
  EXPECT_NE(first.find("fnSettings('settings','2')"), std::string::npos) << first;
  const std::string added = Get("/settings/?area=settings&page=2");
  EXPECT_EQ(added.substr(0, added.find("|<li")), "A=settings|P=2|mail page") << added;
}

TEST_F(WebUIPagesTest, CheckedAddressesJoinTheAllowedSendersOnlyWithTheSessionsPost) {
  Write("webui/websettingsimport.tmpl", "import window <?QZV_USER_NAME?>");
  EXPECT_EQ(Get("/settings/?action=addressimport"), "import window dirk");
  EXPECT_EQ(Get("/settings/?action=other"), "");

  const std::string secureId = session->GetIdText().GetTextOrEmpty();
  const std::vector<std::string> form = {
      "-d", "chk1=1",      "-d", "addr1=Zed%40example.com",
      "-d", "chk2=1",      "-d", "addr2=bad%20address",
      "-d", "addr3=unchecked%40example.com",
      "-d", "chk4=1",      "-d", "addr5=other%40example.com",
      "-d", "chk6=1",      "-d", "addr6=amy%40example.com%2Cmore%40example.com",
      "-d", "chk7=1",      "-d", "addr7=zed%40example.com",
      "-d", "SUBMIT=Add"};
  std::vector<std::string> withoutId = form;
  const std::string done = Get("/settings/?action=addressimport&dest=spam", withoutId);
  EXPECT_NE(done.find("window.opener.document.forms[\"frmusersettings\"].submit();"), std::string::npos);
  EXPECT_EQ(AllowedSenders(), "");

  std::vector<std::string> withId = form;
  withId.insert(withId.end(), {"-d", "secureid=" + secureId});
  Get("/settings/?action=addressimport&dest=spam", withId);
  EXPECT_EQ(AllowedSenders(), "amy@example.com,Zed@example.com,zed@example.com");
  // Again: nothing new.
  Get("/settings/?action=addressimport&dest=spam", withId);
  EXPECT_EQ(AllowedSenders(), "amy@example.com,Zed@example.com,zed@example.com");
}

TEST_F(WebUIPagesTest, AnAddressBookUploadAddsEachContactsPreferredAddress) {
  Write("book.vcf",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEMAIL;TYPE=HOME:ann@home.example\r\n"
        "EMAIL:ann@example.net\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nEMAIL:bob@example.com\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Nobody\r\nEND:VCARD\r\n");
  const std::string secureId = session->GetIdText().GetTextOrEmpty();
  Get("/settings/", {"-F", "importfilespamwlist=@" + folder.Join("book.vcf")});
  EXPECT_EQ(AllowedSenders(), "");
  Get("/settings/", {"-F", "importfilespamwlist=@" + folder.Join("book.vcf"), "-F", "secureid=" + secureId});
  EXPECT_EQ(AllowedSenders(), "ann@example.net,bob@example.com");

  Write("book.csv", "First Name,Last Name,E-mail Address\r\nCy,Doe,cy@example.org\r\n");
  Get("/settings/", {"-F", "importfilespamwlist=@" + folder.Join("book.csv"), "-F", "secureid=" + secureId});
  EXPECT_EQ(AllowedSenders(), "ann@example.net,bob@example.com,cy@example.org");
}

TEST_F(WebUIPagesTest, RealAddressBooksAddTheAddressPythonReadsAsPreferred) {
  std::vector<std::string> cards = ListTestFiles(std::string(kEvolutionTestFiles) + "vcards", ".vcf");
  ASSERT_EQ(cards.size(), 40u) << "run scripts/install-deps.sh";
  // The ways a card marks its preferred address, which the evolution cards do not use.
  const std::string marks = folder.Join("marks.vcf");
  Write(marks,
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Pref in types\r\nEMAIL;TYPE=work:w@example.com\r\n"
        "EMAIL:plain@example.com\r\nEMAIL;TYPE=INTERNET,pref:p3@example.com\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Pref rank\r\nEMAIL:first4@example.com\r\n"
        "EMAIL;PREF=1:p4@example.com\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bare\r\nEMAIL;WORK;INTERNET:w21@example.com\r\n"
        "EMAIL;INTERNET;PREF:p21@example.com\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Typed only\r\nEMAIL;TYPE=home:h@example.com\r\n"
        "EMAIL;TYPE=work:w3@example.com\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Untyped later\r\nEMAIL;TYPE=work:w4@example.com\r\n"
        "EMAIL:u@example.com\r\nEND:VCARD\r\n");
  cards.push_back(marks);

  std::vector<std::string> arguments = {kPython, "-c", kVobjectPreferred};
  arguments.insert(arguments.end(), cards.begin(), cards.end());
  const ProgramRun vobject = RunProgram(arguments);
  ASSERT_EQ(vobject.exitCode, 0) << vobject.errors;
  const std::vector<std::string> expected = [&] {
    std::vector<std::string> lines;
    std::istringstream stream(vobject.output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }();
  ASSERT_EQ(expected.size(), cards.size()) << vobject.output;
  size_t withAddress = 0;
  for (size_t index = 0; index < cards.size(); ++index) {
    SCOPED_TRACE(cards[index]);
    EXPECT_EQ(ImportedFrom(cards[index]), SortedLines(expected[index], ','));
    withAddress += expected[index].empty() ? 0 : 1;
  }
  EXPECT_GE(withAddress, 30u);  // the comparison saw addresses, not only empty cards
  EXPECT_EQ(expected.back(), "h@example.com,p21@example.com,p3@example.com,p4@example.com,u@example.com");

  const std::string book = folder.Join("book.csv");
  arguments = {kPython, "-c", kCsvPreferred, book};
  arguments.insert(arguments.end(), cards.begin(), cards.end());
  const ProgramRun csv = RunProgram(arguments);
  ASSERT_EQ(csv.exitCode, 0) << csv.errors;
  const std::vector<std::string> fromCsv = SortedLines(csv.output, '\n');
  EXPECT_GE(fromCsv.size(), 20u);
  EXPECT_NE(std::find(fromCsv.begin(), fromCsv.end(), "second@example.org"), fromCsv.end());
  EXPECT_EQ(ImportedFrom(book), fromCsv);
}

// An address book over the size limit is refused and one with more contacts than the
// limit is cut to the first ones, each with the page's text for it (or the built-in one
// where the tag has no options); a book of exactly the limits is taken whole, silently.
TEST_F(WebUIPagesTest, AnAddressBookOverALimitIsRefusedOrCutAndThePageSaysSo) {
  Write("webui/websettings1.tmpl", "[<?QZV_SETTINGS_IMPORTERROR[too large,too many]?>|<?QZV_SETTINGS_IMPORTERROR?>]");
  const std::string head = "BEGIN:VCARD\r\nVERSION:3.0\r\nEMAIL:padded@example.org\r\nNOTE:";
  const std::string tail = "\r\nEND:VCARD\r\n";
  const auto padded = [&](int64_t size) {
    return head + std::string(static_cast<size_t>(size) - head.size() - tail.size(), 'x') + tail;
  };
  const auto contacts = [](int32_t count) {
    std::string book;
    for (int32_t number = 0; number < count; number++) {
      book += "BEGIN:VCARD\r\nVERSION:3.0\r\nEMAIL:c" + std::to_string(number) + "@example.org\r\nEND:VCARD\r\n";
    }
    return book;
  };
  constexpr int64_t kBytes = CWebUISettingsArea::kImportFileLimit;
  constexpr int32_t kContacts = CWebUISettingsArea::kImportContactLimit;
  const struct {
    const char* name;
    std::string book;
    std::string shown;
    size_t added;
  } cases[] = {
      {"at-size.vcf", padded(kBytes), "[|]", 1},
      {"over-size.vcf", padded(kBytes + 1),
       "[too large|The address book was not imported: the file is larger than 1 MB.]", 0},
      {"at-count.vcf", contacts(kContacts), "[|]", static_cast<size_t>(kContacts)},
      {"over-count.vcf", contacts(kContacts + 1),
       "[too many|Only the first 10000 contacts of the address book were imported.]", static_cast<size_t>(kContacts)},
  };
  const std::string secureId = session->GetIdText().GetTextOrEmpty();
  for (const auto& test : cases) {
    Write(test.name, test.book);
    loop.Stop();
    user->SetField(kAllowedSendersField, "");
    loop.Start(&server);
    const std::string page = Get("/settings/", {"-H", "Expect:", "-F", "importfilespamwlist=@" + folder.Join(test.name),
                                                "-F", "secureid=" + secureId});
    EXPECT_NE(page.find(test.shown), std::string::npos) << test.name << ": " << page.substr(0, 300);
    const std::vector<std::string> added = SortedLines(AllowedSenders(), ',');
    EXPECT_EQ(added.size(), test.added) << test.name;
    if (test.added == static_cast<size_t>(kContacts)) {
      EXPECT_TRUE(std::binary_search(added.begin(), added.end(), "c9999@example.org")) << test.name;
      EXPECT_FALSE(std::binary_search(added.begin(), added.end(), "c10000@example.org")) << test.name;
    }
  }
}

}  // namespace
