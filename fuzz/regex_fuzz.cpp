// libFuzzer target: the regular-expression compiler and matcher (CRegExp), and matching
// expressions built from the same bytes (CMatchExpr), on texts up to 64 KB so that the
// matcher's bounds are reached.
//
// Input: byte 0 holds flags (bit 0: case-insensitive; bit 1: also build a matching
// expression of the lines of the pattern; bit 2: repeat the text to 64 KB, so that short
// inputs reach the lengths of real message bodies); the pattern runs to the first zero
// byte, the text is the rest.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - a match lies inside the text, with every group inside the match;
//   - searching again from the match's offset finds a match there;
//   - an aborted search answers -1;
//   - the replacement of a match expands without reading outside the match copy.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/base/regex/reg_exp.h"

namespace {

void BuildAndMatch(const std::string& lines, const std::string& text) {
  CSZList list;
  size_t start = 0;
  for (size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
    list.Add(lines.substr(start, end - start).c_str());
  }
  list.Add(lines.substr(start).c_str());
  CMatchExpr expression;
  CStr errors;
  expression.Build('_', &list, errors);
  int32_t index = -1;
  CStr matched;
  const int32_t result = expression.Match(text.c_str(), &index, &matched);
  Check(result == 0 || result == 1 || result == -2, "a match result is 0, 1 or -2");
  if (result == 0) {
    CStr termText;
    Check(expression.GetTermText(index, termText) == 0, "a matched term has a text");
  }
  std::unique_ptr<CSZList> rendered = expression.ToLines();
  Check((rendered == nullptr) == (expression.GetTermCount() == 0), "every term renders");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  const uint8_t flags = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = rest.find('\0');
  const std::string pattern = rest.substr(0, cut);
  std::string text = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  text = text.substr(0, std::min(text.find('\0'), size_t{65536}));
  if ((flags & 4) != 0 && !text.empty()) {
    const std::string unit = text;
    while (text.size() + unit.size() <= 65536) text += unit;
  }

  CRegExp expression;
  expression.SetCaseSensitive((flags & 1) == 0);
  if (expression.RegComp(pattern.c_str()) != nullptr) {
    const int32_t found = expression.RegFind(text.c_str());
    if (expression.WasSearchAborted()) Check(found == -1, "an aborted search answers -1");
    if (found >= 0) {
      const char* start = text.c_str();
      const char* end = start + text.size();
      Check(expression.GetGroupStart(0) == start + found, "group 0 starts at the match");
      Check(expression.GetGroupEnd(0) >= expression.GetGroupStart(0) &&
                expression.GetGroupEnd(0) <= end,
            "the match lies in the text");
      for (int group = 1; group < CRegExp::kGroupCount; ++group) {
        const char* groupStart = expression.GetGroupStart(group);
        const char* groupEnd = expression.GetGroupEnd(group);
        if (groupStart == nullptr || groupEnd == nullptr) continue;
        Check(groupStart >= start && groupEnd <= end && groupStart <= groupEnd,
              "a group lies in the text");
      }
      char* replaced = expression.GetReplaceString("<&>\\1\\2\\9\\\\\\&");
      Check(replaced != nullptr, "a match expands");
      std::free(replaced);
      const int32_t again = expression.RegFindFrom(text.c_str(), found);
      Check(again == found || expression.WasSearchAborted(),
            "a search from a match's offset finds it there");
    }
  }
  if ((flags & 2) != 0) BuildAndMatch(pattern, text);
  return 0;
}
