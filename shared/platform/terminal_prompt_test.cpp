// Tests of terminal questions: asked on a terminal (a pseudo-terminal here) until answered,
// never asked when the input is no terminal.
#include "shared/platform/terminal_prompt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shared/platform/testing/pseudo_terminal.h"

// Types answers into a pseudo-terminal before asking, so the questions find their input waiting
// and the test needs no second thread. The questions go to a temporary file instead of the
// terminal, which lets the tests compare the exact text and count how often it was asked.
TEST(TerminalPromptTest, AsksOnATerminalUntilAnswered) {
  struct Case {
    const char* typed;
    PromptAnswer answer;
    int questions;
  };
  // Only the first non-blank byte decides. "  No thanks" gives 'n' at once; "maybe" gives 'm' and
  // the empty line gives nothing, so "YES" answers the third question.
  const Case cases[] = {
      {"y\n", PromptAnswer::kYes, 1},
      {"  No thanks\n", PromptAnswer::kNo, 1},
      {"maybe\n\nYES\n", PromptAnswer::kYes, 3},
  };
  for (const Case& entry : cases) {
    PseudoTerminal terminal;
    ASSERT_NE(terminal.input, nullptr);
    FILE* output = tmpfile();
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(terminal.Type(entry.typed));
    EXPECT_EQ(AskYesNo("Brindlow Service", "Run?", terminal.input, output), entry.answer);
    std::string question = "Brindlow Service: Run? [y/n] ";
    std::string expected;
    for (int i = 0; i < entry.questions; ++i) expected += question;
    EXPECT_EQ(WrittenText(output), expected) << entry.typed;
    fclose(output);
  }
}

TEST(TerminalPromptTest, TheEndOfTheInputAnswersNo) {
  PseudoTerminal terminal;
  ASSERT_NE(terminal.input, nullptr);
  ASSERT_TRUE(terminal.Type("\x04"));  // Ctrl+D at the start of a line
  // A null output leaves the question unprinted, but the answer is still read.
  EXPECT_EQ(AskYesNo("T", "Run?", terminal.input, nullptr), PromptAnswer::kNo);
}

TEST(TerminalPromptTest, NoTerminalNoQuestion) {
  FILE* input = tmpfile();
  FILE* output = tmpfile();
  ASSERT_NE(input, nullptr);
  // A valid yes is waiting in the file, so kNotAsked shows that the kind of input decides and not
  // its content.
  fputs("y\n", input);
  rewind(input);
  EXPECT_EQ(AskYesNo("T", "Run?", input, output), PromptAnswer::kNotAsked);
  EXPECT_EQ(WrittenText(output), "");
  EXPECT_EQ(AskYesNo("T", "Run?", nullptr, output), PromptAnswer::kNotAsked);
  fclose(input);
  fclose(output);
}

TEST(TerminalPromptTest, OtherChoicesAndLines) {
  {
    PseudoTerminal terminal;
    ASSERT_NE(terminal.input, nullptr);
    FILE* output = tmpfile();
    // The 'y' of "yes" is neither choice here, so the question comes twice; 'R' then matches
    // although the prompt shows lower-case letters.
    ASSERT_TRUE(terminal.Type("yes\nR\n"));
    EXPECT_EQ(AskChoice("T", "Again?", 'R', 'C', terminal.input, output), PromptAnswer::kYes);
    EXPECT_EQ(WrittenText(output), "T: Again? [r/c] T: Again? [r/c] ");
    fclose(output);
  }
  const struct {
    const char* typed;
    const char* initial;
    PromptAnswer answer;
    const char* line;
    const char* shown;
  } cases[] = {
      {"typed text\n", "", PromptAnswer::kYes, "typed text", "T: Name? "},
      {"\n", "kept", PromptAnswer::kYes, "kept", "T: Name? [kept] "},
      {"\x04", "kept", PromptAnswer::kNo, "unchanged", "T: Name? [kept] "},
  };
  for (const auto& c : cases) {
    PseudoTerminal terminal;
    ASSERT_NE(terminal.input, nullptr);
    FILE* output = tmpfile();
    ASSERT_TRUE(terminal.Type(c.typed));
    // This start value tells the outcomes apart: an empty line replaces it with initial, while a
    // cancelled question must leave it alone.
    std::string line = "unchanged";
    EXPECT_EQ(AskLine("T", "Name?", c.initial, &line, terminal.input, output), c.answer);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(WrittenText(output), c.shown);
    fclose(output);
  }
  FILE* input = tmpfile();
  std::string line;
  // An empty file would otherwise look like a cancelled question, so kNotAsked proves that the
  // terminal check comes before any reading.
  EXPECT_EQ(AskLine("T", "Name?", "", &line, input, nullptr), PromptAnswer::kNotAsked);
  fclose(input);
}
