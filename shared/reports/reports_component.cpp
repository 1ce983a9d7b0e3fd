// CReportsComponent: the reports of the settings, published from the periodic tick (see
// reports_component.h).
#include "shared/reports/reports_component.h"

#include <utility>

#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/cached_clock.h"
#include "shared/reports/statistics_tag_resolver.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/templates/template_files.h"

namespace {

// By the index of the schema's allowed words; the order is fixed, the words are not.
constexpr TimeValue kPeriods[] = {1800, 3600, 86400, 172800, 604800, 1209600, 2628000, 31536000};
// Indexed like kPeriods but by the words of another setting, so the same index means different
// times: 0 is 1800 seconds there and 172800, two days, here. A month is a twelfth of 365 days,
// 2628000 seconds.
constexpr TimeValue kExpiries[] = {172800,  604800,   1209600,  2628000, 5256000,
                                   7884000, 15768000, 31536000, 63072000};
// Stands for an unknown period; a report with it is never due.
constexpr TimeValue kNoPeriod = 0;
// 30 days.
constexpr TimeValue kDefaultExpiry = 2592000;

// N comes from the array, so the range check follows the table when entries are added. A negative
// index or one past the end gives otherwise: index 8 is outside the 8 periods but is the last of
// the 9 expiries.
template <size_t N>
TimeValue TableEntry(const TimeValue (&table)[N], int32_t index, TimeValue otherwise) {
  return index >= 0 && static_cast<size_t>(index) < N ? table[index] : otherwise;
}

}  // namespace

TimeValue ReportPeriodSeconds(int32_t index) { return TableEntry(kPeriods, index, kNoPeriod); }

// Unlike an unknown period, which stops publishing, an unknown expiry falls back to a usable
// value.
TimeValue ReportExpirySeconds(int32_t index) {
  return TableEntry(kExpiries, index, kDefaultExpiry);
}

CReportsComponent::CReportsComponent()
    : CServiceAppComponent(kReportsDisplayName, kReportsKeyName), clock(&ReadSystemClock) {}

CReportsComponent::~CReportsComponent() = default;

// May be called again: an existing manager and its list are kept. It has to run before Configure,
// which reads no reports while there is no list.
void CReportsComponent::StartReports() {
  if (reportManager == nullptr) reportManager = std::make_unique<CReportManager>();
  reportManager->CreateList();
}

// The order matters. The list is emptied first, because its templates hold a plain pointer to the
// statistics resolver that may be replaced further down; the reports are then built anew from the
// settings.
int32_t CReportsComponent::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char*) {
  if (reportManager != nullptr) reportManager->Configure();
  if (CLogFile* log = GetLog(); log != nullptr) {
    LogSettings settings;
    settings.level = log->level;
    ReadLogSettings(configuration, schemaRoot, kReportsKeyName, settings);
    log->Configure(settings);
  }
  // Without statistics or a report list no reports are read, yet the result is still 1 and the log
  // settings above have been applied.
  CStatisticsSet* statistics = GetStatisticsSet();
  if (statistics == nullptr || reportManager == nullptr || reportManager->GetList() == nullptr) {
    return 1;
  }
  // The list is empty now: no template holds the old resolver any more.
  if (taggedSet != statistics) {
    // The resolver is bound to one statistics set. taggedSet remembers which, so a reconfiguration
    // with the same set keeps the resolver.
    statisticsTags = std::make_unique<CStatisticsTagResolver>(*statistics);
    taggedSet = statistics;
  }
  // Entries are read from 0 until the first missing one. With entries 0, 1 and 3, the loop ends at
  // 2 and entry 3 is not reached.
  for (int32_t index = 0;; index++) {
    int32_t enabled = 0;
    // The entry exists when its switch is in the file; its value does not matter.
    if (configuration.GetBool(schemaRoot, "reports:report:enable", enabled, nullptr, index, -1) != 0) {
      break;
    }
    AddReport(configuration, schemaRoot, index);
  }
  return 1;
}

void CReportsComponent::AddReport(CConfig& configuration, CXMLNode* schemaRoot, int32_t index) {
  CStr uid;
  configuration.GetString(schemaRoot, "reports:report:uid", uid, nullptr, index, -1);
  // An entry without a uid is skipped, and the loop in Configure goes on to the next.
  if (uid.GetLength() == 0) return;
  // The uid becomes part of the issue file names, so it is sanitised before the report is built
  // from it.
  SanitiseFileName(uid, false, true);
  CStr name;
  CStr templateName;
  int32_t periodIndex = 0;
  int32_t expiryIndex = 0;
  configuration.GetString(schemaRoot, "reports:report:name", name, nullptr, index, -1);
  configuration.GetString(schemaRoot, "reports:report:template", templateName, nullptr, index, -1);
  configuration.GetEnum(schemaRoot, "reports:report:period", periodIndex, nullptr, index, -1);
  configuration.GetEnum(schemaRoot, "reports:report:expiry", expiryIndex, nullptr, index, -1);

  auto report = std::make_unique<CReport>(kReportFilePrefix, kReportsDataFolder,
                                          uid.GetTextOrEmpty(), name.GetTextOrEmpty());
  CLogFile* log = GetLog();
  templateName.Append(kReportTemplateExtension);
  // The whole file name is lower-cased, extension included, so on a case-sensitive file system the
  // template files need lower-case names.
  StrToLower(templateName.GetData());
  CXStr templatePath;
  const TemplateFileResult found = ResolveTemplateFile(
      kReportTemplatesFolder, templateName.GetTextOrEmpty(), templatePath);
  if (found == TemplateFileResult::kFound) {
    report->LoadTemplate(templatePath.GetTextOrEmpty(), log);
    // Must follow LoadTemplate, since resolvers are attached to the template. The component keeps
    // ownership, so statisticsTags has to outlive the report's template.
    report->AddResolver(statisticsTags.get());
  } else if (log != nullptr) {
    // The report is still added below without a template: its existing issues can be listed and
    // fetched, but publishing fails.
    log->Printf(kLogKindError, kLogLevelCritical,
                "The template '%s%s' of report '%s' is not read: %s", kReportTemplatesFolder,
                templateName.GetTextOrEmpty(), uid.GetTextOrEmpty(), TemplateFileResultText(found));
  }
  report->SetPeriod(ReportPeriodSeconds(periodIndex));
  report->SetExpiry(ReportExpirySeconds(expiryIndex));
  if (report->GetPeriod() <= 0 && log != nullptr) {
    log->Printf(kLogKindError, kLogLevelCritical,
                "Report '%s' has no valid period (%d) and is never published",
                uid.GetTextOrEmpty(), periodIndex);
  }
  // Picks up the newest issue file, so that after a restart or reconfiguration the report waits
  // out its period instead of being due at once.
  report->RefreshLastIssue();
  reportManager->GetList()->Add(std::move(report));
}

void CReportsComponent::RegisterStatistics() {
  // Cleared first, so that no pointer to an earlier set's counter remains when there is no
  // statistics set; PublishDue checks for null.
  reportsIssued = nullptr;
  if (GetStatisticsSet() != nullptr) {
    GetStatisticsSet()->GetCounter(kStatKindComposite, kReportsIssuedCounter, &reportsIssued);
  }
}

// Publishes at most one report per call and returns 1 when an issue was written, otherwise 0. When
// several reports are due, they are spread over successive ticks.
int32_t CReportsComponent::PublishDue() {
  if (reportManager == nullptr || reportManager->GetList() == nullptr) return 0;
  // Read once, so that the choice of the due report and the date of its issue rest on the same
  // time.
  const TimeValue now = clock();
  CReport* report = reportManager->GetList()->NextDue(now);
  if (report == nullptr) return 0;
  // The statistics tags' "auto" charts show the span of the report's period.
  if (GetStatisticsSet() != nullptr) {
    // Has to precede Publish, which renders the template and with it the charts. A daily report
    // sets 86400.
    GetStatisticsSet()->SetAutoSpan(static_cast<int32_t>(report->GetPeriod()));
  }
  // A failed issue is not retried before the next period (Publish moved the last issue
  // time on), so it is logged once and counts as no issue.
  if (report->Publish(now) != 0) {
    if (GetLog() != nullptr) {
      GetLog()->Printf(kLogKindError, kLogLevelCritical,
                       "Could not publish issue of report '%s': %s", report->GetName(),
                       report->GetTemplateName() == nullptr
                           ? "it has no template"
                           : "its issue file could not be written");
    }
    return 0;
  }
  if (GetLog() != nullptr) {
    GetLog()->Printf(kLogKindMessage, kLogLevelGeneral, "Publishing issue of report '%s'",
                     report->GetName());
  }
  if (reportsIssued != nullptr) reportsIssued->Add(1);
  return 1;
}

// Passes on success and turns any other result into "method not found". REPORTGET with an unknown
// uid, which is 20 in the manager, therefore leaves here as 11.
int32_t CReportsComponent::HandleCommand(const char* action, int32_t, CHTTPRequest* request,
                                         CStr& reply) {
  if (reportManager == nullptr) return kServiceResultMethodNotFound;
  return reportManager->HandleCommand(action, request, reply) == kServiceResultSuccess
             ? kServiceResultSuccess
             : kServiceResultMethodNotFound;
}

int64_t CReportsComponent::ReportMemory(CStr&) {
  int64_t bytes = GetBaseMemoryUsage() + static_cast<int64_t>(sizeof(*this));
  if (reportManager != nullptr) bytes += reportManager->GetMemoryUsage();
  return bytes;
}
