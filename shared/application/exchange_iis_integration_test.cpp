// Exchange detection: the decision on what Exchange's setup left in the registry, and the
// forced presence.
#include "shared/application/exchange_iis_integration.h"

#include <gtest/gtest.h>

#include "shared/base/strings/str.h"
#include "shared/platform/testing/registry_store_fixture.h"

namespace {

TEST(ExchangeDetection, RegistryValuesDecideTheVersion) {
  struct Case {
    const char* name;
    ExchangeRegistryValues values;
    int32_t present;
    int32_t version;  // the caller presets 9
    const char* report;  // the caller presets "untouched"
  } cases[] = {
      {"2003", {true, "65", {}, {}, {}, {}}, 1, 2, "untouched"},
      {"2000", {true, "60", {}, {}, {}, {}}, 1, 1, "untouched"},
      {"6.5 text", {true, "6.5", {}, {}, {}, {}}, 1, 9, "untouched"},
      {"2007 by setup", {true, "55", "8", {}, {}, {}}, 1, 3,
       "HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/Services Version 55\n"},
      {"2007 by v8", {true, {}, "6", "8", {}, {}}, 1, 3,
       "HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/MsiProductMajor 6\n"},
      {"2010", {true, {}, {}, {}, "14", {}}, 1, 4,
       "Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/Services Version\n"
       "Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/MsiProductMajor\n"
       "Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/v8.0/Setup/MsiProductMajor\n"},
      // Without the Exchange key the second look finds the later servers.
      {"2013 only", {false, {}, {}, {}, {}, "15"}, 1, 5,
       "Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange"},
      {"none", {false, {}, {}, {}, {}, {}}, 0, 9,
       "Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange"},
  };
  for (const Case& c : cases) {
    int32_t version = 9;
    CStr report("untouched");
    EXPECT_EQ(DecideExchangeVersion(c.values, &version, &report), c.present) << c.name;
    EXPECT_EQ(version, c.version) << c.name;
    EXPECT_STREQ(report.GetTextOrEmpty(), c.report) << c.name;
    EXPECT_EQ(DecideExchangeVersion(c.values, nullptr, nullptr), c.present) << c.name;
  }
}

class ExchangeDetectionStore : public RegistryStoreFixture {};

TEST_F(ExchangeDetectionStore, NoExchangeHereUnlessForcedWhichLeavesTheCallersCode) {
  int32_t version = 0;
  CStr report;
  EXPECT_EQ(DetectExchangeVersion(&version, &report), 0);
  EXPECT_STREQ(report.GetTextOrEmpty(), "Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange");
  EXPECT_EQ(IsExchangePresent(), 0);
  SetExchangeForcePresent(1);
  EXPECT_EQ(DetectExchangeVersion(&version, nullptr), 1);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(IsExchangePresent(), 1);
  SetExchangeForcePresent(0);
}

}  // namespace
