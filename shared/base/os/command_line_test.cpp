// Tests of splitting a command line into arguments: quotes, escaped quotes, blanks, and
// bytes that a shell would expand but this tokeniser must not.
#include "shared/base/os/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/testing/realloc_failure.h"

namespace {

// Runs the splitter on a fresh list and copies the result into strings that outlive it. The return
// value goes out through count, since the arguments alone can't show a failure.
std::vector<std::string> Split(const char* line, int32_t* count = nullptr) {
  CSZList list;
  int32_t added = SplitCommandLine(line, &list);
  if (count != nullptr) *count = added;
  std::vector<std::string> arguments;
  for (int32_t i = 0; i < list.GetCount(); ++i) arguments.emplace_back(list.GetAt(i));
  return arguments;
}

TEST(SplitCommandLine, Rules) {
  using Arguments = std::vector<std::string>;
  struct Case {
    const char* line;
    Arguments arguments;
  } cases[] = {
      {"clamscan --remove file", {"clamscan", "--remove", "file"}},
      {"  \t a \r\n b  ", {"a", "b"}},
      {"\"C:\\Program Files\\scan.exe\" /SCAN=\"x y\"",
       {"C:\\Program Files\\scan.exe", "/SCAN=x y"}},
      {"a\"\"b \"\" c", {"ab", "", "c"}},
      {"say \\\"hi\\\" \"in \\\"quotes\\\"\"", {"say", "\"hi\"", "in \"quotes\""}},
      {"path\\to\\file trailing\\", {"path\\to\\file", "trailing\\"}},
      {"$(rm -rf x) `id` a;b|c&d >out <in *.eml ~ %TEMP%",
       {"$(rm", "-rf", "x)", "`id`", "a;b|c&d", ">out", "<in", "*.eml", "~", "%TEMP%"}},
      {"\"unclosed quote runs on", {"unclosed quote runs on"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Starts at a value the splitter never returns, so a count that was not written can't pass for
    // a result.
    int32_t count = -5;
    EXPECT_EQ(Split(c.line, &count), c.arguments);
    EXPECT_EQ(count, static_cast<int32_t>(c.arguments.size()));
  }
  EXPECT_EQ(SplitCommandLine(nullptr, nullptr), 0);
}

TEST(SplitCommandLine, AppendsToTheListAndFailsWholeWhenMemoryRunsOut) {
  CSZList list;
  list.Add("program");
  EXPECT_EQ(SplitCommandLine("one two", &list), 2);
  // The "program" entry added beforehand stays, and the two new arguments follow it; the return
  // value counts only the new ones.
  EXPECT_EQ(list.GetCount(), 3);
  // Long enough that the argument's buffer has to grow inside the failure scope below. The text is
  // built before that scope, and the refused growth must surface as -1 rather than as a shortened
  // argument.
  std::string longArgument(5000, 'x');
  CSZList failing;
  {
    ScopedReallocFailure failure(1);
    EXPECT_EQ(SplitCommandLine(longArgument.c_str(), &failing), -1);
  }
}

}  // namespace
