// The settings form of an e-mail rule: a family of settings "<prefix><key>" read for
// the list indexes (a, b) of the owner's rule list (see email_rule.h).
#include <cstring>
#include <string>

#include "shared/app/config/config.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/date_parse.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/rules/email_rule.h"

namespace {

// Address lists may be written with any of these between the addresses.
constexpr char kAddressSeparators[] = ", +|\\/";
constexpr int32_t kLogKindConfiguration = 4;
constexpr int32_t kLogLevelNormal = 2;

// Reads one setting family member, the key appended to the prefix.
class CRuleSettings {
 public:
  // A null prefix becomes an empty one, so the bare key is looked up. The config is held by
  // reference and must outlive this object.
  CRuleSettings(CConfig& config, CXMLNode* schema, const char* prefix, int32_t a, int32_t b)
      : config(config), schema(schema), prefix(prefix != nullptr ? prefix : ""), a(a), b(b) {}

  int32_t String(const char* key, CStr& out) { return config.GetString(schema, Name(key), out, nullptr, a, b); }
  int32_t Int(const char* key, int32_t& out) { return config.GetInt(schema, Name(key), out, nullptr, a, b); }
  int32_t Enum(const char* key, int32_t& out) { return config.GetEnum(schema, Name(key), out, nullptr, a, b); }
  int32_t Flags(const char* key, int32_t& out) { return config.GetFlags(schema, Name(key), out, nullptr, a, b); }
  int32_t Duration(const char* key, int32_t& out) { return config.GetDuration(schema, Name(key), out, nullptr, a, b); }
 private:
  // The pointer returned points into the member string, and the next call overwrites it. Each
  // reader therefore uses it within its own call and doesn't keep it.
  const char* Name(const char* key) {
    name = prefix;
    name += key;
    return name.c_str();
  }

  CConfig& config;
  CXMLNode* schema;
  std::string prefix;
  std::string name;
  int32_t a;
  int32_t b;
};

}  // namespace

// Returns 1 once the settings are read, or 0 without touching the rule when there is no config or
// the name can't be read. CEmailRule::Configure relies on that 1 before reading its own settings.
int32_t CEmailRuleBase::Configure(CConfig* config, CXMLNode* schema, const char* prefix, int32_t a, int32_t b,
                                  CLogFile* log) {
  if (config == nullptr) return 0;
  CRuleSettings settings(*config, schema, prefix, a, b);
  CStr text;
  if (settings.String("name", text) != 0) return 0;
  name.Assign(text);
  SetUniqueId(name.GetTextOrEmpty());
  settings.String("description", description);
  int32_t value = 0;
  // The setting's 0 is stored as 1, which makes Match judge by the e-mail's own date; other values
  // are stored as 0, the present moment.
  if (settings.Enum("datesource", value) >= -1) dateSource = value == 0 ? 1 : 0;
  value = 0;
  settings.Flags("directions", value);
  // The stored mask is the setting shifted down one bit, so 6 becomes 3. A result of 0 makes Match
  // skip the direction test.
  directions = value >> 1;
  value = 0;
  settings.Flags("types", value);
  types = value;
  // Clears the conditions of an earlier configuration before the new lists are built.
  recipientMatches.reset();
  senderMatches.reset();
  subjectMatches.reset();
  contentMatches.reset();
  ipMatches.reset();
  attachmentMatches.reset();
  headerMatches.reset();
  longestContentTerm = 0;
  // The by-value parameter gives BuildPatternList a pointer variable whose address it can take,
  // which the result of listOf alone could not.
  auto newPatterns = [](CSZList* list) { return BuildPatternList(&list); };
  CStr listText;
  // Reads a setting and splits it into a new list (null when empty).
  auto listOf = [&](const char* key, const char* separators) {
    // The text is shared by all the list reads, so without this a setting that can't be read could
    // repeat the previous list.
    listText.Empty();
    settings.String(key, listText);
    return SplitIntoList(listText.GetTextOrEmpty(), separators);
  };
  CSZList* list = listOf("recipientmatches", kAddressSeparators);
  SetRecipientList(&list);
  list = listOf("frommatches", kAddressSeparators);
  SetSenderList(&list);
  // Only commas separate from here on, because phrases may contain spaces: "secret word,Hello" is
  // two terms, not three.
  list = listOf("subjectmatches", ",");
  SetSubjectMatches(&list);
  ipMatches = newPatterns(listOf("ipmatches", ","));
  attachmentMatches = newPatterns(listOf("attachmatches", ","));
  headerMatches = newPatterns(listOf("headermatches", ","));
  list = listOf("contentmatches", ",");
  SetContentMatches(&list);
  settings.String("contentlang", contentLanguage);
  value = 0;
  settings.Int("minsize", value);
  // The setting counts units of 1024 bytes, so 2 becomes 2048. Zero stays zero, which Match takes
  // as no lower bound.
  minimumSize = value * 1024;
  value = 0;
  settings.Int("maxsize", value);
  maximumSize = value * 1024;
  if (settings.Flags("days", value) >= -1) {
    weekDays = value;
    // Match rejects every e-mail when the day mask is 0, hence the log line. Monday to Friday
    // would be 124.
    if (value == 0 && log != nullptr) {
      log->Printf(kLogKindConfiguration, kLogLevelNormal, "Rule '%s' set to match no week days, it will never trigger",
                  name.GetTextOrEmpty());
    }
  }
  CStr start;
  CStr end;
  settings.String("datestart", start);
  settings.String("dateend", end);
  auto dates = std::make_unique<CEmailRuleRange>();
  // A missing date becomes 0, which Match treats as open on that side.
  dates->start = start.GetLength() > 0 ? ParseDateTime(start.GetTextOrEmpty()) : 0;
  dates->end = end.GetLength() > 0 ? ParseDateTime(end.GetTextOrEmpty()) : 0;
  SetDateRange(std::move(dates));
  int32_t startSeconds = 0;
  int32_t endSeconds = 0;
  settings.Duration("timestart", startSeconds);
  settings.Duration("timeend", endSeconds);
  auto times = std::make_unique<CEmailRuleRange>();
  // Seconds since midnight. A start later than the end wraps past midnight in Match: 79200 to
  // 21600 accepts both 23:00 and 05:00.
  times->start = startSeconds;
  times->end = endSeconds;
  SetTimeRange(std::move(times));
  return 1;
}

int32_t CEmailRule::Configure(CConfig* config, CXMLNode* schema, const char* prefix, int32_t a, int32_t b,
                              CLogFile* log) {
  const int32_t result = CEmailRuleBase::Configure(config, schema, prefix, a, b, log);
  // Anything but 1 means the base stopped early, perhaps on a null config, which the next line
  // would dereference.
  if (result != 1) return result;
  CRuleSettings settings(*config, schema, prefix, a, b);
  settings.String("subjecttag", subjectTag);
  int32_t position = 0;
  settings.Enum("contenttagpos", position);
  contentTagPosition = position;
  settings.String("contenttag", contentTag);
  CStr header;
  settings.String("headertag", header);
  header.TrimAny(" \t\r\n");
  // Trimming comes first so that trailing blanks can't hide a colon: "X-Tag: " and "X-Tag" both
  // end as "X-Tag:". An empty tag stays empty.
  if (header.GetLength() > 0 && header.GetTextOrEmpty()[header.GetLength() - 1] != ':') header.AppendChar(':');
  headerTag.Assign(header);
  settings.String("headertagvalue", headerTagValue);
  return result;
}
