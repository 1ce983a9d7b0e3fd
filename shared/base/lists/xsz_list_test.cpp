// Tests of CXSZList where it differs from CSZList (Find, AddUnique, ReplaceTextAt, Reset,
// EqualsInOrder, MakeUniqueName, the constructors, joining into a CXStr), the operations
// it shares with CSZList through CTextSlotList, and CSZList::AddAllFromXList.
#include "shared/base/lists/xsz_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "shared/base/strings/xstr.h"
#include "shared/base/testing/realloc_failure.h"

namespace {

// Exposes the capacity, which only derived lists see.
class ProbeXList : public CXSZList {
 public:
  using CXSZList::CXSZList;
  // Lets the tests pin the growth and reset rules, which GetCount alone cannot show.
  int32_t Capacity() const { return capacity; }
};

// Flattens a list into one comparable string. An empty slot and an empty text both add nothing
// between the commas, so tests that must tell them apart check GetAt as well.
std::string Joined(CXSZList& list) {
  CXStr out;
  list.Join(out, ",", false, false);
  return out.GetTextOrEmpty();
}

// Builds a heap list, where a null text becomes an empty slot. The caller owns it and must either
// delete it or hand it to something that does, such as the taking constructor or TakeAll.
CXSZList* NewList(std::initializer_list<const char*> texts) {
  auto* list = new CXSZList(0);
  for (const char* text : texts) list->AddCopy(text);
  return list;
}

TEST(XSZListSortUnique, EdgeCaseSequence) {
  CXSZList list;
  for (int i = 0; i < 8; ++i) list.AddCopy("Test");
  list.SortUnique(false);
  EXPECT_EQ(Joined(list), "Test");
  for (int i = 0; i < 4; ++i) {
    list.AddCopy("Test2");
    list.AddCopy("Test3");
  }
  list.SortUnique(false);
  EXPECT_EQ(Joined(list), "Test,Test2,Test3");
  for (int i = 0; i < 2; ++i) {
    for (const char* text : {"test2", "test3", "Test2", "Test3"}) list.AddCopy(text);
  }
  // Test2 and test2 tie in a sort that ignores case, so they could interleave and leave identical
  // texts apart, where neighbour removal misses them. The exact sort groups them: one Test, three
  // Test2, three Test3, two test2 and two test3 shrink to five entries, capitals first.
  list.SortUnique(true);
  EXPECT_EQ(Joined(list), "Test,Test2,Test3,test2,test3");
}

// The empty text really is stored at index 0, yet searching for it answers -1, while "b" is still
// found at its true index 1. The final count of 1 is that empty text, left after "b" is removed.
TEST(XSZListFind, EmptyTextsAreNeverFound) {
  CXSZList list;
  list.AddCopy("");
  list.AddCopy("b");
  EXPECT_EQ(list.Find("", CompareTextExact), -1);
  EXPECT_EQ(list.Find(nullptr, CompareTextExact), -1);
  EXPECT_EQ(list.Find("B", CompareTextNoCase), 1);
  EXPECT_EQ(list.FindNoCase("B"), 1);
  EXPECT_EQ(list.Remove("B"), 0);  // exact
  EXPECT_EQ(list.Remove("b"), 1);
  EXPECT_EQ(list.GetCount(), 1);
}

TEST(XSZListAdd, AddUniqueAnswersTheExistingIndex) {
  CXSZList list;
  EXPECT_EQ(list.AddUnique("a", CompareTextExact), kXSZListAppended);
  EXPECT_EQ(list.AddUnique("b", CompareTextExact), kXSZListAppended);
  // The answer 1 is the position of the stored "b", which matches because the comparison ignores
  // case.
  EXPECT_EQ(list.AddUnique("B", CompareTextNoCase), 1);
  EXPECT_EQ(list.GetCount(), 2);

  // The text must come from the heap, since the list frees it on a match; a literal here would
  // make that free invalid.
  char* owned = strdup("A");
  list.AddUniqueOwned(&owned, CompareTextNoCase);  // found: freed
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(list.GetCount(), 2);

  EXPECT_TRUE(list.AddUniqueText("c", CompareTextExact));
  EXPECT_FALSE(list.AddUniqueText("C", CompareTextNoCase));
  CXStr none;
  EXPECT_EQ(list.AddStr(none), 3);  // a string without buffer adds ""
  EXPECT_STREQ(list.GetAt(3), "");
  // The comma at the end comes from the empty text at index 3, which counts as an entry.
  EXPECT_EQ(Joined(list), "a,b,c,");
}

TEST(XSZListReplaceTextAt, MayRaiseTheCountUpToTheCapacity) {
  ProbeXList list(4);
  list.AddCopy("first");
  EXPECT_TRUE(list.ReplaceTextAt(0, "1st"));
  EXPECT_STREQ(list.GetAt(0), "1st");
  // Writing slot 2 of a list with one entry makes the count 2 + 1 = 3, and the skipped slot 1
  // shows up as null.
  EXPECT_TRUE(list.ReplaceTextAt(2, "third"));  // past the count, below the capacity
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetAt(1), nullptr);
  EXPECT_STREQ(list.GetAt(2), "third");
  EXPECT_FALSE(list.ReplaceTextAt(4, "x"));  // at the capacity
  EXPECT_FALSE(list.ReplaceTextAt(-1, "x"));
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_TRUE(list.ReplaceTextAt(2, nullptr));
  EXPECT_EQ(list.GetAt(2), nullptr);
}

TEST(XSZListReset, KeepsTheCapacity) {
  ProbeXList list(2);
  for (const char* text : {"a", "b", "c"}) list.AddCopy(text);
  int32_t capacity = list.Capacity();
  // The third text outgrows the initial two slots. Requiring more than 3 afterwards keeps capacity
  // and count different, so a Reset that shrank to the count would fail the check below.
  ASSERT_GT(capacity, 3);
  list.Reset();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.Capacity(), capacity);
  list.DeleteAll();
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(XSZListCompare, EqualsInOrderDoesNotSortButDiffersDoes) {
  CXSZList* a = NewList({"B", "a"});
  CXSZList* b = NewList({"A", "b"});
  CXSZList* c = NewList({"b", "A"});
  // The EqualsInOrder checks must come before Differs, which sorts both lists in place. Here B,a
  // against b,A matches at both positions when case is ignored, while B,a against A,b already
  // fails at the first.
  EXPECT_EQ(a->EqualsInOrder(c), 1);
  EXPECT_EQ(a->EqualsInOrder(b), 0);
  EXPECT_EQ(a->EqualsInOrder(nullptr), 0);
  EXPECT_EQ(a->Differs(b), 0);
  EXPECT_EQ(Joined(*a), "a,B");  // both left sorted
  EXPECT_EQ(Joined(*b), "A,b");
  EXPECT_EQ(a->Differs(nullptr), 1);
  CXSZList* withEmpty = NewList({nullptr, "x"});
  CXSZList* withText = NewList({"", "x"});
  EXPECT_EQ(withEmpty->EqualsInOrder(withText), 0);  // an empty slot equals only an empty slot
  for (CXSZList* list : {a, b, c, withEmpty, withText}) delete list;
}

TEST(XSZListMakeUniqueName, Forms) {
  struct Case {
    const char* inList;
    const char* name;
    bool underscoreForm;
    bool keepExtension;
    const char* expected;
  };
  // For "copy(3)" the counter bytes are cut off and numbering restarts, giving copy(0). For
  // "2024.log" the base is all digits, so it is kept whole and gains (0) before the extension.
  const Case cases[] = {
      {"report.txt", "report.txt", true, true, "report_0.txt"},
      {"copy(3)", "copy(3)", false, false, "copy(0)"},
      {"(12)", "(12)", true, false, "(12)_0"},  // a base made only of counter bytes stays
      {"2024.log", "2024.log", false, true, "2024(0).log"},
  };
  for (const Case& c : cases) {
    CXSZList list;
    list.AddCopy(c.inList);
    char* unique = list.MakeUniqueName(c.name, c.underscoreForm, c.keepExtension);
    ASSERT_NE(unique, nullptr) << c.name;
    EXPECT_STREQ(unique, c.expected);
    free(unique);
  }
  CXSZList list;
  list.AddCopy("report.txt");
  list.AddCopy("report_0.txt");
  char* next = list.MakeUniqueName("report.txt", true, true);
  // With _0 already taken, the search moves on to the next number.
  EXPECT_STREQ(next, "report_1.txt");
  free(next);
  // A null answer here means the name is not in the list and can be used as it is.
  EXPECT_EQ(list.MakeUniqueName("other.txt", true, true), nullptr);
}

TEST(XSZListConstruction, TakingAdoptingAndCopying) {
  CXSZList* source = NewList({"x", nullptr, "y"});
  // The constructor deletes the source list and clears the pointer, so the test has nothing left
  // to delete.
  CXSZList taken(&source);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(taken.GetCount(), 3);
  EXPECT_EQ(taken.GetAt(1), nullptr);

  const char* texts[] = {"p", "q"};
  CXSZList copied(2, texts);
  EXPECT_EQ(Joined(copied), "p,q");

  // Both the array and its texts are heap blocks because the adopting constructor frees the array
  // and the list later frees the texts.
  char** array = static_cast<char**>(malloc(2 * sizeof(char*)));
  array[0] = strdup("m");
  array[1] = strdup("n");
  CXSZList adopted(2, &array);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(Joined(adopted), "m,n");

  CXSZList* other = NewList({"t"});
  adopted.TakeAll(&other);
  EXPECT_EQ(other, nullptr);
  adopted.AddAll(&copied);
  adopted.AddAll(&adopted);  // each text copied once
  EXPECT_EQ(Joined(adopted), "m,n,t,p,q,m,n,t,p,q");
  // Only the first occurrence of p and of q goes, so the second pair, added by the self-append,
  // stays at the end.
  adopted.RemoveAll(&copied);
  EXPECT_EQ(Joined(adopted), "m,n,t,m,n,t,p,q");
}

TEST(XSZListJoin, IntoACXStr) {
  CXSZList list;
  CXStr out("=");
  // The answer is the length of the whole output, here the 1 character already in it, not the
  // number of characters added.
  EXPECT_EQ(list.Join(out, ";", true, true), 1);  // an empty list appends nothing
  list.AddCopy("a");
  list.AddCopy(nullptr);
  list.AddCopy("c");
  list.Join(out, ";", true, true);
  // The empty slot still gets its separator, which gives the two semicolons in a row between a and
  // c.
  EXPECT_STREQ(out.GetTextOrEmpty(), "=;a;;c;");
}

TEST(XSZListShared, KeyValueAndFigures) {
  CXSZList list;
  for (const char* text : {"name:x", "Name2:y", "12", "keyA", "valA"}) list.AddCopy(text);
  char* value = nullptr;
  EXPECT_EQ(list.FindKeyValue(4, "Name", &value, ':'), 0);
  EXPECT_STREQ(value, "x");
  EXPECT_STREQ(list.GetValueAfter("keyA", CompareTextExact), "valA");
  EXPECT_EQ(list.GetValueAfter("valA", CompareTextExact), nullptr);
  // "name:x" at index 0 differs from the prefix at its fifth character, so the first match is
  // index 1.
  EXPECT_EQ(list.FindPrefixWith("NAME2", CompareTextNoCaseN), 1);
  EXPECT_EQ(list.MinTextLength(), 2);
  EXPECT_EQ(list.MaxTextLength(), 7);
  EXPECT_EQ(list.TotalTextLength(), 6 + 7 + 2 + 4 + 4);
  // The result is a heap array owned by the caller, with numbers in slot order: slot 2 holds "12".
  int32_t* numbers = list.ToIntArray();
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(numbers[2], 12);
  free(numbers);
}

TEST(XSZListGrowth, FailedGrowthLeavesTheListAsItWas) {
  ProbeXList list(0);
  list.AddCopy("a");
  list.AddCopy("b");
  // The list must be exactly full, otherwise the next add would need no growth and the forced
  // failure would never be reached.
  ASSERT_EQ(list.Capacity(), 2);
  {
    ScopedReallocFailure failure;
    EXPECT_EQ(list.AddCopy("c"), -1);
    char* owned = strdup("d");
    EXPECT_EQ(list.AddOwned(&owned), -1);  // freed, pointer cleared
    EXPECT_EQ(owned, nullptr);
    // AddUnique needs its own failure value because -1 already means that it appended a copy.
    EXPECT_EQ(list.AddUnique("e", CompareTextExact), kXSZListNotStored);
  }
  EXPECT_EQ(Joined(list), "a,b");
  EXPECT_EQ(list.Capacity(), 2);
}

TEST(SZListAddAllFromXList, CopiesEveryTextInOrderThroughAdd) {
  CXSZList xList;
  // The cast gives the three initialisers one common type; a bare nullptr would stop the compiler
  // from deducing the element type of the braced list.
  for (const char* text : {"one", static_cast<const char*>(nullptr), "three"}) {
    xList.AddCopy(text);
  }
  CSZList list;
  list.Add("zero");
  list.AddAllFromXList(&xList);
  list.AddAllFromXList(nullptr);
  // One text added directly plus three slots from the other list make 4. The empty slot is carried
  // over as a slot, and the null source adds nothing.
  ASSERT_EQ(list.GetCount(), 4);
  EXPECT_STREQ(list.GetAt(1), "one");
  EXPECT_EQ(list.GetAt(2), nullptr);
  EXPECT_STREQ(list.GetAt(3), "three");
  EXPECT_NE(list.GetAt(1), xList.GetAt(0));  // copies
}

}  // namespace
