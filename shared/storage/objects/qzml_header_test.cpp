// Tests of the QZVML object file header.
#include "shared/storage/objects/qzml_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/base/streams/memory_stream.h"

namespace {

struct HeaderCase {
  const char* typeWord;
  int64_t length;
  const char* expected;  // null: refused
};

TEST(QzmlHeader, FormatsByteForByte) {
  // The lengths sit on both sides of each limit: 9999999999 passes and 10000000000 does not, -1
  // gives the placeholder and -2 is refused.
  const HeaderCase cases[] = {
      {"EMAIL   ", 0, "QZVML100EMAIL            0"},
      {"EMAIL   ", 1234, "QZVML100EMAIL         1234"},
      {"EMAIL   ", 9999999999LL, "QZVML100EMAIL   9999999999"},
      {"EMAIL   ", kQzmlLengthUnknown, "QZVML100EMAIL   LLLLLLLLLL"},
      {"NOTE", 7, "QZVML100NOTE             7"},  // padded with blanks
      {"", 7, "QZVML100                 7"},
      {"TOOLONGWORD", 7, nullptr},  // would shift the length field
      {"EMAIL   ", 10000000000LL, nullptr},
      {"EMAIL   ", -2, nullptr},
      {nullptr, 7, nullptr},
  };
  for (const HeaderCase& c : cases) {
    char out[kQzmlHeaderSize];
    // No expected header contains '#', so any byte the function writes shows up, and a refused
    // case can prove that out was left alone.
    std::memset(out, '#', sizeof out);
    bool made = FormatQzmlHeader(c.typeWord, c.length, out);
    // Set before the assertions so that a failure names its case; a null expected text must not
    // reach the trace as a string.
    SCOPED_TRACE(c.expected != nullptr ? c.expected : "refused");
    ASSERT_EQ(made, c.expected != nullptr);
    if (made) {
      EXPECT_EQ(std::string(out, kQzmlHeaderSize), c.expected);
    } else {
      EXPECT_EQ(std::string(out, kQzmlHeaderSize), std::string(kQzmlHeaderSize, '#'));
    }
  }
}

TEST(QzmlHeader, WritesToStreamAndIsPatchedWithTheLength) {
  CMemoryStream stream;
  ASSERT_EQ(WriteQzmlHeader(stream, kQzmlEmailTypeWord, kQzmlLengthUnknown), kStreamOk);
  ASSERT_EQ(stream.WriteText("body"), kStreamOk);
  // The stream holds 26 header bytes and 4 of body, so the patched value is 30 - 26 = 4,
  // right-aligned over the ten placeholder characters.
  ASSERT_EQ(stream.WriteLengthField(kQzmlLengthOffset, stream.GetLength() - kQzmlHeaderSize),
            kStreamOk);
  CStr all;
  // Writing left the stream behind the body; reading has to start at the header again.
  stream.Rewind();
  ASSERT_EQ(stream.ReadAll(all), kStreamOk);
  EXPECT_STREQ(all.GetTextOrEmpty(), "QZVML100EMAIL            4body");
  EXPECT_EQ(WriteQzmlHeader(stream, "TOOLONGWORD", 1), kStreamWriteFailed);
}

TEST(QzmlHeader, ReadersCheckOnlyTheTypeWord) {
  const std::string email = "QZVML100EMAIL   LLLLLLLLLL";
  // Sixteen bytes are just enough, and a length field still holding its placeholder does not
  // matter.
  EXPECT_TRUE(QzmlHeaderHasTypeWord(email.data(), 16, kQzmlEmailTypeWord));
  // Magic and version are not checked; the type word is, exactly.
  EXPECT_TRUE(QzmlHeaderHasTypeWord("xxxxxxxxEMAIL   ", 16, kQzmlEmailTypeWord));
  // The comparison is case-sensitive.
  EXPECT_FALSE(QzmlHeaderHasTypeWord("QZVML100email   ", 16, kQzmlEmailTypeWord));
  // One byte short of the prefix: refused by the count before any byte is compared.
  EXPECT_FALSE(QzmlHeaderHasTypeWord("QZVML100EMAIL  ", 15, kQzmlEmailTypeWord));
  // A word without its padding is refused, not padded.
  EXPECT_FALSE(QzmlHeaderHasTypeWord(email.data(), 16, "EMAIL"));
  EXPECT_FALSE(QzmlHeaderHasTypeWord(nullptr, 16, kQzmlEmailTypeWord));
}

}  // namespace
