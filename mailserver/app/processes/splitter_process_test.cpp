// The splitter over the shipped schema: an address item beats a domain item, a domain
// item keeps the local part, items without ":" and targets already present change
// nothing, and the added recipients stay out of the headers.
#include "mailserver/app/processes/splitter_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailserver/app/processes/testing/process_fixture.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_output_support.h"

namespace {

class SplitterProcessTest : public ProcessTestBase {};

const char kMessage[] = "From: a@outside.example\r\nTo: Ann <ann@site.example>\r\nSubject: hi\r\n\r\nHello.\r\n";

TEST_F(SplitterProcessTest, AddsTheTargetOfTheAddressOrElseOfTheDomain) {
  CSplitterProcess splitter;
  Configure(splitter, "[SMTPSplitter]\nsplitters=ann@site.example:ann@backup.example,SITE.example:mirror.example,"
                      "broken,other.example:\n");
  const struct {
    std::vector<const char*> recipients;
    const char* after;
  } kCases[] = {
      {{"ann@site.example"}, "ann@site.example,ann@backup.example"},  // the address item wins
      {{"Bob@Site.Example"}, "Bob@Site.Example,Bob@mirror.example"},
      {{"ann@backup.example", "ann@site.example"}, "ann@backup.example,ann@site.example"},  // already there
      {{"carol@elsewhere.example"}, "carol@elsewhere.example"},
      {{"bob@site.example", "bob@mirror.example"}, "bob@site.example,bob@mirror.example"},
      {{"x@other.example"}, "x@other.example"},  // an empty target adds nothing
  };
  int number = 0;
  for (const auto& c : kCases) {
    auto email = Run(splitter, kMessage, "a@outside.example", c.recipients, "s" + std::to_string(++number));
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(Recipients(*email), c.after);
    const std::string output = ChunkOutput(*email);
    EXPECT_EQ(output.find("backup.example"), std::string::npos) << output;
    EXPECT_EQ(output.find("mirror.example"), std::string::npos) << output;
  }
}

TEST_F(SplitterProcessTest, NoSettingNoEffect) {
  CSplitterProcess splitter;
  Configure(splitter, "[SMTPSplitter]\nsplitters=\n");
  auto email = Run(splitter, kMessage, "a@outside.example", {"ann@site.example"});
  ASSERT_NE(email, nullptr);
  EXPECT_EQ(Recipients(*email), "ann@site.example");
  EXPECT_EQ(splitter.GetPriority(), 5);
  EXPECT_EQ(splitter.GetDirectPath(), 0);
}

}  // namespace
