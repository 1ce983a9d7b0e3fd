// Tests of the tagged-value writers and readers.
#include "shared/storage/objects/tagged_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/streams/memory_stream.h"
#include "shared/base/strings/str.h"

namespace {

// Rewinds first, since the writes before it leave the position behind the last byte. The string is
// built with the explicit length, so a zero byte in the stream would not cut it short.
std::string Contents(CMemoryStream& stream) {
  CStr all;
  stream.Rewind();
  stream.ReadAll(all);
  return std::string(all.GetTextOrEmpty(), static_cast<size_t>(all.GetLength()));
}

TEST(TaggedValues, WriteAnswersTheUnescapedElementLength) {
  CMemoryStream stream;
  // "<id>" is 4 bytes, "hello" 5 and "</id>" 5, which makes 14. The empty and null values below
  // answer 0 instead of the 9 bytes an empty element would take.
  EXPECT_EQ(WriteTaggedValue(&stream, 2, "id", "hello", 0), 14);
  EXPECT_EQ(WriteTaggedValue(&stream, 2, "id", "", 0), 0);
  EXPECT_EQ(WriteTaggedValue(&stream, 2, "id", nullptr, 0), 0);
  EXPECT_EQ(WriteTaggedData(&stream, 2, "id", 3, "\0ab", 0), 0);  // first byte 0
  // Counting writes nothing; escaping writes more than it counts.
  EXPECT_EQ(WriteTaggedValue(nullptr, 2, "id", "a<b", kTaggedCountOnly), 12);
  // The answer counts the raw text: 3 + 5 + 4 = 12. The stream receives 19 bytes, because "<"
  // grows to 4 bytes and "&" to 5.
  EXPECT_EQ(WriteTaggedValue(&stream, 1, "s", "a<b&c", kTaggedEscaped), 12);
  CStr value("xyz");
  EXPECT_EQ(WriteTaggedString(&stream, 1, "t", value, 0), 10);
  // The writes that answered 0 and the counting call must have left no trace here, not even an
  // empty "<id></id>".
  EXPECT_EQ(Contents(stream), "<id>hello</id><s>a&lt;b&amp;c</s><t>xyz</t>");
}

TEST(TaggedValues, ReadValueFindsElementsInTurn) {
  const std::string record = "<rec><id>42</id><name>a&amp;b</name></rec>";
  const char* cursor = record.c_str();
  // Starts as heap memory because the pointer is handed over by address for the reader to replace,
  // and the test ends by passing whatever it holds to free.
  char* out = strdup("previous");
  ASSERT_EQ(ReadTaggedValue(static_cast<int32_t>(record.size()), &cursor, 2, "id", &out, 0), 1);
  EXPECT_STREQ(out, "42");
  EXPECT_EQ(cursor, record.c_str() + record.find("<name>"));
  // The length counts from the cursor, not from the start of the record, so it has to be worked
  // out again once the cursor has moved.
  int32_t left = static_cast<int32_t>(record.c_str() + record.size() - cursor);
  ASSERT_EQ(ReadTaggedValue(left, &cursor, 4, "name", &out, kTaggedEscaped), 1);
  EXPECT_STREQ(out, "a&b");
  EXPECT_EQ(cursor, record.c_str() + record.find("</rec>"));
  std::free(out);
}

TEST(TaggedValues, NameIsComparedOverItsOwnLength) {
  // "<idx>" comes first and matches "id": the value starts nameLength + 2 bytes after its
  // '<', i.e. behind "<idx", and ends at the first "</id".
  const std::string record = "<idx>7</idx><id>8</id>";
  const char* cursor = record.c_str();
  char* out = nullptr;
  ASSERT_EQ(ReadTaggedValue(static_cast<int32_t>(record.size()), &cursor, 2, "id", &out, 0), 1);
  EXPECT_STREQ(out, ">7");
  std::free(out);
}

TEST(TaggedValues, MissingElementsAndBounds) {
  const std::string record = "<a>1</a><b>2";
  const char* cursor = record.c_str();
  char* out = nullptr;
  int32_t length = static_cast<int32_t>(record.size());
  EXPECT_EQ(ReadTaggedValue(length, &cursor, 1, "c", &out, 0), 0);
  EXPECT_EQ(cursor, record.c_str());
  // Start tag without end tag: the cursor stays at the value's start.
  EXPECT_EQ(ReadTaggedValue(length, &cursor, 1, "b", &out, 0), 0);
  EXPECT_EQ(cursor, record.c_str() + record.find('2'));
  EXPECT_EQ(out, nullptr);
  // Nothing past the length is read: "</a>" lies beyond the first 5 bytes.
  cursor = record.c_str();
  EXPECT_EQ(ReadTaggedValue(5, &cursor, 1, "a", &out, 0), 0);
  EXPECT_EQ(ReadTaggedValue(0, &cursor, 1, "a", &out, 0), 0);
}

TEST(TaggedValues, ReadStringLooksOnlyAtTheFirstTag) {
  const std::string record = "  <x>one</x><y>t&lt;wo</y>";
  const char* cursor = record.c_str();
  CStr out("old");
  int32_t length = static_cast<int32_t>(record.size());
  // The leading blanks are passed over, but <x> is the first tag, so <y> is not searched for
  // behind it and the output string keeps its old text.
  EXPECT_EQ(ReadTaggedString(length, &cursor, 1, "y", out, 0), 0);
  EXPECT_STREQ(out.GetTextOrEmpty(), "old");
  // Uses the same cursor variable and length as the refused call, which shows that a mismatch does
  // not consume the element.
  ASSERT_EQ(ReadTaggedString(length, &cursor, 1, "x", out, 0), 1);
  EXPECT_STREQ(out.GetTextOrEmpty(), "one");
  length = static_cast<int32_t>(record.c_str() + record.size() - cursor);
  ASSERT_EQ(ReadTaggedString(length, &cursor, 1, "y", out, kTaggedEscaped), 1);
  EXPECT_STREQ(out.GetTextOrEmpty(), "t<wo");
  EXPECT_EQ(cursor, record.c_str() + record.size());
}

}  // namespace
