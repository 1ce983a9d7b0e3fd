// CReportList: the configured reports in order, and the cursor that walks them so that
// due reports are published one per call, round-robin.
//
// Interface:
//   Add(report), Clear() (every report goes; the cursor keeps its value), GetCount(),
//   GetAt(index), FindByUid(uid) (exact case; the first match, or null).
//   NextDue(now): from the cursor on, purges each report it passes and answers the first
//     due one, leaving the cursor on it (once published it is no longer due); past the
//     end the cursor restarts at 0 and the answer is null.
//   PublishAllDue(now) -> true when any report was published: purges every report and
//     publishes each due one.
//   GetLastIssueByUid(uid, out) -> the report's GetLastIssue; -2 for an unknown uid.
//   GetCursor().
//
// Ownership: the list owns its reports.
#ifndef SHARED_REPORTS_REPORT_LIST_H
#define SHARED_REPORTS_REPORT_LIST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/time/time_value.h"
#include "shared/reports/report.h"

class CReportList {
 public:
  void Add(std::unique_ptr<CReport> report);
  void Clear() { reports.clear(); }
  int32_t GetCount() const { return static_cast<int32_t>(reports.size()); }
  CReport* GetAt(int32_t index) const;
  CReport* FindByUid(const char* uid) const;
  CReport* NextDue(TimeValue now);
  bool PublishAllDue(TimeValue now);
  int32_t GetLastIssueByUid(const char* uid, CStr& out) const;
  int32_t GetCursor() const { return cursor; }

 private:
  std::vector<std::unique_ptr<CReport>> reports;
  int32_t cursor = 0;  // the report NextDue looks at first
};

#endif  // SHARED_REPORTS_REPORT_LIST_H
