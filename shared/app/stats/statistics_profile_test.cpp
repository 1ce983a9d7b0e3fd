// Tests of the legacy statistics profile and its statistic objects: what they write to
// and read from the "STATISTICS" section, sampling by interval and rates.
#include "shared/app/stats/statistics_profile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

TimeValue profileNow = 1000;
TimeValue ProfileClock() { return profileNow; }

class StatisticsProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    profileNow = 1000;
  }
  ScopedTestFolder folder;
};

TEST_F(StatisticsProfileTest, ObjectsWriteTheirSectionAndReadItBack) {
  const std::string path = folder.Join("prog.stats");
  {
    CStatisticsProfile profile(path.c_str());
    profile.AddStatistic(-1, std::make_unique<CStatistic>("EmailIn"));
    auto* sampled = static_cast<CSampledStatistic*>(profile.AddStatistic(
        -1, std::make_unique<CSampledStatistic>("Queue", 4, 0, &ProfileClock)));
    EXPECT_EQ(profile.AddToStatistic(0, 1234), 1234);
    EXPECT_EQ(profile.AddToStatistic(7, 1), 0);    // no object there
    for (int i = 1; i <= 5; i++) sampled->Add(i);  // samples 1, 3, 6, 10, 15 in a ring of 4
    EXPECT_EQ(profile.SaveAll(), 0);
  }
  EXPECT_EQ(ReadTestFile(path), "[STATISTICS]\nEmailIn=1234\nQueue=3,6,10,15,\n\n\n");

  CStatisticsProfile profile;
  auto* total = profile.AddStatistic(-1, std::make_unique<CStatistic>("emailin"));
  auto* sampled = static_cast<CSampledStatistic*>(
      profile.AddStatistic(-1, std::make_unique<CSampledStatistic>("queue", 3, 0, &ProfileClock)));
  ASSERT_EQ(profile.Load(path.c_str()), 0);
  EXPECT_EQ(total->Get(), 1234);
  // At most three of the four numbers fit; the value is the last one stored.
  EXPECT_EQ(sampled->GetSample(0), 3);
  EXPECT_EQ(sampled->GetSample(2), 10);
  EXPECT_EQ(sampled->Get(), 10);
  EXPECT_EQ(sampled->GetPosition(), 0);
}

TEST_F(StatisticsProfileTest, FailedLoadLeavesTheObjectsAlone) {
  CStatisticsProfile profile;
  auto* total = profile.AddStatistic(-1, std::make_unique<CStatistic>("x"));
  total->Add(5);
  EXPECT_NE(profile.Load(folder.Join("missing.stats").c_str()), 0);
  EXPECT_EQ(total->Get(), 5);
  profile.Clear();
  EXPECT_EQ(profile.GetStatisticCount(), 0);
}

TEST_F(StatisticsProfileTest, SamplesAreTakenAtMostOncePerInterval) {
  CSampledStatistic sampled("s", 4, 60, &ProfileClock);
  sampled.Add(1);  // first sample at once
  profileNow += 60;
  sampled.Add(1);  // not more than 60 s passed: no sample
  profileNow += 1;
  sampled.Set(10);  // 61 s: a sample
  EXPECT_EQ(sampled.GetSample(0), 1);
  EXPECT_EQ(sampled.GetSample(1), 10);
  EXPECT_EQ(sampled.GetPosition(), 2);
}

TEST_F(StatisticsProfileTest, RateIsWorkedOutPerIntervalAndRestarts) {
  CRateStatistic rate("r", 2, 0, 60, 3600, &ProfileClock);
  EXPECT_EQ(rate.Add(10), 0);  // within the interval: no rate yet
  profileNow += 120;
  EXPECT_EQ(rate.Add(20), 3600 * 30 / 120);
  EXPECT_EQ(rate.GetSample(0), 0);  // samples hold the rate as it was when taken
  profileNow += 61;
  EXPECT_EQ(rate.Add(INT32_MAX), INT32_MAX);  // kept within 32 bits, never wrapped
}

}  // namespace
