// Typed reads of one setting for the SMTP components, each with the value that applies
// when neither the file nor the schema gives one.
//
// Interface: ReadSettingText (trimmed), ReadSettingFlag, ReadSettingNumber,
// ReadSettingChoice (the value's position among the schema's words, or the number
// itself when the schema names no words); ReadTrafficLogSwitch (the traffic log of a
// component's sessions made or dropped by its "smtplogging" flag); ConfigureMailResolver
// (the process's DNS resolver from the relay's DNS settings).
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

// Hands the process's resolver the DNS servers of "smtpsender:dnsserverlist" ("ip" or
// "ip:port") and the local address of "smtpsender:mxexplicithost": the relay's MX
// lookups and the server's DKIM, SPF and list lookups all go through it, whichever of the
// two components runs. When neither is set, the system's servers are put back only with
// whenUnset. Answers whether either is set.
bool ConfigureMailResolver(CConfig& config, CXMLNode* schemaRoot, bool whenUnset);

#endif  // MAILSERVER_SMTP_SMTP_SETTING_READS_H
