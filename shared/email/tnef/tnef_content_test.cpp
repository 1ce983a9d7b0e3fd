// Tests of the wire form of TNEF content: a round trip keeps every value (absent and
// empty texts apart), and a form that is not complete and well-formed is refused whole.
#include "shared/email/tnef/tnef_content.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes contents built in memory to wire bytes and reads them back, then feeds hand-made bytes to
// the reader to see them refused. Comparing the wire bytes of two contents compares their present
// flags, texts and attachments in one step.
std::string WireForm(const CTnefContent& content) {
  CStr wire;
  EXPECT_TRUE(content.AppendWireForm(wire));
  return std::string(wire.GetTextOrEmpty(), static_cast<size_t>(wire.GetLength()));
}

bool Read(CTnefContent& content, const std::string& wire) {
  return content.ReadWireForm(wire.data(), static_cast<int64_t>(wire.size()));
}

TEST(CTnefContent, WireFormKeepsEveryValue) {
  CTnefContent content;
  content.subject.Set(7, "Subject");
  content.body.Set(0, "");
  // The fifth byte is the zero, so a value that was ended at a zero instead of counted would come
  // back shorter.
  content.rtfBody.Set(5, "{\\rt\0");
  content.attachments.resize(2);
  content.attachments[0].title.AssignCString("a.txt");
  content.attachments[0].data.SetBytes(3, "\0\1\2");
  // The data of this attachment stays unset and travels as a record of length 0.
  content.attachments[1].title.AssignCString("empty.bin");

  CTnefContent copy;
  ASSERT_TRUE(Read(copy, WireForm(content)));
  EXPECT_EQ(WireForm(copy), WireForm(content));
  EXPECT_TRUE(copy.body.present);
  EXPECT_EQ(copy.body.bytes.GetLength(), 0);
  EXPECT_FALSE(copy.attendees.present);
  ASSERT_EQ(copy.attachments.size(), 2u);
  EXPECT_EQ(std::string(copy.attachments[0].data.GetData(), 3), std::string("\0\1\2", 3));
}

TEST(CTnefContent, RefusesBrokenWireForms) {
  const std::string end("\0\0\0\0\0", 5);
  // Tag 1, length 2 with the low byte first, then the two letters.
  const std::string subject = std::string("\1\2\0\0\0", 5) + "Hi";
  const struct {
    const char* what;
    std::string wire;
  } cases[] = {
      {"no magic", "QZVTNEF2" + end},
      {"no end", "QZVTNEF1" + subject},
      {"bytes after the end", "QZVTNEF1" + end + "x"},
      {"end with a length", "QZVTNEF1" + std::string("\0\1\0\0\0x", 6)},
      {"length past the end", "QZVTNEF1" + std::string("\1\7\0\0\0Hi", 7) + end},
      {"huge length", "QZVTNEF1" + std::string("\1\xff\xff\xff\xffHi", 7) + end},
      {"unknown tag", "QZVTNEF1" + std::string("\x09\0\0\0\0", 5) + end},
      {"a text twice", "QZVTNEF1" + subject + subject + end},
      {"data without a title", "QZVTNEF1" + std::string("\x08\0\0\0\0", 5) + end},
      {"a title without data", "QZVTNEF1" + std::string("\x07\1\0\0\0a", 6) + end},
  };
  for (const auto& test : cases) {
    CTnefContent content;
    // The content starts out filled, because a refused form must also remove what was there before
    // the call.
    content.subject.Set(3, "old");
    EXPECT_FALSE(Read(content, test.wire)) << test.what;
    EXPECT_FALSE(content.subject.present) << test.what;
    EXPECT_TRUE(content.attachments.empty()) << test.what;
  }
  CTnefContent content;
  // The same subject and end records are accepted here, so the cases above are refused for their
  // one defect and not for the pieces they share.
  EXPECT_TRUE(Read(content, "QZVTNEF1" + subject + end));
  EXPECT_FALSE(content.ReadWireForm(nullptr, 0));
}

}  // namespace
