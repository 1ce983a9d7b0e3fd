// CReport: rendering, publishing, listing and purging the issues of one report (see
// report.h).
#include "shared/reports/report.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/compression/compressed_str.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/xstr.h"
#include "shared/web/templates/template.h"

namespace {

// Renders a report from its template, stores it as a compressed file named after its issue time,
// and finds, reads and deletes those files later. Publish settles the issue time, has Render fill
// a buffer through the template, which calls back into ResolveTag for the report's tags, then
// compresses and writes it. Listing and purging read the data folder afresh and recognise the
// report's files by name through ParseIssueFileName. lastIssue drives the schedule and can be
// relearned from the folder, while oldestKept saves Purge needless scans. A template must be
// loaded before anything can be published.
constexpr int32_t kReportTagPrefixLength = sizeof(kReportTagPrefix) - 1;

struct FolderFile {
  std::string path;
  TimeValue modified;
};

// The files of a folder (not its sub-folders) with their modification times.
std::vector<FolderFile> ListFolderFiles(const char* folder) {
  // The listing is complete before the caller sees it, so Purge and PurgeAll can delete files
  // without disturbing a running scan.
  std::vector<FolderFile> files;
  CDirectoryScan scan(folder);
  scan.SetFlags(kScanFiles);
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    // The path and time are copied out before the entry is handed back to the scan on the next
    // line.
    files.push_back({entry->GetPathOrEmpty(), entry->GetModifiedTime(false, nullptr)});
    scan.RecycleEntry(&entry);
  }
  return files;
}

bool BeginsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The period's text among "<seconds>=<text>" options: the first option that begins with
// the seconds, its leading digits and "=" removed.
void AppendMatchingOption(const CSZList& options, TimeValue period, CStr& out) {
  // With a period of 3600 and the options "86400=daily" and "3600=hourly", the first is passed
  // over and "hourly" is appended.
  const std::string seconds = std::to_string(period);
  for (int32_t index = 0; index < options.GetCount(); index++) {
    const char* option = options.GetAt(index);
    if (option == nullptr || !BeginsWith(option, seconds.c_str())) continue;
    while ((*option >= '0' && *option <= '9') || *option == '=') option++;
    out.Append(option);
    return;
  }
}

}  // namespace

// Null and empty text are refused, and so is a 17th character. Upper-case digits fail too, as the
// file names are written with "%llx", which gives lower case. Sixteen hexadecimal digits fill 64
// bits exactly, so an accepted id cannot overflow when IssueTimeOfFile converts it.
bool IsValidIssueId(const char* id) {
  if (id == nullptr) return false;
  int32_t digits = 0;
  for (; id[digits] != 0; digits++) {
    const char c = id[digits];
    if (digits >= kReportIssueIdMaxDigits || !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return digits > 0;
}

CReport::CReport(const char* prefix, const char* dataFolder, const char* uid, const char* name)
    : uid(uid != nullptr ? uid : ""),
      name(name != nullptr ? name : ""),
      prefix(prefix != nullptr ? prefix : "") {
  CXStr folder(dataFolder != nullptr ? dataFolder : "");
  // GetIssuePath puts the file name directly behind the folder, so the folder has to end in a
  // separator.
  EnsureTrailingBackslash(folder);
  this->dataFolder.AssignCString(folder.GetTextOrEmpty());
}

// Defined here because the header only forward-declares CTemplate, and unique_ptr needs the
// complete type to delete it.
CReport::~CReport() = default;

// --- Template -------------------------------------------------------------------------

void CReport::LoadTemplate(const char* path, CLogFile* log) {
  // The old template goes before the new one is tried, so after a failed load GetTemplateName
  // answers null and Render gives -3.
  reportTemplate.reset();
  templateName.Empty();
  auto loaded = std::make_unique<CTemplate>();
  if (loaded->Load(path, log) == 0) return;
  loaded->SetResolver(-1, this);
  reportTemplate = std::move(loaded);
  CXStr leaf;
  GetPathLeafName(path, leaf);
  templateName.AssignCString(leaf.GetTextOrEmpty());
}

// Resolvers belong to the loaded template: LoadTemplate replaces that template, so they have to be
// added again after each load. The report itself does not take ownership of the resolver.
int32_t CReport::AddResolver(CTemplateTagResolver* resolver) {
  if (reportTemplate == nullptr) return -4;
  if (resolver == nullptr) return -5;
  reportTemplate->SetResolver(-1, resolver);
  return 0;
}

const char* CReport::GetTemplateName() const {
  return reportTemplate != nullptr ? templateName.GetTextOrEmpty() : nullptr;
}

int32_t CReport::Render(TimeValue time, CStr& out) {
  if (reportTemplate == nullptr) return -3;
  reportTemplate->ReloadIfChanged();
  // Has to be set before the template renders, because ResolveTag reads issueTime for the date,
  // time and file name tags.
  issueTime = time;
  reportTemplate->Render(out);
  return 0;
}

// Called for the template's tokens while Render runs. A result of 0 leaves the token unhandled and
// out untouched; 1 means it was handled, even when nothing was appended.
int32_t CReport::ResolveTag(CTemplate*, int32_t, const char* token, CStr& out) {
  if (token == nullptr || std::strncmp(token, kReportTagPrefix, kReportTagPrefixLength) != 0) {
    return 0;
  }
  const char* rest = token + kReportTagPrefixLength;
  CStr text;
  // Tags are matched by their beginning, so the longer name must come first: if TIME were tested
  // before TIMEUTC, or DATE before DATETIME, the longer tags would never be reached.
  if (BeginsWith(rest, "TIMEUTC")) {
    out.AppendInt64(issueTime);
  } else if (BeginsWith(rest, "DATETIME")) {
    text.SetDateTime(issueTime, true, false);
    out.AppendCStr(text);
  } else if (BeginsWith(rest, "DATE")) {
    text.SetDate(issueTime, true);
    out.AppendCStr(text);
  } else if (BeginsWith(rest, "TIME")) {
    text.SetTimeOfDay(issueTime, true);
    out.AppendCStr(text);
  } else if (BeginsWith(rest, "NAME")) {
    out.AppendCStr(name);
  } else if (BeginsWith(rest, "UID")) {
    out.AppendCStr(uid);
  } else if (BeginsWith(rest, "TEMPLATE")) {
    if (GetTemplateName() != nullptr) out.Append(GetTemplateName());
  } else if (BeginsWith(rest, "FILENAME")) {
    GetIssuePath(issueTime, text);
    out.AppendCStr(text);
  } else if (BeginsWith(rest, "PERIOD")) {
    std::unique_ptr<CSZList> options = ParseTokenOptions(token);
    if (options == nullptr) {
      out.AppendInt64(period);
    } else {
      // When no option fits the period nothing is appended, yet the tag still counts as handled.
      AppendMatchingOption(*options, period, out);
    }
  } else {
    return 0;
  }
  return 1;
}

// --- Issue files ----------------------------------------------------------------------

void CReport::GetIssuePath(TimeValue time, CStr& path) const {
  // An issue time of 1000 gives the id "3e8", so prefix "rep" and uid "daily" make
  // "rep_daily_3e8.dat" in the data folder. ParseIssueFileName reads this layout back, so the two
  // must change together.
  path.Format("%s%s_%s_%llx%s", dataFolder.GetTextOrEmpty(), prefix.GetTextOrEmpty(),
              uid.GetTextOrEmpty(), static_cast<unsigned long long>(time), kReportIssueExtension);
}

bool CReport::GetIssuePath(const char* issueId, CStr& path) const {
  if (!IsValidIssueId(issueId)) return false;
  path.Format("%s%s_%s_%s%s", dataFolder.GetTextOrEmpty(), prefix.GetTextOrEmpty(),
              uid.GetTextOrEmpty(), issueId, kReportIssueExtension);
  return true;
}

// For prefix "rep" and uid "daily", "rep_daily_3e8.dat" gives "3e8". The file
// "rep_daily_x_3e8.dat" leaves "x_3e8", which is no valid id, so it stays with the report
// "daily_x". issueId is set on success only.
bool CReport::ParseIssueFileName(const char* path, CStr& issueId) const {
  CXStr leaf;
  GetPathLeafName(path, leaf);
  const char* text = leaf.GetTextOrEmpty();
  const size_t length = std::strlen(text);
  const size_t prefixLength = static_cast<size_t>(prefix.GetLength());
  const size_t uidLength = static_cast<size_t>(uid.GetLength());
  // The prefix, one separator, the uid, "_" and at least one byte.
  if (length <= prefixLength + uidLength + 2) return false;
  if (!AsciiMemEqualNoCase(text, prefix.GetTextOrEmpty(), static_cast<int32_t>(prefixLength))) {
    return false;
  }
  const char* afterSeparator = text + prefixLength + 1;
  // The length check above keeps both the comparison and the byte after the uid inside the name.
  if (std::memcmp(afterSeparator, uid.GetTextOrEmpty(), uidLength) != 0 ||
      afterSeparator[uidLength] != '_') {
    return false;
  }
  std::string id(afterSeparator + uidLength + 1);
  // Whatever follows the last dot is dropped without being compared, and a name without a dot is
  // accepted as well.
  const size_t dot = id.rfind('.');
  if (dot != std::string::npos) id.erase(dot);
  if (!IsValidIssueId(id.c_str())) return false;
  issueId.AssignCString(id.c_str());
  return true;
}

bool CReport::IssueTimeOfFile(const char* path, TimeValue* time) const {
  CStr id;
  if (!ParseIssueFileName(path, id)) return false;
  *time = static_cast<TimeValue>(std::strtoull(id.GetTextOrEmpty(), nullptr, 16));
  return true;
}

// The bounds apply to the modification times, while the values returned are the issue times from
// the file names. The result is sorted because a directory scan promises no order.
void CReport::ListIssues(std::vector<TimeValue>& issues, TimeValue from, TimeValue to) {
  issues.clear();
  TimeValue newest = kReportTimeUnknown;
  for (const FolderFile& file : ListFolderFiles(dataFolder.GetTextOrEmpty())) {
    TimeValue time = 0;
    if (!IssueTimeOfFile(file.path.c_str(), &time)) continue;
    if ((from != -1 && file.modified < from) || (to != -1 && file.modified > to)) continue;
    issues.push_back(time);
    newest = std::max(newest, file.modified);
  }
  std::sort(issues.begin(), issues.end());
  // lastIssue only ever moves forward here; a listing that finds nothing, or only older files,
  // leaves it alone.
  if (newest != kReportTimeUnknown && newest > lastIssue) lastIssue = newest;
}

void CReport::RefreshLastIssue() {
  std::vector<TimeValue> issues;
  ListIssues(issues, -1, -1);
}

// Reads the folder on every call and, through ListIssues, may raise lastIssue.
int32_t CReport::CountIssues() {
  std::vector<TimeValue> issues;
  ListIssues(issues, -1, -1);
  return static_cast<int32_t>(issues.size());
}

// An invalid id, a missing or empty file and a failed decompression all give the same code, and
// reply is left untouched until the text is complete.
int32_t CReport::GetIssue(const char* issueId, CStr& reply) const {
  CStr path;
  if (!GetIssuePath(issueId, path)) return kReportIssueMissing;
  std::unique_ptr<CStr> bytes = ReadFileToStr(path.GetTextOrEmpty(), nullptr, nullptr, "rb");
  if (bytes == nullptr || bytes->GetLength() == 0) return kReportIssueMissing;
  CCompressedStr text;
  text.SetBytes(bytes->GetLength(), bytes->GetTextOrEmpty());
  if (text.Decompress() != kCompressOk) return kReportIssueMissing;
  reply.SetBytes(text.GetLength(), text.GetTextOrEmpty());
  return 0;
}

int32_t CReport::GetLastIssue(CStr& out) const {
  if (lastIssue == kReportTimeUnknown) return kReportIssueMissing;
  CStr id;
  id.Format("%llx", static_cast<unsigned long long>(lastIssue));
  return GetIssue(id.GetTextOrEmpty(), out);
}

// An invalid id deletes nothing and gives 0 as well, so the result does not tell whether a file
// was removed.
int32_t CReport::DeleteIssue(const char* issueId) {
  CStr path;
  // A file that is already gone counts as deleted.
  if (GetIssuePath(issueId, path)) DeleteFileIfExists(path.GetTextOrEmpty());
  return 0;
}

// --- Schedule -------------------------------------------------------------------------

bool CReport::IsDue(TimeValue now) const {
  if (period <= 0) return false;
  // The comparison is strict: with a last issue at 1000 and a period of 300 the report is not due
  // at 1300, but is at 1301.
  return lastIssue == kReportTimeUnknown || now - lastIssue > period;
}

bool CReport::EnsureDataFolder() const {
  if (IsPathReadable(dataFolder.GetTextOrEmpty())) return true;
  if (!CreateDirectoryPath(dataFolder.GetTextOrEmpty(), kPrivateFolderMode)) return false;
  SleepMs(kReportFolderPauseMs);
  return true;
}

int32_t CReport::Publish(TimeValue now) {
  if (period <= 0) return -3;
  // After a restart the last issue time is unknown, so the folder is asked first. If it holds no
  // issue either, now becomes the start of the grid.
  if (lastIssue == kReportTimeUnknown) RefreshLastIssue();
  if (lastIssue == kReportTimeUnknown) {
    lastIssue = now;
  } else {
    // Issues stay on the grid of the first one.
    lastIssue += period * ((now - lastIssue) / period);
  }
  CCompressedStr text;
  // Render is virtual, so a derived report's own version runs here.
  if (Render(lastIssue, text) != 0) return -3;
  if (text.Compress(kCompressPlain) != kCompressOk) return -3;
  if (!EnsureDataFolder()) return -3;
  CStr path;
  GetIssuePath(lastIssue, path);
  if (!WriteFileAtomically(path.GetTextOrEmpty(), text.GetTextOrEmpty(),
                           static_cast<size_t>(text.GetLength()))) {
    return -3;
  }
  return 0;
}

void CReport::Purge(TimeValue now) {
  if (expiry <= 0) return;
  const TimeValue limit = now - expiry;
  // While the oldest kept file is still within the limit nothing can have expired, so the folder
  // is not read at all.
  if (oldestKept != kReportTimeUnknown && oldestKept >= limit) return;
  // Starts at now and falls to the oldest file kept. With now 5000 and an expiry of 1000, files
  // from 3900 and 4200 leave oldestKept at 4200, and the next scan comes once now passes 5200.
  oldestKept = now;
  for (const FolderFile& file : ListFolderFiles(dataFolder.GetTextOrEmpty())) {
    if (file.modified >= limit) {
      // Files of other reports in the folder count too, which can only bring the next scan
      // forward.
      oldestKept = std::min(oldestKept, file.modified);
      continue;
    }
    TimeValue time = 0;
    if (IssueTimeOfFile(file.path.c_str(), &time)) DeleteFileIfExists(file.path.c_str());
  }
}

// Ignores age and expiry. lastIssue keeps its value, so the schedule runs on, and resetting
// oldestKept makes the next Purge with an expiry scan the folder again.
void CReport::PurgeAll() {
  for (const FolderFile& file : ListFolderFiles(dataFolder.GetTextOrEmpty())) {
    TimeValue time = 0;
    if (IssueTimeOfFile(file.path.c_str(), &time)) DeleteFileIfExists(file.path.c_str());
  }
  oldestKept = kReportTimeUnknown;
}

int64_t CReport::GetMemoryUsage() const {
  int64_t bytes = static_cast<int64_t>(sizeof(*this));
  if (reportTemplate != nullptr) bytes += reportTemplate->GetMemoryUsage();
  for (const CStr* text : {&uid, &name, &dataFolder, &prefix, &templateName}) {
    // Adds the buffers' capacity, not the text length, as that is what is reserved.
    bytes += text->GetCapacity();
  }
  return bytes;
}
