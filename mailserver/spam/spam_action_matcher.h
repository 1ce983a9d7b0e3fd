// CSpamActionMatcher: one named expression check of the spam filter ("Subject", "URL",
// "From", ...): five lists of matching expressions, one per action, tested against a
// text in the order allow, delete, block, mark, weight. The first list that matches
// decides, and the answer is the state bit of its action (kSpamState..., 0 for no match).
//
// Interface:
//   Setup(name, separator, config, schemaRoot, section, allowKey, weightKey, markKey,
//         blockKey, deleteKey, log) -> 1 when at least one list was built cleanly;
//   SetupList(separator, config, schemaRoot, section, key, slot, log);
//   SetList(separator, slot, lines, errorText) -> CMatchExpr::Build's answer;
//   SetAllowList .. SetDeleteList(separator, &lines, errorText) -> 1 when built; they
//     take and free the caller's lines;
//   HasAllowList, GetStrongestAction (cached until a list is replaced), Match (with an
//     optional report, value and log), GetMemoryUsage, GetName.
//
// Report of a match other than weight: "<name> check <allowed|marked|blocked|deleted>
// (matched on '<term>' for '<text>')", or without the " for ..." part when the caller
// takes the tested text as a value. The text is shown with CR, LF and TAB as blanks and
// cut to 120 characters plus "..." when it has 120 or more. A weight match reports
// nothing: it only counts a rule.
//
// Security: the tested texts come from mail (subjects, senders, links, header lines);
// they are matched and quoted into log lines and headers, never interpreted.
//
// Built by the configuration and replaced as a whole on every reconfiguration; used
// from the main thread only.
#ifndef MAILSERVER_SPAM_SPAM_ACTION_MATCHER_H
#define MAILSERVER_SPAM_SPAM_ACTION_MATCHER_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

class CConfig;
class CLogFile;
class CMatchExpr;
class CSZList;
class CXMLNode;

// How much of a tested text a report shows.
inline constexpr int32_t kSpamReportTextLimit = 120;

class CSpamActionMatcher {
 public:
  CSpamActionMatcher();
  virtual ~CSpamActionMatcher();
  CSpamActionMatcher(const CSpamActionMatcher&) = delete;
  CSpamActionMatcher& operator=(const CSpamActionMatcher&) = delete;

  int32_t Setup(const char* name, char separator, CConfig& config, CXMLNode* schemaRoot,
                const char* section, const char* allowKey, const char* weightKey,
                const char* markKey, const char* blockKey, const char* deleteKey, CLogFile* log);
  int32_t SetupList(char separator, CConfig& config, CXMLNode* schemaRoot, const char* section,
                    const char* key, std::unique_ptr<CMatchExpr>& slot, CLogFile* log);
  int32_t SetList(char separator, std::unique_ptr<CMatchExpr>& slot, const CSZList* lines,
                  CStr& errorText);

  int32_t SetAllowList(char separator, std::unique_ptr<CSZList>& lines, CStr& errorText);
  int32_t SetWeightList(char separator, std::unique_ptr<CSZList>& lines, CStr& errorText);
  int32_t SetMarkList(char separator, std::unique_ptr<CSZList>& lines, CStr& errorText);
  int32_t SetBlockList(char separator, std::unique_ptr<CSZList>& lines, CStr& errorText);
  int32_t SetDeleteList(char separator, std::unique_ptr<CSZList>& lines, CStr& errorText);

  bool HasAllowList() const;
  int32_t GetStrongestAction();
  int32_t Match(int32_t length, const char* text, CStr* report, CStr* value, CLogFile* log);
  int32_t Match(const CStr& text, CStr* report, CStr* value, CLogFile* log) {
    return Match(text.GetLength(), text.GetTextOrEmpty(), report, value, log);
  }
  int64_t GetMemoryUsage() const;
  const char* GetName() const { return name.GetTextOrEmpty(); }

 private:
  int32_t SetOwnedList(char separator, std::unique_ptr<CMatchExpr>& slot,
                       std::unique_ptr<CSZList>& lines, CStr& errorText);
  void BuildReport(int32_t result, const CStr& term, int32_t length, const char* text,
                   CStr& report, CStr* value) const;

  int32_t strongestAction = 0;  // 0: not computed since a list was replaced
  CStr name;
  std::unique_ptr<CMatchExpr> allowList;
  std::unique_ptr<CMatchExpr> weightList;
  std::unique_ptr<CMatchExpr> markList;
  std::unique_ptr<CMatchExpr> blockList;
  std::unique_ptr<CMatchExpr> deleteList;
};

#endif  // MAILSERVER_SPAM_SPAM_ACTION_MATCHER_H
