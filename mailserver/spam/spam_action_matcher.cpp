// Named expression checks of the spam filter: five action lists tested in precedence.
#include "mailserver/spam/spam_action_matcher.h"

#include "mailserver/spam/spam_check_result.h"
#include "shared/app/config/config.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Tests a mail text against up to five expression lists and answers the state bit of the first one
// that matches. Lists come in through Setup, which reads them from the configuration, or through
// the Set...List methods, which take a caller's lines. Both ways end in SetList, which puts a
// newly built CMatchExpr into the slot and clears the cached strongest action. Match then walks
// the slots in its fixed order and has BuildReport word the hit when a caller or the log wants it.
// A slot stays null until its list is set, so readers check for that.
bool HasTerms(const std::unique_ptr<CMatchExpr>& list) {
  return list != nullptr && list->GetTermCount() > 0;
}

// The default case stands for kSpamStateDeleted. A weight hit does not get here, because Match
// returns it before a report is built.
const char* ResultWord(int32_t result) {
  switch (result) {
    case kSpamStateAllowed: return "allowed";
    case kSpamStateMarked: return "marked";
    case kSpamStateBlocked: return "blocked";
    default: return "deleted";
  }
}

// The tested text as a report shows it: line breaks and tabs as blanks, at most the
// first kSpamReportTextLimit bytes and "..." when it was that long or longer.
void AppendShownText(CStr& out, int32_t length, const char* text) {
  const int32_t shown = length < kSpamReportTextLimit ? length : kSpamReportTextLimit;
  // Marks where the new text begins, so that the loop cleans only that part and leaves what the
  // caller had already put into out.
  const int32_t start = out.GetLength();
  out.AppendBytes(shown, text);
  char* data = out.GetData();
  for (int32_t i = start; i < out.GetLength(); i++) {
    if (data[i] == '\r' || data[i] == '\n' || data[i] == '\t') data[i] = ' ';
  }
  // Exactly 120 bytes are shown whole and still get the dots; 119 bytes do not.
  if (length >= kSpamReportTextLimit) out.Append("...");
}

}  // namespace

CSpamActionMatcher::CSpamActionMatcher() = default;
// Defined here because the header only forward-declares CMatchExpr, and the unique_ptr members
// need the full type to delete it.
CSpamActionMatcher::~CSpamActionMatcher() = default;

// Answers 1 when at least one list was built without an error. The name is stored first because
// SetupList quotes it in its warning.
int32_t CSpamActionMatcher::Setup(const char* newName, char separator, CConfig& config,
                                  CXMLNode* schemaRoot, const char* section, const char* allowKey,
                                  const char* weightKey, const char* markKey, const char* blockKey,
                                  const char* deleteKey, CLogFile* log) {
  name.AssignCString(newName);
  int32_t built = 0;
  built |= SetupList(separator, config, schemaRoot, section, allowKey, allowList, log);
  built |= SetupList(separator, config, schemaRoot, section, weightKey, weightList, log);
  built |= SetupList(separator, config, schemaRoot, section, markKey, markList, log);
  built |= SetupList(separator, config, schemaRoot, section, blockKey, blockList, log);
  built |= SetupList(separator, config, schemaRoot, section, deleteKey, deleteList, log);
  return built != 0 ? 1 : 0;
}

int32_t CSpamActionMatcher::SetupList(char separator, CConfig& config, CXMLNode* schemaRoot,
                                      const char* section, const char* key,
                                      std::unique_ptr<CMatchExpr>& slot, CLogFile* log) {
  // A null key, like a setting that yields no lines below, leaves the slot as it was and counts as
  // not built.
  if (key == nullptr) return 0;
  std::unique_ptr<CSZList> lines;
  config.GetStringList(schemaRoot, key, lines, section, -1, -1);
  if (lines == nullptr) return 0;
  CStr errors;
  // A rejected line does not empty the slot: from "viagra,reg([unclosed)" the term viagra still
  // matches, though the answer is 0.
  if (SetList(separator, slot, lines.get(), errors) != 0) {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelCritical, "Error setting up %s check: %s",
                  name.GetTextOrEmpty(), errors.GetTextOrEmpty());
    }
    return 0;
  }
  return 1;
}

int32_t CSpamActionMatcher::SetList(char separator, std::unique_ptr<CMatchExpr>& slot,
                                    const CSZList* lines, CStr& errorText) {
  // Zero makes GetStrongestAction look at the lists again. It is reset before the build, so a
  // failed build clears the cache too.
  strongestAction = 0;
  slot = std::make_unique<CMatchExpr>();
  return slot->Build(separator, lines, errorText);
}

// Turns Build's 0 for success into 1. The lines are freed after the build, whether it succeeded or
// not, so the caller's pointer is null afterwards.
int32_t CSpamActionMatcher::SetOwnedList(char separator, std::unique_ptr<CMatchExpr>& slot,
                                         std::unique_ptr<CSZList>& lines, CStr& errorText) {
  const int32_t built = SetList(separator, slot, lines.get(), errorText);
  lines.reset();
  return built == 0 ? 1 : 0;
}

int32_t CSpamActionMatcher::SetAllowList(char separator, std::unique_ptr<CSZList>& lines, CStr& errorText) {
  return SetOwnedList(separator, allowList, lines, errorText);
}
int32_t CSpamActionMatcher::SetWeightList(char separator, std::unique_ptr<CSZList>& lines, CStr& errorText) {
  return SetOwnedList(separator, weightList, lines, errorText);
}
int32_t CSpamActionMatcher::SetMarkList(char separator, std::unique_ptr<CSZList>& lines, CStr& errorText) {
  return SetOwnedList(separator, markList, lines, errorText);
}
int32_t CSpamActionMatcher::SetBlockList(char separator, std::unique_ptr<CSZList>& lines, CStr& errorText) {
  return SetOwnedList(separator, blockList, lines, errorText);
}
int32_t CSpamActionMatcher::SetDeleteList(char separator, std::unique_ptr<CSZList>& lines, CStr& errorText) {
  return SetOwnedList(separator, deleteList, lines, errorText);
}

bool CSpamActionMatcher::HasAllowList() const { return HasTerms(allowList); }

// Takes the lists in the same order as Match, so an allow list outranks a delete list. Without any
// terms the answer stays 0, which also means "not computed", and the next call looks again.
int32_t CSpamActionMatcher::GetStrongestAction() {
  if (strongestAction != 0) return strongestAction;
  if (HasTerms(allowList)) {
    strongestAction = kSpamActionAllow;
  } else if (HasTerms(deleteList)) {
    strongestAction = kSpamActionDelete;
  } else if (HasTerms(blockList)) {
    strongestAction = kSpamActionBlock;
  } else if (HasTerms(markList)) {
    strongestAction = kSpamActionMark;
  } else if (HasTerms(weightList)) {
    strongestAction = kSpamActionWeight;
  }
  return strongestAction;
}

int32_t CSpamActionMatcher::Match(int32_t length, const char* text, CStr* report, CStr* value,
                                  CLogFile* log) {
  if (length <= 0 || text == nullptr || *text == 0) return 0;
  // Holds pointers to the slots, since a unique_ptr cannot be copied into the table. The row order
  // is the precedence: a text that hits both delete and mark is answered as deleted.
  const struct {
    std::unique_ptr<CMatchExpr>* list;
    int32_t result;
  } order[] = {{&allowList, kSpamStateAllowed}, {&deleteList, kSpamStateDeleted},
               {&blockList, kSpamStateBlocked}, {&markList, kSpamStateMarked},
               {&weightList, kSpamStateWeighted}};
  const CStr tested(length, text);
  for (const auto& step : order) {
    if (*step.list == nullptr) continue;
    int32_t index = -1;
    CStr term;
    // CMatchExpr::Match answers 0 for a hit, so any other answer moves on to the next list.
    if ((*step.list)->Match(tested, &index, &term) != 0) continue;
    if (step.result == kSpamStateWeighted) return step.result;
    const bool logged = log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug);
    // Skips composing text that nobody would read. The value is filled only along with a report,
    // so a caller who wants it passes a report as well.
    if (report == nullptr && !logged) return step.result;
    CStr ownReport;
    // With only the log interested, the report is composed in a local string.
    CStr& out = report != nullptr ? *report : ownReport;
    BuildReport(step.result, term, length, text, out, value);
    if (logged) log->Write(kLogKindMessage, kLogLevelDebug, out.GetTextOrEmpty());
    return step.result;
  }
  return 0;
}

void CSpamActionMatcher::BuildReport(int32_t result, const CStr& term, int32_t length,
                                     const char* text, CStr& report, CStr* value) const {
  report.Assign(name);
  report.Append(" check ");
  report.Append(ResultWord(result));
  report.Append(" (matched on '");
  report.AppendCStr(term);
  if (value != nullptr) {
    report.Append("')");
    // AppendShownText appends, so the value is emptied first to drop the text of an earlier match.
    value->Empty();
    AppendShownText(*value, length, text);
    return;
  }
  report.Append("' for '");
  AppendShownText(report, length, text);
  report.Append("')");
}

int64_t CSpamActionMatcher::GetMemoryUsage() const {
  // sizeof covers the string object and the five pointers; the name's buffer and the lists
  // themselves are added on top.
  int64_t bytes = static_cast<int64_t>(sizeof(*this)) + name.GetCapacity();
  for (const auto* list : {&allowList, &weightList, &markList, &blockList, &deleteList}) {
    if (*list != nullptr) bytes += (*list)->GetMemoryUsage();
  }
  return bytes;
}
