// Test helper: a statistics set in a scratch folder under a pinned clock, with the
// composite counters EmailIn and EmailOut and the single counter Single, and a
// statistics tag resolver over it; renders template text through the resolver.
//
// Interface: StatisticsTagFixture (a GoogleTest fixture): set, resolver, emailIn,
//   emailOut, single, folder; kTagClockStart and tagClockNow (the pinned clock, which
//   the set and, through SetCachedClockSource, the charts read); Render(text) -> the
//   rendered text without the unknown-token comment of the template's closing token;
//   RenderOnFreshThread(text) (a fresh thread reads the pinned cached clock at once, so
//   a chart's axis ends where the pinned time says).
#ifndef SHARED_REPORTS_TESTING_STATISTICS_TAG_FIXTURE_H
#define SHARED_REPORTS_TESTING_STATISTICS_TAG_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "shared/app/stats/stat_composite_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/scoped_time_zone.h"
#include "shared/reports/statistics_tag_resolver.h"
#include "shared/web/templates/template.h"

// Wednesday 10 January 2024, 13:27:42 UTC.
inline constexpr TimeValue kTagClockStart = 1704585600 + 3 * 86400 + 13 * 3600 + 27 * 60 + 42;
inline TimeValue tagClockNow = kTagClockStart;
inline TimeValue TagClock() { return tagClockNow; }

class StatisticsTagFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    tagClockNow = kTagClockStart;
    SetCachedClockSource(&TagClock);
    set.SetClock(&TagClock);
    set.SetLegacyFilePath(folder.Join("none.stats").c_str());
    ASSERT_EQ(set.Open(folder.Path().c_str(), "email"), 0);
    emailIn = Composite("EmailIn");
    emailOut = Composite("EmailOut");
    ASSERT_EQ(set.GetCounter(kStatKindSingle, "Single", &single), 0);
    ASSERT_NE(single, nullptr);
    set.Load();
  }
  void TearDown() override { SetCachedClockSource(nullptr); }

  CStatCompositeCounter* Composite(const char* name) {
    CStatCounter* counter = nullptr;
    EXPECT_EQ(set.GetCounter(kStatKindComposite, name, &counter), 0);
    return static_cast<CStatCompositeCounter*>(counter);
  }

  std::string Render(const std::string& text) {
    CTemplate page;
    page.LoadFromBuffer(text.c_str(), nullptr, "statistics");
    page.SetResolver(-1, &resolver);
    CStr out;
    page.Render(out);
    std::string rendered(out.GetTextOrEmpty(), out.GetLength());
    const std::string closing = "<!-- Unknown token: ' ' -->";
    if (rendered.size() >= closing.size() &&
        rendered.compare(rendered.size() - closing.size(), closing.size(), closing) == 0) {
      rendered.resize(rendered.size() - closing.size());
    }
    return rendered;
  }

  std::string RenderOnFreshThread(const std::string& text) {
    std::string rendered;
    std::thread rendering([&]() { rendered = Render(text); });
    rendering.join();
    return rendered;
  }

  ScopedTimeZone zone{"UTC"};
  ScopedTestFolder folder;
  CStatisticsSet set;
  CStatisticsTagResolver resolver{set};
  CStatCompositeCounter* emailIn = nullptr;
  CStatCompositeCounter* emailOut = nullptr;
  CStatCounter* single = nullptr;
};

#endif  // SHARED_REPORTS_TESTING_STATISTICS_TAG_FIXTURE_H
