// Typed reads of one setting for the SMTP components, each with the value that applies
// when neither the file nor the schema gives one.
//
// Interface: ReadSettingText (trimmed), ReadSettingFlag, ReadSettingNumber,
// ReadSettingChoice (the value's position among the schema's words, or the number
// itself when the schema names no words).
#ifndef MAILSERVER_SMTP_SMTP_SETTING_READS_H
#define MAILSERVER_SMTP_SMTP_SETTING_READS_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CConfig;
class CXMLNode;

CStr ReadSettingText(CConfig& config, CXMLNode* schemaRoot, const char* name);
int32_t ReadSettingFlag(CConfig& config, CXMLNode* schemaRoot, const char* name, int32_t preset);
int32_t ReadSettingNumber(CConfig& config, CXMLNode* schemaRoot, const char* name, int32_t preset);
int32_t ReadSettingChoice(CConfig& config, CXMLNode* schemaRoot, const char* name);

#endif  // MAILSERVER_SMTP_SMTP_SETTING_READS_H
