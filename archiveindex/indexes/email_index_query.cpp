// Searches and descriptions of stored e-mails over the e-mail index (see
// email_index_query.h).
#include "archiveindex/indexes/email_index_query.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <set>

#include "archiveindex/indexes/email_index.h"
#include "archiveindex/indexes/email_words_tokenizer.h"
#include "archiveindex/indexes/index_query_options.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/strings/utf8_text.h"
#include "shared/email/charsets/charset_converter.h"
#include "shared/email/text/utf8_classes.h"
#include "shared/storage/sql/sql_result_codes.h"
#include "shared/web/archive/archive_protocol.h"
#include "shared/web/http/http_request.h"

namespace {

// The reply's columns of one e-mail row; the joined values are looked up by their ids.
constexpr char kSubjectOf[] = "(SELECT szSubj FROM tabEmailFT WHERE rowid=tabEmail.uid)";
constexpr char kSenderOf[] =
    "(SELECT szAddress FROM tabEmailAddress WHERE uid=tabEmail.uidSndr)";
constexpr char kFromOf[] = "(SELECT szAddress FROM tabEmailAddress WHERE uid=tabEmail.uidFrom)";
constexpr char kMessageIdOf[] = "(SELECT szID FROM tabRefs WHERE uid=tabEmail.uidMsgID)";

enum Column { kData, kFlags, kSubject, kDate, kSize, kSender, kFrom, kRecipients, kMessageId,
              kTo, kCc };
// A search's count of all matches, when its page statement carries it.
constexpr int32_t kPageTotal = kTo;

// Characters that end a search word: blanks, the ASCII punctuation of the full-text query
// syntax and around words, and the right single quote, pound, euro and not signs.
constexpr char kAsciiSeparators[] = " \r\n\t.?!$;:,(){}[]<>%^+=@~#/|\\\"'`";
constexpr uint32_t kWideSeparators[] = {0x2019, 0xA3, 0x20AC, 0xAC};

// The e-mail's recipient addresses (rows "r" of tabRcptAddr, "a" of tabEmailAddress) that
// meet the condition, joined by commas, in the order they were added.
std::string RecipientsOf(const std::string& condition) {
  std::string text =
      "(SELECT group_concat(a.szAddress) FROM tabRcptAddr AS r,tabEmailAddress AS a WHERE "
      "r.uidEmail=tabEmail.uid AND a.uid=r.uidAddr";
  if (!condition.empty()) text += " AND " + condition;
  return text + ")";
}

std::string ReplyColumns(const std::string& recipients) {
  return std::string("SELECT tabEmail.uidData,tabEmail.nFlags,") + kSubjectOf +
         ",tabEmail.lnDateEmail,tabEmail.nSize," + kSenderOf + "," + kFromOf + "," +
         recipients + "," + kMessageIdOf;
}

// "(column GLOB ?1 OR column GLOB ?2 ...)"
std::string GlobAny(const std::string& column, const std::vector<std::string>& placeholders) {
  std::string text = "(";
  for (const std::string& placeholder : placeholders) {
    if (text.size() > 1) text += " OR ";
    text += column + " GLOB " + placeholder;
  }
  return text + ")";
}

std::string AddressIds(const std::vector<std::string>& placeholders) {
  return "SELECT uid FROM tabEmailAddress WHERE " + GlobAny("szAddress", placeholders);
}

bool IsSeparator(const char* character, int32_t length) {
  if (length == 1) return *character != '\0' && std::strchr(kAsciiSeparators, *character) != nullptr;
  const uint32_t codePoint = Utf8CodePoint(character);
  return std::find(std::begin(kWideSeparators), std::end(kWideSeparators), codePoint) !=
         std::end(kWideSeparators);
}

// The search text as UTF-8: a client that sends Windows-1252 bytes is read in that charset.
std::string SearchTextUtf8(const char* text) {
  CStr utf8(text != nullptr ? text : "");
  if (!IsWellFormedUtf8(utf8.GetTextOrEmpty(), utf8.GetLength())) {
    CCharsetConverter converter(kCharsetWindows1252, kCharsetUtf8, -1);
    converter.SetEntityMode(false);
    if (converter.ConvertString(kCharsetWindows1252, kCharsetUtf8, utf8) != 0) return std::string();
  }
  return std::string(utf8.GetTextOrEmpty(), static_cast<size_t>(utf8.GetLength()));
}

// The text in NFC, as the index keeps its words; every run of separator characters becomes
// one blank; empty when nothing but separators is left.
std::string NormaliseText(const char* text) {
  const std::string utf8 = ToNfc(SearchTextUtf8(text));
  std::string out;
  bool word = false;
  bool pendingBlank = false;
  const int32_t size = static_cast<int32_t>(utf8.size());
  for (int32_t at = 0; at < size;) {
    const unsigned char* character = reinterpret_cast<const unsigned char*>(utf8.data()) + at;
    const int32_t length = std::max(WellFormedUtf8Length(character, size - at), 1);
    if (IsSeparator(utf8.data() + at, length)) {
      pendingBlank = true;
    } else {
      if (pendingBlank) out += ' ';
      pendingBlank = false;
      out.append(utf8, static_cast<size_t>(at), static_cast<size_t>(length));
      word = true;
    }
    at += length;
  }
  if (pendingBlank && word) out += ' ';
  return word ? out : std::string();
}

bool IsOperator(const std::string& word) {
  return word == "OR" || word == "AND" || word == "NOT" || word == "NEAR";
}

// A word that the full-text tokenizer keeps whole and that is no query operator: searched
// in both columns of tabEmailFT, it needs no column filter.
bool IsPlainWord(const std::string& text) {
  if (text.empty() || IsOperator(text)) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) != 0;
  });
}

// A lone ideograph of a search word (one character of a script cut into pairs, between
// digits, Latin letters or the word's ends, as in "9月" or "第3回") as a prefix: the index
// keeps it as the first of a pair wherever the text goes on with ideographs ("9月です").
std::string AsPairStart(const EmailWord& piece) {
  return IsLoneIdeograph(piece.text) ? piece.text + "*" : piece.text;
}

// A word of a script written without spaces in one column: the query syntax gives a column
// to single words only, not to a quoted phrase, so the index's words of it, each in the
// column, next to each other (with the seams between its runs where the index has them).
std::string ColumnPieces(const std::string& column, const std::string& word, bool seams) {
  const bool prefix = !word.empty() && word.back() == '*';
  const std::string whole = prefix ? word.substr(0, word.size() - 1) : word;
  std::string out;
  for (const EmailWord& piece : CutEmailWords(whole.data(), static_cast<int32_t>(whole.size()), seams)) {
    out += (out.empty() ? "" : " NEAR/0 ") + column + ":" + AsPairStart(piece);
  }
  if (out.empty()) return column + ":" + word;
  return prefix && out.back() != '*' ? out + "*" : out;
}

// A word of a script written without spaces as the phrase of the index's words of it, each
// lone ideograph in it as a prefix; where the index has seams, the seam word stands alone
// between two runs of the word that touch ("9 <seam> 月*" for "9月"), so the phrase finds
// them only where the text has nothing between them either.
std::string PhraseOf(const std::string& word, bool seams) {
  std::string out = "\"";
  size_t from = 0;
  for (const EmailWord& piece : CutEmailWords(word.data(), static_cast<int32_t>(word.size()), seams)) {
    const size_t end = static_cast<size_t>(piece.end);
    if (piece.text == kEmailWordSeam) {
      out.append(word, from, end - from).append(" ").append(kEmailWordSeam).append(" ");
      from = end;
      continue;
    }
    if (!IsLoneIdeograph(piece.text) || (end < word.size() && word[end] == '*')) continue;
    out.append(word, from, end - from).append("*");
    from = end;
  }
  return out.append(word, from).append("\"");
}

// A word of a script written without spaces that a column form asks for by its pieces,
// which the query syntax cannot keep in order: the phrase of them that the column (or
// "tabEmailFT", either column) must also hold.
struct SColumnPhrase {
  std::string column;
  std::string phrase;
};

// The normalised search words as the full-text query asks for them, the first in the
// column when one is given: a word of a script written without spaces, which the index
// keeps as several words (pairs of ideographs, Thai words, the digits and Latin letters
// beside them), as the phrase of those words (in a column: its pieces next to each other,
// and the phrase added to `phrases`); a lone ideograph, which the index keeps as the first
// of a pair, as that prefix.
std::string AsQueryWords(const std::string& text, bool seams, const std::string& column = "",
                         std::vector<SColumnPhrase>* phrases = nullptr) {
  std::string out;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string word = text.substr(from, to - from);
    const std::string filter = from == 0 && !column.empty() ? column + ":" : "";
    if (from > 0) out += ' ';
    if (IsOperator(word)) {
      out += filter + word;
    } else if (IsLoneIdeograph(word)) {
      out += filter + word + "*";
    } else if (IsCutInsideRuns(word)) {
      if (filter.empty()) {
        out += PhraseOf(word, seams);
      } else {
        out += ColumnPieces(column, word, seams);
        if (phrases != nullptr) phrases->push_back({column, PhraseOf(word, seams)});
      }
    } else {
      out += filter + word;
    }
    from = to + 1;
  }
  if (!text.empty() && text.back() == ' ') out += ' ';
  return out;
}

// Whether a transaction is open on the connection (it is not in autocommit mode).
bool InTransaction(const CSQLDatabase& database) {
  return database.GetHandle() != nullptr && sqlite3_get_autocommit(database.GetHandle()) == 0;
}

// A statement without parameters, prepared once per connection: the connection keeps it.
int32_t RunKept(CSQLDatabase& database, const char* text) {
  CSQLStatement statement;
  statement.SetText(text);
  return statement.Execute(&database, true);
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

// The sort key of an e-mail row; empty for the order of indexing.
std::string SortKey(int32_t sort, const std::string& recipients) {
  switch (sort < 0 ? -sort : sort) {
    case 0: return "";
    case kSortLength: return "tabEmail.nSize";
    case kSortSender: return kFromOf;
    case kSortRecipient: return recipients;
    case kSortSubject: return kSubjectOf;
    default: return "tabEmail.lnDateEmail";
  }
}

}  // namespace

CEmailIndexQuery::CEmailIndexQuery(CEmailIndex& index, CSQLDatabase* reader)
    : index(index), database(reader != nullptr ? *reader : index.GetDatabase()), ownReader(reader != nullptr) {}

// The statement goes before the read transaction it reads in, and that before the lock
// that guards the database.
CEmailIndexQuery::~CEmailIndexQuery() {
  statement.reset();
  if (ownsReadTransaction && InTransaction(database)) {
    RunKept(database, "COMMIT");
  }
  readLock.reset();
}

void CEmailIndexQuery::HoldIndex() {
  if (readLock != nullptr || ownsReadTransaction) return;
  // The indexer begins and commits its transactions under the lock, so that neither
  // happens while the search holds it.
  if (!ownReader) readLock = std::make_unique<CSingleLock>(&index.GetIndexLock(), 1);
  if (database.IsOpen() && !InTransaction(database)) {
    ownsReadTransaction = IsSQLSuccess(RunKept(database, "BEGIN DEFERRED"));
  }
}

std::string CEmailIndexQuery::AddText(const std::string& text) {
  params.push_back({true, text, 0});
  return std::string("?").append(std::to_string(params.size()));
}

std::string CEmailIndexQuery::AddNumber(int64_t number) {
  params.push_back({false, std::string(), number});
  return std::string("?").append(std::to_string(params.size()));
}

void CEmailIndexQuery::AddTextMatch(CHTTPRequest& request) {
  const std::string contentText = NormaliseText(request.GetQueryVar(7, kArchiveVarContent, true));
  const std::string subjectText = NormaliseText(request.GetQueryVar(7, kArchiveVarSubject, true));
  const bool seams = index.GetDatabaseFile().seams;
  std::string match;
  std::vector<SColumnPhrase> phrases;
  if (!contentText.empty() && !subjectText.empty()) {
    match = AsQueryWords(contentText, seams, "szCont", &phrases) + " AND " +
            AsQueryWords(subjectText, seams, "szSubj", &phrases);
  } else if (IsPlainWord(contentText)) {
    match = AsQueryWords(contentText, seams);  // the same e-mails as in either column, found in one pass
  } else if (!contentText.empty()) {
    match = AsQueryWords(contentText, seams, "szCont", &phrases) + " OR " + AsQueryWords(contentText, seams, "szSubj");
    // Either column holds the word, so either holds its phrase.
    for (SColumnPhrase& phrase : phrases) phrase.column = "tabEmailFT";
  } else if (!subjectText.empty()) {
    match = AsQueryWords(subjectText, seams, "szSubj", &phrases);
  } else {
    return;
  }
  std::string matchedRows = " FROM tabEmailFT WHERE tabEmailFT MATCH " + AddText(match);
  // The pieces' order, by a search of the phrase in the column ("+rowid": the full-text
  // table is still searched by the MATCH above, never looked up by these rows).
  for (const SColumnPhrase& phrase : phrases) {
    matchedRows += " AND +rowid IN (SELECT rowid FROM tabEmailFT WHERE " + phrase.column + " MATCH " +
                   AddText(phrase.phrase) + ")";
  }
  textMatch = "SELECT rowid" + matchedRows;
  textPage = "SELECT rowid AS uid" + matchedRows;
  conditions.push_back("tabEmail.uid IN (" + textMatch + ")");
  hasTextMatch = true;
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
    if (isDate) {
      hasDateRange = true;
      dateLow = low;
      dateHigh = high;
    }
    const std::string lowText = low > 0 ? AddNumber(low) : std::string();
    const std::string highText = AddNumber(high);
    // The same range on the column as an index and as a plain value ("+column").
    for (const std::string& column : {name, "+" + name}) {
      const std::string upper = column + "<" + highText;
      (column == name ? conditions : scanConditions)
          .push_back(low > 0 ? "(" + column + ">" + lowText + " AND " + upper + ")"
                             : "(" + upper + ")");
    }
    return;
  }
  char op = '=';
  if (*value == '<' || *value == '>') op = *value++;
  const std::string number = AddNumber(ParseNumber(value));
  conditions.push_back(name + op + number);
  scanConditions.push_back("+" + name + op + number);
}

std::vector<std::string> CEmailIndexQuery::AddPatterns(CHTTPRequest& request,
                                                       const char* variable) {
  const char* value = request.GetQueryVar(static_cast<int32_t>(std::strlen(variable)), variable, true);
  std::vector<std::string> placeholders;
  if (value == nullptr) return placeholders;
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
  for (const std::string& pattern : patterns) placeholders.push_back(AddText(pattern));
  return placeholders;
}

std::string CEmailIndexQuery::AddAddressFilters(CHTTPRequest& request) {
  const std::vector<std::string> senders = AddPatterns(request, kArchiveVarSender);
  if (!senders.empty()) {
    // One sender's e-mails come out of the uidFrom index already in uid order, so a page
    // needs no sort of all of them; several senders' need one.
    const int64_t sole = SoleAddressId(senders);
    soleSender = sole;
    conditions.push_back(sole != 0 ? "tabEmail.uidFrom=" + AddNumber(sole)
                                   : "tabEmail.uidFrom IN (" + AddressIds(senders) + ")");
  }
  const std::vector<std::string> recipients = AddPatterns(request, kArchiveVarRecipient);
  const std::vector<std::string> allowed = AddPatterns(request, kArchiveVarRestrict);
  const auto emailsWith = [](const std::string& rows) {
    return "tabEmail.uid IN (SELECT uidEmail FROM tabRcptAddr WHERE " + rows + ")";
  };
  const std::string recipientIds = "uidAddr IN (" + AddressIds(recipients) + ")";
  const std::string allowedIds = "uidAddr IN (" + AddressIds(allowed) + ")";
  const std::string allowedSender = "tabEmail.uidSndr IN (" + AddressIds(allowed) + ")";
  const std::string allowedRow = std::string("(")
                                     .append(GlobAny("a.szAddress", allowed))
                                     .append(" OR ")
                                     .append(GlobAny(kSenderOf, allowed))
                                     .append(")");
  if (!recipients.empty() && !allowed.empty()) {
    conditions.push_back("((" + allowedSender + " AND " + emailsWith(recipientIds) + ") OR " +
                         emailsWith(recipientIds + " AND " + allowedIds) + ")");
    return GlobAny("a.szAddress", recipients) + " AND " + allowedRow;
  }
  if (!recipients.empty()) {
    conditions.push_back(emailsWith(recipientIds));
    return GlobAny("a.szAddress", recipients);
  }
  if (!allowed.empty()) {
    conditions.push_back("(" + allowedSender + " OR " + emailsWith(allowedIds) + ")");
    return allowedRow;
  }
  return std::string();
}

void CEmailIndexQuery::PrepareSearch(CHTTPRequest& request, int32_t start, int32_t length,
                                     int32_t threshold, int32_t sort) {
  (void)threshold;
  batchStart = std::max(start, 0);
  batchLength = length;
  describesOne = false;
  params.clear();
  conditions.clear();
  scanConditions.clear();
  knownTotal = -1;
  hasDateRange = false;
  soleSender = 0;
  countedColumn = nullptr;
  hasTextMatch = false;
  pageFromText = false;
  textMatch.clear();
  textPage.clear();
  AddTextMatch(request);
  AddNumericRange(request, kArchiveVarDate, "lnDateEmail", true);
  AddNumericRange(request, kArchiveVarSize, "nSize", false);
  const bool hasRange = !scanConditions.empty();
  const size_t beforeAddresses = conditions.size();
  recipientsColumn = RecipientsOf(AddAddressFilters(request));
  const std::string& recipients = recipientsColumn;
  // The address filters are the same in both forms.
  scanConditions.insert(scanConditions.end(),
                        conditions.begin() + static_cast<std::ptrdiff_t>(beforeAddresses),
                        conditions.end());
  std::string where;
  for (const std::string& condition : conditions) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
  }
  countSql = "SELECT count(*) FROM tabEmail" + where;
  // A text search alone: every text row has its e-mail row (they are added together and
  // deleted together), so the full-text table counts the matches itself, without a look
  // at each e-mail row, and the page stops at its end instead of counting in passing.
  const bool textAlone = hasTextMatch && conditions.size() == 1;
  // The index's column copies belong to the indexer's connection.
  const bool copiesServe = !ownReader && conditions.size() == 1;
  if (copiesServe && hasDateRange) {
    countedColumn = &index.GetDateCounts();
    countedLow = dateLow > 0 ? std::optional<int64_t>(dateLow) : std::nullopt;
    countedHigh = dateHigh;
  } else if (copiesServe && soleSender != 0) {
    countedColumn = &index.GetSenderCounts();
    countedLow = soleSender - 1;
    countedHigh = soleSender + 1;
  }
  if (textAlone) countSql = "SELECT count(*) FROM (" + textMatch + ")";
  // The page is cut from the e-mail rows alone; its e-mails are described afterwards.
  sortKey = SortKey(sort, recipients);
  direction = sort < 0 ? " DESC" : "";
  // A text search finds every match before the first row anyway; the page counts them
  // then, instead of a second search. Index-ordered filters stop at the page's end.
  totalInPage = hasTextMatch && !textAlone;
  // A text search alone in the order of indexing: the full-text table hands its rows out
  // in rowid order (the e-mail's uid) and stops at the page's end, without a set of
  // every match to look the e-mail rows up in.
  pageFromText = textAlone && sortKey.empty();
  limitPlaceholder = AddNumber(std::max(batchLength, 0));
  offsetPlaceholder = AddNumber(batchStart);
  // A range in the order of indexing may be found by reading the e-mail rows in that
  // order instead of sorting all of the range (see Execute).
  scansInUidOrder = hasRange && !hasTextMatch && sortKey.empty() && direction.empty() &&
                    batchLength > 0;
  sql = PageStatement(where);
}

std::string CEmailIndexQuery::PageStatement(const std::string& where) const {
  std::string page = "SELECT tabEmail.uid AS uid";
  if (totalInPage) page += ",count(*) OVER () AS total";
  std::string order = "page.uid" + direction;
  if (!sortKey.empty()) {
    page += "," + sortKey + " AS sortKey";
    order = "page.sortKey" + direction + "," + order;
  }
  const std::string cut = " LIMIT " + limitPlaceholder + " OFFSET " + offsetPlaceholder;
  if (pageFromText) {
    page = textPage + " ORDER BY rowid" + cut;
  } else {
    page += " FROM tabEmail" + where + " ORDER BY " +
            (sortKey.empty() ? "" : sortKey + direction + ",") + "tabEmail.uid" + direction + cut;
  }
  return ReplyColumns(recipientsColumn) + (totalInPage ? ",page.total" : "") + " FROM (" +
         page + ") AS page,tabEmail WHERE tabEmail.uid=page.uid ORDER BY " + order;
}

void CEmailIndexQuery::ScanInUidOrderWhenCheaper() {
  // The range's e-mails come out of its index in the order of the column, so a page in
  // the order of indexing sorts all of them: a month of a large archive is many thousand.
  // When the matches are dense among the e-mail rows, the first rows in uid order hold
  // the page: the rows up to a bound are read in uid order with the range as a plain
  // filter, and when they hold the whole page it is exactly the page the sort would give.
  const int64_t total = CountMatches();
  const int64_t needed = static_cast<int64_t>(batchStart) + batchLength;
  if (total <= batchStart) return;
  CSQLStatement last;
  if (PrepareBound(last, "SELECT max(uid) FROM tabEmail", 0) != kSQLOk ||
      last.Execute(&database, true) != kSQLRow) {
    return;
  }
  const int64_t lastUid = last.GetFirstColumnInt64();
  // Four times the rows that hold the page at the range's mean density; worth it only
  // when fewer than the range's own.
  const double bound = 4.0 * static_cast<double>(needed) * static_cast<double>(lastUid) /
                           static_cast<double>(total) + 64;
  if (bound >= static_cast<double>(total) || bound >= static_cast<double>(lastUid)) return;
  std::string filters;
  for (const std::string& condition : scanConditions) filters += " AND " + condition;
  CSQLStatement probe;
  if (PrepareBound(probe,
                   "SELECT tabEmail.uid FROM tabEmail WHERE tabEmail.uid<=" +
                       std::to_string(static_cast<int64_t>(bound)) + filters +
                       " ORDER BY tabEmail.uid LIMIT " +
                       limitPlaceholder + " OFFSET " + offsetPlaceholder,
                   params.size()) != kSQLOk) {
    return;
  }
  int64_t rows = 0;
  int64_t pageEnd = 0;
  for (int32_t code = probe.Execute(&database, true); code == kSQLRow;
       code = probe.Step(true)) {
    rows++;
    pageEnd = probe.GetFirstColumnInt64();
  }
  // The page is whole when it is full or ends with the last match.
  if (rows == 0 || (rows < batchLength && batchStart + rows < total)) return;
  sql = PageStatement(" WHERE tabEmail.uid<=" + std::to_string(pageEnd) + filters);
}

void CEmailIndexQuery::CutPageFromTextRows() {
  // One pass over the full-text rows gives both the page's uids and the total: a second
  // statement that counted them would find every match again, which for several words
  // costs more than the steps to the last row.
  CSQLStatement rows;
  if (PrepareBound(rows, textMatch + " ORDER BY rowid", params.size() - 2) != kSQLOk) return;
  const int64_t pageEnd = static_cast<int64_t>(batchStart) + std::max(batchLength, 0);
  std::vector<int64_t> page;
  int64_t count = 0;
  int32_t code = rows.Execute(&database, true);
  for (; code == kSQLRow; code = rows.Step(true), count++) {
    if (count >= batchStart && count < pageEnd) page.push_back(rows.GetFirstColumnInt64());
  }
  if (code != kSQLDone) return;  // the page statement finds the page itself
  knownTotal = count;
  // A page past the last match keeps the page statement, which binds every parameter and
  // finds nothing.
  if (page.empty()) return;
  std::string list;
  for (const int64_t uid : page) list += (list.empty() ? "" : ",") + AddNumber(uid);
  sql = ReplyColumns(recipientsColumn) + " FROM tabEmail WHERE tabEmail.uid IN (" + list +
        ") ORDER BY tabEmail.uid";
}

void CEmailIndexQuery::PrepareGetEmail(uint64_t uidData) {
  describesOne = true;
  countedColumn = nullptr;
  totalInPage = false;
  pageFromText = false;
  scansInUidOrder = false;
  params.clear();
  conditions.clear();
  countSql.clear();
  sql = ReplyColumns(RecipientsOf("(r.nAFlag&1 OR r.nAFlag IS NULL)")) + "," +
        RecipientsOf("(r.nAFlag&4)") + "," + RecipientsOf("(r.nAFlag&2)") +
        " FROM tabEmail WHERE tabEmail.uidData=" + AddNumber(static_cast<int64_t>(uidData)) +
        " ORDER BY tabEmail.uid LIMIT 1";
}

int64_t CEmailIndexQuery::SoleAddressId(const std::vector<std::string>& placeholders) {
  // The database is the indexer's too: it is read under the index lock.
  HoldIndex();
  CSQLStatement lookup;
  if (PrepareBound(lookup, AddressIds(placeholders) + " LIMIT 2", params.size()) != kSQLOk ||
      lookup.Execute(&database, true) != kSQLRow) {
    return 0;
  }
  const int64_t id = lookup.GetFirstColumnInt64();
  return lookup.Step(true) == kSQLDone ? id : 0;
}

int32_t CEmailIndexQuery::PrepareBound(CSQLStatement& target, const std::string& text,
                                       size_t count) {
  target.SetText(text.c_str());
  int32_t code = target.Prepare(&database, true);
  for (size_t at = 0; code == kSQLOk && at < count; at++) {
    const int32_t number = static_cast<int32_t>(at + 1);
    code = params[at].isText ? target.BindText(number, params[at].text.c_str())
                             : target.BindInt64(number, params[at].number);
  }
  return code;
}

int32_t CEmailIndexQuery::Execute(CStr& errorText, CStr& sqlErrorText) {
  HoldIndex();
  if (scansInUidOrder && !describesOne) ScanInUidOrderWhenCheaper();
  if (pageFromText && !describesOne) CutPageFromTextRows();
  statement = std::make_unique<CSQLStatement>();
  int32_t code = PrepareBound(*statement, sql, params.size());
  if (code == kSQLOk) code = statement->Execute(&database, true);
  lastStep = code;
  if (code == kSQLRow || code == kSQLDone) {
    hasRows = code == kSQLRow;
    // A page past the last match is empty, but the search still found e-mails.
    if (!hasRows && !describesOne && batchStart > 0) hasRows = CountMatches() > 0;
    return 0;
  }
  hasRows = false;
  errorText.AssignCString(kQueryFailureText);
  sqlErrorText.AssignCString(statement->GetErrorText().GetTextOrEmpty());
  return -1;
}

int64_t CEmailIndexQuery::CountMatches() {
  // The count uses the filters' parameters; the page's two come last.
  if (countSql.empty()) return -1;
  if (knownTotal >= 0) return knownTotal;
  if (countedColumn != nullptr) {
    // The index may build its copy of the column only from a transaction of the search's
    // own, which shows no writer's rows that might still be rolled back.
    const int64_t counted =
        countedColumn->Count(database, countedLow, countedHigh, ownsReadTransaction);
    if (counted >= 0) return knownTotal = counted;
  }
  CSQLStatement count;
  if (PrepareBound(count, countSql, params.size() - 2) == kSQLOk &&
      count.Execute(&database, true) == kSQLRow) {
    knownTotal = count.GetFirstColumnInt64();
  }
  return knownTotal;
}

void CEmailIndexQuery::WriteCurrentRow(CStr& out) {
  if (!hasRows || statement == nullptr || lastStep != kSQLRow) return;
  CSQLStatement& row = *statement;
  // Texts of the e-mail keep their double quotes ("&quot;"): a subject reads as sent.
  auto attribute = [&out](const char* name, const char* value) {
    out.Append(" ");
    out.Append(name);
    out.Append("=\"");
    if (value != nullptr) out.AppendEscaped(static_cast<int32_t>(std::strlen(value)), value, kXmlEscapeUtf8);
    out.Append("\"");
  };
  attribute(kArchiveAttrRef, row.GetColumnText(kData));
  attribute(kArchiveAttrSize, row.GetColumnText(kSize));
  attribute(kArchiveAttrDate, row.GetColumnText(kDate));
  attribute(kArchiveAttrTime, row.GetColumnText(kDate));
  const char* subject = row.GetColumnText(kSubject);
  if (subject != nullptr && *subject != '\0') attribute(kArchiveAttrSubject, subject);
  attribute(kArchiveAttrFrom, row.GetColumnText(kFrom));
  attribute(kArchiveAttrRecipient, row.GetColumnText(kRecipients));
  attribute(kArchiveAttrSender, row.GetColumnText(kSender));
  if (describesOne) {
    attribute(kArchiveAttrTo, row.GetColumnText(kTo));
    attribute(kArchiveAttrCc, row.GetColumnText(kCc));
  }
}

void CEmailIndexQuery::WriteResults(CStr& out) {
  if (!hasRows) {
    out.Append("<results number=\"0\">\r\n");
    return;
  }
  int32_t written = 0;
  int64_t total = -1;
  CStr rows;
  if (totalInPage && lastStep == kSQLRow) total = statement->ColumnInt64(kPageTotal);
  while (lastStep == kSQLRow && written < batchLength) {
    rows.Append("<result");
    WriteCurrentRow(rows);
    rows.Append("/>");
    written++;
    lastStep = statement->Step(true);
  }
  lastStep = kSQLDone;
  // A page that ends before its length holds the last match: the total needs no count.
  const bool pageTellsTotal = written < batchLength && (written > 0 || batchStart == 0);
  if (total < 0) total = pageTellsTotal ? batchStart + written : CountMatches();
  if (total < 0) total = batchStart + written;  // the count failed: what the page shows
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
