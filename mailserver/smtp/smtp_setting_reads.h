// Typed reads of one setting for the SMTP components, each with the value that applies
// when neither the file nor the schema gives one.
//
// Interface: ReadSettingText (trimmed), ReadSettingFlag, ReadSettingNumber,
// ReadSettingChoice (the value's position among the schema's words, or the number
// itself when the schema names no words); ReadTrafficLogSwitch (the traffic log of a
// component's sessions made or dropped by its "smtplogging" flag).
#ifndef MAILSERVER_SMTP_SMTP_SETTING_READS_H
#define MAILSERVER_SMTP_SMTP_SETTING_READS_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

class CConfig;
class CLogFile;
class CXMLNode;

CStr ReadSettingText(CConfig& config, CXMLNode* schemaRoot, const char* name);
int32_t ReadSettingFlag(CConfig& config, CXMLNode* schemaRoot, const char* name, int32_t preset);
int32_t ReadSettingNumber(CConfig& config, CXMLNode* schemaRoot, const char* name, int32_t preset);
int32_t ReadSettingChoice(CConfig& config, CXMLNode* schemaRoot, const char* name);
// With the flag on, makes the traffic log `logName` when there is none (one kept open,
// with its records, across reconfigurations); with it off, drops it.
void ReadTrafficLogSwitch(CConfig& config, CXMLNode* schemaRoot, const char* flagName, const char* logName,
                          std::unique_ptr<CLogFile>& log);

#endif  // MAILSERVER_SMTP_SMTP_SETTING_READS_H
