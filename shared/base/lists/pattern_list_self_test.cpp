// The pattern-list self-test (see pattern_list_self_test.h).
#include "shared/base/lists/pattern_list_self_test.h"

#include "shared/base/lists/pattern_list.h"

namespace {

struct Search {
  const char* text;
  int32_t found;  // the index the search must answer, -1 for none
};

}  // namespace

int32_t PatternListSelfTest() {
  int32_t good = 1;
  // A case-insensitive list: plain entries match the start of the text, and a plain match
  // wins over an earlier wildcard entry.
  {
    const char* const entries[] = {"*@spam.example", "postmaster", "a*b?c", "news@"};
    CPatternList list(4, entries, false);
    const Search searches[] = {{"Postmaster@site.example", 1}, {"x@SPAM.example", 0},
                               {"aXXbYc", 2},                  {"news@spam.example", 3},
                               {"someone@site.example", -1},   {"", -1}};
    for (const Search& search : searches) good &= list.FindText(search.text) == search.found ? 1 : 0;
  }
  // A case-sensitive list: a plain entry matches the whole text only.
  {
    const char* const entries[] = {"Exact", "Pre*"};
    CPatternList list(2, entries, true);
    const Search searches[] = {{"Exact", 0}, {"exact", -1}, {"Exactly", -1}, {"Prefix", 1}, {"prefix", -1}};
    for (const Search& search : searches) good &= list.FindText(search.text) == search.found ? 1 : 0;
  }
  // Substrings and whole words.
  {
    CSubstringPatternList list(2, false);
    list.Add("viagra");
    const Search searches[] = {{"Buy VIAGRA now", 0}, {"nothing here", -1}};
    for (const Search& search : searches) good &= list.FindTextInside(search.text) == search.found ? 1 : 0;
  }
  {
    CWordPatternList list(2, false, true);
    list.Add("free money");
    const Search searches[] = {{"Get FREE money now", 0}, {"freemoney", -1}};
    for (const Search& search : searches) good &= list.FindTextInside(search.text) == search.found ? 1 : 0;
  }
  good &= CPatternList::IsUsefulPattern("ab*c") && !CPatternList::IsUsefulPattern("*a*") ? 1 : 0;
  return good;
}
