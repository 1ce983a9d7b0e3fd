// Reading a log's six settings from the configuration: "loglevel", "logtypes",
// "logmaxsize", "loghistory", "logflushsize" and "logflushperiod" of the section its
// owner names, into the LogSettings record that CLogFile::Configure takes.
//
// Interface:
//   ReadLogSettings(configuration, schemaRoot, sectionUid, settings, prefix)
//     reads "<section uid>:<prefix>loglevel" and the others (prefix may be null, for a
//     log configured from a prefixed part of another section). Settings the schema gives
//     no default for and the file lacks keep the values settings held; the level is
//     raised to 1 when lower ("Off" writes critical lines still).
//   SetPreviousRunUnclean(flag) / WasPreviousRunUnclean(): the application records at
//     start whether its last run ended uncleanly; ReadLogSettings copies it into the
//     record, so every log switches to debug after an unclean end.
#ifndef SHARED_APP_CONFIG_LOG_SETTINGS_READER_H
#define SHARED_APP_CONFIG_LOG_SETTINGS_READER_H

#include "shared/storage/logs/log_file.h"

class CConfig;
class CXMLNode;

void ReadLogSettings(CConfig& configuration, CXMLNode* schemaRoot, const char* sectionUid,
                     LogSettings& settings, const char* prefix = nullptr);

void SetPreviousRunUnclean(bool unclean);
bool WasPreviousRunUnclean();

#endif  // SHARED_APP_CONFIG_LOG_SETTINGS_READER_H
