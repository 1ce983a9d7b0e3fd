// CAlerterProcess and CAlertDefinition: the alerts of the settings, the rules they
// evaluate, and the alert e-mail with the triggering e-mail attached.
#include "mailserver/app/processes/alerter_process.h"

#include <cstring>
#include <string>

#include "mailserver/app/process_domain_list.h"
#include "shared/app/config/config.h"
#include "shared/application/service_application.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"

namespace {

// Checks passing e-mails against configured alerts and sends one notice when any of them match.
// Configure reads the alerts with their rules and keeps the enabled ones. Process gathers the
// addresses of the matching alerts and hands them to SendAlert, which writes the notice as raw
// MIME text, imports it as a new e-mail and passes it to the direct path. The property set on that
// notice is what Process looks for to leave it alone, so it has to be in place before the notice
// is handed over.
constexpr char kRulePrefix[] = "alerter:alert:rule:";

}  // namespace

// The result steers the caller's loop: 0 means there is no alert at this index and ends the
// reading. An alert without an address therefore returns 1 although it is disabled, or the alerts
// after it would be lost.
int32_t CAlertDefinition::Configure(int32_t index, CConfig& configuration, CXMLNode* schemaRoot, CLogFile* log) {
  if (configuration.GetString(schemaRoot, "alerter:alert:name", name, nullptr, index, -1) != 0) return 0;
  configuration.GetBool(schemaRoot, "alerter:alert:enable", enabled, nullptr, index, -1);
  alertAddress.Empty();
  configuration.GetString(schemaRoot, "alerter:alert:defaultdestination", alertAddress, nullptr, index, -1);
  alertAddress.Trim();
  if (alertAddress.GetLength() == 0) {
    enabled = 0;
    if (log != nullptr) {
      log->Printf(kLogKindConfig, kLogLevelCritical,
                  "Alert '%s' has no 'Alert To' recipient configured and will be disabled", name.GetTextOrEmpty());
    }
    return 1;
  }
  configuration.GetString(schemaRoot, "alerter:alert:description", description, nullptr, index, -1);
  int32_t words = 0;
  configuration.GetFlags(schemaRoot, "alerter:alert:directions", words, nullptr, index, -1);
  // The setting's flags sit one bit higher than the directions used for matching. Flags of 6 give
  // 3, inbound and outbound; flags of 1 give 0, which stands for any direction.
  directions = words >> 1;
  rules.DeleteAll();
  // Reads rules until the first index that yields none, so a gap in the numbering hides the rules
  // behind it.
  for (int32_t ruleIndex = 0;; ruleIndex++) {
    auto rule = std::make_unique<CEmailRule>();
    if (rule->Configure(&configuration, schemaRoot, kRulePrefix, index, ruleIndex, log) != 1) break;
    rules.SetAt(-1, std::move(rule));
  }
  return 1;
}

CAlerterProcess::CAlerterProcess() : CEmailProcess(kAlerterDisplayName, kAlerterKeyName) { directPath = 1; }

CAlerterProcess::~CAlerterProcess() = default;

// The section argument is ignored; the settings are read under the alerter's own key name.
int32_t CAlerterProcess::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* /*section*/) {
  const int32_t result = CEmailProcess::Configure(configuration, schemaRoot, kAlerterKeyName);
  ConfigureLog(configuration, schemaRoot, kAlerterKeyName);
  // The list is built afresh on each call, so CAlertDefinition pointers do not survive a
  // reconfiguration.
  alerts.clear();
  for (int32_t index = 0;; index++) {
    auto alert = std::make_unique<CAlertDefinition>();
    if (alert->Configure(index, configuration, schemaRoot, GetLog()) != 1) break;
    if (alert->enabled != 0) alerts.push_back(std::move(alert));
  }
  return result;
}

// An alert with directions is first tested by bit mask: directions 3, inbound and outbound,
// against an internal e-mail, 8, leaves 0 and no rule is tried. The rules are alternatives, so the
// first that matches decides. Match reports a hit with 0.
CEmailRule* CAlerterProcess::FindMatchingRule(CAlertDefinition& alert, CEmail& email, int32_t emailDirections) {
  if (alert.directions != 0 && (alert.directions & emailDirections) == 0) return nullptr;
  for (int32_t i = 0; i < alert.rules.GetCount(); i++) {
    CEmailRule* rule = alert.rules.GetAt(i);
    // Set before every match, so the rule works with the process's current local domains.
    rule->SetLocalDomains(GetLocalDomains());
    if (rule->Match(&email, nullptr, nullptr) == 0) return rule;
  }
  return nullptr;
}

CEmail* CAlerterProcess::Process(CEmailStore* store, CEmail* email) {
  if (email == nullptr || alerts.empty()) return email;
  // Without this test a notice that matched a rule would produce another notice, and so on without
  // end.
  const char* systemType = email->GetProperty("systype");
  if (systemType != nullptr && strcmp(systemType, kAlertSystemType) == 0) return email;
  const int32_t emailDirections = email->ClassifyDirection(GetLocalDomains(), false);
  const char* subject = email->GetSubject();
  if (subject == nullptr) subject = "";
  CLogFile* log = GetLog();
  CSZList addresses;
  for (const auto& alert : alerts) {
    if (FindMatchingRule(*alert, *email, emailDirections) == nullptr) continue;
    const char* name = alert->name.GetTextOrEmpty();
    if (alert->alertAddress.GetLength() == 0) {
      if (log != nullptr) {
        log->Printf(kLogKindWarning, kLogLevelVerbose,
                    "Alerter '%s' alert triggered by '%s' (%s) but no 'Alert To' address configured.", name, subject,
                    email->GetId());
      }
      continue;
    }
    const char* address = alert->alertAddress.GetTextOrEmpty();
    // Alerts that share an address, even in different letter case, lead to a single recipient
    // entry.
    addresses.AddUnique(address, CompareTextNoCase);
    if (log == nullptr) continue;
    // One line is written per alert: the full one with subject and id if the log takes that level,
    // else the short one.
    if (log->Passes(kLogKindMessage, kLogLevelFull)) {
      log->Printf(kLogKindMessage, kLogLevelFull, "Alerter '%s' alert sent email to '%s' triggered by '%s' (%s)", name,
                  address, subject, email->GetId());
    } else if (log->Passes(kLogKindMessage, kLogLevelVerbose)) {
      log->Printf(kLogKindMessage, kLogLevelVerbose, "Alerter '%s' alert sent email to '%s'", name, address);
    }
  }
  if (addresses.GetCount() > 0) SendAlert(store, *email, addresses);
  return email;
}

// Composes the notice in three steps: render the triggering e-mail, build a multipart text around
// it, then import that text as a new e-mail. The triggering e-mail is only read, and its output
// position is put back to the start.
void CAlerterProcess::SendAlert(CEmailStore* store, CEmail& email, const CSZList& addresses) {
  const CServiceApplication* owner = GetOwner();
  const char* product = owner != nullptr ? owner->GetProductName() : "";
  const CSZList* admins = GetAdminAddresses();
  const char* admin = admins != nullptr && admins->GetCount() > 0 ? admins->GetAt(0) : nullptr;
  const char* subject = email.GetSubject();

  // The triggering e-mail as it would leave the system, for the message part.
  std::string original;
  // Rewound before reading so that the copy is complete even if some output was already taken, and
  // again afterwards so that the next reader starts at the beginning.
  email.RewindOutput();
  while (std::unique_ptr<CStr> chunk = email.GetNextOutputChunk()) {
    original.append(chunk->GetTextOrEmpty(), static_cast<size_t>(chunk->GetLength()));
  }
  email.RewindOutput();
  CStr boundary;
  long sequence = 0;
  // A boundary that also occurs in the attached e-mail would end the attachment early, so new ones
  // are made with a rising sequence number until one is absent from it.
  do {
    FormatMimeBoundary(boundary, sequence++);
  } while (original.find(boundary.GetTextOrEmpty()) != std::string::npos);

  CStr text;
  if (admin != nullptr && *admin != 0) {
    text.AppendFormat("From: \"%s\" <%s>\r\n", product, admin);
  } else {
    text.AppendFormat("From: \"%s\" <Undisclosed>\r\n", product);
  }
  text.AppendFormat("Subject: Alert: %s\r\n", subject != nullptr ? subject : "");
  CStr now;
  now.SetDateTime(ReadSystemClock(), true, true);
  text.AppendFormat("Date: %s\r\nX-QZV-AutoGenerated: alerter\r\nMIME-Version: 1.0\r\n", now.GetTextOrEmpty());
  text.AppendFormat("Content-Type: multipart/mixed; boundary=\"%s\"\r\n\r\n", boundary.GetTextOrEmpty());
  text.AppendFormat("--%s\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n",
                    boundary.GetTextOrEmpty());
  text.Append("The message\r\nTo:\t");
  for (int32_t i = 0; i < email.GetToCount(); i++) {
    CEmailAddress* address = email.GetToAddress(i);
    if (address == nullptr) continue;
    const char* display = address->GetDisplayName();
    const char* bare = address->GetAddress();
    // A display name is shown in single quotes only if it says more than the address; a name equal
    // to the address falls through to the bare form.
    if (display != nullptr && *display != 0 && (bare == nullptr || strcmp(display, bare) != 0)) {
      text.AppendFormat("'%s';", display);
    } else {
      text.AppendFormat("%s;", bare != nullptr ? bare : "");
    }
  }
  CStr date;
  date.SetDateTime(email.GetDate(false), true, false);
  text.AppendFormat("\r\nSubject: %s\r\nDate: %s\r\n", subject != nullptr ? subject : "", date.GetTextOrEmpty());
  text.Append("Matched an Alert rule and has therefore been forwarded for your attention.\r\n\r\n");
  text.AppendFormat("--%s\r\nContent-Type: message/rfc822\r\n\r\n", boundary.GetTextOrEmpty());
  // Appended by length and not through a format, so percent signs and zero bytes in the e-mail
  // pass unharmed.
  text.AppendBytes(static_cast<int32_t>(original.size()), original.data());
  text.AppendFormat("\r\n--%s--\r\n", boundary.GetTextOrEmpty());

  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(text.GetLength(), text.GetData());
  // Writing leaves the stream at its end, and the import has to read from the start.
  stream->Rewind();
  auto alert = std::make_unique<CEmail>();
  // If the import fails the notice is dropped, and the triggering e-mail still goes on its way.
  if (!alert->ImportRawMessage(0, text.GetLength(), std::move(stream))) return;
  alert->SetSender(admin != nullptr ? admin : "");
  // Clears whatever recipients the import may have set, so the notice goes to the alert addresses
  // alone.
  alert->ClearRecipients();
  for (int32_t i = 0; i < addresses.GetCount(); i++) alert->AddRecipient(addresses.GetAt(i));
  // Set before filing and hand-over, because Process recognises a notice by this property.
  alert->SetProperty("systype", kAlertSystemType);
  alert->SetModified(1);
  // The result of filing is not checked: the processor takes the alert in any case.
  if (store != nullptr) store->AddEmail(alert.get());
  // The store was given only a bare pointer above; ownership passes here, so alert must not be
  // used after this line.
  HandDirect(store, std::move(alert));
}
