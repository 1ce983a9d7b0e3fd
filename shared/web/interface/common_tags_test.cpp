// The tags every page knows: product identity, dates and the server's time.
#include "shared/web/interface/common_tags.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "shared/base/os/program_identity.h"
#include "shared/base/strings/str.h"

namespace {

// The product identity is state of the whole process, not of the fixture. Tests that need one set
// it first, and TearDown clears it, so that the test for the empty identity passes whatever ran
// before it.
class CommonTagsTest : public ::testing::Test {
 protected:
  void TearDown() override { SetIdentity(nullptr, nullptr, nullptr, nullptr); }

  static void SetIdentity(const char* name, const char* version, const char* build,
                          const char* exe) {
    SetRunningProductName(name);
    SetRunningProductVersion(version, build);
    SetRunningProgramIdentity(exe, nullptr);
  }

  // {handled, output}
  static std::pair<int32_t, std::string> Resolve(const char* token) {
    // A new string for every call, so the returned text is just what this token appended.
    CStr out;
    const int32_t handled = ResolveCommonTags(token, out);
    return {handled, out.GetTextOrEmpty()};
  }
};

TEST_F(CommonTagsTest, ProductTagsWriteTheRunningProgramsIdentity) {
  SetIdentity("Brindlow Tarlen", "7.2.1", "4711", "brindlowtarlen");
  const struct {
    const char* token;
    const char* expected;
  } cases[] = {
      {"QZV_PRODUCTNAME", "Brindlow Tarlen"},
      {"QZV_PRODUCTNAMENBSP", "Brindlow&nbsp;Tarlen"},
      {"QZV_PRODUCTVERSION", "7.2.1"},
      {"QZV_PRODUCTBUILD", "4711"},
      {"QZV_PRODUCTUID", "brindlowtarlen"},
      // Prefix comparison: a parameter glued to the name does not matter.
      {"QZV_PRODUCTNAME[x]", "Brindlow Tarlen"},
  };
  // Comparing the pair checks the return value and the text together; a tag that wrote the right
  // text but returned 0 would fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(Resolve(c.token), std::make_pair(1, std::string(c.expected)));
  }
}

TEST_F(CommonTagsTest, ProductTagsBeforeTheApplicationAreHandledAndEmpty) {
  // The identity is deliberately not set here. The tags must still return 1, or the caller would
  // take them for unknown tokens.
  for (const char* token : {"QZV_PRODUCTNAME", "QZV_PRODUCTVERSION", "QZV_PRODUCTBUILD",
                            "QZV_PRODUCTUID", "QZV_PRODUCTNAMENBSP"}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(Resolve(token), std::make_pair(1, std::string()));
  }
}

TEST_F(CommonTagsTest, DatesAndServerTime) {
  // Read once, before the resolver reads the clock itself, so the epoch may come out slightly
  // later; the comparison allows 2 seconds.
  const time_t before = time(nullptr);
  const auto epoch = Resolve("QZV_DATEEPOCH");
  ASSERT_EQ(epoch.first, 1);
  EXPECT_NEAR(std::stoll(epoch.second), static_cast<long long>(before), 2);

  // The longer name is not taken for the shorter one, nor the other way round.
  const auto date = Resolve("QZV_DATE");
  ASSERT_EQ(date.first, 1);
  char expected[64];
  // The date tag is local time, hence localtime here, while the server time below is compared
  // through gmtime. Near midnight the two can rightly name different days.
  strftime(expected, sizeof expected, "%a, %d %b %Y", localtime(&before));
  EXPECT_EQ(date.second, expected);

  const auto serverTime = Resolve("QZV_SERVERTIME");
  ASSERT_EQ(serverTime.first, 1);
  EXPECT_TRUE(std::regex_match(serverTime.second, std::regex("[0-9]{8}T[0-9]{6}Z")))
      << serverTime.second;
  char utcDate[16];
  strftime(utcDate, sizeof utcDate, "%Y%m%d", gmtime(&before));
  EXPECT_EQ(serverTime.second.substr(0, 8), utcDate);
}

TEST_F(CommonTagsTest, OtherTokensAreLeftToTheNextResolver) {
  // With an identity set, a token wrongly taken for a product tag would also show up as text in
  // the output.
  SetIdentity("Kovra", "1", "2", "kovra");
  // Near misses: QZV_PRODUCT and QZV_DAT stop short of a full tag name, QZV_PRODUCT_NAME departs
  // from it at the underscore, and the lower-case one differs only in case.
  for (const char* token : {"QZV_PRODUCT", "QZV_PRODUCT_NAME", "qzv_productname", "QZV_DAT",
                            "QZV_USER_NAME", "", " "}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(Resolve(token), std::make_pair(0, std::string()));
  }
  CStr out;
  EXPECT_EQ(ResolveCommonTags(nullptr, out), 0);
}

}  // namespace
