// Tests of the message and input boxes: the service answers, the answers typed on a
// terminal (a pseudo-terminal standing in for standard input), that nothing waits when
// standard input is no terminal, and what reaches standard error and the log.
#include "shared/base/os/message_box.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shared/base/os/firewall_manager.h"
#include "shared/base/os/input_box.h"
#include "shared/base/os/program_identity.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/testing/pseudo_terminal.h"

namespace {

// Runs the boxes with the process's real standard streams redirected, then checks the answer, the
// text on standard error and the lines logged. BoxStreams swaps the descriptors and installs
// RecordNotice, which appends to the static list behind LoggedNotices. Input comes from NullInput
// when nobody can answer, or from a pseudo-terminal whose keys are typed before the box is shown.
// The input object has to be created before BoxStreams, which duplicates its descriptor. The last
// two tests cover CInputBox by itself and CFirewallManager.
std::vector<std::string>& LoggedNotices() {
  static std::vector<std::string> notices;
  return notices;
}

void RecordNotice(const char* text) { LoggedNotices().push_back(text); }

// Standard input from the given descriptor and standard error into a file, for the
// scope; the product name "Brindlow Tarlen" and a notice log that records the lines.
class BoxStreams {
 public:
  explicit BoxStreams(int inputDescriptor) {
    // Anything still buffered belongs to the old standard error, so it is flushed before the
    // switch.
    std::fflush(stderr);
    // The duplicates keep the original streams open, so the destructor can put them back.
    savedInput = dup(STDIN_FILENO);
    savedError = dup(STDERR_FILENO);
    errors = tmpfile();
    dup2(inputDescriptor, STDIN_FILENO);
    dup2(fileno(errors), STDERR_FILENO);
    // An end of input met by an earlier case stays set on stdin and could make the next read fail
    // at once, although the descriptor is a new one.
    clearerr(stdin);
    SetRunningProductName("Brindlow Tarlen");
    SetProgramNoticeLog(&RecordNotice);
    // The list is static, so it is emptied for the counts and indexes to refer to this scope
    // alone.
    LoggedNotices().clear();
  }
  ~BoxStreams() {
    // Flushed while the descriptor still leads to the temporary file, so late text does not land
    // on the real standard error.
    std::fflush(stderr);
    dup2(savedInput, STDIN_FILENO);
    dup2(savedError, STDERR_FILENO);
    close(savedInput);
    close(savedError);
    clearerr(stdin);
    fclose(errors);
    SetProgramNoticeLog(nullptr);
    // The flag is shared by the whole program and would otherwise carry over into the next test.
    SetProgramRunningAsService(0);
  }
  std::string Errors() {
    // The file is read back through another path than stderr, so pending text has to be written
    // first.
    std::fflush(stderr);
    return WrittenText(errors);
  }

 private:
  int savedInput = -1;
  int savedError = -1;
  FILE* errors = nullptr;
};

class NullInput {
 public:
  // The null device is not a terminal, and a read from it ends at once, so even a box that tried
  // to read would not hang the test.
  NullInput() : descriptor(open("/dev/null", O_RDONLY)) {}
  ~NullInput() { close(descriptor); }
  int descriptor;
};

TEST(MessageBox, WithoutATerminalEveryBoxTakesItsServiceAnswer) {
  // The expected answers of message and input boxes differ only for kBoxOkCancel. Type 9 stands
  // for the types outside the known range.
  const struct {
    int32_t type;
    int32_t message;
    int32_t input;
  } cases[] = {
      {kBoxInformation, kBoxOk, kBoxOk},   {kBoxQuestion, kBoxYes, kBoxYes},
      {kBoxWarning, kBoxOk, kBoxOk},       {kBoxWarningRetry, kBoxRetry, kBoxRetry},
      {kBoxError, kBoxOk, kBoxOk},         {kBoxErrorRetry, kBoxRetry, kBoxRetry},
      {kBoxOkCancel, kBoxOk, kBoxYes},     {9, kBoxOk, kBoxOk},
  };
  for (int32_t service : {0, 1}) {
    // Declared before the streams and so destroyed after them; each pass starts with an empty log
    // and a new error file.
    NullInput null;
    BoxStreams streams(null.descriptor);
    SetProgramRunningAsService(service);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(service) + " " + std::to_string(c.type));
      EXPECT_EQ(ShowMessageBox(c.type, "Setup", "Continue?", nullptr), c.message);
      CStr value("kept");
      EXPECT_EQ(ShowInputBox(c.type, "Setup", "Name?", "Title", value), c.input);
      EXPECT_STREQ(value.GetTextOrEmpty(), "kept");
    }
    // As a service nothing goes to standard error; by hand the texts do. The log has
    // every box shown (a type outside 0..6 shows no message box).
    const std::string errors = streams.Errors();
    if (service != 0) {
      EXPECT_EQ(errors, "");
    } else {
      EXPECT_NE(errors.find("Brindlow Tarlen Setup: Continue?\n"), std::string::npos);
      EXPECT_NE(errors.find("Title: Name?\n"), std::string::npos);
    }
    // There are eight types. Type 9 logs nothing as a message box, which leaves 7, but it does log
    // as an input box that is not asked, which makes 8.
    EXPECT_EQ(LoggedNotices().size(), 7u + 8u);
    // Each type logs its message box and then its input box, so indexes 0 and 1 belong to type 0
    // and index 2 is the message box of type 1.
    EXPECT_EQ(LoggedNotices()[2], "Brindlow Tarlen Setup: Continue? (answer: Yes)");
  }
}

TEST(MessageBox, OnATerminalTwoButtonBoxesAsk) {
  const struct {
    int32_t type;
    const char* typed;
    int32_t answer;
    const char* question;
  } cases[] = {
      {kBoxQuestion, "n\n", kBoxNo, "Brindlow Tarlen Setup: Go? [y/n] "},
      {kBoxQuestion, "y\n", kBoxYes, "Brindlow Tarlen Setup: Go? [y/n] "},
      {kBoxWarningRetry, "c\n", kBoxCancel, "Brindlow Tarlen Setup: Go? [r/c] "},
      {kBoxErrorRetry, "r\n", kBoxRetry, "Brindlow Tarlen Setup: Go? [r/c] "},
      {kBoxOkCancel, "c\n", kBoxCancel, "Brindlow Tarlen Setup: Go? [o/c] "},
      {kBoxWarning, "", kBoxOk, "Brindlow Tarlen Setup: Go?\n"},  // nothing to ask
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    PseudoTerminal terminal;
    ASSERT_NE(terminal.input, nullptr);
    // The keys are queued before the box is shown, since the call below blocks this thread until
    // it has read them.
    ASSERT_TRUE(terminal.Type(c.typed));
    BoxStreams streams(fileno(terminal.input));
    EXPECT_EQ(ShowMessageBox(c.type, "Setup", "Go?", ""), c.answer);
    // The whole output is compared, so a question printed twice, or a plain notice printed beside
    // it, would fail.
    EXPECT_EQ(streams.Errors(), c.question);
  }
}

TEST(MessageBox, OnATerminalInputBoxesReadALine) {
  // Type kBoxInformation answers 1 or 0 straight from CInputBox, while kBoxQuestion and
  // kBoxOkCancel answer kBoxYes or kBoxNo. The character \x04 is the terminal's end-of-input key.
  // The kBoxWarningRetry row is passed on to a message box, so its value stays as it was.
  const struct {
    int32_t type;
    const char* typed;
    int32_t answer;
    const char* value;
  } cases[] = {
      {kBoxInformation, "new text\n", 1, "new text"},
      {kBoxInformation, "\x04", 0, "initial"},  // end of input cancels
      {kBoxQuestion, "\n", kBoxYes, "initial"},  // Return keeps the text shown
      {kBoxQuestion, "\x04", kBoxNo, "initial"},
      {kBoxOkCancel, "other\n", kBoxYes, "other"},
      {kBoxWarningRetry, "r\n", kBoxRetry, "initial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    PseudoTerminal terminal;
    ASSERT_NE(terminal.input, nullptr);
    ASSERT_TRUE(terminal.Type(c.typed));
    BoxStreams streams(fileno(terminal.input));
    CStr value("initial");
    EXPECT_EQ(ShowInputBox(c.type, "Setup", "Name?", nullptr, value), c.answer);
    EXPECT_STREQ(value.GetTextOrEmpty(), c.value);
  }
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Type("x\n"));
  BoxStreams streams(fileno(terminal.input));
  CStr value("initial");
  // The answer is ignored because only the prompt matters here: it must show the Yes and No
  // captions and the initial value.
  ShowInputBox(kBoxQuestion, "Setup", "Name?", nullptr, value);
  EXPECT_EQ(streams.Errors(),
            "Brindlow Tarlen Setup: Name? (Return: Yes, end of input: No) [initial] ");
}

TEST(MessageBox, TheTitleIsTheProductNameAndTheBoxName) {
  SetRunningProductName("Kovra");
  CStr title;
  MessageBoxTitle("Service", nullptr, title);
  EXPECT_STREQ(title.GetTextOrEmpty(), "Kovra Service");
  // An empty title counts as none, and the second call replaces the text left in title by the
  // first.
  MessageBoxTitle("Service", "", title);
  EXPECT_STREQ(title.GetTextOrEmpty(), "Kovra Service");
  MessageBoxTitle("Service", "Own title", title);
  EXPECT_STREQ(title.GetTextOrEmpty(), "Own title");
  SetRunningProductName(nullptr);
}

TEST(InputBox, StartsWithItsCaptionsAndIsNotShownWithoutATerminal) {
  NullInput null;
  BoxStreams streams(null.descriptor);
  CInputBox box;
  EXPECT_STREQ(box.okCaption.GetTextOrEmpty(), "OK");
  EXPECT_STREQ(box.cancelCaption.GetTextOrEmpty(), "Cancel");
  box.value.AssignCString("unchanged");
  // With no terminal the box answers 0 at once, prints no prompt and keeps the value.
  EXPECT_EQ(box.ShowModal("Title", "Prompt"), 0);
  EXPECT_STREQ(box.value.GetTextOrEmpty(), "unchanged");
  EXPECT_EQ(streams.Errors(), "");
}

TEST(FirewallManager, ThereIsNoFirewallToRegisterWith) {
  // The folder is given with its trailing slash because GetApplicationExePath joins folder and
  // name directly.
  SetRunningProgramIdentity("brindlowtarlen", "/opt/brindlow/");
  CFirewallManager firewall;
  CStr errorText;
  EXPECT_EQ(firewall.Open(errorText), -1);
  EXPECT_STREQ(errorText.GetTextOrEmpty(), kNoFirewallText);
  int32_t on = 7;
  EXPECT_EQ(firewall.IsFirewallOn(on), -1);
  // Starts at 7, so the 0 checked below proves that the failing call wrote it. IsFirewallOn leaves
  // its argument alone, so on is not checked.
  int32_t enabled = 7;
  EXPECT_EQ(firewall.IsCurrentApplicationEnabled(enabled, errorText), -1);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(firewall.AddCurrentApplication(errorText), -1);
  CXStr path;
  firewall.GetApplicationExePath(path);
  EXPECT_STREQ(path.GetTextOrEmpty(), "/opt/brindlow/brindlowtarlen");
  firewall.TestFirewall();
  SetRunningProgramIdentity(nullptr, nullptr);
}

}  // namespace
