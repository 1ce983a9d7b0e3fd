// Typed setting reads of the SMTP components. See smtp_setting_reads.h.
#include "mailserver/smtp/smtp_setting_reads.h"

#include "shared/app/config/config.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/storage/logs/log_file.h"

// Reads single settings from CConfig into typed values and applies two groups of them: a
// component's traffic log and the process's DNS resolver. Each small read starts from a preset
// (empty text, 0 or the caller's number) and passes it by reference, so a read that stores nothing
// answers with the preset. The two larger functions build on these reads and act on the values at
// once.
CStr ReadSettingText(CConfig& config, CXMLNode* schemaRoot, const char* name) {
  CStr text;
  config.GetString(schemaRoot, name, text, nullptr, -1, -1);
  text.Trim();
  return text;
}

int32_t ReadSettingFlag(CConfig& config, CXMLNode* schemaRoot, const char* name, int32_t preset) {
  int32_t value = preset;
  config.GetBool(schemaRoot, name, value, nullptr, -1, -1);
  return value;
}

int32_t ReadSettingNumber(CConfig& config, CXMLNode* schemaRoot, const char* name, int32_t preset) {
  int32_t value = preset;
  config.GetInt(schemaRoot, name, value, nullptr, -1, -1);
  return value;
}

int32_t ReadSettingChoice(CConfig& config, CXMLNode* schemaRoot, const char* name) {
  int32_t value = 0;
  // Only -2 leads to the numeric read; after other answers value stays as GetEnum left it.
  if (config.GetEnum(schemaRoot, name, value, nullptr, -1, -1) == -2) {
    value = ReadSettingNumber(config, schemaRoot, name, 0);
  }
  return value;
}

void ReadTrafficLogSwitch(CConfig& config, CXMLNode* schemaRoot, const char* flagName, const char* logName,
                          std::unique_ptr<CLogFile>& log) {
  if (ReadSettingFlag(config, schemaRoot, flagName, 0) == 0) {
    log.reset();
    return;
  }
  // Configure below therefore runs once per log, when it is created.
  if (log != nullptr) return;
  log = std::make_unique<CLogFile>(logName, false, true, false);
  LogSettings settings;
  settings.level = kLogLevelDebug;
  settings.flushSizeKB = 16;
  settings.flushPeriodSeconds = 10;
  log->Configure(settings);
}

bool ConfigureMailResolver(CConfig& config, CXMLNode* schemaRoot, bool whenUnset) {
  std::unique_ptr<CXSZList> servers;
  config.GetXStringList(schemaRoot, "smtpsender:dnsserverlist", servers, nullptr, -1, -1);
  const CStr bind = ReadSettingText(config, schemaRoot, "smtpsender:mxexplicithost");
  // The bind text was trimmed, so one made only of blanks counts as unset.
  const bool set = (servers != nullptr && servers->GetCount() > 0) || bind.GetLength() > 0;
  if (set || whenUnset) DNSCreateResolver(bind.GetLength() > 0 ? bind.GetTextOrEmpty() : nullptr, &servers);
  return set;
}
