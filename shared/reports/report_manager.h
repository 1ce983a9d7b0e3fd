// CReportManager: the list of configured reports and the admin verbs that list them and
// fetch and delete their issues.
//
// Interface:
//   CreateList()   the empty report list, when there is none.
//   Configure()    creates the folder "reports" when missing and empties the list; 1.
//   HandleCommand(action, request, reply) -> 0 handled, 11 not a report verb, 20 failure.
//     The verbs (ignoring case) read the query variable "uid" (URL-decoded):
//       REPORTLIST         every report: <reports> with one <report .../> per report;
//       REPORTISSUELIST    without uid: every issue of every report (<issues>); with a
//                          uid as REPORTGET;
//       REPORTGET          uid: the report with its issues (<report ...><issue .../>...);
//       REPORTISSUEGET     uid: one issue uid ("<report uid>_<issue id>"); the reply
//                          becomes the issue's text;
//       REPORTISSUEDELETE  uid: issue uids separated by ","; the result is the last
//                          item's.
//     Without a uid any other verb is 11; with one, 20. Without a list everything is 20.
//   GetList(), GetMemoryUsage().
//
// Replies: the XML ones begin with kAdminXmlDeclaration; every attribute value is
// escaped. Report attributes: name, uid, lastissue (-1 unknown), issues, expiry,
// period, template.
//
// Security: uids come from the request. An issue uid is split at its last "_": the
// part before must be the uid of a configured report (exact case) and the part after a
// valid issue id (IsValidIssueId) before any path is made; otherwise the item fails with
// 20 and no file is touched.
#ifndef SHARED_REPORTS_REPORT_MANAGER_H
#define SHARED_REPORTS_REPORT_MANAGER_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/reports/report_list.h"

class CHTTPRequest;

inline constexpr char kReportsFolder[] = "reports";

class CReportManager {
 public:
  void CreateList();
  int32_t Configure();
  int32_t HandleCommand(const char* action, CHTTPRequest* request, CStr& reply);
  CReportList* GetList() const { return list.get(); }
  int64_t GetMemoryUsage() const;

 private:
  int32_t ListReports(CStr& reply);
  int32_t ListAllIssues(CStr& reply);
  int32_t DescribeReport(const char* uid, CStr& reply);
  int32_t GetIssue(const char* issueUid, CStr& reply);
  int32_t DeleteIssues(const char* issueUids);
  // The report an issue uid names and its issue id; null when either is not valid.
  CReport* FindIssue(const char* issueUid, CStr& issueId) const;

  std::unique_ptr<CReportList> list;
};

#endif  // SHARED_REPORTS_REPORT_MANAGER_H
