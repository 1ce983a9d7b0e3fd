// Tests of the pattern lists: whole-text and prefix matches, plain before wildcard,
// substring and word variants with their normalisation, side tables kept in step by
// removals and moves, taking over another list.
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/pattern_list_self_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(PatternListTest, PlainEntriesMatchTheWholeTextOrItsStart) {
  CPatternList folded(2, false);
  folded.Add("Hello");
  // The entry itself is stored lower-cased, not just compared that way.
  EXPECT_STREQ(folded.GetAt(0), "hello");
  EXPECT_EQ(folded.FindText("hello world"), 0);
  EXPECT_EQ(folded.FindText("HELLO"), 0);
  // The text must be at least as long as the entry: four bytes cannot hold "hello".
  EXPECT_EQ(folded.FindText("hell"), -1);
  CPatternList exact(2, true);
  exact.Add("Hello");
  EXPECT_EQ(exact.FindText("hello world"), -1);
  EXPECT_EQ(exact.FindText("Hello world"), -1);
  EXPECT_EQ(exact.FindText("Hello"), 0);
  EXPECT_EQ(exact.FindText(""), -1);
  EXPECT_EQ(exact.FindText(nullptr), -1);
  // A length of 0 finds nothing, even though the text behind it would match.
  EXPECT_EQ(exact.Find(0, "Hello"), -1);
}

TEST(PatternListTest, APlainMatchWinsOverAnEarlierWildcard) {
  // The last entry joins two patterns with " + ", and a text has to fit both.
  const char* texts[] = {"ni*", "nine", "*@EXAMPLE.com + joe*"};
  CPatternList list(3, texts, false);
  EXPECT_TRUE(list.IsWildcardAt(0));
  EXPECT_FALSE(list.IsWildcardAt(1));
  EXPECT_EQ(list.FindText("nine"), 1);
  EXPECT_EQ(list.FindText("nineteen"), 1);  // the plain entry is a prefix here
  // "nil" does not start with "nine", so the plain pass fails and the wildcard at 0 gets its turn.
  EXPECT_EQ(list.FindText("NIL"), 0);
  EXPECT_EQ(list.FindText("joe@example.com"), 2);
  // This fits the address half of the joined entry but not "joe*".
  EXPECT_EQ(list.FindText("ann@example.com"), -1);

  // Removing the first entry moves the flags along with the texts.
  free(list.RemoveAt(0));
  EXPECT_EQ(list.FindText("nil"), -1);
  EXPECT_EQ(list.FindText("nine"), 0);
  // Had the flags stayed behind, the joined entry would now be taken for a plain one and miss.
  EXPECT_EQ(list.FindText("joe@example.com"), 1);
  // A detached slot stays but is skipped.
  free(list.Detach(0));
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.FindText("nine"), -1);
  // The answer stays 1 after sorting, so the empty slot is ordered before the text; the tables are
  // rebuilt to match.
  list.Sort(true);
  EXPECT_EQ(list.FindText("joe@example.com"), 1);
}

TEST(PatternListTest, SubstringEntriesMatchAnywhere) {
  CSubstringPatternList list(4, false);
  list.Add("test*this");
  list.Add("*tail");
  list.Add("head*");
  list.Add("*both*");
  list.Add("Money");
  // Stars are added only on the sides that lack one, so all four forms end up wrapped alike.
  EXPECT_STREQ(list.GetAt(0), "*test*this*");
  EXPECT_STREQ(list.GetAt(1), "*tail*");
  EXPECT_STREQ(list.GetAt(2), "*head*");
  EXPECT_STREQ(list.GetAt(3), "*both*");
  EXPECT_EQ(list.FindTextInside("a test of this"), 0);
  EXPECT_EQ(list.FindTextInside("tails up"), 1);
  EXPECT_EQ(list.FindTextInside("make MONEY fast"), 4);
  EXPECT_EQ(list.FindTextInside("nothing"), -1);
  // Through Find a plain entry is a prefix, as in CPatternList.
  EXPECT_EQ(list.FindText("money talks"), 4);
  EXPECT_EQ(list.FindText("make money"), -1);
}

TEST(PatternListTest, WordEntriesMatchWholeWordsAfterNormalising) {
  CWordPatternList list(4, false, true);
  list.Add("free!");
  list.Add("free   money");
  list.Add("  cheap*meds ");
  EXPECT_STREQ(list.GetAt(0), " free ");
  EXPECT_STREQ(list.GetAt(1), " free money ");
  EXPECT_STREQ(list.GetAt(2), "*cheap*meds*");
  // The text becomes " free now ", which contains " free ".
  EXPECT_EQ(list.FindTextInside("free! now"), 0);
  EXPECT_EQ(list.FindTextInside("it is free!"), 0);
  EXPECT_EQ(list.FindTextInside("freedom"), -1);
  // Normalised to " get free money now ", the text holds both plain entries, and the lower index
  // is answered.
  EXPECT_EQ(list.FindTextInside("Get FREE\r\n money now"), 0);
  // The comma turns into a blank and the case is ignored, leaving a text that fits "*cheap*meds*".
  EXPECT_EQ(list.FindTextInside("so CHEAP, these meds"), 2);

  CWordPatternList money(2, false, false);
  money.Add("free money");
  EXPECT_EQ(money.FindTextInside("Get FREE money now"), 0);
  EXPECT_EQ(money.FindTextInside("freemoney"), -1);
  EXPECT_EQ(money.FindTextInside("free money!"), -1);  // '!' stays without the flag
}

TEST(PatternListTest, TakeListTreatsEveryTextAsANewEntry) {
  auto* other = new CSZList(4);
  other->Add("Alpha*");
  // A plain CSZList keeps a null text as an empty slot, which gives the source four slots.
  other->Add(nullptr);
  other->Add("Beta");
  other->Add("   ");
  CSZList* handed = other;
  CPatternList list(1, false);
  list.Add("old");
  list.TakeList(&handed);
  EXPECT_EQ(handed, nullptr);
  // Blank texts are dropped only by word lists, so "   " still counts here.
  ASSERT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.GetAt(1), nullptr);
  EXPECT_EQ(list.FindText("old"), -1);
  EXPECT_EQ(list.FindText("ALPHABET"), 0);
  // "Beta" keeps index 2 because the empty slot before it was carried over.
  EXPECT_EQ(list.FindText("beta"), 2);

  auto* words = new CSZList(4);
  words->Add("one");
  words->Add("");
  words->Add(nullptr);
  words->Add("two");
  handed = words;
  CWordPatternList wordList(1, false, true);
  wordList.TakeList(&handed);
  // The empty text and the empty slot are both removed, which brings "two" from index 3 down to 1.
  ASSERT_EQ(wordList.GetCount(), 2);
  EXPECT_STREQ(wordList.GetAt(0), " one ");
  EXPECT_EQ(wordList.FindTextInside("and two"), 1);
}

TEST(PatternListTest, UsefulPatterns) {
  EXPECT_FALSE(CPatternList::IsUsefulPattern("*a*b?"));
  EXPECT_TRUE(CPatternList::IsUsefulPattern("abc"));
  EXPECT_TRUE(CPatternList::IsUsefulPattern("*abc*"));
  // Two characters are too few, since more than two non-wildcard ones are needed.
  EXPECT_FALSE(CPatternList::IsUsefulPattern("ab"));
  EXPECT_FALSE(CPatternList::IsUsefulPattern(""));
  EXPECT_FALSE(CPatternList::IsUsefulPattern(nullptr));
}

}  // namespace

// The self-test merges all its searches into one flag, so a failure here does not say which search
// went wrong.
TEST(PatternListSelfTest, EverySearchHolds) { EXPECT_EQ(PatternListSelfTest(), 1); }
