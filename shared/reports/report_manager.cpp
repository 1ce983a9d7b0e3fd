// CReportManager: the report list and the report admin verbs (see report_manager.h).
#include "shared/reports/report_manager.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shared/app/components/service_result_codes.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"

namespace {

// Carries out the report admin verbs, answering with XML listings or with the text of one issue.
// HandleCommand reads the uid from the request and picks the handler; it fails until CreateList
// has made the list. The listings go through IssuesOf, which reads the data folder and so also
// refreshes each report's last issue time. Fetching and deleting start from an issue uid, which
// FindIssue splits into a report and an issue id.
constexpr char kUidVariable[] = "uid";
constexpr char kIssueUidSeparator = '_';
constexpr char kIssueListSeparator = ',';

// The length includes the terminating zero, so "REPORTGETX" does not pass as "REPORTGET". Case is
// ignored.
bool IsVerb(const char* action, const char* verb) {
  return AsciiStrEqualNoCaseN(action, verb, static_cast<int32_t>(std::strlen(verb)) + 1);
}

// The issues of a report, ascending; the listing also brings its last issue time up to
// the newest file.
std::vector<TimeValue> IssuesOf(CReport& report) {
  std::vector<TimeValue> issues;
  report.ListIssues(issues, -1, -1);
  return issues;
}

// The last issue time is read here as it stands, so callers run IssuesOf first to have it up to
// date.
void AppendReportAttributes(const CReport& report, size_t issueCount, CStr& reply) {
  reply.AppendXMLAttribute("name", report.GetName());
  reply.AppendXMLAttribute("uid", report.GetUid());
  reply.AppendIntAttribute("lastissue", report.GetLastIssueTime());
  reply.AppendIntAttribute("issues", static_cast<int64_t>(issueCount));
  reply.AppendIntAttribute("expiry", report.GetExpiry());
  reply.AppendIntAttribute("period", report.GetPeriod());
  reply.AppendXMLAttribute("template", report.GetTemplateName());
}

// Must give the same form as the file names in CReport::GetIssuePath, since the id comes back in
// later requests. At most 16 digits and the terminator are written, which fits the buffer.
std::string IssueId(TimeValue issue) {
  char text[24];
  std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(issue));
  return text;
}

}  // namespace

// A repeated call keeps the existing list and its reports.
void CReportManager::CreateList() {
  if (list == nullptr) list = std::make_unique<CReportList>();
}

int32_t CReportManager::Configure() {
  if (!IsDirectoryPath(kReportsFolder) && CreateDirectoryPath(kReportsFolder, kPrivateFolderMode)) {
    SleepMs(kReportFolderPauseMs);
  }
  // This destroys the reports, so pointers obtained from the list earlier must not be used
  // afterwards.
  if (list != nullptr) list->Clear();
  return 1;
}

// The meaning of uid depends on the verb: a report uid for REPORTGET and REPORTISSUELIST, an issue
// uid for REPORTISSUEGET, and a comma-separated list of issue uids for REPORTISSUEDELETE.
int32_t CReportManager::HandleCommand(const char* action, CHTTPRequest* request, CStr& reply) {
  if (list == nullptr || action == nullptr) return kServiceResultInternal;
  const char* uid = nullptr;
  if (request != nullptr) {
    request->ParseQueryVars();
    uid = request->GetQueryVar(static_cast<int32_t>(std::strlen(kUidVariable)), kUidVariable, true);
  }
  // Tested before the uid check because this verb needs no uid.
  if (IsVerb(action, "REPORTLIST")) return ListReports(reply);
  if (uid == nullptr || *uid == 0) {
    // Without a uid the verb lists the issues of all reports; with one, the branch further down
    // describes that single report.
    if (IsVerb(action, "REPORTISSUELIST")) return ListAllIssues(reply);
    return kServiceResultMethodNotFound;
  }
  if (IsVerb(action, "REPORTGET") || IsVerb(action, "REPORTISSUELIST")) {
    return DescribeReport(uid, reply);
  }
  if (IsVerb(action, "REPORTISSUEDELETE")) return DeleteIssues(uid);
  if (IsVerb(action, "REPORTISSUEGET")) return GetIssue(uid, reply);
  return kServiceResultInternal;
}

int32_t CReportManager::ListReports(CStr& reply) {
  reply.Append(kAdminXmlDeclaration);
  reply.Append("<reports>\r\n");
  for (int32_t index = 0; index < list->GetCount(); index++) {
    CReport& report = *list->GetAt(index);
    const size_t count = IssuesOf(report).size();
    reply.Append("\t<report");
    AppendReportAttributes(report, count, reply);
    reply.Append("/>\r\n");
  }
  reply.Append("</reports>\r\n");
  return kServiceResultSuccess;
}

int32_t CReportManager::ListAllIssues(CStr& reply) {
  reply.Append(kAdminXmlDeclaration);
  reply.Append("<issues>\r\n");
  for (int32_t index = 0; index < list->GetCount(); index++) {
    CReport& report = *list->GetAt(index);
    for (TimeValue issue : IssuesOf(report)) {
      // Report "daily" with an issue at 1000 gives "daily_3e8", the form FindIssue takes apart
      // again.
      const std::string issueUid = std::string(report.GetUid()) + kIssueUidSeparator + IssueId(issue);
      reply.Append("<issue");
      reply.AppendXMLAttribute("name", report.GetName());
      reply.AppendXMLAttribute("uid", report.GetUid());
      reply.AppendXMLAttribute("issueuid", issueUid.c_str());
      reply.AppendIntAttribute("date", issue);
      reply.AppendIntAttribute("time", issue);
      reply.Append("/>\r\n");
    }
  }
  reply.Append("</issues>\r\n");
  return kServiceResultSuccess;
}

// The report is looked up before anything is appended, so an unknown uid leaves reply as it was.
int32_t CReportManager::DescribeReport(const char* uid, CStr& reply) {
  CReport* report = list->FindByUid(uid);
  if (report == nullptr) return kServiceResultInternal;
  const std::vector<TimeValue> issues = IssuesOf(*report);
  reply.Append(kAdminXmlDeclaration);
  reply.Append("<report");
  AppendReportAttributes(*report, issues.size(), reply);
  reply.Append(">\r\n");
  for (TimeValue issue : issues) {
    reply.Append("\t<issue");
    reply.AppendXMLAttribute("uid", IssueId(issue).c_str());
    reply.AppendIntAttribute("date", issue);
    reply.Append("/>\r\n");
  }
  reply.Append("</report>\r\n");
  return kServiceResultSuccess;
}

// Splits at the last separator, because a report uid may contain "_" itself while an issue id
// cannot: "my_report_3e8" gives "my_report" and "3e8". It does not check that the issue file
// exists. issueId is set only when the report is found.
CReport* CReportManager::FindIssue(const char* issueUid, CStr& issueId) const {
  const char* separator = std::strrchr(issueUid, kIssueUidSeparator);
  if (separator == nullptr || !IsValidIssueId(separator + 1)) return nullptr;
  const std::string reportUid(issueUid, static_cast<size_t>(separator - issueUid));
  CReport* report = list->FindByUid(reportUid.c_str());
  if (report != nullptr) issueId.AssignCString(separator + 1);
  return report;
}

int32_t CReportManager::GetIssue(const char* issueUid, CStr& reply) {
  CStr issueId;
  CReport* report = FindIssue(issueUid, issueId);
  if (report == nullptr) return kServiceResultInternal;
  CStr text;
  if (report->GetIssue(issueId.GetTextOrEmpty(), text) != 0) return kServiceResultInternal;
  // Replaces the content of reply, whereas the listings append to it. The issue is read into a
  // local text first, so a failure leaves reply untouched.
  reply.SetBytes(text.GetLength(), text.GetTextOrEmpty());
  return kServiceResultSuccess;
}

// Takes the items one after another, and one that names no report does not stop the loop.
int32_t CReportManager::DeleteIssues(const char* issueUids) {
  int32_t result = kServiceResultSuccess;
  const char* item = issueUids;
  while (true) {
    const char* end = std::strchr(item, kIssueListSeparator);
    const std::string issueUid = end != nullptr ? std::string(item, static_cast<size_t>(end - item))
                                                : std::string(item);
    CStr issueId;
    CReport* report = FindIssue(issueUid.c_str(), issueId);
    result = report != nullptr ? report->DeleteIssue(issueId.GetTextOrEmpty())
                               : kServiceResultInternal;
    if (end == nullptr) return result;
    // Steps over the comma. After a trailing comma this points at the terminator, so one last
    // empty item is handled, which FindIssue refuses for lack of a separator.
    item = end + 1;
  }
}

// Works without a list too, counting just the manager then.
int64_t CReportManager::GetMemoryUsage() const {
  int64_t bytes = static_cast<int64_t>(sizeof(*this));
  if (list == nullptr) return bytes;
  bytes += static_cast<int64_t>(sizeof(*list));
  for (int32_t index = 0; index < list->GetCount(); index++) {
    bytes += list->GetAt(index)->GetMemoryUsage();
  }
  return bytes;
}
