// CReport: one scheduled report: a template rendered once per period and kept as a
// compressed issue file in the reports data folder until it expires. The report is a tag
// resolver of its own template for the QZV_REPORT_ tags.
//
// Interface:
//   CReport(prefix, dataFolder, uid, name)   the texts are copied; no template yet.
//   LoadTemplate(path, log)   a new template loaded from path (the application's resolver
//     first, CTemplate::Load), then this report as its next resolver; a file that cannot
//     be loaded leaves the report without template.
//   AddResolver(resolver) -> 0; -4 without template; -5 without resolver.
//   Render(time, out) -> 0; -3 without template. Reloads a changed template file, sets
//     the issue time and renders into out.
//   Publish(now) -> 0; -3 when there is no template, no valid period or nothing was
//     written. Purge(now) deletes the issues older than the expiry; PurgeAll every issue.
//   ListIssues(ids, from, to) the issue times of the report's files modified in
//     [from, to] (-1: no bound), ascending; raises the last issue time to the newest such
//     file's modification time. RefreshLastIssue(), CountIssues() do the same unbounded.
//   IsDue(now)  a valid period has passed since the last issue (at once when unknown).
//   GetIssuePath(id, path), ParseIssueFileName(path, id), GetIssue(id, reply) -> 0 with
//     the reply replaced by the issue's text, 254 when the file is missing, empty or
//     unreadable; GetLastIssue(out) the same for the last issue; DeleteIssue(id) -> 0.
//   ResolveTag(template, index, token, out) -> 1 when handled (tags below).
//   GetTemplateName() the template file's name, null without template.
//   GetMemoryUsage().
//
// Files: "<data folder><prefix>_<uid>_<issue id>.dat", the issue id being the issue time
// in lower-case hexadecimal ("%x"); the content is the rendered text in the compressed
// string form of kind 1, written whole under a temporary name and renamed into place. A
// file of the data folder is an issue of this report when its name is the prefix
// (ignoring case), one separator byte, the uid (exact case), "_" and a valid issue id
// before the last ".". The issue time is its name; its modification time says when it
// was written, from which the last issue time is relearned after a restart.
//
// Tags: QZV_REPORT_ followed by (matched by prefix, in this order) TIMEUTC (seconds),
// DATETIME, DATE, TIME (local time, no zone), NAME, UID, TEMPLATE, FILENAME (the issue
// file's path) and PERIOD (the seconds; with options "<seconds>=<text>,..." the text of
// the first option that begins with the seconds, nothing when none does).
//
// Security: an issue id is 1 to 16 lower-case hexadecimal digits (IsValidIssueId); only
// such an id is ever joined into a path, so a request cannot reach another file, and a
// report whose uid extends another's by "_..." never counts or deletes the other's
// issues. The uid itself is sanitised by the caller.
//
// Invariants: last issue time and oldest kept time are -1 while unknown; a period or
// expiry of 0 or less means none: such a report is never due (the grid of Publish
// divides by the period).
#ifndef SHARED_REPORTS_REPORT_H
#define SHARED_REPORTS_REPORT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/web/templates/template_tag_resolver.h"

class CLogFile;
class CTemplate;

inline constexpr char kReportTagPrefix[] = "QZV_REPORT_";
inline constexpr char kReportIssueExtension[] = ".dat";
inline constexpr int32_t kReportIssueIdMaxDigits = 16;
inline constexpr TimeValue kReportTimeUnknown = -1;
// The result of GetIssue for a missing or empty issue.
inline constexpr int32_t kReportIssueMissing = 254;
// The pause after a folder was created, before it is written into.
inline constexpr int32_t kReportFolderPauseMs = 50;

// 1 to kReportIssueIdMaxDigits digits of [0-9a-f].
bool IsValidIssueId(const char* id);

class CReport : public CTemplateTagResolver {
 public:
  CReport(const char* prefix, const char* dataFolder, const char* uid, const char* name);
  virtual ~CReport();
  CReport(const CReport&) = delete;
  CReport& operator=(const CReport&) = delete;

  int32_t Resolve(CTemplate* owner, int32_t tokenIndex, const char* tokenText,
                  CStr& out) override {
    return ResolveTag(owner, tokenIndex, tokenText, out);
  }
  int32_t ResolveTag(CTemplate* owner, int32_t tokenIndex, const char* token, CStr& out);
  virtual int32_t Render(TimeValue time, CStr& out);

  void LoadTemplate(const char* path, CLogFile* log);
  int32_t AddResolver(CTemplateTagResolver* resolver);
  int32_t Publish(TimeValue now);
  void Purge(TimeValue now);
  void PurgeAll();
  void ListIssues(std::vector<TimeValue>& issues, TimeValue from, TimeValue to);
  void RefreshLastIssue();
  int32_t CountIssues();
  bool IsDue(TimeValue now) const;

  void GetIssuePath(TimeValue issueTime, CStr& path) const;
  // The issue path of a valid id; false (path untouched) for any other text.
  bool GetIssuePath(const char* issueId, CStr& path) const;
  // The issue id of a file of this report; false when the file is not one of its issues.
  bool ParseIssueFileName(const char* path, CStr& issueId) const;
  int32_t GetIssue(const char* issueId, CStr& reply) const;
  int32_t GetLastIssue(CStr& out) const;
  int32_t DeleteIssue(const char* issueId);

  const char* GetTemplateName() const;
  CTemplate* GetTemplate() const { return reportTemplate.get(); }
  const char* GetUid() const { return uid.GetTextOrEmpty(); }
  const char* GetName() const { return name.GetTextOrEmpty(); }
  TimeValue GetPeriod() const { return period; }
  void SetPeriod(TimeValue seconds) { period = seconds; }
  TimeValue GetExpiry() const { return expiry; }
  void SetExpiry(TimeValue seconds) { expiry = seconds; }
  TimeValue GetLastIssueTime() const { return lastIssue; }
  TimeValue GetIssueTime() const { return issueTime; }
  TimeValue GetOldestKept() const { return oldestKept; }
  int64_t GetMemoryUsage() const;

 private:
  // The issue time of a file of the data folder that is an issue of this report.
  bool IssueTimeOfFile(const char* path, TimeValue* time) const;
  void AppendPeriodText(CTemplate* owner, int32_t tokenIndex, CStr& out) const;
  bool EnsureDataFolder() const;

  std::unique_ptr<CTemplate> reportTemplate;  // may be absent
  TimeValue period = 0;
  TimeValue lastIssue = kReportTimeUnknown;
  TimeValue issueTime = 0;
  TimeValue expiry = 0;
  TimeValue oldestKept = kReportTimeUnknown;
  CStr uid;
  CStr name;
  CStr dataFolder;  // '/' separators and a trailing '/'
  CStr prefix;
  CStr templateName;  // the loaded template file's name
};

#endif  // SHARED_REPORTS_REPORT_H
