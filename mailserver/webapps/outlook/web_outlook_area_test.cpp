// The Outlook connector area in the test web interface: the settings text of a user holds
// the user's name, address and the ports, no password, and empty names for a user without
// a display name; without the application's settings the download answers 500 with
// nothing in it. The package itself is checked on the running server.
#include "mailserver/webapps/outlook/web_outlook_area.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mailserver/webapps/webmail/testing/webmail_fixture.h"

namespace {

class WebOutlookAreaTest : public WebMailFixture {
 protected:
  void SetUp() override {
    WebMailFixture::SetUp();
    std::filesystem::copy_file(std::string(QZV_WEBUI_SOURCE) + "/outlookini.tmpl", program.Join("webui/outlookini.tmpl"));
    outlook = std::make_unique<CWebOutlookArea>(&server, kOutlookAreaName);
  }
  std::unique_ptr<CWebOutlookArea> outlook;
};

TEST_F(WebOutlookAreaTest, TheSettingsNameTheAccountButNoPassword) {
  std::unique_ptr<CUser> alice;
  ASSERT_EQ(db->FindUser("alice", alice, false), 0);
  CStr settings;
  outlook->WriteSettings(alice.get(), settings);
  const std::string text = settings.GetTextOrEmpty();
  for (const char* line : {"User=alice\n", "Email=alice@example.test\n", "SMTPPort=25\n", "IMAPPort=143\n",
                           "LDAPPort=389\n", "Password=\n", "AccountDisplayName=\n", "FullName=\n", "Organization=\n",
                           "AutoRegistration=Yes\n", "AutoRegistrationPort=80\n", "AutoRegistrationSSL=No\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find("InstallPath=\"C:\\\\Program Files\\\\"), std::string::npos) << text;
  EXPECT_EQ(text.find("<?"), std::string::npos);

  // No application here, so no settings: 500 and an empty body, and the user's record
  // does not claim a download.
  CWebRequestContext ctx(nullptr, nullptr, alice.get());
  CSZList parts;
  CStr headers, body;
  EXPECT_EQ(outlook->HandleRequest(ctx, parts, "127.0.0.1", headers, body), 500);
  EXPECT_EQ(body.GetLength(), 0);
  EXPECT_EQ(headers.GetLength(), 0);
}

}  // namespace
