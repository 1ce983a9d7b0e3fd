// The mail server's "-testspamurldownload" option run as the built program: the spam
// filter's link downloader answers each URL given; a loopback server is refused without a
// connection, an empty URL stays unasked and a link without a host fails.
#include <gtest/gtest.h>

#include <string>

#include "mailserver/application/mail_server_app.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/web/client/testing/python_http_peer.h"

namespace {

TEST(MailServerSpamUrlDownload, AnswersEachUrlAndNeverReachesLoopback) {
  PythonHttpPeer peer;
  ASSERT_TRUE(peer.Start("127.0.0.1", false)) << peer.Failure();
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  const std::string loopback = peer.Url("/echo");
  const ChildExit run = program.RunToEnd(30000, {"-testspamurldownload", loopback, "", "#test"});
  EXPECT_TRUE(run.exited && run.code == 0) << program.Output();
  const std::string& output = program.Output();
  EXPECT_NE(output.find(loopback + " -3 0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("(empty) -1 0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("#test -3 0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("0 of 3 available\n"), std::string::npos) << output;
}

}  // namespace
