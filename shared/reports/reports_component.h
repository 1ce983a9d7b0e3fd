// CReportsComponent: the component "reports" of both programs: it builds the report list
// from the settings, publishes due reports from the service's periodic tick and answers
// the report admin verbs through its report manager.
//
// Interface:
//   StartReports()   the report manager with its empty list, when missing.
//   Configure(configuration, schemaRoot, section) -> 1: the folder "reports", the
//     component's log, then one report per entry of the list family reports:report:*
//     (below), when the application keeps statistics.
//   RegisterStatistics()  the composite counter "ReportsIssued".
//   PublishDue() -> 1 when a report was published (at most one per call; due reports
//     go out on consecutive calls in list order), else 0. A published issue logs
//     "Publishing issue of report '<name>'" and counts ReportsIssued; one that wrote no
//     file (no template, a write failure) logs one error line and counts nothing.
//   HandleCommand(...) -> 0 when the manager answered the verb, else 11 (a failed report
//     verb too, so that the next component is asked).
//   ReportMemory(items); GetReportManager(); SetClock(source) (tests; the wall clock by
//     default).
//   ReportPeriodSeconds(index), ReportExpirySeconds(index): the schedule tables.
//
// Settings, entry i = 0, 1, ... until reports:report:enable is absent (its value does
// not switch the entry off): reports:report:uid (empty: skipped; sanitised to a file
// name), :name, :template (the file "reports/templates/<name>.tmpl", lower-cased),
// :period and :expiry (indexes into the tables). Issues are kept in "reports/data/" as
// "report_<uid>_<issue id>.dat". A report whose period index has no period is never
// published; the configuration logs it.
//
// Security: a template name from the settings is resolved below "reports/templates/"
// as template includes are (ResolveTemplateFile): no absolute path, no "..", no link
// leading out; a name that fails leaves the report without template.
#ifndef SHARED_REPORTS_REPORTS_COMPONENT_H
#define SHARED_REPORTS_REPORTS_COMPONENT_H

#include <cstdint>
#include <memory>

#include "shared/app/components/service_app_component.h"
#include "shared/base/time/time_value.h"
#include "shared/reports/report_manager.h"

class CStatCounter;
class CStatisticsSet;
class CStatisticsTagResolver;

inline constexpr char kReportsKeyName[] = "reports";
inline constexpr char kReportsDisplayName[] = "Reports";
inline constexpr char kReportsDataFolder[] = "reports/data";
inline constexpr char kReportTemplatesFolder[] = "reports/templates/";
inline constexpr char kReportTemplateExtension[] = ".tmpl";
inline constexpr char kReportFilePrefix[] = "report";
inline constexpr char kReportsIssuedCounter[] = "ReportsIssued";

// Seconds of the period and expiry indexes of the settings; 0 (no period) and 30 days
// for an index outside the tables.
TimeValue ReportPeriodSeconds(int32_t index);
TimeValue ReportExpirySeconds(int32_t index);

class CReportsComponent : public CServiceAppComponent {
 public:
  CReportsComponent();
  ~CReportsComponent() override;

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  void RegisterStatistics() override;
  int32_t HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                        CStr& reply) override;
  int64_t ReportMemory(CStr& items) override;

  void StartReports();
  int32_t PublishDue();
  CReportManager* GetReportManager() const { return reportManager.get(); }
  void SetClock(TimeValue (*source)()) { clock = source; }

 private:
  void AddReport(CConfig& configuration, CXMLNode* schemaRoot, int32_t index);

  TimeValue (*clock)();
  // The statistics tags of the set the reports were configured with; declared before
  // the manager so that it outlives every template that holds it.
  std::unique_ptr<CStatisticsTagResolver> statisticsTags;
  CStatisticsSet* taggedSet = nullptr;  // borrowed: the set statisticsTags reads
  std::unique_ptr<CReportManager> reportManager;
  CStatCounter* reportsIssued = nullptr;  // borrowed from the statistics set
};

#endif  // SHARED_REPORTS_REPORTS_COMPONENT_H
