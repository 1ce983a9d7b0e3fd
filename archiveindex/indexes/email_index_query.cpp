// Searches and descriptions of stored e-mails over the e-mail index (see
// email_index_query.h).
#include "archiveindex/indexes/email_index_query.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "archiveindex/indexes/email_index.h"
#include "archiveindex/indexes/index_query_options.h"
#include "shared/storage/sql/sql_result_codes.h"
#include "shared/web/archive/archive_protocol.h"
#include "shared/web/http/http_request.h"

namespace {

constexpr char kColumns[] =
    "SELECT tabEmail.uidData,tabEmail.nFlags,tabEmailFT.szSubj,tabEmail.lnDateEmail AS "
    "lnDateEmail,tabEmail.nSize,sndrAddr.szAddress AS szSender,fromAddr.szAddress AS "
    "szFrom,group_concat(rcptAddr.szAddress) as szRcpt,tabRefs.szID as szMsgID";
// The "to" and "cc" recipients of one e-mail, by their recipient flags.
constexpr char kCopyColumns[] =
    ",(SELECT group_concat(a.szAddress) FROM tabRcptAddr AS r,tabEmailAddress AS a WHERE "
    "r.uidEmail=tabEmail.uid AND r.uidAddr=a.uid AND (r.nAFlag&4)) AS szTo,"
    "(SELECT group_concat(a.szAddress) FROM tabRcptAddr AS r,tabEmailAddress AS a WHERE "
    "r.uidEmail=tabEmail.uid AND r.uidAddr=a.uid AND (r.nAFlag&2)) AS szCc";
constexpr char kJoin[] =
    " FROM tabRefs,tabEmailAddress AS sndrAddr,tabEmailAddress AS fromAddr,tabEmailAddress "
    "AS rcptAddr,tabRcptAddr,tabEmail,tabEmailFT WHERE sndrAddr.uid=tabEmail.uidSndr AND "
    "fromAddr.uid=tabEmail.uidFrom AND tabEmail.uid=tabEmailFT.rowid AND "
    "tabRefs.uid=tabEmail.uidMsgID AND tabEmail.uid=tabRcptAddr.uidEmail AND "
    "tabRcptAddr.uidAddr=rcptAddr.uid";

enum Column { kData, kFlags, kSubject, kDate, kSize, kSender, kFrom, kRecipients, kMessageId,
              kTo, kCc };

constexpr char kSeparators[] = " \r\n\t.?!$;:,(){}[]<>%^+=@~#/|\\\"'`\x92\xA3\x80\xAC";

// Every run of separators becomes one blank; empty when nothing but separators is left.
std::string NormaliseText(const char* text) {
  std::string out;
  bool word = false;
  bool pendingBlank = false;
  for (const char* c = text != nullptr ? text : ""; *c != '\0'; c++) {
    if (std::strchr(kSeparators, *c) != nullptr) {
      pendingBlank = true;
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += *c;
    word = true;
  }
  if (pendingBlank && word) out += ' ';
  return word ? out : std::string();
}

int64_t ParseNumber(const char* text) { return std::strtoll(text, nullptr, 10); }

TimeValue LocalDayEdge(TimeValue time, bool end) {
  const time_t value = static_cast<time_t>(time);
  struct tm parts {};
  localtime_r(&value, &parts);
  parts.tm_hour = end ? 23 : 0;
  parts.tm_min = end ? 59 : 0;
  parts.tm_sec = end ? 59 : 0;
  parts.tm_isdst = -1;
  return static_cast<TimeValue>(mktime(&parts));
}

const char* SortColumn(int32_t sort) {
  switch (sort < 0 ? -sort : sort) {
    case kSortLength: return "nSize";
    case kSortSender: return "szFrom";
    case kSortRecipient: return "szRcpt";
    case kSortSubject: return "szSubj";
    default: return "lnDateEmail";
  }
}

}  // namespace

CEmailIndexQuery::CEmailIndexQuery(CEmailIndex& index) : index(index) {}

// The statement goes before the lock that guards the database it reads.
CEmailIndexQuery::~CEmailIndexQuery() {
  statement.reset();
  readLock.reset();
}

void CEmailIndexQuery::AppendCondition(const std::string& condition) {
  sql += " AND ";
  sql += condition;
}

void CEmailIndexQuery::AddTextMatch(CHTTPRequest& request) {
  const std::string content = NormaliseText(request.GetQueryVar(7, kArchiveVarContent, true));
  const std::string subject = NormaliseText(request.GetQueryVar(7, kArchiveVarSubject, true));
  std::string match;
  if (!content.empty() && !subject.empty()) {
    match = "szCont:" + content + " AND szSubj:" + subject;
  } else if (!content.empty()) {
    match = "szCont:" + content + " OR szSubj:" + content;
  } else if (!subject.empty()) {
    match = "szSubj:" + subject;
  } else {
    return;
  }
  params.push_back(match);
  AppendCondition("tabEmail.uid IN (SELECT rowid FROM tabEmailFT WHERE tabEmailFT MATCH ?" +
                  std::to_string(params.size()) + ")");
}

void CEmailIndexQuery::AddNumericRange(CHTTPRequest& request, const char* variable,
                                       const char* column, bool isDate) {
  const char* value = request.GetQueryVar(static_cast<int32_t>(std::strlen(variable)), variable, true);
  if (value == nullptr || *value == '\0') return;
  const std::string name = std::string("tabEmail.") + column;
  const char* dash = std::strchr(value + 1, '-');
  if (dash != nullptr && *value != '<' && *value != '>') {
    const int64_t first = ParseNumber(value);
    const int64_t second = ParseNumber(dash + 1);
    int64_t low = 0;
    int64_t high = 0;
    if (isDate) {
      low = first > 0 ? LocalDayEdge(first, false) : 0;
      high = LocalDayEdge(second, true);
      if (low > 0 && low >= high) high = LocalDayEdge(low, true);
    } else {
      low = std::min(first, second);
      high = first < second ? second : low + 1024;
    }
    const std::string upper = name + "<" + std::to_string(high);
    AppendCondition(low > 0 ? "(" + name + ">" + std::to_string(low) + " AND " + upper + ")"
                            : "(" + upper + ")");
    return;
  }
  char op = '=';
  if (*value == '<' || *value == '>') op = *value++;
  AppendCondition(name + op + std::to_string(ParseNumber(value)));
}

void CEmailIndexQuery::AddPatterns(CHTTPRequest& request, const char* variable,
                                   const std::vector<const char*>& columns) {
  const char* value = request.GetQueryVar(static_cast<int32_t>(std::strlen(variable)), variable, true);
  if (value == nullptr) return;
  std::set<std::string> patterns;
  std::string current;
  for (const char* c = value;; c++) {
    if (*c == ',' || *c == '\0') {
      if (!current.empty()) patterns.insert(current);
      current.clear();
      if (*c == '\0') break;
    } else {
      current += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
  }
  if (patterns.empty()) return;
  std::string condition = "(";
  for (const std::string& pattern : patterns) {
    params.push_back(pattern);
    const std::string placeholder = "?" + std::to_string(params.size());
    for (const char* column : columns) {
      if (condition.size() > 1) condition += " OR ";
      condition += std::string(column) + " GLOB " + placeholder;
    }
  }
  AppendCondition(condition + ")");
}

void CEmailIndexQuery::PrepareSearch(CHTTPRequest& request, int32_t start, int32_t length,
                                     int32_t threshold, int32_t sort) {
  (void)threshold;
  batchStart = std::max(start, 0);
  batchLength = length;
  describesOne = false;
  params.clear();
  sql = std::string(kColumns) + kJoin;
  AddTextMatch(request);
  AddNumericRange(request, kArchiveVarDate, "lnDateEmail", true);
  AddNumericRange(request, kArchiveVarSize, "nSize", false);
  AddPatterns(request, kArchiveVarSender, {"fromAddr.szAddress"});
  AddPatterns(request, kArchiveVarRecipient, {"rcptAddr.szAddress"});
  AddPatterns(request, kArchiveVarRestrict, {"rcptAddr.szAddress", "sndrAddr.szAddress"});
  sql += " GROUP BY tabEmail.uid COLLATE NOCASE";
  if (sort != 0) {
    sql += std::string(" ORDER BY ") + SortColumn(sort);
    if (sort < 0) sql += " DESC";
  }
}

void CEmailIndexQuery::PrepareGetEmail(uint64_t uidData) {
  describesOne = true;
  params.clear();
  // The envelope recipients are picked inside the aggregate, not by the join: an e-mail
  // that only has header recipients is still found.
  std::string columns = kColumns;
  const std::string all = "group_concat(rcptAddr.szAddress)";
  columns.replace(columns.find(all), all.size(),
                  "group_concat(CASE WHEN (tabRcptAddr.nAFlag&1 OR tabRcptAddr.nAFlag IS NULL) "
                  "THEN rcptAddr.szAddress END)");
  sql = columns + kCopyColumns + kJoin + " AND tabEmail.uidData=" + std::to_string(uidData);
}

int32_t CEmailIndexQuery::Execute(CStr& errorText, CStr& sqlErrorText) {
  if (readLock == nullptr) readLock = std::make_unique<CSingleLock>(&index.GetIndexLock(), 1);
  statement = std::make_unique<CSQLStatement>();
  statement->SetText(sql.c_str());
  CSQLDatabase* database = &index.GetDatabase();
  int32_t code = statement->Prepare(database, true);
  for (size_t at = 0; code == kSQLOk && at < params.size(); at++) {
    code = statement->BindText(static_cast<int32_t>(at + 1), params[at].c_str());
  }
  if (code == kSQLOk) code = statement->Execute(database, true);
  lastStep = code;
  if (code == kSQLRow) {
    // An aggregate over no e-mail still answers one row, all NULL: that is no e-mail.
    hasRows = statement->GetColumnText(kData) != nullptr;
    if (!hasRows) lastStep = kSQLDone;
    return 0;
  }
  if (code == kSQLDone) {
    hasRows = false;
    return 0;
  }
  hasRows = false;
  errorText.AssignCString(kQueryFailureText);
  sqlErrorText.AssignCString(statement->GetErrorText().GetTextOrEmpty());
  return -1;
}

void CEmailIndexQuery::WriteCurrentRow(CStr& out) {
  if (!hasRows || statement == nullptr || lastStep != kSQLRow) return;
  CSQLStatement& row = *statement;
  out.AppendXMLAttribute(kArchiveAttrRef, row.GetColumnText(kData));
  out.AppendXMLAttribute(kArchiveAttrSize, row.GetColumnText(kSize));
  out.AppendXMLAttribute(kArchiveAttrDate, row.GetColumnText(kDate));
  out.AppendXMLAttribute(kArchiveAttrTime, row.GetColumnText(kDate));
  const char* subject = row.GetColumnText(kSubject);
  if (subject != nullptr && *subject != '\0') out.AppendXMLAttribute(kArchiveAttrSubject, subject);
  out.AppendXMLAttribute(kArchiveAttrFrom, row.GetColumnText(kFrom));
  out.AppendXMLAttribute(kArchiveAttrRecipient, row.GetColumnText(kRecipients));
  out.AppendXMLAttribute(kArchiveAttrSender, row.GetColumnText(kSender));
  if (describesOne) {
    out.AppendXMLAttribute(kArchiveAttrTo, row.GetColumnText(kTo));
    out.AppendXMLAttribute(kArchiveAttrCc, row.GetColumnText(kCc));
  }
}

void CEmailIndexQuery::WriteResults(CStr& out) {
  if (!hasRows) {
    out.Append("<results number=\"0\">\r\n");
    return;
  }
  int64_t total = 0;
  int32_t written = 0;
  int32_t skipped = 0;
  CStr rows;
  // The first row is current after Execute; every further one costs a step.
  bool onRow = lastStep == kSQLRow;
  if (onRow) total = 1;
  const auto step = [&] {
    onRow = statement->Step(true) == kSQLRow;
    if (onRow) total++;
  };
  while (onRow && skipped < batchStart) {
    skipped++;
    step();
  }
  while (onRow && written < batchLength) {
    rows.Append("<result");
    WriteCurrentRow(rows);
    rows.Append("/>");
    written++;
    step();
  }
  while (onRow) step();
  lastStep = kSQLDone;
  out.AppendFormat("<results start=\"%d\" number=\"%d\" total=\"%lld\">\r\n", batchStart,
                   written, static_cast<long long>(total));
  out.AppendCStr(rows);
}

int32_t CEmailIndex::ParseSortKey(const char* text) {
  const int32_t base = CDatabaseIndex::ParseSortKey(text);
  if (base != 0 || text == nullptr || *text == '\0') return base;
  struct Key {
    const char* prefix;
    int32_t code;
  };
  static constexpr Key kKeys[] = {{"subject", kSortSubject}, {"-subject", -kSortSubject},
                                  {"sender", kSortSender},   {"-sender", -kSortSender},
                                  {"rcpt", kSortRecipient},  {"-rcpt", -kSortRecipient}};
  for (const Key& key : kKeys) {
    if (std::strncmp(text, key.prefix, std::strlen(key.prefix)) == 0) return key.code;
  }
  return 0;
}
