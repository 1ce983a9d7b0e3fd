// Tests of CNameValueList: where each adder puts its pair, lookups and joining.
#include "shared/base/lists/name_value_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// An empty slot shows as "-" and a blank follows each slot, the last included, so the expected
// texts below end in a blank.
std::string Names(const CNameValueList& list) {
  std::string names;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    names += list.GetAt(i) != nullptr ? list.GetAt(i)->name.GetTextOrEmpty() : "-";
    names += ' ';
  }
  return names;
}

TEST(NameValueListTest, AddersPlaceTheirPairs) {
  CNameValueList list;
  EXPECT_EQ(list.InsertBeforeLast("first", "1"), 0);  // an empty list appends
  EXPECT_EQ(list.Add("b", "2"), 1);
  // With two pairs stored, the new one takes index 1 and "b" moves up to 2.
  EXPECT_EQ(list.InsertBeforeLast("new", "3"), 1);
  EXPECT_EQ(Names(list), "first new b ");
  EXPECT_EQ(list.InsertFirst("zero", nullptr), 0);
  EXPECT_STREQ(list.GetAt(0)->value.GetTextOrEmpty(), "");
  // Four pairs fill 0 to 3, so storing at 6 leaves 4 and 5 empty and makes the count 7.
  EXPECT_EQ(list.InsertAt(6, "far", "x"), 6);
  EXPECT_EQ(Names(list), "zero first new b - - far ");
  // Filling slot 4 moves nothing: slot 5 stays empty and "far" keeps index 6.
  EXPECT_EQ(list.SetAt(4, "set", "y"), 4);
  EXPECT_EQ(list.SetAt(0, "replaced", "z"), 0);
  EXPECT_EQ(Names(list), "replaced first new b set - far ");
  EXPECT_EQ(list.AddCounted(3, "abcdef", "v"), 7);
  EXPECT_STREQ(list.GetAt(7)->name.GetTextOrEmpty(), "abc");
  // 0 is also a valid index; that the next add lands at 8 shows that nothing was stored here.
  EXPECT_EQ(list.AddSplit("nothing", '='), 0);
  EXPECT_EQ(list.AddSplit("key=va=lue", '='), 8);
  EXPECT_STREQ(list.GetAt(8)->name.GetTextOrEmpty(), "key");
  EXPECT_STREQ(list.GetAt(8)->value.GetTextOrEmpty(), "va=lue");
  // The text must come from malloc because the list takes it over; the test therefore never frees
  // it.
  char* heap = strdup("cn:Joe");
  EXPECT_EQ(list.AddSplitAdvance(&heap, ':'), 9);
  EXPECT_EQ(heap, nullptr);
  EXPECT_STREQ(list.GetAt(9)->name.GetTextOrEmpty(), "cn");
  EXPECT_STREQ(list.GetAt(9)->value.GetTextOrEmpty(), "Joe");
  // Only -1 means append; other negative indexes are refused.
  EXPECT_EQ(list.InsertAt(-2, "bad", "x"), -1);
}

TEST(NameValueListTest, FindsAndJoins) {
  CNameValueList subject;
  subject.Add("commonName", "Joe");
  subject.Add("emailAddress", "joe@example.com");
  const CNameValuePair* found = subject.Find("emailAddress", std::strcmp);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->value.GetTextOrEmpty(), "joe@example.com");
  // strcmp needs the whole name, while strncmp over 5 bytes accepts "email" as the start of
  // "emailAddress".
  EXPECT_EQ(subject.Find("email", std::strcmp), nullptr);
  EXPECT_EQ(subject.FindIndex(5, "email", std::strncmp), 1);
  EXPECT_EQ(subject.FindIndex(5, "other", std::strncmp), -1);

  CNameValueList list;
  list.Add("x", "1");
  list.Add("y", "");
  list.Add("z", "3");
  CStr out;
  EXPECT_EQ(list.Join(out, 1, ",", 1, "=", false, false, false), 2);
  EXPECT_STREQ(out.GetTextOrEmpty(), "x=1,z=3");
  // Join appends to what the text already holds, so it is emptied between calls.
  out.Empty();
  EXPECT_EQ(list.Join(out, 1, ",", 1, "=", true, true, true), 3);
  EXPECT_STREQ(out.GetTextOrEmpty(), ",x=1,y=,z=3,");
  // A skipped last pair leaves the separator of the pair before it.
  list.Add("w", nullptr);
  out.Empty();
  EXPECT_EQ(list.Join(out, 1, ",", 1, "=", false, false, false), 2);
  EXPECT_STREQ(out.GetTextOrEmpty(), "x=1,z=3,");
}

}  // namespace
