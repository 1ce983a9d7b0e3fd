// Tests of the line walk: LF and CRLF ends, a last line without LF, empty lines, and
// ending the walk early.
#include "shared/platform/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  ForEachTextLine(text, [&lines](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

TEST(TextLinesTest, SplitsAtLineEnds) {
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } kCases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\rb\n", {"a\rb"}},  // a CR inside a line stays
  };
  for (const auto& entry : kCases) EXPECT_EQ(Lines(entry.text), entry.lines) << entry.text;
}

TEST(TextLinesTest, VisitEndsTheWalk) {
  int seen = 0;
  ForEachTextLine("a\nb\nc\n", [&seen](std::string_view line) {
    ++seen;
    return line != "b";
  });
  EXPECT_EQ(seen, 2);
}

}  // namespace
