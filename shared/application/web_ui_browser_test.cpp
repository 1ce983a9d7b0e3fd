// The web UI of a product in a real browser: a test product with the web UI wanted and
// one page area, run in-process in a program folder that holds the web UI's own files.
// Headless chromium gets the login page made from webui/weblogin.tmpl (with its style
// and image), sees one answer for an unknown user and a wrong password, logs a user in
// and sees the area; the admin endpoint's statistics, read
// with curl's Digest login, count the login and the failed one. The login page passes
// html5lib and tidy, as do the settings page and its address window, which adds a
// checked address to the user's allowed senders. With customized templates on, a login page in mywebui takes the
// shipped one's place.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "shared/app/components/service_app_component.h"
#include "shared/application/service_application.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/testing/selenium_chromium.h"
#include "shared/web/interface/web_request_context.h"
#include "shared/web/webui/web_ui_component.h"

namespace {

// Run writes this into the [Administrator] section and the first test passes the same constant to
// curl, so both sides of the Digest login agree.
constexpr char kAdminPassword[] = "Adm1n-pass";

// SetUp stores this as testprog.cfgml. It declares the settings that Run writes to testprog.cfg;
// the web UI port default of 80 is replaced there by a free loopback port.
constexpr char kSchema[] = R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor>
  <config>
    <section uid="service" name="Service">
      <parameter uid="port" name="port"><type>number</type><default>0</default></parameter>
      <parameter uid="host" name="host"><type>text</type><default></default></parameter>
    </section>
    <section uid="administrator" name="Administrator">
      <parameter uid="password" name="password"><type>password</type><default></default></parameter>
      <parameter uid="displayname" name="displayname"><type>text</type><default></default></parameter>
    </section>
    <section uid="webui" name="WebUI">
      <parameter uid="port" name="port"><type>number</type><default>80</default></parameter>
      <parameter uid="host" name="host"><type>text</type><default></default></parameter>
      <parameter uid="radiotemplatescustom" name="radiotemplatescustom"><type>text</type><default>default</default></parameter>
    </section>
  </config>
</configdescriptor>
)xml";

// The product's page: the name of the user it was asked for.
class CUserNameArea : public CWebUIArea {
 public:
  using CWebUIArea::CWebUIArea;
  // The paragraph id "area" is what the login script looks up after signing in, so the two must
  // change together. A request without a current user yields an empty paragraph instead of a null
  // dereference.
  int32_t HandleRequest(CWebRequestContext& ctx, CSZList&, const char*, CStr&, CStr& body) override {
    CountAccess();
    body.Append("<!DOCTYPE html><html lang=\"en\"><head><title>Area</title></head><body><p id=\"area\">");
    AppendHtmlValue(ctx.GetCurrentUser() != nullptr ? ctx.GetCurrentUser()->GetName() : "", body);
    body.Append("</p></body></html>");
    return 200;
  }
};

// The product under test. Its constructor asks for the web UI and declines reports,
// CreateComponents hooks the fixture's user lookup and the page area into the web server, and the
// loop runs on the fixture's worker thread.
class CWebUIProduct : public CServiceApplication {
 public:
  CWebUIProduct(int32_t adminPort, CFakeUserLookup& users)
      : CServiceApplication(adminPort, "Test Company", "", "Test Product", "A test", "2.5", "7"),
        users(users) {
    SetWebUIWanted(1);
    SetReportsWanted(0);
  }
  // Relies on the web UI component already existing, since the server is reached through it
  // without a null check. The static areas are created while the local pointer still owns the
  // area; after the move that pointer is empty.
  int32_t CreateComponents() override {
    CWebUIServer& server = GetWebUIComponent()->GetServer();
    server.SetUserLookup(&users);
    auto area = std::make_unique<CUserNameArea>(&server, "mail");
    area->CreateStaticAreas();
    server.RegisterArea(std::move(area));
    return 0;
  }
  // The product has no settings of its own to read, so it reports success with 1.
  int32_t Configure(CConfig&, CXMLNode*, const char*) override { return 1; }
  // The flag goes up just before the first cycle, which is what Run waits for. The loop ends once
  // ServicePausedLoop returns 0, after TearDown has sent the stop control.
  int32_t RunMainLoop() override {
    running = true;
    while (ServicePausedLoop() != 0) MultiplexerCycle(0);
    running = false;
    return 0;
  }
  // This body runs before the base class destructor, so the server no longer points at the
  // fixture's lookup when the base is torn down. The null check covers a product whose web UI
  // component does not exist.
  ~CWebUIProduct() override {
    if (GetWebUIComponent() != nullptr) GetWebUIComponent()->GetServer().SetUserLookup(nullptr);
  }

  // Written by the worker thread and polled by the test thread, hence atomic.
  std::atomic<bool> running{false};

 private:
  // Not owned: the fixture holds the lookup and must keep it alive longer than the product.
  CFakeUserLookup& users;
};

class WebUIBrowserTest : public ::testing::Test {
 protected:
  // Prepares what both tests share; the product itself is made later by Run, so that a test can
  // first add files to the folder.
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    std::error_code error;
    std::filesystem::copy(QZV_WEBUI_FOLDER, folder.Join("webui"),
                          std::filesystem::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(WriteTestFile(folder.Join("testprog.cfgml"), kSchema));
    // The login script signs in with exactly this name and password, and the area page is expected
    // to show the name.
    users.Add("dirk", "Secret1");
    adminPort = FreeLoopbackPort();
    webPort = FreeLoopbackPort();
  }

  // The stop control has to come before the join, or the join would wait on a loop that nobody
  // ends. The application is released only afterwards because the thread uses it. If a test failed
  // before the thread began, the worker is not joinable and only the release remains.
  void TearDown() override {
    if (worker.joinable()) {
      application->HandleControl(kServiceControlStop);
      worker.join();
    }
    application.reset();
  }

  // Starts the product with the given settings and returns once its loop runs. The extra text
  // lands after the port line of [WebUI], so a bare "key=value" line belongs to that section.
  void Run(const std::string& extraSettings) {
    ASSERT_TRUE(WriteTestFile(
        folder.Join("testprog.cfg"),
        "[Service]\nport=" + std::to_string(adminPort) + "\nhost=127.0.0.1\n[Administrator]\npassword=" +
            kAdminPassword + "\n[WebUI]\nhost=127.0.0.1\nport=" + std::to_string(webPort) + "\n" +
            extraSettings));
    application = std::make_unique<CWebUIProduct>(adminPort, users);
    // The last path component matches the base name of testprog.cfg and testprog.cfgml in the same
    // folder.
    application->SetProgramIdentity(folder.Join("testprog").c_str(), nullptr);
    application->ResetLog();
    ASSERT_EQ(application->CreateOptionalComponents(), 1);
    worker = std::thread([this] { application->Run(); });
    // Polls every 10 ms for at most 20 seconds, so a start that never reaches the loop becomes a
    // failed assertion and not a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!application->running && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(application->running);
  }

  // Has no trailing slash; the scripts append paths such as "/settings/" themselves.
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(webPort); }

  ScopedTestFolder folder;
  // Must stay declared after the folder, because members are initialized in declaration order and
  // this one needs the folder's path.
  ScopedCurrentFolder current{folder.Path()};
  // Declared before the application, so it is destroyed after it.
  CFakeUserLookup users;
  std::unique_ptr<CWebUIProduct> application;
  std::thread worker;
  int adminPort = 0;
  int webPort = 0;
};

// Each print produces a line that the test searches for. urlopen raises HTTPError on an error
// status, so the handler keeps that answer and its status still gets printed. The settings pages
// are fetched outside the browser, which is why the browser's secureid cookie is copied into the
// request. In the address window, the second entry is no address and the third has its box clicked
// off, so only the first should reach the list.
constexpr char kLoginSteps[] = R"PY(
import subprocess, urllib.request, urllib.error, html5lib
base = args[0]

try:
    answer = urllib.request.urlopen(base + "/")
except urllib.error.HTTPError as refused:
    answer = refused
raw = answer.read()
print("login status=%d" % answer.status)
parser = html5lib.HTMLParser()
parser.parse(raw)
print("html5lib errors=" + repr(parser.errors))
tidy = subprocess.run(["tidy", "-errors", "-quiet"], input=raw, capture_output=True)
print("tidy status=%d %s" % (tidy.returncode, tidy.stderr.decode().strip()))

driver.get(base + "/")
print("title=" + driver.title)
print("style=" + driver.execute_script(
    "return getComputedStyle(document.querySelector('main')).backgroundColor"))
print("image=" + str(driver.execute_script(
    "var i = document.querySelector('header img'); return i.complete && i.naturalWidth")))
login("nobody", "zqwrong7")
print("unknown=" + driver.find_element(By.ID, "loginerror").text)
login("dirk", "zqwrong7")
print("wrong=" + driver.find_element(By.ID, "loginerror").text)
login("dirk", "Secret1")
print("area=" + driver.find_element(By.ID, "area").text)

# The settings: the page and the address window pass the same checks; the window adds a
# checked address, re-submits the settings form and closes.
cookie = "secureid=" + driver.get_cookie("secureid")["value"]
for path in ("/settings/", "/settings/?action=addressimport"):
    raw = urllib.request.urlopen(urllib.request.Request(base + path, headers={"Cookie": cookie})).read()
    parser = html5lib.HTMLParser()
    parser.parse(raw)
    tidy = subprocess.run(["tidy", "-errors", "-quiet"], input=raw, capture_output=True)
    print("%s html5lib=%r tidy=%d %s" % (path, parser.errors, tidy.returncode, tidy.stderr.decode().strip()))
driver.get(base + "/settings/")
print("tab=" + driver.find_element(By.CSS_SELECTOR, "ul.tabs li.select label").text)
main = driver.current_window_handle
driver.find_element(By.PARTIAL_LINK_TEXT, "Add addresses").click()
WebDriverWait(driver, 20).until(lambda d: len(d.window_handles) == 2)
driver.switch_to.window([h for h in driver.window_handles if h != main][0])
WebDriverWait(driver, 20).until(EC.presence_of_element_located((By.NAME, "addr1")))
driver.find_element(By.NAME, "addr1").send_keys("Zed@example.com")
driver.find_element(By.NAME, "addr2").send_keys("not an address")
driver.find_element(By.NAME, "chk3").click()
driver.find_element(By.NAME, "addr3").send_keys("unchecked@example.com")
driver.find_element(By.NAME, "SUBMIT").click()
WebDriverWait(driver, 20).until(lambda d: len(d.window_handles) == 1)
driver.switch_to.window(main)
WebDriverWait(driver, 20).until(lambda d: d.find_element(By.ID, "spamwlist").text != "")
print("allowed=" + driver.find_element(By.ID, "spamwlist").text)
)PY";

TEST_F(WebUIBrowserTest, LoginPageFromTheWebUIFilesLogsAUserIntoTheArea) {
  Run("");
  std::string output;
  ASSERT_TRUE(RunSeleniumSteps(kLoginSteps, {Base()}, &output)) << output;
  for (const char* line : {"login status=200\n", "html5lib errors=[]\n", "tidy status=0 \n",
                           "title=Log in\n", "style=rgb(255, 255, 255)\n", "image=32\n",
                           "unknown=Wrong user name or password.\n",
                           "wrong=Wrong user name or password.\n", "area=dirk\n",
                           "/settings/ html5lib=[] tidy=0 \n",
                           "/settings/?action=addressimport html5lib=[] tidy=0 \n",
                           "tab=Allowed senders\n", "allowed=Zed@example.com\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  // Asked while the product is still running, since the stop only comes in TearDown.
  const std::string statistics =
      RunCommand("curl -s -m 20 --digest -u 'Administrator:" + std::string(kAdminPassword) +
                 "' 'http://127.0.0.1:" + std::to_string(adminPort) +
                 "/service?action=GETSTATISTICS'");
  // Counter names are kept in lower case.
  EXPECT_NE(statistics.find("<stat name=\"webuilogin\" value=\"1\">"), std::string::npos)
      << statistics;
  // The script tries nobody/zqwrong7, dirk/zqwrong7 and dirk/Secret1: two refusals and one
  // success.
  EXPECT_NE(statistics.find("<stat name=\"webuiloginfail\" value=\"2\">"), std::string::npos)
      << statistics;
}

// The title tells which template was served: "Our login" here against "Log in" from the shipped
// page. The custom file is in place before the product starts.
TEST_F(WebUIBrowserTest, CustomizedLoginPageTakesThePlaceOfTheShippedOne) {
  std::filesystem::create_directories(folder.Join("mywebui"));
  ASSERT_TRUE(WriteTestFile(folder.Join("mywebui/weblogin.tmpl"),
                            "<!DOCTYPE html><html lang=\"en\"><head><title>Our login</title></head>"
                            "<body><form method=\"post\" action=\"<?QZV_LOGIN_URL?>\">"
                            "<?QZV_LOGIN_USER?><?QZV_LOGIN_PASS?><?QZV_LOGIN_SUBMIT[Go]?></form>"
                            "</body></html>"));
  // Overrides the schema's value "default" for this setting.
  Run("radiotemplatescustom=custom\n");
  std::string output;
  ASSERT_TRUE(RunSeleniumSteps("driver.get(args[0] + '/')\nprint('title=' + driver.title)", {Base()},
                               &output))
      << output;
  EXPECT_NE(output.find("title=Our login\n"), std::string::npos) << output;
}

}  // namespace
