// The mail server's "-iplocator" option run as the built program: it builds the IP
// location file in its program folder from the list it is given and looks up an address
// (or a sample); a list it cannot read fails the run.
#include <gtest/gtest.h>

#include <string>

#include "mailserver/application/mail_server_app.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/net/ip/ip_location.h"

namespace {

TEST(MailServerIPLocator, BuildsTheLocationFileAndLooksUp) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ScopedTestFolder lists;
  const std::string csv = lists.Join("iptocountry.csv");
  ASSERT_TRUE(WriteTestFile(csv,
                            "# list\n\"16777216\",\"16777471\",\"ripe\",\"1\",\"DE\",\"DEU\",\"GERMANY\"\n"
                            "\"2130706432\",\"2164260863\",\"iana\",\"1\",\"KR\",\"KOR\",\"KOREA, REPUBLIC OF\"\n"));
  const ChildExit found = program.RunToEnd(20000, {"-iplocator", csv, "128.0.0.1"});
  EXPECT_TRUE(found.exited && found.code == 0) << program.Output();
  EXPECT_NE(program.Output().find("128.0.0.1 KR Korea, republic of\n"), std::string::npos) << program.Output();
  CIPLocation table;
  ASSERT_EQ(table.Load(program.Path("data/iplocation.dat").c_str()), 0);
  EXPECT_EQ(table.GetRangeCount(), 2);

  const ChildExit sample = program.RunToEnd(20000, {"-iplocator", csv});
  EXPECT_TRUE(sample.exited && sample.code == 0);
  EXPECT_NE(program.Output().find("2 ranges; "), std::string::npos) << program.Output();

  const ChildExit missing = program.RunToEnd(20000, {"-iplocator", lists.Join("missing.csv"), "1.0.0.1"});
  EXPECT_TRUE(missing.exited && missing.code == 1);
  EXPECT_NE(program.Output().find("No ranges read from " + lists.Join("missing.csv") + " (-5)"), std::string::npos);
}

}  // namespace
