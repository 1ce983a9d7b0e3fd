// The sender confirmation page in headless Chromium on the running mail server: a mail
// whose subject carries a script is blocked into the spam store and given a challenge
// token (written into the token table, as a challenge whose sender SPF vouched for
// would have it); the page shows the subject as text without running it, draws the
// image code, answers a wrong code with the form again and a guessed token with the
// "not valid" text, and releases nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/spam/spam_challenge_tokens.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

constexpr char kChallengeSubject[] = "casino <img src=x onerror=\"window.pwned=1\">";
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

constexpr char kChallengeSteps[] = R"PY(
base, token, guess = args
driver.get(base + "vrfy?uid=" + token)
print("subject=" + driver.find_element(By.ID, "subject").text)
print("pwned=" + str(driver.execute_script("return window.pwned === undefined ? 'no' : 'yes'")))
image = driver.find_element(By.CSS_SELECTOR, "img[alt='Verification code']")
WebDriverWait(driver, 20).until(lambda d: d.execute_script("return arguments[0].complete", image))
print("image width=" + str(driver.execute_script("return arguments[0].naturalWidth", image)))
driver.find_element(By.NAME, "vrfycode").send_keys("zzzzzz")
submit(driver.find_element(By.NAME, "submitparam"))
print("after wrong code form=" + str(len(driver.find_elements(By.NAME, "vrfycode"))) +
      " released=" + str(len(driver.find_elements(By.ID, "released"))))
driver.get(base + "vrfy?uid=" + guess)
print("guessed already=" + str(len(driver.find_elements(By.ID, "already"))) +
      " form=" + str(len(driver.find_elements(By.NAME, "vrfycode"))))
)PY";

// The id of the one e-mail in the spam store folder ("" while there is none).
std::string HeldId(const std::string& folder) {
  constexpr char kPrefix[] = "Junk Store_";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) == 0 && name.size() > sizeof kPrefix + 4 && name.ends_with(".qzml")) {
      return name.substr(sizeof kPrefix - 1, name.size() - (sizeof kPrefix - 1) - 5);
    }
  }
  return "";
}

TEST(SpamChallengeBrowserTest, ThePageShowsTheHeldMailAsTextAndAWrongAnswerReleasesNothing) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(program.Exists("webui/userspamchallenge.tmpl"));
  const std::string web = "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/";
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
  settings.insert(settings.find("[WebUI]\r\n") + 9, "url=" + web + "\r\n");
  settings += "[SMTPSender]\r\nmainswitch=no\r\n[SpamBlocker]\r\nmainswitch=yes\r\npatternmatchenable=no\r\n"
              "webuienable=yes\r\nchallengeenable=yes\r\nsbjexpblk=casino\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();

  const ProgramRun sent = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                      "--from", "ann@remote.test", "--to", "bob@example.test", "--header",
                                      std::string("Subject: ") + kChallengeSubject, "--body", "See you.", "--timeout", "20"},
                                     30000);
  ASSERT_NE((sent.output + sent.errors).find("<-  250 "), std::string::npos) << sent.output << sent.errors;
  std::string id;
  ASSERT_TRUE(WaitFor([&] { return !(id = HeldId(program.Path("junk"))).empty(); })) << program.LogText();
  ASSERT_TRUE(WriteTestFile(program.Path(kSpamChallengeFile), std::string(kToken) + " " +
                                                                 std::to_string(time(nullptr)) + " " + id +
                                                                 " ann@remote.test\n"));

  std::string output;
  ASSERT_TRUE(RunSeleniumSteps(kChallengeSteps, {web, kToken, "f123456789abcdef0123456789abcdef"}, &output)) << output;
  for (const std::string& line :
       {std::string("subject=") + kChallengeSubject + "\n", std::string("pwned=no\n"), std::string("image width=120\n"),
        std::string("after wrong code form=1 released=0\n"), std::string("guessed already=1 form=0\n")}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  // Still held, and the token still answers.
  EXPECT_EQ(HeldId(program.Path("junk")), id);
  EXPECT_NE(ReadTestFile(program.Path(kSpamChallengeFile)).find(kToken), std::string::npos);
}

}  // namespace
