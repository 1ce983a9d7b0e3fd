// Reading a log's six settings through the schema.
#include "shared/app/config/log_settings_reader.h"

#include <gtest/gtest.h>

#include "shared/app/config/testing/every_type_schema.h"

namespace {

TEST(LogSettingsReader, ReadsTheSectionsSettingsAndKeepsPresetNumbers) {
  EveryTypeSchema schema;
  ASSERT_TRUE(schema.IsParsed());
  CConfig config;
  MakeConfig(config, "[SMTP]\nloglevel=Verbose\nlogtypes=Error+Config\nlogmaxsize=77\n");
  LogSettings settings;
  settings.maxSizeKB = 5;
  settings.history = 9;
  ReadLogSettings(config, schema.Root(), "smtp", settings);
  EXPECT_EQ(settings.level, kLogLevelVerbose);
  EXPECT_EQ(settings.kindMask, (1u << kLogKindError) | (1u << kLogKindConfig));
  // Settings the schema does not describe keep what the log had.
  EXPECT_EQ(settings.maxSizeKB, 5);
  EXPECT_EQ(settings.history, 9);
  EXPECT_FALSE(settings.previousRunUnclean);
}

TEST(LogSettingsReader, OffMeansCriticalAndDefaultsComeFromTheSchema) {
  EveryTypeSchema schema;
  ASSERT_TRUE(schema.IsParsed());
  CConfig config;
  MakeConfig(config, "[SMTP]\nloglevel=Off\n");
  LogSettings settings;
  settings.level = kLogLevelDebug;
  settings.kindMask = 0;
  ReadLogSettings(config, schema.Root(), "smtp", settings);
  EXPECT_EQ(settings.level, kLogLevelCritical);
  EXPECT_EQ(settings.kindMask, 0xFFFFFFu);  // the schema's default "All"

  // The prefix names other settings ("sqlloglevel"): the section's own are not read.
  LogSettings prefixed;
  ReadLogSettings(config, schema.Root(), "smtp", prefixed, "sql");
  EXPECT_EQ(prefixed.level, kLogLevelFull);
}

TEST(LogSettingsReader, CarriesTheUncleanEndOfTheLastRun) {
  EveryTypeSchema schema;
  CConfig config;
  MakeConfig(config, "[SMTP]\n");
  SetPreviousRunUnclean(true);
  LogSettings settings;
  ReadLogSettings(config, schema.Root(), "smtp", settings);
  SetPreviousRunUnclean(false);
  EXPECT_TRUE(settings.previousRunUnclean);
  EXPECT_FALSE(WasPreviousRunUnclean());
}

}  // namespace
