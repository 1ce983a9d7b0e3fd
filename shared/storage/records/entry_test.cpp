// Tests of the record entries: payload layouts and round trips, the text buffer reuse,
// the short text form, and damaged lengths.
#include "shared/storage/records/entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

class EntryTest : public ::testing::Test {
 protected:
  // Writes the entry at the start of a fresh file; the bytes written.
  std::string WriteOut(CEntry& entry, uint32_t* size = nullptr, bool* ok = nullptr) {
    std::filesystem::remove(path);
    CBufferedFile file(path.c_str(), 4, 1000);
    file.Open("wb+");
    uint32_t written = 0;
    bool result = entry.Write(file, written);
    file.Close();
    if (size != nullptr) *size = written;
    if (ok != nullptr) *ok = result;
    return ReadTestFile(path);
  }
  bool ReadIn(CEntry& entry, const std::string& bytes) {
    WriteTestFile(path, bytes);
    CBufferedFile file(path.c_str(), 4, 1000);
    file.Open("rb");
    return entry.Read(file);
  }

  ScopedTestFolder folder;
  // Built from folder, so folder has to stay declared above it; members are initialised in
  // declaration order.
  std::string path = folder.Join("entry.bid");
};

TEST_F(EntryTest, PayloadsHaveTheirStoredLayout) {
  CKeyValueTextEntry text;
  text.key = 0x0102030405060708;
  text.value = 9;
  text.word = 0xAABBCCDD;
  text.SetText(3, "abc");
  uint32_t size = 0;
  std::string bytes = WriteOut(text, &size);
  EXPECT_EQ(size, 25u);
  // Key 8, value 8, word 4, a 2-byte length and 3 characters make 25 bytes, little-endian and
  // without a terminator. The length's high byte is written \0 because \x00 would swallow the hex
  // letters of abc.
  EXPECT_EQ(bytes, std::string("\x08\x07\x06\x05\x04\x03\x02\x01"
                               "\x09\0\0\0\0\0\0\0"
                               "\xDD\xCC\xBB\xAA"
                               "\x03\0abc",
                               25));
  CKeyValueTextEntry back;
  ASSERT_TRUE(ReadIn(back, bytes));
  EXPECT_EQ(back.key, text.key);
  EXPECT_EQ(back.word, text.word);
  EXPECT_STREQ(back.GetName(), "abc");

  CStringEntry string;
  string.Set(0x1122334455667788, "hi");
  bytes = WriteOut(string, &size);
  EXPECT_EQ(size, 14u);
  // Here the 4-byte length comes before the 8-byte key, unlike in the text layout above: 4 + 8 + 2
  // = 14.
  EXPECT_EQ(bytes, std::string("\x02\0\0\0\x88\x77\x66\x55\x44\x33\x22\x11hi", 14));
  CStringEntry stringBack;
  ASSERT_TRUE(ReadIn(stringBack, bytes));
  EXPECT_EQ(stringBack.key, string.key);
  EXPECT_STREQ(stringBack.text, "hi");

  CKeyValueBlobEntry blob;
  blob.SetData("xyz", 3);
  bytes = WriteOut(blob, &size);
  EXPECT_EQ(size, 27u);
  CKeyValueBlobEntry blobBack;
  ASSERT_TRUE(ReadIn(blobBack, bytes));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(blobBack.data), blobBack.length), "xyz");
}

// Write accepts length 0 once SetData has run, but Read leaves data null for it and Write refuses
// that. A loaded empty blob needs SetData again before it can be written.
TEST_F(EntryTest, EmptyBlobReadsBackWithoutABufferAndCannotBeWrittenAgain) {
  CKeyValueBlobEntry blob;
  blob.SetData(nullptr, 0);
  bool ok = false;
  std::string bytes = WriteOut(blob, nullptr, &ok);
  EXPECT_TRUE(ok);
  CKeyValueBlobEntry back;
  ASSERT_TRUE(ReadIn(back, bytes));
  EXPECT_EQ(back.data, nullptr);
  WriteOut(back, nullptr, &ok);
  EXPECT_FALSE(ok);
}

TEST_F(EntryTest, SetTextReusesALargerBuffer) {
  CKeyValueTextEntry entry;
  entry.SetText(10, "0123456789");
  const char* buffer = entry.text;
  entry.dirty = 0;
  entry.SetText(4, "abcd");
  EXPECT_EQ(entry.text, buffer);
  EXPECT_STREQ(entry.text, "abcd");
  EXPECT_EQ(entry.dirty, 1);
  entry.Reset();
  EXPECT_EQ(entry.length, 0u);
  EXPECT_EQ(entry.text, buffer);
}

// The short form has a 1-byte length, so 300 is cut to 255. Letting it wrap would store 300 - 256
// = 44, and the reader would then take text bytes for the next field, which the word written after
// the text detects.
TEST_F(EntryTest, ShortFormCutsLongTextsSoTheRecordStaysReadable) {
  CKeyValueTextEntry entry;
  std::string name(300, 'n');
  entry.SetText(300, name.c_str());
  entry.key = 42;
  CBufferedFile file(path.c_str(), 4, 1000);
  file.Open("wb+");
  uint32_t size = 0;
  ASSERT_TRUE(entry.WriteShort(file, size));
  ASSERT_TRUE(file.WriteU32(0xC0FFEE));  // the next field must follow the text
  file.Close();
  EXPECT_EQ(size, 20u + 1 + 255);
  CBufferedFile in(path.c_str(), 4, 1000);
  in.Open("rb");
  CKeyValueTextEntry back;
  ASSERT_TRUE(back.ReadShort(in));
  EXPECT_EQ(back.length, 255u);
  uint32_t after = 0;
  ASSERT_TRUE(in.ReadU32(after));
  EXPECT_EQ(after, 0xC0FFEEu);
}

// Each input promises more than the file holds: a blob of 0xFFFFFFFF bytes with none present, a
// text of 16 with 3 present, a string of 0x7FFFFFFF, and only 12 of the 20 bytes of a key-value
// record.
TEST_F(EntryTest, DamagedLengthsFailTheRead) {
  std::string keyValue(20, '\0');
  CKeyValueBlobEntry blob;
  EXPECT_FALSE(ReadIn(blob, keyValue + std::string("\xff\xff\xff\xff", 4)));
  CKeyValueTextEntry text;
  EXPECT_FALSE(ReadIn(text, keyValue + std::string("\x10\0abc", 5)));
  CStringEntry string;
  EXPECT_FALSE(ReadIn(string, std::string("\xff\xff\xff\x7f", 4) + std::string(8, '\0')));
  CKeyValueEntry shortRecord;
  EXPECT_FALSE(ReadIn(shortRecord, std::string(12, '\0')));
}

TEST(EntryUtilitiesTest, SortParseAndCompare) {
  CKeyEntry a, b, c;
  a.useCount = 1;
  b.useCount = 7;
  c.useCount = 3;
  CEntry* entries[] = {&a, &b, &c};
  // The highest useCount comes first: 7, 3, 1, hence b, c, a.
  HeapSortEntries(entries, 3);
  EXPECT_EQ(entries[0], &b);
  EXPECT_EQ(entries[2], &a);
  // Digits are read up to the first other character, here for the largest 64-bit value; a text
  // that starts with none, or null, gives 0.
  EXPECT_EQ(ParseUInt64("18446744073709551615x"), 18446744073709551615u);
  EXPECT_EQ(ParseUInt64("x1"), 0u);
  EXPECT_EQ(ParseUInt64(nullptr), 0u);
  int32_t low = INT32_MIN, high = INT32_MAX;
  // The extremes rule out a comparison by subtraction: INT32_MIN - INT32_MAX overflows, and
  // wrapped to 32 bits it is 1, the wrong sign.
  EXPECT_LT(CompareInt32(&low, &high), 0);
  EXPECT_GT(CompareInt32(&high, &low), 0);
}

}  // namespace
