// Tests of CSZList: growth, ownership hand-over, searches, sorting and de-duplication,
// joining, unique names, the routing of mutators through the virtual operations, and
// failed growth.
#include "shared/base/lists/sz_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/testing/realloc_failure.h"

namespace {

// Exposes the capacity, which only derived lists see.
class ProbeList : public CSZList {
 public:
  using CSZList::CSZList;
  int32_t Capacity() const { return capacity; }
};

// Empty slots are written as "<null>" so that tables can name them.
constexpr const char* kEmpty = "<null>";

void Fill(CSZList& list, const std::vector<const char*>& items) {
  // Compares pointers, not characters: only kEmpty itself stands for an empty slot. Write kEmpty
  // in the tables, because a separately spelled "<null>" need not have the same address.
  for (const char* item : items) list.Add(item == kEmpty ? nullptr : item);
}

// Writes the slots with '|' between them. An empty text leaves nothing between two bars, while an
// empty slot shows as "<null>", so the two stay distinguishable.
std::string Contents(const CSZList& list) {
  std::string out;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    if (i > 0) out += '|';
    // GetAt answers null for an empty slot, and a std::string must not be given a null pointer.
    out += list.GetAt(i) ? list.GetAt(i) : kEmpty;
  }
  return out;
}

// Takes the list by non-const reference because Join is a non-const virtual operation.
std::string Joined(CSZList& list, const char* separator, bool leading, bool trailing) {
  CStr out;
  list.Join(out, separator, leading, trailing);
  return out.GetTextOrEmpty();
}

// Repeats the steps of TestStringLists one at a time, so that a failure points at the step that
// broke, and then runs the self-test as a whole.
TEST(SZListSortUnique, SelfTestSequence) {
  CSZList list(0);
  for (int i = 0; i < 8; ++i) list.Add("Test");
  list.SortUnique(false);
  EXPECT_EQ(Contents(list), "Test");
  EXPECT_EQ(Joined(list, ",", false, false), "Test");

  // Adds eight entries to the one that is left. Each spelling occurs four times, and identical
  // texts end up adjacent even in the case-insensitive sort.
  for (int i = 0; i < 4; ++i) Fill(list, {"Test2", "Test3"});
  list.SortUnique(false);
  EXPECT_EQ(Joined(list, ",", false, false), "Test,Test2,Test3");

  // Adds two of each spelling, which makes eleven entries. The exact sort then leaves five, the
  // capital 'T' ahead of the small one.
  for (int i = 0; i < 2; ++i) Fill(list, {"test2", "test3", "Test2", "Test3"});
  list.SortUnique(true);
  EXPECT_EQ(Contents(list), "Test|Test2|Test3|test2|test3");

  EXPECT_EQ(TestStringLists(), 1);
}

TEST(SZListSortUnique, Cases) {
  struct Case {
    std::vector<const char*> items;
    bool caseSensitive;
    const char* expected;
  };
  const Case cases[] = {
      {{}, true, ""},
      {{"b", "a", "b", "a", "c"}, true, "a|b|c"},
      // Empty slots sort first and collapse into one.
      {{"x", kEmpty, "x", kEmpty}, true, "<null>|x"},
      // Bytes compare unsigned: 0xE9 after every ASCII letter.
      {{"\xE9", "z", "A", "\xE9"}, true, "A|z|\xE9"},
      {{"b", "C", "a", "a"}, false, "a|b|C"},
      // A byte from 0x80 up is not folded, so 0xC9 and 0xE9 both stay.
      {{"\xE9", "\xC9"}, false, "\xC9|\xE9"},
  };
  // Each row gets its own list, so neither order nor leftovers carry over from the row before.
  for (const Case& c : cases) {
    CSZList list(0);
    Fill(list, c.items);
    list.SortUnique(c.caseSensitive);
    EXPECT_EQ(Contents(list), c.expected);
  }
}

TEST(SZListSortUnique, CaseInsensitiveSortKeepsCaseVariants) {
  CSZList list(0);
  Fill(list, {"b", "B", "a", "B", "b"});
  list.SortUnique(false);
  // Only byte-identical neighbours are duplicates; how the case variants interleave
  // after the unstable sort decides how many survive, but both spellings always do.
  EXPECT_EQ(list.GetAt(0), std::string("a"));
  // "a" holds slot 0, so both spellings of b must be found at 1 or later.
  EXPECT_GE(list.Find("b", CompareTextExact), 1);
  EXPECT_GE(list.Find("B", CompareTextExact), 1);
  // Three entries remain if the spellings end up grouped, and all five if b and B alternate; the
  // test accepts every result in that range.
  EXPECT_LE(list.GetCount(), 5);
}

TEST(SZListJoin, Forms) {
  struct Case {
    std::vector<const char*> items;
    const char* separator;
    bool leading;
    bool trailing;
    const char* expected;
  };
  // An empty slot joins as an empty text but keeps its separators, which is why a lone empty slot
  // with both flags gives ";;". A null separator acts like an empty one.
  const Case cases[] = {
      {{}, ",", true, true, ""},
      {{"a"}, ",", true, true, ",a,"},
      {{"a"}, ",", false, false, "a"},
      {{"a", "b"}, ",", true, false, ",a,b"},
      {{"a", "b"}, ",", false, true, "a,b,"},
      {{"a", kEmpty, "b"}, ", ", false, false, "a, , b"},
      {{kEmpty}, ";", true, true, ";;"},
      {{"a", "b"}, "", true, true, "ab"},
      {{"a", "b"}, nullptr, false, false, "ab"},
  };
  for (const Case& c : cases) {
    CSZList list(0);
    Fill(list, c.items);
    EXPECT_EQ(Joined(list, c.separator, c.leading, c.trailing), c.expected);
  }
}

TEST(SZListJoin, AppendsAndAnswersNewLength) {
  CSZList list(0);
  Fill(list, {"x", "y"});
  CStr out("head:");
  // Five bytes of "head:" plus three of "x+y" give 8, so the answer is the whole length and not
  // just the part that was added.
  EXPECT_EQ(list.Join(out, "+", false, false), 8);
  EXPECT_STREQ(out.GetTextOrEmpty(), "head:x+y");
  CSZList empty(4);
  // With no texts the leading and trailing flags add nothing, so the length stays 8.
  EXPECT_EQ(empty.Join(out, "+", true, true), 8);
}

TEST(SZListGrowth, CapacityFollowsTheGrowthRule) {
  struct Case {
    int32_t initialCapacity;
    int32_t filled;
    int32_t index;
    int32_t expectedCapacity;
    int32_t expectedCount;
  };
  // The columns are starting capacity, slots filled, index stored to, then the capacity and count
  // expected. A full array of 4 goes to 8 and one of 100 to 200, while 0 becomes 2 and 1 becomes
  // 3. Index 10 with capacity 4 gives 14. The last two rows fit into 8 slots and must not grow.
  const Case cases[] = {
      {0, 0, -1, 2, 1},      {2, 2, -1, 4, 3},      {1, 1, -1, 3, 2},
      {4, 4, -1, 8, 5},      {0, 0, 5, 6, 6},       {4, 0, 10, 14, 11},
      {100, 100, -1, 200, 101}, {8, 2, 5, 8, 6},  {8, 3, 1, 8, 3},
  };
  for (const Case& c : cases) {
    ProbeList list(c.initialCapacity);
    for (int32_t i = 0; i < c.filled; ++i) list.Add("f");
    // No row fills more slots than it starts with, so the capacity must still be the initial one
    // here; otherwise the growth measured below would start from another size.
    ASSERT_EQ(list.Capacity(), c.initialCapacity);
    char* text = strdup("new");
    EXPECT_GE(list.SetOwnedAt(c.index, &text), 0);
    // The list owns the text now, and the cleared pointer shows that the test has nothing to free.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(list.Capacity(), c.expectedCapacity) << c.initialCapacity << "/" << c.index;
    EXPECT_EQ(list.GetCount(), c.expectedCount);
  }
}

TEST(SZListGrowth, StorePastTheEndLeavesEmptySlots) {
  ProbeList list(0);
  char* text = strdup("five");
  EXPECT_EQ(list.SetOwnedAt(5, &text), 5);
  EXPECT_EQ(text, nullptr);
  EXPECT_GE(list.Capacity(), 6);
  EXPECT_EQ(Contents(list), "<null>|<null>|<null>|<null>|<null>|five");
  // An empty slot counts as length 0, so the minimum is 0 although the only text has four bytes.
  EXPECT_EQ(list.MinTextLength(), 0);
  EXPECT_EQ(list.MaxTextLength(), 4);
  EXPECT_EQ(list.TotalTextLength(), 4);

  // A store below the count replaces the slot's text.
  text = strdup("two");
  EXPECT_EQ(list.SetOwnedAt(2, &text), 2);
  EXPECT_EQ(list.GetCount(), 6);
  EXPECT_STREQ(list.GetAt(2), "two");

  text = strdup("bad");
  // An index below -1 is refused, but the text is still taken and freed, so the count stays 6 and
  // the test must not free it.
  EXPECT_EQ(list.SetOwnedAt(-2, &text), -1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(list.GetCount(), 6);
}

TEST(SZListGrowth, FailedGrowthKeepsTheListAndFreesTheText) {
  ProbeList list(0);
  Fill(list, {"a", "b"});
  // Both slots are in use, so the next append has to grow the array; without this the refusals
  // below would not happen.
  ASSERT_EQ(list.Capacity(), 2);
  {
    // Makes realloc fail until the end of this block, so the Add after it can grow again.
    ScopedReallocFailure failure;
    EXPECT_EQ(list.Add("c"), -1);
    char* owned = strdup("d");
    EXPECT_EQ(list.AddOwned(&owned), -1);
    EXPECT_EQ(owned, nullptr);
    owned = strdup("e");
    EXPECT_FALSE(list.AddUniqueOwned(&owned, CompareTextExact));
    EXPECT_EQ(owned, nullptr);
    EXPECT_FALSE(list.AddUnique("f", CompareTextExact));
    owned = strdup("g");
    // Index 9 lies far past the end, so this shows that a failed store adds none of the empty
    // slots in between.
    EXPECT_EQ(list.SetOwnedAt(9, &owned), -1);
    EXPECT_EQ(owned, nullptr);
    // Five stores and five refusals: each one tries to grow again, and a failure does not block
    // later attempts.
    EXPECT_EQ(failure.Refused(), 5);
  }
  EXPECT_EQ(Contents(list), "a|b");
  // The capacity must still describe the block the list holds, since the old block survives a
  // failed realloc.
  EXPECT_EQ(list.Capacity(), 2);
  EXPECT_EQ(list.Add("c"), 2);
  EXPECT_EQ(Contents(list), "a|b|c");
}

TEST(SZListRemove, OnlyTheFirstEqualText) {
  CSZList list(0);
  Fill(list, {"a", "b", "a"});
  EXPECT_EQ(list.Remove("a"), 1);
  EXPECT_EQ(Contents(list), "b|a");
  EXPECT_EQ(list.Remove("A"), 0);
  EXPECT_EQ(list.Remove(nullptr), 0);
  // Indexes outside the list are ignored on both sides, so the contents checked next are
  // unchanged.
  list.DeleteAt(5);
  list.DeleteAt(-1);
  EXPECT_EQ(Contents(list), "b|a");
}

TEST(SZListRemove, DetachRemoveAtAndRemoveAll) {
  CSZList list(0);
  Fill(list, {"a", "b", "c", "b"});
  char* detached = list.Detach(1);
  EXPECT_STREQ(detached, "b");
  free(detached);
  EXPECT_EQ(Contents(list), "a|<null>|c|b");
  // Detach keeps the slot, so the count is still 4 and index 4 is the first one outside.
  EXPECT_EQ(list.Detach(4), nullptr);

  char* removed = list.RemoveAt(0);
  EXPECT_STREQ(removed, "a");
  free(removed);
  EXPECT_EQ(Contents(list), "<null>|c|b");
  // RemoveAt closed the gap, so the count fell to 3 and index 3, valid a moment ago, is now
  // outside.
  EXPECT_EQ(list.RemoveAt(3), nullptr);
  EXPECT_EQ(list.RemoveAt(-1), nullptr);

  CSZList other(0);
  Fill(other, {"b", "x", "b", kEmpty});
  list.Add("b");
  // The list holds an empty slot, c, b, b at this point. The two "b" of `other` take both, "x"
  // finds nothing, and its empty slot does not remove the one here.
  list.RemoveAll(&other);  // one "b" per "b" of other
  EXPECT_EQ(Contents(list), "<null>|c");
  list.RemoveAll(nullptr);
  // Removing a list from itself must also clear the empty slot, which an ordinary search would
  // never match.
  list.RemoveAll(&list);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(SZListDiffers, SortsBothAndComparesIgnoringCase) {
  CSZList left(0), right(0);
  Fill(left, {"B", "a"});
  Fill(right, {"A", "b"});
  EXPECT_EQ(left.Differs(&right), 0);
  // Differs leaves both lists sorted, each with its own spelling.
  EXPECT_EQ(Contents(left), "a|B");
  EXPECT_EQ(Contents(right), "A|b");

  struct Case {
    std::vector<const char*> left;
    std::vector<const char*> right;
    int32_t expected;
  };
  // The rows cover an empty slot matched with another after sorting, an empty slot against a text,
  // unequal counts, bytes above ASCII that are not folded, and two empty lists.
  const Case cases[] = {
      {{"a", kEmpty}, {kEmpty, "A"}, 0},
      {{"a", kEmpty}, {"a", "b"}, 1},
      {{"a"}, {"a", "a"}, 1},
      {{"\xE9"}, {"\xC9"}, 1},
      {{}, {}, 0},
  };
  for (const Case& c : cases) {
    CSZList a(0), b(0);
    Fill(a, c.left);
    Fill(b, c.right);
    EXPECT_EQ(a.Differs(&b), c.expected);
  }
  EXPECT_EQ(left.Differs(nullptr), 1);
}

TEST(SZListSearch, FindForms) {
  CSZList list(0);
  Fill(list, {"Alpha", kEmpty, "beta", "", "\xC9t\xE9"});
  EXPECT_EQ(list.Find(nullptr, CompareTextExact), -1);
  EXPECT_EQ(list.Find("beta", CompareTextExact), 2);
  EXPECT_EQ(list.Find("BETA", CompareTextExact), -1);
  EXPECT_EQ(list.Find("BETA", CompareTextNoCase), 2);
  // Find accepts an empty text and reaches the empty entry at 3, not the empty slot at 1; FindWith
  // in the next line refuses the same text.
  EXPECT_EQ(list.Find("", CompareTextExact), 3);
  EXPECT_EQ(list.FindWith("", CompareTextExact), -1);
  EXPECT_EQ(list.FindWith("alpha", CompareTextNoCase), 0);
  EXPECT_EQ(list.FindNoCase("ALPHA"), 0);
  EXPECT_EQ(list.FindNoCase(""), -1);
  EXPECT_EQ(list.FindNoCase("\xC9T\xE9"), 4);
  EXPECT_EQ(list.FindNoCase("\xE9t\xE9"), -1);  // no folding above ASCII
  EXPECT_TRUE(list.ContainsNoCase("Beta"));
  EXPECT_FALSE(list.ContainsNoCase("gamma"));

  EXPECT_EQ(list.FindPrefixWith("AL", CompareTextNoCaseN), 0);
  EXPECT_EQ(list.FindPrefixWith("AL", strncmp), -1);
  // Only the first two bytes count, so "be" matches "beta" although "bex" is not a prefix of it.
  EXPECT_EQ(list.FindPrefixWithN(2, "bex", strncmp), 2);
  EXPECT_EQ(list.FindPrefixWith("", CompareTextNoCaseN), -1);
  EXPECT_EQ(list.FindPrefixWith(nullptr, CompareTextNoCaseN), -1);
  // The key is longer than "Alpha", so the comparison meets the entry's terminator and reports a
  // difference.
  EXPECT_EQ(list.FindPrefixWith("alphabet", CompareTextNoCaseN), -1);
}

TEST(SZListSearch, GetValueAfter) {
  CSZList list(0);
  Fill(list, {"keyA", "valA", "keyB"});
  EXPECT_STREQ(list.GetValueAfter("keyA", CompareTextExact), "valA");
  // "keyB" is found but is the last entry, so there is no value to answer.
  EXPECT_EQ(list.GetValueAfter("keyB", CompareTextExact), nullptr);
  EXPECT_EQ(list.GetValueAfter("keyC", CompareTextExact), nullptr);
  EXPECT_EQ(list.GetValueAfter(nullptr, CompareTextExact), nullptr);
}

TEST(SZListSearch, GetValueAfterKey) {
  CSZList list(0);
  Fill(list, {"Name=x", "VERSION=3.1", "Version=9"});
  // Ignoring case, the entry at index 1 comes first and gives "3.1"; the exact comparison below
  // passes over it and reaches "9".
  EXPECT_STREQ(list.GetValueAfterKey("version=", CompareTextNoCaseN), "3.1");
  EXPECT_STREQ(list.GetValueAfterKey("Version=", strncmp), "9");
  EXPECT_EQ(list.GetValueAfterKey("missing=", CompareTextNoCaseN), nullptr);
  EXPECT_EQ(list.GetValueAfterKey("", CompareTextNoCaseN), nullptr);
}

TEST(SZListSearch, FindKeyValue) {
  CSZList list(0);
  Fill(list, {kEmpty, "ab", "name:x", "Name2:y", "mode=fast"});
  struct Case {
    int32_t keyLength;
    const char* key;
    char separator;
    int32_t expectedIndex;
    const char* expectedValue;
  };
  const Case cases[] = {
      {4, "Name", ':', 2, "x"},
      {5, "NAME2", ':', 3, "y"},
      {4, "mode", '=', 4, "fast"},
      {4, "Name", '=', -1, nullptr},
      {3, "nam", ':', -1, nullptr},
      {4, "abcd", ':', -1, nullptr},  // longer than the entry "ab"
      {0, "Name", ':', -1, nullptr},
      {0, "", ':', -1, nullptr},
      {4, nullptr, ':', -1, nullptr},
  };
  for (const Case& c : cases) {
    // Starts from a non-null pointer so that a failed search has to set it to null visibly. The
    // cast is harmless, because the text behind the pointer is not written.
    char* value = const_cast<char*>("untouched");
    EXPECT_EQ(list.FindKeyValue(c.keyLength, c.key, &value, c.separator), c.expectedIndex);
    if (c.expectedValue == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      EXPECT_STREQ(value, c.expectedValue);
      // The value points into the stored entry and is not a copy: for "name:x" it lies 4 key bytes
      // and 1 separator further on, at offset 5.
      EXPECT_EQ(value, list.GetAt(c.expectedIndex) + c.keyLength + 1);
    }
  }
}

TEST(SZListUniqueName, Forms) {
  CSZList list(0);
  // "report_0.txt" and "plain_0" are present so that number 0 is taken for those names and the
  // search has to go on to 1.
  Fill(list, {"report.txt", "report_0.txt", "copy(3)", "notes.extension", "x.abcdefg",
              "x.abcdefgh", "(2).txt", "a.b.c", "page.html#top", "plain", "plain_0"});
  struct Case {
    const char* name;
    bool underscoreForm;
    bool keepExtension;
    const char* expected;
  };
  // Tracing "report.txt" in underscore form: the base is "report", "report_0.txt" is taken, so
  // "report_1.txt" is the answer. Without the extension "report_0" is free, since whole texts are
  // compared. For "(2).txt" nothing is left of the base, which gives "(0).txt". In "page.html#top"
  // the part from '#' on is dropped from the extension.
  const Case cases[] = {
      {"report.txt", true, true, "report_1.txt"},
      {"report.txt", false, true, "report(0).txt"},
      {"report.txt", true, false, "report_0"},
      {"copy(3)", false, false, "copy(0)"},
      {"notes.extension", true, true, "notes_0"},  // extension too long: dropped
      {"x.abcdefg", true, true, "x_0.abcdefg"},
      {"x.abcdefgh", true, true, "x_0"},
      {"(2).txt", false, true, "(0).txt"},
      {"a.b.c", true, true, "a.b_0.c"},
      {"page.html#top", true, true, "page_0.html"},
      {"plain", true, true, "plain_1"},
      {"plain_0", true, true, "plain__0"},  // the underscore is not a counter character
      {"absent", true, true, nullptr},
      {nullptr, true, true, nullptr},
  };
  for (const Case& c : cases) {
    char* unique = list.MakeUniqueName(c.name, c.underscoreForm, c.keepExtension);
    if (c.expected == nullptr) {
      EXPECT_EQ(unique, nullptr);
    } else {
      EXPECT_STREQ(unique, c.expected) << c.name;
    }
    // The caller owns the name; the null of a failed row is fine for free.
    free(unique);
  }
}

// Records the calls that reach the overridable mutators, as a derived list with side
// tables would see them.
class SpyList : public CSZList {
 public:
  using CSZList::CSZList;
  std::string calls;

  // Each override notes its name and then runs the base version, so operations called from inside
  // it are noted after it, in call order.
  char* RemoveAt(int32_t index) override {
    calls += "RemoveAt ";
    return CSZList::RemoveAt(index);
  }
  int32_t SetOwnedAt(int32_t index, char** text) override {
    calls += "SetOwnedAt ";
    return CSZList::SetOwnedAt(index, text);
  }
  int32_t AddOwned(char** text) override {
    calls += "AddOwned ";
    return CSZList::AddOwned(text);
  }
  int32_t Add(const char* text) override {
    calls += "Add ";
    return CSZList::Add(text);
  }
};

TEST(SZListRouting, MutatorsGoThroughTheVirtualOperations) {
  struct Case {
    const char* name;
    void (*run)(SpyList& list);
    const char* expectedCalls;
  };
  // The lambdas capture nothing and so convert to the plain function pointer in Case; everything
  // they need comes through the list parameter.
  const Case cases[] = {
      {"Add", [](SpyList& l) { l.Add("n"); }, "Add SetOwnedAt "},
      {"SetAt", [](SpyList& l) { l.SetAt(0, "n"); }, "SetOwnedAt "},
      {"AddOwned",
       [](SpyList& l) {
         // The list takes over this text and frees it later, so it has to come from the C heap and
         // cannot be a literal.
         char* t = strdup("n");
         l.AddOwned(&t);
       },
       "AddOwned SetOwnedAt "},
      {"SetOwnedAtForwarder",
       [](SpyList& l) {
         char* t = strdup("n");
         l.SetOwnedAtForwarder(0, &t);
       },
       "SetOwnedAt "},
      {"AddUnique", [](SpyList& l) { l.AddUnique("n", CompareTextExact); }, "Add SetOwnedAt "},
      {"AddUniqueOwned",
       [](SpyList& l) {
         char* t = strdup("n");
         l.AddUniqueOwned(&t, CompareTextExact);
       },
       "SetOwnedAt "},
      {"Remove", [](SpyList& l) { l.Remove("a"); }, "RemoveAt "},
      {"DeleteAt", [](SpyList& l) { l.DeleteAt(0); }, "RemoveAt "},
      {"RemoveAll",
       [](SpyList& l) {
         // The second list is a plain CSZList, so filling it leaves no entry in the record of
         // calls.
         CSZList other(0);
         other.Add("a");
         l.RemoveAll(&other);
       },
       "RemoveAt "},
      {"AddAll",
       [](SpyList& l) {
         CSZList other(0);
         other.Add("n");
         l.AddAll(&other);
       },
       "Add SetOwnedAt "},
      {"TakeAll",
       [](SpyList& l) {
         // Must be created with new, because TakeAll deletes the list object it empties.
         CSZList* other = new CSZList(0);
         other->Add("n");
         l.TakeAll(&other);
       },
       "AddOwned SetOwnedAt "},
  };
  for (const Case& c : cases) {
    SpyList list(0);
    // The qualified name skips SpyList::Add, but the SetOwnedAt inside is still a virtual call and
    // gets recorded; clear() therefore has to follow before the row runs. The "a" gives index 0
    // and Remove something to work on.
    list.CSZList::Add("a");
    list.calls.clear();
    c.run(list);
    EXPECT_EQ(list.calls, c.expectedCalls) << c.name;
  }
}

TEST(SZListOwnership, TakeAllAndAddAll) {
  CSZList list(0);
  list.Add("a");
  CSZList* other = new CSZList(0);
  Fill(*other, {"b", kEmpty, "c"});
  // Remembers the address of the text, to show later that the same block has changed lists.
  char* bText = other->GetAt(0);
  list.TakeAll(&other);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(Contents(list), "a|b|<null>|c");
  EXPECT_EQ(list.GetAt(1), bText);  // moved, not copied

  CSZList* self = &list;
  list.TakeAll(&self);
  // Taking itself must not clear the pointer either, since nothing was handed over.
  EXPECT_EQ(self, &list);
  list.TakeAll(nullptr);

  CSZList copies(0);
  copies.AddAll(&list);
  EXPECT_EQ(Contents(copies), "a|b|<null>|c");
  EXPECT_NE(copies.GetAt(1), list.GetAt(1));
  // The count is read once at the start, so four slots, the empty one included, are added once and
  // the loop ends at 8.
  copies.AddAll(&copies);
  EXPECT_EQ(Contents(copies), "a|b|<null>|c|a|b|<null>|c");
  copies.AddAll(nullptr);
  EXPECT_EQ(copies.GetCount(), 8);
}

TEST(SZListOwnership, ReplaceTextAt) {
  CSZList list(0);
  Fill(list, {"longer", kEmpty});
  char* block = list.GetAt(0);
  EXPECT_TRUE(list.ReplaceTextAt(0, "short"));
  EXPECT_EQ(list.GetAt(0), block);  // fits: block reused
  EXPECT_STREQ(list.GetAt(0), "short");
  // Source and target overlap in one block: "short" from its third byte is "ort". The replacement
  // must neither free the block first nor copy in a way that breaks on overlap.
  EXPECT_TRUE(list.ReplaceTextAt(0, list.GetAt(0) + 2));  // from its own block
  EXPECT_STREQ(list.GetAt(0), "ort");
  EXPECT_TRUE(list.ReplaceTextAt(0, "much longer text"));
  EXPECT_STREQ(list.GetAt(0), "much longer text");
  EXPECT_TRUE(list.ReplaceTextAt(1, "filled"));
  EXPECT_STREQ(list.GetAt(1), "filled");
  EXPECT_TRUE(list.ReplaceTextAt(0, nullptr));
  EXPECT_EQ(list.GetAt(0), nullptr);
  // Index 2 equals the count; unlike SetOwnedAt, this operation does not append there.
  EXPECT_FALSE(list.ReplaceTextAt(2, "x"));
  EXPECT_EQ(list.GetCount(), 2);
}

TEST(SZListConstruction, FromArraysAndAttach) {
  const char* source[] = {"one", "two", "three"};
  CSZList copied(3, source);
  EXPECT_EQ(Contents(copied), "one|two|three");
  EXPECT_NE(copied.GetAt(0), source[0]);

  // The list frees the pointer array as well as the texts, so both have to come from the C heap.
  char** adopted = static_cast<char**>(malloc(2 * sizeof(char*)));
  adopted[0] = strdup("x");
  adopted[1] = strdup("y");
  char* xText = adopted[0];
  CSZList adopting(2, &adopted);
  EXPECT_EQ(adopted, nullptr);
  EXPECT_EQ(Contents(adopting), "x|y");
  EXPECT_EQ(adopting.GetAt(0), xText);

  ProbeList list(0);
  Fill(list, {"old"});
  char** slots = static_cast<char**>(malloc(4 * sizeof(char*)));
  slots[0] = strdup("p");
  slots[1] = strdup("q");
  // Invalid pointers show whether AttachArray clears the slots past the given count; if it did
  // not, slot 2 would be read as a text below.
  slots[2] = slots[3] = reinterpret_cast<char*>(0x1);  // garbage beyond the texts
  list.AttachArray(2, 4, &slots);
  EXPECT_EQ(slots, nullptr);
  EXPECT_EQ(list.Capacity(), 4);
  EXPECT_EQ(Contents(list), "p|q");
  // Storing at 3 moves the count from 2 to 4 and so brings slot 2 into the list, where it must be
  // empty.
  EXPECT_EQ(list.SetAt(3, "s"), 3);  // the slot past the texts reads as empty
  EXPECT_EQ(Contents(list), "p|q|<null>|s");

  list.Reset();
  EXPECT_EQ(list.GetCount(), 0);
  // Reset takes the old count as the new capacity, and the count was 4 after the store above.
  EXPECT_EQ(list.Capacity(), 4);
  list.DeleteAll();
  EXPECT_EQ(list.Capacity(), 0);
  EXPECT_EQ(list.GetAt(0), nullptr);
  EXPECT_EQ(list.MinTextLength(), -1);
  EXPECT_EQ(list.MaxTextLength(), 0);
  // With a count of 0 there is nothing to size the new array by, so the capacity stays 0.
  list.Reset();
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(SZListValues, IntArrayAndLengths) {
  CSZList list(0);
  Fill(list, {"12", " -7x", kEmpty, "abc", "2147483647"});
  int32_t* values = list.ToIntArray();
  ASSERT_NE(values, nullptr);
  // atoi skips the leading blank and stops at the 'x', so " -7x" gives -7. The empty slot and
  // "abc" both give 0, and the last value is the largest an int32_t can hold.
  const int32_t expected[] = {12, -7, 0, 0, 2147483647};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(values[i], expected[i]);
  free(values);
  EXPECT_EQ(list.MinTextLength(), 0);
  EXPECT_EQ(list.MaxTextLength(), 10);
  // The blank and the 'x' count towards the length of " -7x", and the empty slot adds 0.
  EXPECT_EQ(list.TotalTextLength(), 2 + 4 + 0 + 3 + 10);

  CSZList empty(0);
  values = empty.ToIntArray();
  // An empty list still answers an array, so null is left to mean a failed allocation.
  EXPECT_NE(values, nullptr);
  free(values);
}

TEST(SZListFreeFunctions, ArrayFindWithAndFreeTextArray) {
  const char* values[] = {"Apple", nullptr, "pear"};
  // The search has to step over the null at index 1 to reach "pear".
  EXPECT_EQ(ArrayFindWith(3, values, "PEAR", CompareTextNoCase), 2);
  EXPECT_EQ(ArrayFindWith(3, values, "PEAR", CompareTextExact), -1);
  EXPECT_EQ(ArrayFindWith(3, nullptr, "pear", CompareTextExact), -1);
  EXPECT_EQ(ArrayFindWith(3, values, nullptr, CompareTextExact), -1);

  char** array = static_cast<char**>(malloc(3 * sizeof(char*)));
  array[0] = strdup("a");
  array[1] = nullptr;
  array[2] = strdup("c");
  FreeTextArray(3, &array);
  EXPECT_EQ(array, nullptr);
  // The pointer is null after the first call, so the second must return without freeing anything.
  FreeTextArray(3, &array);
}

TEST(SZListComparisons, OrderAndFolding) {
  EXPECT_EQ(CompareTextNoCase("ABC", "abc"), 0);
  EXPECT_LT(CompareTextNoCase("a", "B"), 0);
  EXPECT_LT(CompareTextNoCase("_", "a"), 0);  // folding to lower case puts '_' first
  EXPECT_LT(CompareTextNoCase("ab", "abc"), 0);
  EXPECT_GT(CompareTextNoCase("\xE9", "z"), 0);
  EXPECT_NE(CompareTextNoCase("\xC9", "\xE9"), 0);
  // The texts differ at the third byte, which a limit of 2 leaves out.
  EXPECT_EQ(CompareTextNoCaseN("ABx", "aby", 2), 0);
  // The limit of 9 exceeds both texts, so the comparison has to stop at their terminators.
  EXPECT_EQ(CompareTextNoCaseN("ab", "AB", 9), 0);
  EXPECT_LT(CompareTextNoCaseN("ab", "ABC", 9), 0);

  CSZList list(0);
  Fill(list, {"b", kEmpty, "_", "A"});
  // Folded, 'A' counts as 'a' (97) and follows '_' (95). In the exact sort below it is 65 and
  // comes before it, so the two orders differ on the same four slots.
  list.Sort(false);
  EXPECT_EQ(Contents(list), "<null>|_|A|b");
  list.Sort(true);
  EXPECT_EQ(Contents(list), "<null>|A|_|b");
}

}  // namespace
