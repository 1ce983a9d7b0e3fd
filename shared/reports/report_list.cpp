// CReportList: the reports and their round-robin publishing order (see report_list.h).
#include "shared/reports/report_list.h"

#include <cstring>
#include <utility>

// Holds the reports in the order they were added and decides which is published next. NextDue
// hands out one due report per call and leaves the publishing to its caller, while PublishAllDue
// does both in one pass. Null reports are dropped on adding, so the loops use the entries
// unchecked.
void CReportList::Add(std::unique_ptr<CReport> report) {
  if (report != nullptr) reports.push_back(std::move(report));
}

CReport* CReportList::GetAt(int32_t index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return reports[static_cast<size_t>(index)].get();
}

CReport* CReportList::FindByUid(const char* uid) const {
  if (uid == nullptr) return nullptr;
  for (const auto& report : reports) {
    if (std::strcmp(report->GetUid(), uid) == 0) return report.get();
  }
  return nullptr;
}

CReport* CReportList::NextDue(TimeValue now) {
  for (; cursor < GetCount(); cursor++) {
    CReport* report = reports[static_cast<size_t>(cursor)].get();
    // Reports that are not due are purged as well.
    report->Purge(now);
    // The cursor stays here, so until this report is published the next call answers it again.
    if (report->IsDue(now)) return report;
  }
  cursor = 0;
  return nullptr;
}

bool CReportList::PublishAllDue(TimeValue now) {
  bool published = false;
  for (const auto& report : reports) {
    report->Purge(now);
    if (report->IsDue(now) && report->Publish(now) == 0) published = true;
  }
  return published;
}

int32_t CReportList::GetLastIssueByUid(const char* uid, CStr& out) const {
  const CReport* report = FindByUid(uid);
  if (report == nullptr) return -2;
  return report->GetLastIssue(out);
}
