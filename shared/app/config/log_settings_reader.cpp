// A log's six settings from the configuration (see log_settings_reader.h).
#include "shared/app/config/log_settings_reader.h"

#include <atomic>

#include "shared/app/config/config.h"
#include "shared/base/strings/str.h"

namespace {

// Fills a LogSettings record from the configuration, one setting at a time: SettingName builds the
// lookup name into a reused buffer, and a typed getter writes into the value the record already
// held. The unclean-run flag is process-wide state, atomic so that threads can set and read it
// without a lock. It must be set before ReadLogSettings runs, because the record receives a copy.
std::atomic<bool> previousRunUnclean{false};

// "<section>:<prefix><parameter>"; empty when memory ran out, which reads nothing.
void SettingName(const char* sectionUid, const char* prefix, const char* parameter,
                 CStr& out) {
  out.Format("%s:%s%s", sectionUid != nullptr ? sectionUid : "",
             prefix != nullptr ? prefix : "", parameter);
}

}  // namespace

void ReadLogSettings(CConfig& configuration, CXMLNode* schemaRoot, const char* sectionUid,
                     LogSettings& settings, const char* prefix) {
  CStr name;
  SettingName(sectionUid, prefix, "loglevel", name);
  // The getter works on a copy that starts as the preset, so a setting that is not found leaves
  // the level as it was, apart from the lower limit below.
  int32_t level = settings.level;
  configuration.GetEnum(schemaRoot, name.GetTextOrEmpty(), level, nullptr, -1, -1);
  settings.level = level < kLogLevelCritical ? kLogLevelCritical : level;

  SettingName(sectionUid, prefix, "logtypes", name);
  int32_t kinds = static_cast<int32_t>(settings.kindMask);
  // On -2 the mask keeps its old bits; with other results the value in kinds is stored.
  if (configuration.GetFlags(schemaRoot, name.GetTextOrEmpty(), kinds, nullptr, -1, -1) != -2) {
    settings.kindMask = static_cast<uint32_t>(kinds);
  }

  SettingName(sectionUid, prefix, "logmaxsize", name);
  configuration.GetInt(schemaRoot, name.GetTextOrEmpty(), settings.maxSizeKB, nullptr, -1, -1);
  SettingName(sectionUid, prefix, "loghistory", name);
  configuration.GetInt(schemaRoot, name.GetTextOrEmpty(), settings.history, nullptr, -1, -1);
  SettingName(sectionUid, prefix, "logflushsize", name);
  configuration.GetInt(schemaRoot, name.GetTextOrEmpty(), settings.flushSizeKB, nullptr, -1,
                       -1);
  SettingName(sectionUid, prefix, "logflushperiod", name);
  // GetLong takes a long by reference, so the period passes through a local of that type.
  long period = static_cast<long>(settings.flushPeriodSeconds);
  configuration.GetLong(schemaRoot, name.GetTextOrEmpty(), period, nullptr, -1, -1);
  settings.flushPeriodSeconds = period;

  settings.previousRunUnclean = previousRunUnclean.load();
}

void SetPreviousRunUnclean(bool unclean) { previousRunUnclean.store(unclean); }

bool WasPreviousRunUnclean() { return previousRunUnclean.load(); }
