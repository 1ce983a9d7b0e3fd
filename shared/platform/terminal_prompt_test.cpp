// Tests of yes/no questions: asked on a terminal (a pseudo-terminal here) until answered,
// never asked when the input is no terminal.
#include "shared/platform/terminal_prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A pseudo-terminal: the test types into the master, the question reads the slave.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave >= 0) input = fdopen(slave, "r");
  }
  ~PseudoTerminal() {
    if (input != nullptr) fclose(input);
    if (master >= 0) close(master);
  }
  bool Type(const std::string& text) {
    return write(master, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  int master = -1;
  FILE* input = nullptr;
};

std::string Shown(FILE* output) {
  std::string text;
  rewind(output);
  for (int c; (c = fgetc(output)) != EOF;) text += static_cast<char>(c);
  return text;
}

}  // namespace

TEST(TerminalPromptTest, AsksOnATerminalUntilAnswered) {
  struct Case {
    const char* typed;
    PromptAnswer answer;
    int questions;
  };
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
    EXPECT_EQ(Shown(output), expected) << entry.typed;
    fclose(output);
  }
}

TEST(TerminalPromptTest, TheEndOfTheInputAnswersNo) {
  PseudoTerminal terminal;
  ASSERT_NE(terminal.input, nullptr);
  ASSERT_TRUE(terminal.Type("\x04"));  // Ctrl+D at the start of a line
  EXPECT_EQ(AskYesNo("T", "Run?", terminal.input, nullptr), PromptAnswer::kNo);
}

TEST(TerminalPromptTest, NoTerminalNoQuestion) {
  FILE* input = tmpfile();
  FILE* output = tmpfile();
  ASSERT_NE(input, nullptr);
  fputs("y\n", input);
  rewind(input);
  EXPECT_EQ(AskYesNo("T", "Run?", input, output), PromptAnswer::kNotAsked);
  EXPECT_EQ(Shown(output), "");
  EXPECT_EQ(AskYesNo("T", "Run?", nullptr, output), PromptAnswer::kNotAsked);
  fclose(input);
  fclose(output);
}
