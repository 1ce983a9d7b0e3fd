// Tests of CSplitText and CHeaderLines: key mode (query strings, folded header blocks),
// unfolding mode, tokens and separator texts, the part bound, prefix lookups and removal,
// buffers owned elsewhere, and header values against Python's email.parser.
#include "shared/base/strings/split_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/base/strings/header_lines.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

std::vector<std::string> Parts(const CSplitText& split) {
  std::vector<std::string> parts;
  for (int32_t i = 0; i < split.GetPartCount(); ++i) {
    const char* part = split.GetPartAt(i);
    parts.emplace_back(part != nullptr ? part : "(null)");
  }
  return parts;
}

using Lines = std::vector<std::string>;

TEST(SplitTextTest, SplitsInEachMode) {
  struct Case {
    const char* text;
    const char* key;
    const char* delimiters;
    const char* continuation;
    Lines expected;
  };
  const Case cases[] = {
      {"This=test&a=nother&more=some&wierd=more&", "=", "&", nullptr,
       {"This=test", "a=nother", "more=some", "wierd=more"}},
      {"a=1&flag&&b=2", "=", "&", nullptr, {"a=1", "b=2"}},
      {"Subject: a\r\n\tb\r\nFrom: x", ":", "\r\n", "\t \"",
       {"Subject: a\r\n\tb", "From: x"}},
      {"Subject: a\r\n\r\nBody: no\r\n", ":", "\r\n", "\t \"", {"Subject: a", "Body: no"}},
      {"To: x\r\n \"y\"\r\nno colon here\r\nCc: z\r\n", ":", "\r\n", "\t \"",
       {"To: x\r\n \"y\"", "Cc: z"}},
      {"line one\n continued\n\n\nline two\n", nullptr, "\n", " \t",
       {"line onecontinued", "line two"}},
      {"\nfirst\nsecond", nullptr, "\n", " ", {"", "first", "second"}},
      {"a b c", nullptr, " ", nullptr, {}},
      {"", ":", "\r\n", nullptr, {}},
  };
  for (const Case& c : cases) {
    CSplitText split;
    split.SetText(c.text);
    split.Split(c.key, c.delimiters, c.continuation);
    EXPECT_EQ(Parts(split), c.expected) << c.text;
  }
}

TEST(SplitTextTest, TokensAndSeparatorTexts) {
  CSplitText split;
  split.SetText("a, b, , c");
  EXPECT_EQ(split.SplitByString(", "), 3);
  EXPECT_EQ(Parts(split), (Lines{"a", "b", "c"}));
  CStr joined;
  EXPECT_EQ(split.JoinParts(joined, nullptr), 3);
  EXPECT_STREQ(joined.GetTextOrEmpty(), "a, b, c, ");

  split.SetText("  one \t two,,three ");
  EXPECT_EQ(split.SplitTokens(" \t,"), 3);
  EXPECT_EQ(Parts(split), (Lines{"one", "two", "three"}));
  split.Sort(true);
  EXPECT_EQ(Parts(split), (Lines{"one", "three", "two"}));

  // A second split appends to the parts already there.
  split.SetText("x\r\ny");
  split.SplitByString("\r\n");
  split.AddPart(split.GetData());
  EXPECT_EQ(Parts(split), (Lines{"x", "y", "x"}));
  split.RemovePartAt(0);
  EXPECT_EQ(Parts(split), (Lines{"y", "x"}));
}

// A hostile text of separators costs no more parts than the bound.
TEST(SplitTextTest, TheBoundKeepsThePartsFew) {
  std::string ampersands = "a=1";
  for (int i = 0; i < 100000; ++i) ampersands += "&b=2";
  CSplitText split;
  split.SetMaxParts(100);
  split.SetText(ampersands.c_str());
  EXPECT_EQ(split.SplitByString("&"), 100);
  EXPECT_LE(split.MemoryUse(), static_cast<int64_t>(ampersands.size()) + 8 + 4 * 128 + 48);
  // Every split cuts the text in place: each one here starts from a fresh copy.
  split.SetText(ampersands.c_str());
  EXPECT_EQ(split.Split("=", "&", nullptr), 100);
  split.SetText(ampersands.c_str());
  EXPECT_EQ(split.SplitTokens("&"), 100);
  split.ClearParts();
  split.SetMaxParts(2);
  split.SetText("x\ny\n z\nw\n v");
  EXPECT_EQ(split.Split(nullptr, "\n", " "), 2);
  EXPECT_EQ(Parts(split), (Lines{"x", "yz"}));
}

// Unfolding joins every folded line in one pass: a text of many folds (an uploaded card)
// unfolds whole and fast.
TEST(SplitTextTest, ManyFoldedLinesUnfoldIntoOne) {
  std::string folded = "NOTE:x";
  for (int i = 0; i < 200000; ++i) folded += "\r\n y";
  folded += "\r\nEND";
  CSplitText split;
  split.SetText(folded.c_str());
  EXPECT_EQ(split.Split(nullptr, "\r\n", " \t"), 2);
  EXPECT_EQ(Parts(split), (Lines{"NOTE:x" + std::string(200000, 'y'), "END"}));
}

TEST(SplitTextTest, FindsAndRemovesPartsByPrefix) {
  CHeaderLines lines;
  lines.SetText(
      "Received: one\r\nX-First: 1\r\nSubject:   hello\r\nReceived: two\r\nx-last: 2\r\n", true);
  ASSERT_EQ(lines.GetPartCount(), 5);
  EXPECT_EQ(lines.FindPart("X-", 2, kFindLastPart, nullptr, -1), 4);
  EXPECT_EQ(lines.FindPart("X-", 2, kFindFirstPart, nullptr, -1), 1);
  EXPECT_EQ(lines.FindPart("received:", 9, kFindFirstPart, " TWO", -1), 3);
  EXPECT_EQ(lines.FindPart("received:", 9, kFindFirstPart, " TWx", 3), 3);
  EXPECT_EQ(lines.FindPart("X-", 2, 3, nullptr, -1), -1);
  EXPECT_STREQ(lines.GetPart("subject:", 8, kFindFirstPart), "Subject:   hello");
  EXPECT_STREQ(lines.GetValue(8, "Subject:"), "hello");
  EXPECT_EQ(lines.GetValue(3, "Cc:"), nullptr);

  lines.RemovePartsByPrefix("Received:", 9, kRemoveEveryMatch);
  EXPECT_EQ(lines.FindPart("Received:", 9, kFindFirstPart, nullptr, -1), 0);
  lines.RemovePartsByPrefix("Received:", 9, kRemoveEveryMatch | kRemoveFromFront);
  EXPECT_EQ(lines.GetPartCount(), 5);
  EXPECT_EQ(lines.FindPart("Received:", 9, kFindFirstPart, nullptr, -1), -1);
  lines.RemovePartsByPrefix("x-", 2, kRemoveFromBack);
  EXPECT_EQ(Parts(lines), (Lines{"(null)", "X-First: 1", "Subject:   hello", "(null)", "(null)"}));
  lines.RemovePartsByPrefix(nullptr, 0, 0);
  EXPECT_EQ(lines.GetPartAt(1), nullptr);
  lines.Sort(false);  // cleared slots sort first
  EXPECT_STREQ(lines.GetPartAt(4), "Subject:   hello");

  CHeaderLines unsplit;
  unsplit.SetText("Subject: x", false);
  EXPECT_EQ(unsplit.GetValue(8, "Subject:"), nullptr);

  // A zero byte inside a field reads as a blank: the field keeps the rest of its line,
  // and that rest is no field of its own.
  static const char kZeroInSubject[] = "Subject: ab\0To: cd\r\nTo: x@y\r\n";
  CHeaderLines zero;
  zero.SetBytes(static_cast<int32_t>(sizeof kZeroInSubject - 1), kZeroInSubject, true);
  EXPECT_EQ(Parts(zero), (Lines{"Subject: ab To: cd", "To: x@y"}));
  EXPECT_STREQ(zero.GetValue(3, "To:"), "x@y");
}

TEST(SplitTextTest, ABufferOwnedElsewhereIsNeverFreed) {
  char* buffer = strdup("Subject: a\r\nTo: b");
  {
    CHeaderLines lines;
    lines.Adopt(static_cast<int32_t>(std::strlen(buffer)), buffer, true);
    EXPECT_FALSE(lines.OwnsText());
    EXPECT_STREQ(lines.GetValue(3, "To:"), "b");
    EXPECT_EQ(lines.GetPartAt(0), buffer);
    ASSERT_EQ(lines.MakeOwnCopy(), 1);
    EXPECT_TRUE(lines.OwnsText());
    EXPECT_NE(lines.GetPartAt(0), buffer);
    EXPECT_STREQ(lines.GetValue(8, "Subject:"), "a");
    // A change of text lets go of a foreign buffer before the string touches it.
    CHeaderLines other;
    other.Adopt(static_cast<int32_t>(std::strlen(buffer)), buffer, false);
    other.SetText("From: c", true);
    EXPECT_STREQ(other.GetValue(5, "From:"), "c");
  }
  EXPECT_STREQ(buffer, "Subject: a");  // cut by the split, still ours
  free(buffer);

  CSplitText adopted;
  char* heap = strdup("p&q");
  adopted.AdoptText(&heap);
  EXPECT_EQ(heap, nullptr);
  EXPECT_EQ(adopted.SplitByString("&"), 2);
}

// Folded header blocks: the unfolded value agrees with Python's email.parser.HeaderParser.
TEST(SplitTextTest, HeaderValuesAgreeWithPythonsHeaderParser) {
  const std::string block =
      "Received: from a\r\n\tby b\r\n"
      "Subject: a long\r\n subject line\r\n"
      "From: \"Joe\" <joe@example.com>\r\n"
      "To: x@example.com,\r\n  y@example.com\r\n"
      "X-Empty:\r\n"
      "Content-Type: text/plain;\r\n\tcharset=\"us-ascii\"\r\n"
      "\r\n";
  const char* names[] = {"Received", "Subject", "From", "To", "Content-Type", "X-Empty"};
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  ASSERT_TRUE(WriteTestFile(folder.Join("block"), block));
  ASSERT_TRUE(WriteTestFile(folder.Join("parse.py"),
                            "import sys\n"
                            "from email.parser import HeaderParser\n"
                            "from email import policy\n"
                            "text = open(sys.argv[1], newline='').read()\n"
                            "message = HeaderParser(policy=policy.compat32).parsestr(text)\n"
                            "for name in sys.argv[2:]:\n"
                            "    value = message[name]\n"
                            "    print(' '.join(value.split()))\n"));
  std::string command = "python3 " + folder.Join("parse.py") + " " + folder.Join("block");
  for (const char* name : names) command += std::string(" ") + name;
  const std::string output = RunCommand(command);

  CHeaderLines lines;
  lines.SetText(block.c_str(), true);
  std::string ours;
  for (const char* name : names) {
    const std::string key = std::string(name) + ":";
    const char* value = lines.GetValue(static_cast<int32_t>(key.size()), key.c_str());
    ASSERT_NE(value, nullptr) << name;
    // Unfolded: every run of white space (the folds' CR LF and indent) as one blank.
    std::string unfolded;
    for (const char* c = value; *c != 0; ++c) {
      const bool space = std::strchr(" \t\r\n", *c) != nullptr;
      if (!space) {
        unfolded += *c;
      } else if (!unfolded.empty() && unfolded.back() != ' ') {
        unfolded += ' ';
      }
    }
    while (!unfolded.empty() && unfolded.back() == ' ') unfolded.pop_back();
    ours += unfolded + "\n";
  }
  EXPECT_EQ(ours, output);
}

}  // namespace
