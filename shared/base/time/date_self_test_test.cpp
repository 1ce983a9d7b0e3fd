// Tests of the date self-test: its report names every sample and both patterns.
#include "shared/base/time/date_self_test.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"

namespace {

TEST(DateSelfTest, ReportsEveryLine) {
  CStr report;
  TestDateFormats(report);
  const std::string text = report.GetTextOrEmpty();
  EXPECT_NE(text.find("-> Tue, 17 Jun 2003 19:03:00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("-> 6/17/03 7:03 PM\n"), std::string::npos) << text;
  for (const char* sample : kDateSamples) {
    EXPECT_NE(text.find(std::string(sample) + " -> 2003-06-17T19:03:00\n"), std::string::npos)
        << sample;
  }
}

}  // namespace
