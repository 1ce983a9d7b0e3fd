// Message and input boxes on the terminal and in the log (see message_box.h).
#include "shared/base/os/message_box.h"

#include <cstdio>
#include <mutex>

#include "shared/base/os/input_box.h"
#include "shared/base/os/program_identity.h"
#include "shared/base/strings/str.h"
#include "shared/platform/terminal_prompt.h"

namespace {

// One box at a time: a second thread's question must not interleave with the first's.
std::recursive_mutex& BoxLock() {
  // Recursive because ShowInputBox holds the lock while it calls ShowMessageBox for types 2 to 5;
  // a plain mutex would be locked twice by the same thread.
  static std::recursive_mutex lock;
  return lock;
}

// Picks the button that lets the program carry on. kBoxOkCancel falls to the default, OK being its
// first button.
int32_t ServiceAnswer(int32_t type) {
  switch (type) {
    case kBoxQuestion:
      return kBoxYes;
    case kBoxWarningRetry:
    case kBoxErrorRetry:
      return kBoxRetry;
    default:
      return kBoxOk;
  }
}

const char* AnswerName(int32_t answer) {
  // 0 is no button: it is what ShowInputBox logs when an input box of type kBoxInformation is
  // cancelled.
  switch (answer) {
    case 0:
      return "cancelled";
    case kBoxOk:
      return "OK";
    case kBoxCancel:
      return "Cancel";
    case kBoxRetry:
      return "Retry";
    case kBoxYes:
      return "Yes";
    case kBoxNo:
      return "No";
    default:
      return "?";
  }
}

// A type not listed here is printed by AskOnTerminal and answered kBoxOk without a question.
bool IsTwoButtonType(int32_t type) {
  return type == kBoxQuestion || type == kBoxWarningRetry || type == kBoxErrorRetry ||
         type == kBoxOkCancel;
}

// The box's line in the application's log, with its answer.
void LogBox(const char* title, const char* text, int32_t answer) {
  CStr line;
  line.Format("%s: %s (answer: %s)", title, text != nullptr ? text : "", AnswerName(answer));
  WriteProgramNotice(line.GetTextOrEmpty());
}

// A box on the terminal for a program run by hand; its answer, or the service answer
// when nobody can be asked.
int32_t AskOnTerminal(int32_t type, const char* title, const char* text) {
  const char* shown = text != nullptr ? text : "";
  if (!IsTwoButtonType(type)) {
    std::fprintf(stderr, "%s: %s\n", title, shown);
    return kBoxOk;
  }
  // These defaults serve kBoxQuestion, the one two-button type without a branch of its own below.
  char first = 'y';
  char second = 'n';
  int32_t firstAnswer = kBoxYes;
  int32_t secondAnswer = kBoxNo;
  if (type == kBoxWarningRetry || type == kBoxErrorRetry) {
    first = 'r';
    second = 'c';
    firstAnswer = kBoxRetry;
    secondAnswer = kBoxCancel;
  } else if (type == kBoxOkCancel) {
    first = 'o';
    second = 'c';
    firstAnswer = kBoxOk;
    secondAnswer = kBoxCancel;
  }
  // kYes stands for the first key and kNo for the second, whatever the buttons are called: typing
  // r in a kBoxWarningRetry box gives kYes and so kBoxRetry.
  switch (AskChoice(title, shown, first, second, stdin, stderr)) {
    case PromptAnswer::kYes:
      return firstAnswer;
    case PromptAnswer::kNo:
      return secondAnswer;
    case PromptAnswer::kNotAsked:
      break;
  }
  // Reached only when the question was not asked, so the text still gets to standard error.
  std::fprintf(stderr, "%s: %s\n", title, shown);
  return ServiceAnswer(type);
}

}  // namespace

void MessageBoxTitle(const char* name, const char* title, CStr& out) {
  if (title != nullptr && *title != 0) {
    out.AssignCString(title);
    return;
  }
  // A null name leaves the product name with a trailing space.
  out.Format("%s %s", GetRunningProductName(), name != nullptr ? name : "");
}

int32_t ShowMessageBox(int32_t type, const char* name, const char* text, const char* title) {
  // An unknown type leaves before the lock, with nothing printed and nothing logged.
  if (type < kBoxInformation || type > kBoxOkCancel) return kBoxOk;
  CStr boxTitle;
  MessageBoxTitle(name, title, boxTitle);
  // Held until the answer is logged, so the log lines come in the order in which the boxes were
  // shown.
  std::lock_guard<std::recursive_mutex> scope(BoxLock());
  const int32_t answer = IsProgramRunningAsService() != 0
                             ? ServiceAnswer(type)
                             : AskOnTerminal(type, boxTitle.GetTextOrEmpty(), text);
  LogBox(boxTitle.GetTextOrEmpty(), text, answer);
  return answer;
}

int32_t ShowMessageBoxStr(int32_t type, const char* name, const CStr& text, const char* title) {
  return ShowMessageBox(type, name, text.GetTextOrEmpty(), title);
}

int32_t ShowInputBox(int32_t type, const char* name, const char* prompt, const char* title,
                     CStr& value) {
  CStr boxTitle;
  MessageBoxTitle(name, title, boxTitle);
  std::lock_guard<std::recursive_mutex> scope(BoxLock());
  // The terminal is checked here because ShowModal answers 0 both for a cancel and for a box it
  // could not show; without this check an unattended question would come out as kBoxNo instead of
  // kBoxYes.
  const bool asked = IsProgramRunningAsService() == 0 && StandardInputIsTerminal();
  if (!asked) {
    // Types 1 and 6 answer Yes here, unlike a message box of type 6.
    const int32_t answer = (type == kBoxQuestion || type == kBoxOkCancel)
                               ? kBoxYes
                               : (type == kBoxWarningRetry || type == kBoxErrorRetry)
                                     ? kBoxRetry
                                     : kBoxOk;
    if (IsProgramRunningAsService() == 0) {
      std::fprintf(stderr, "%s: %s\n", boxTitle.GetTextOrEmpty(), prompt != nullptr ? prompt : "");
    }
    LogBox(boxTitle.GetTextOrEmpty(), prompt, answer);
    return answer;
  }
  if (type >= kBoxWarning && type <= kBoxErrorRetry) {
    // These types have no text to enter, so value stays as it is. ShowMessageBox writes the log
    // line itself, and the title, which is not empty here, passes through it unchanged.
    return ShowMessageBox(type, name, prompt, boxTitle.GetTextOrEmpty());
  }
  if (type != kBoxInformation && type != kBoxQuestion && type != kBoxOkCancel) return kBoxOk;
  CInputBox box;
  if (type == kBoxQuestion) {
    // The captions change only the wording of the prompt; Return still accepts and the end of
    // input still declines.
    box.okCaption.AssignCString("Yes");
    box.cancelCaption.AssignCString("No");
  }
  box.value.AssignCString(value.GetTextOrEmpty());
  const int32_t accepted = box.ShowModal(boxTitle.GetTextOrEmpty(), prompt);
  // After a cancel this writes back the text the box started with.
  value.AssignCString(box.value.GetTextOrEmpty());
  // For kBoxInformation the result of ShowModal is the answer: 1 equals kBoxOk, and 0 means
  // cancelled.
  int32_t answer = accepted;
  if (type != kBoxInformation) answer = accepted != 0 ? kBoxYes : kBoxNo;
  LogBox(boxTitle.GetTextOrEmpty(), prompt, answer);
  return answer;
}
