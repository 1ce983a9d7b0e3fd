// Typed setting reads of the SMTP components. See smtp_setting_reads.h.
#include "mailserver/smtp/smtp_setting_reads.h"

#include "shared/app/config/config.h"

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
  if (config.GetEnum(schemaRoot, name, value, nullptr, -1, -1) == -2) {
    value = ReadSettingNumber(config, schemaRoot, name, 0);
  }
  return value;
}
