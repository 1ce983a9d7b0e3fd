// Tests of the web UI server and component: virtual directory names, the web UI URL, the
// area tree (root, children, unlisted areas, disabled interface), the counters, the
// settings and the IIS stand-in's refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/app/config/config.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/web/webui/web_ui_component.h"

namespace {

// The table pins both results of ValidateVirtualDirectory: the 1 or 0 it returns and the message
// it leaves, which stays empty for a valid name. A rejected character is quoted in the message, so
// the tab and the byte 0xA3 must come back unchanged.
TEST(WebUIVirtualDirectoryTest, NamesAreOneLevelOfPlainCharacters) {
  struct Case {
    const char* name;
    int32_t valid;
    const char* error;
  };
  // Slashes at the ends are tolerated but not between names: "/brindlow/" passes, "one/two" fails.
  // A backslash counts as a slash. A name of nothing but blanks and slashes gets the root path
  // message, not the one about single levels.
  const Case cases[] = {
      {"brindlow", 1, ""},
      {"/brindlow/", 1, ""},
      {"", 0, "Empty path specified"},
      {"a?b", 0, "Invalid character '?'"},
      {"a\xA3", 0, "Invalid character '\xA3'"},
      {"a\tb", 0, "Invalid character '\t'"},
      {" / \\ ", 0, "Root paths not supported"},
      {"one/two", 0, "Only single level paths supported"},
      {"one\\two", 0, "Only single level paths supported"},
  };
  for (const Case& c : cases) {
    // A fresh string for each row keeps an earlier row's message from reaching a row that expects
    // none.
    CStr error;
    EXPECT_EQ(CWebUIComponent::ValidateVirtualDirectory(c.name, error), c.valid) << c.name;
    EXPECT_STREQ(error.GetTextOrEmpty(), c.error) << c.name;
  }
}

TEST(WebUIServerTest, ConfiguredURLIsMadeCanonical) {
  struct Case {
    const char* configured;
    int32_t mode;
    const char* directory;
    const char* url;
  };
  const Case cases[] = {
      {"mail.example.com", kWebUIModeNone, "", "http://mail.example.com"},
      {"http://mail.example.com:81/", kWebUIModeNone, "", "http://mail.example.com:81"},
      {"HTTPS:\\\\mail.example.com\\x", kWebUIModeNone, "", "HTTPS://mail.example.com/x"},
      {"mail.example.com", kWebUIModeIIS, "brindlow", "http://mail.example.com/brindlow/?"},
      {"mail.example.com/", kWebUIModeApache, "brindlow", "http://mail.example.com/brindlow/?"},
      {"mail.example.com/brindlow/", kWebUIModeIIS, "brindlow", "http://mail.example.com/brindlow/?"},
      {"brindlow.example.com", kWebUIModeIIS, "brindlow", "http://brindlow.example.com/brindlow/?"},
  };
  for (const Case& c : cases) {
    CWebUIServer server;
    // The configured text has to be set first, because ConfigureURL works from it and leaves the
    // result in webUIURL.
    server.SetConfiguredURL(c.configured);
    server.ConfigureURL(c.mode, c.directory, nullptr);
    EXPECT_STREQ(server.webUIURL.GetTextOrEmpty(), c.url) << c.configured;
  }
}

// Makes an area for RegisterArea, which takes over the unique_ptr; a test that needs the area
// later asks the server for it. The flags and the order are set before registration because
// SetupAreas places areas by them. The default order 16384 is one above the settings area's 16383.
std::unique_ptr<CWebUIArea> Area(CWebUIServer& server, const char* name, int32_t menu,
                                 int32_t settingsRoot = 0, int32_t sortOrder = 16384) {
  auto area = std::make_unique<CWebUIArea>(&server, name);
  area->menuFlag = menu;
  area->settingsRoot = settingsRoot;
  area->sortOrder = sortOrder;
  return area;
}

// Joins the keys of the direct children in sibling order, so one string comparison checks both
// which areas hang below the root and their order. Grandchildren are left out. The root must not
// be null, hence the ASSERT_NE before most calls.
std::string Children(CWebArea* root) {
  std::string names;
  for (CWebArea* child = root->FirstChild(); child != nullptr; child = child->NextSibling()) {
    if (!names.empty()) names += ",";
    names += child->GetKey();
  }
  return names;
}

// The one registered area has neither a menu flag nor a settings root flag, so nothing can become
// the root: the root is null and the first main area is -1.
TEST(WebUIServerTest, WithoutAreasTheInterfaceIsDisabled) {
  CWebUIServer server;
  server.RegisterArea(Area(server, "hidden", 0));
  server.SetupAreas(kWebUIModeNone, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(server.GetRootArea(), nullptr);
  EXPECT_EQ(server.GetFirstMainArea(), -1);
}

// The set-up's log lines, read back from a log written at debug level.
std::string SetupLines(CWebUIServer& server, const char* url, bool withArea) {
  // Declared before the log and therefore destroyed after it, so the log object is gone before the
  // folder's destructor runs.
  ScopedTestFolder folder;
  const std::string path = folder.Join("setup");
  CLogFile log(path.c_str(), true, false, false);
  log.level = kLogLevelDebug;
  // Without this area the set-up has no menu area and ends on its "Disabling" line.
  if (withArea) server.RegisterArea(Area(server, "archive", 1));
  server.SetConfiguredURL(url);
  // The port must be known before the set-up: a URL without "8080" in it then brings the warning
  // about missing port information that two rows expect.
  server.SetPort(8080);
  server.SetupAreas(kWebUIModeNone, nullptr, nullptr, 0, &log);
  // Flushed while the log is still open, since the file is read before the log's destructor runs.
  // The log was given the path without an extension; the file on disk ends in ".log".
  log.Flush(true);
  return ReadTestFile(path + ".log");
}

// A product with one web interface names none in its set-up lines and attaches the
// settings and help areas only; the mail server's lines keep the interface's name.
TEST(WebUIServerTest, SingleInterfaceSetupNamesNoInterface) {
  struct Case {
    bool single;
    bool withArea;
    const char* url;
    std::vector<const char*> lines;
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {true, false, "", {"Setting up interface", "Setting up areas", "Disabling web interface, no web components enabled"},
       {"WebUI", "Web interface setup"}},
      {true, true, "",
       {"Setting up interface", "Setting up areas",
        "URL for web interface not setup - some features may be disabled or not function as expected",
        "Loading base templates (", "Web interface setup"},
       {"WebUI", "Disabling"}},
      {true, true, "http://archive.example.org/",
       {"The URL specified ('http://archive.example.org') does not include the port information ('8080'). "
        "Normally the port is required unless you are using port rerouting at your firewall or NAT router.",
        "Web interface setup"},
       {"WebUI"}},
      {false, false, "", {"WebUI Setting up interface", "WebUI Setting up areas", "Disabling WebUI, no web components enabled"},
       {}},
      {false, true, "http://mail.example.org/",
       {"The URL specified for WebUI ('http://mail.example.org') does not include the port information ('8080').",
        "WebUI setup"},
       {}},
  };
  for (const Case& c : cases) {
    CWebUIServer server;
    // Has to precede SetupLines, which runs the set-up that words its lines and picks its areas by
    // this setting.
    server.SetSingleInterface(c.single);
    const std::string text = SetupLines(server, c.url, c.withArea);
    for (const char* line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    for (const char* line : c.absent) EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
    if (c.withArea) {
      // A fatal check, because Children would follow a null root. The root here is "archive", the
      // one area with a menu flag, so it is missing from its own list of children.
      ASSERT_NE(server.GetRootArea(), nullptr);
      EXPECT_EQ(Children(server.GetRootArea()), c.single ? "settings,help" : "settings,help,autodiscover");
    } else {
      EXPECT_EQ(server.GetRootArea(), nullptr);
    }
  }
}

// The lowest sort order wins, not the order of registration: "spam" with 100 becomes the root
// although "archive" with 20000 was registered first. "archive" then hangs below it, and "hidden",
// without a menu flag, goes to the unlisted areas.
TEST(WebUIServerTest, FirstMenuAreaByOrderIsTheRoot) {
  CWebUIServer server;
  server.RegisterArea(Area(server, "archive", 1, 0, 20000));
  server.RegisterArea(Area(server, "spam", 1, 0, 100));
  server.RegisterArea(Area(server, "hidden", 0));
  server.SetupAreas(kWebUIModeNone, nullptr, "UTF-8", 0, nullptr);
  ASSERT_NE(server.GetRootArea(), nullptr);
  EXPECT_STREQ(server.GetRootArea()->GetKey(), "spam");
  EXPECT_EQ(Children(server.GetRootArea()), "settings,help,autodiscover,archive");
  ASSERT_EQ(server.GetUnlistedAreas().size(), 1u);
  EXPECT_STREQ(server.GetUnlistedAreas()[0]->GetKey(), "hidden");
  // Root and help ask for a login, while autodiscover has to stay public in the same tree.
  EXPECT_EQ(server.GetRootArea()->GetAccessLevel(), kWebAccessLogin);
  EXPECT_EQ(server.GetBuiltInArea("help")->GetAccessLevel(), kWebAccessLogin);
  EXPECT_EQ(server.GetBuiltInArea("autodiscover")->GetAccessLevel(), kWebAccessPublic);
  // The lookup ignores case, and the character set handed to SetupAreas has reached the registered
  // area.
  EXPECT_STREQ(server.FindRegisteredArea("ARCHIVE")->GetCharsetName(), "UTF-8");

  // A second set-up rebuilds the same tree from the same areas.
  server.SetupAreas(kWebUIModeNone, nullptr, "UTF-8", 0, nullptr);
  EXPECT_STREQ(server.GetRootArea()->GetKey(), "spam");
  EXPECT_EQ(Children(server.GetRootArea()), "settings,help,autodiscover,archive");
  // Still one and not two: a repeated set-up must not add the hidden area to the list again.
  EXPECT_EQ(server.GetUnlistedAreas().size(), 1u);
}

// One area with settingsRoot set is enough to make "settings" the root, even though "archive" has
// a menu flag. "prefs" itself has no menu flag and so ends up unlisted.
TEST(WebUIServerTest, SettingsRootPutsTheSettingsAreaOnTop) {
  CWebUIServer server;
  server.RegisterArea(Area(server, "prefs", 0, 1));
  server.RegisterArea(Area(server, "archive", 1));
  server.SetupAreas(kWebUIModeNone, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(server.GetRootArea(), nullptr);
  EXPECT_STREQ(server.GetRootArea()->GetKey(), "settings");
  EXPECT_EQ(server.GetRootArea()->GetAccessLevel(), kWebAccessLogin);
  // The settings area's own static areas img, scr and css come first, then the areas placed below
  // it as the root.
  EXPECT_EQ(Children(server.GetRootArea()), "img,scr,css,help,autodiscover,archive");
  EXPECT_EQ(server.GetBuiltInArea("help")->GetAccessLevel(), kWebAccessLogin);
  EXPECT_EQ(server.GetBuiltInArea("autodiscover")->GetAccessLevel(), kWebAccessPublic);
  ASSERT_EQ(server.GetUnlistedAreas().size(), 1u);
  EXPECT_STREQ(server.GetUnlistedAreas()[0]->GetKey(), "prefs");

  // From settings root back to a plain root: every area is taken back and placed anew.
  server.FindRegisteredArea("prefs")->settingsRoot = 0;
  // Needed besides clearing settingsRoot: without a menu flag "prefs" could not be the root. It
  // shares the order 16384 with "archive" and wins as the one registered first.
  server.FindRegisteredArea("prefs")->menuFlag = 1;
  server.SetupAreas(kWebUIModeNone, nullptr, nullptr, 0, nullptr);
  EXPECT_STREQ(server.GetRootArea()->GetKey(), "prefs");
  EXPECT_EQ(Children(server.GetRootArea()), "settings,help,autodiscover,archive");
  // The former root keeps its static areas but must have lost help, autodiscover and archive,
  // which now hang below "prefs".
  EXPECT_EQ(Children(server.GetBuiltInArea("settings")), "img,scr,css");
}

// The XML declaration follows the opening delimiter directly because it must be the very first
// text of a document.
constexpr char kSchema[] = R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor>
  <config>
    <section uid="webui" name="WebUI">
      <parameter uid="port" name="port"><type>number</type><default>80</default></parameter>
      <parameter uid="host" name="host"><type>text</type><default></default></parameter>
      <parameter uid="url" name="url"><type>text</type><default></default></parameter>
      <parameter uid="integrate" name="integrate"><type>text</type><default></default></parameter>
      <parameter uid="iisvdir" name="iisvdir"><type>text</type><default>brindlow</default></parameter>
      <parameter uid="apachevdir" name="apachevdir"><type>text</type><default>brindlow</default></parameter>
      <parameter uid="allowedip" name="allowedip"><type>text</type><default></default></parameter>
      <parameter uid="disallowedip" name="disallowedip"><type>text</type><default></default></parameter>
      <parameter uid="sessionexpiry" name="sessionexpiry"><type>number</type><default>15</default></parameter>
    </section>
    <section uid="administrator" name="Administrator">
      <parameter uid="emailaddresslist" name="emailaddresslist"><type>text</type><default></default></parameter>
      <parameter uid="displayname" name="displayname"><type>text</type><default></default></parameter>
    </section>
  </config>
</configdescriptor>
)xml";

// Stands in for the application and counts the two calls the tests ask about. CheckIISAutoConfig
// answers 0, which the component takes as IIS not being there.
class FakeWebUIHost : public CWebUIHost {
 public:
  int32_t AddListeningServer(CMultiplexedServer*) override { return ++listening; }
  int32_t CheckIISAutoConfig(CStr*, CStr*) override { return 0; }
  int32_t LoadDirectoryService() override { return 0; }
  int32_t CreateIISVirtualDir(const char*, const char*, CStr*) override { return ++created; }
  int32_t RemoveIISVirtualDir(const char*, CStr*) override { return 0; }
  int listening = 0;
  int created = 0;
};

// GoogleTest builds a new fixture for each test, but within a test the component lives on, so
// repeated Configure calls show what it keeps from the one before.
class WebUIComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running with an unparsed schema.
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kSchema)), kSchema), 0);
  }
  void Configure(const char* settings) {
    // Clears the settings of an earlier call, so that a key left out of the new text does not
    // linger from the old one.
    config.DeleteAll();
    config.SetText(settings);
    EXPECT_EQ(component.Configure(config, schema.root.get(), nullptr), 1);
  }
  CXMLDocument schema;
  CConfig config;
  // Declared before the component, which gets its address: the host is built first and destroyed
  // last.
  FakeWebUIHost host;
  CWebUIComponent component{&host};
};

TEST_F(WebUIComponentTest, SettingsReachTheServer) {
  Configure(
      "[WebUI]\nport=8080\nurl=mail.example.com:8080/\nsessionexpiry=30\n"
      "allowedip=10.0.0.1, 10.0.0.2\n"
      "[Administrator]\nemailaddresslist=a@example.com, b@example.com\ndisplayname=Ann\n");
  EXPECT_EQ(component.GetServer().GetPort(), 8080);
  EXPECT_STREQ(component.GetServer().webUIURL.GetTextOrEmpty(), "http://mail.example.com:8080");
  // The first address of the list becomes the server's administrator address, while the component
  // keeps both.
  EXPECT_STREQ(component.GetServer().adminEmail.GetTextOrEmpty(), "a@example.com");
  EXPECT_STREQ(component.GetServer().adminName.GetTextOrEmpty(), "Ann");
  EXPECT_EQ(component.GetAdminAddresses().GetCount(), 2);
  // The setting is in minutes, the session expiry in seconds: 30 * 60 = 1800.
  EXPECT_EQ(component.GetServer().GetAuthenticator().GetSessions().GetExpiry(), 1800);
  // The second address follows a comma and a blank, so this also shows that the blank does not
  // spoil the match.
  EXPECT_TRUE(component.GetServer().GetAccessList().IsAllowed("10.0.0.2", nullptr));
  EXPECT_FALSE(component.GetServer().GetAccessList().IsAllowed("10.0.0.3", nullptr));
  EXPECT_STREQ(component.GetBrowseRoot(), "./webui");
  EXPECT_STREQ(component.GetOverlayFolder(), "./mywebui");
}

TEST_F(WebUIComponentTest, IntegrationModes) {
  // Nothing set: no integration, nothing asked of IIS.
  Configure("[WebUI]\n");
  EXPECT_EQ(component.GetIntegrationMode(), kWebUIModeNone);
  // IIS is not there: logged, the web UI keeps its port and no directory is made.
  Configure("[WebUI]\nintegrate=IIS\n");
  EXPECT_EQ(component.GetIntegrationMode(), kWebUIModeIIS);
  // The mode tells what was configured, this call whether it worked; the two differ when IIS is
  // missing.
  EXPECT_FALSE(component.IsIntegratedWithIIS());
  EXPECT_EQ(host.created, 0);
  Configure("[WebUI]\nintegrate=apache\napachevdir=mail\n");
  EXPECT_EQ(component.GetIntegrationMode(), kWebUIModeApache);
  EXPECT_STREQ(component.GetVirtualDirectory().GetTextOrEmpty(), "mail");
  // An invalid name leaves the mode as it was.
  Configure("[WebUI]\nintegrate=apache\napachevdir=a/b\n");
  EXPECT_EQ(component.GetIntegrationMode(), kWebUIModeApache);
  // "a/b" breaks the single-level rule, so the directory stays "mail" from the step before and
  // does not fall back to the schema's "brindlow".
  EXPECT_STREQ(component.GetVirtualDirectory().GetTextOrEmpty(), "mail");
  Configure("[WebUI]\nintegrate=none\n");
  EXPECT_EQ(component.GetIntegrationMode(), kWebUIModeNone);
}

TEST_F(WebUIComponentTest, StartHandsTheServerToTheApplication) {
  Configure("[WebUI]\n");
  component.GetServer().RegisterArea(Area(component.GetServer(), "spam", 1));
  // The area is registered beforehand because Start also sets up the areas: a root exists
  // afterwards without a call to SetupAreas here.
  component.Start();
  EXPECT_EQ(host.listening, 1);
  ASSERT_NE(component.GetServer().GetRootArea(), nullptr);
  CStr items;
  EXPECT_GT(component.ReportMemory(items), 896);
}

}  // namespace
