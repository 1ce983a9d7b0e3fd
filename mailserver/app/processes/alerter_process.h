// CAlerterProcess: the e-mail process that watches the pipeline ("alerter", "Alerter"):
// when an e-mail meets one of an alert's rules, an alert e-mail (a short notice with the
// triggering e-mail attached) goes to the alert's address. The e-mail itself goes on
// unchanged. CAlertDefinition is one alert: its rules, directions and address.
//
// Interface:
//   CAlertDefinition::Configure(index, configuration, schema, log) -> 1 when
//     "alerter:alert:name" exists for the index (enabled only with an "Alert To"
//     address), else 0;
//   CAlerterProcess::Configure(configuration, schema, section): the enabled alerts, in
//     the order of the settings;
//   CAlerterProcess::Process(store, email) -> the same e-mail, after one alert e-mail
//     to every address of the alerts it triggered (each address once) went the
//     processor's direct path.
//
// Security: alert e-mails carry the property "systype" "alert" and pass the direct path
// unseen by the alerter, so that an alert never triggers another alert.
#ifndef MAILSERVER_APP_PROCESSES_ALERTER_PROCESS_H
#define MAILSERVER_APP_PROCESSES_ALERTER_PROCESS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/app/email_process.h"
#include "shared/base/strings/str.h"
#include "shared/stores/rules/email_rule.h"

class CLogFile;
class CSZList;

inline constexpr char kAlerterKeyName[] = "alerter";
inline constexpr char kAlerterDisplayName[] = "Alerter";
inline constexpr char kAlertSystemType[] = "alert";

class CAlertDefinition {
 public:
  virtual ~CAlertDefinition() = default;
  virtual int32_t Configure(int32_t index, CConfig& configuration, CXMLNode* schemaRoot, CLogFile* log);

  int32_t enabled = 0;
  CEmailRuleList rules;
  int32_t directions = 0;  // 1 inbound, 2 outbound, 4 relayed, 8 internal; 0 any
  CStr name;
  CStr description;
  CStr alertAddress;
};

class CAlerterProcess : public CEmailProcess {
 public:
  CAlerterProcess();
  ~CAlerterProcess() override;

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;

  int32_t GetAlertCount() const { return static_cast<int32_t>(alerts.size()); }

 private:
  // The first rule of the alert that the e-mail meets, or null.
  CEmailRule* FindMatchingRule(CAlertDefinition& alert, CEmail& email, int32_t emailDirections);
  void SendAlert(CEmailStore* store, CEmail& email, const CSZList& addresses);

  std::vector<std::unique_ptr<CAlertDefinition>> alerts;
};

#endif  // MAILSERVER_APP_PROCESSES_ALERTER_PROCESS_H
