// The message and input boxes of the foundation library, the only user interface below
// the web pages: a question or a warning for the person who started the program by hand,
// and the default answer, without showing anything, when the program runs as a service.
//
// Interface:
//   ShowMessageBox(type, name, text, title) -> the button answered (kBoxOk, kBoxYes, ...);
//   ShowMessageBoxStr(type, name, text, title)  the same with a CStr text;
//   ShowInputBox(type, name, prompt, title, value) -> the button answered; value is the
//     text entered for types 0, 1 and 6.
//   The title is title when given, else the product name, " " and name.
//
// Types (the type argument): 0 information (OK), 1 question (Yes/No), 2 warning (OK),
// 3 warning (Retry/Cancel), 4 error (OK), 5 error (Retry/Cancel), 6 question
// (OK/Cancel); any other type shows nothing and answers kBoxOk.
//
// There are no windows here. Every box shown goes to standard error and, through the
// program's notice log (program_identity.h), to the application's log, with the answer.
// A box with two buttons asks on the terminal ("[y/n]", "[r/c]", "[o/c]"); an input box
// reads a line. Nothing is asked unless standard input is a terminal: while the program
// runs as a service, or when nobody can answer, a box takes its service answer (types 1
// and 6 kBoxYes or kBoxOk, types 3 and 5 kBoxRetry, the others kBoxOk) and never waits;
// as a service nothing goes to standard error.
//
// Concurrency: any thread may show a box; boxes are shown one at a time.
#ifndef SHARED_BASE_OS_MESSAGE_BOX_H
#define SHARED_BASE_OS_MESSAGE_BOX_H

#include <cstdint>

class CStr;

// The buttons' answers (the values of the Windows dialog results).
inline constexpr int32_t kBoxOk = 1;
inline constexpr int32_t kBoxCancel = 2;
inline constexpr int32_t kBoxRetry = 4;
inline constexpr int32_t kBoxYes = 6;
inline constexpr int32_t kBoxNo = 7;

inline constexpr int32_t kBoxInformation = 0;
inline constexpr int32_t kBoxQuestion = 1;
inline constexpr int32_t kBoxWarning = 2;
inline constexpr int32_t kBoxWarningRetry = 3;
inline constexpr int32_t kBoxError = 4;
inline constexpr int32_t kBoxErrorRetry = 5;
inline constexpr int32_t kBoxOkCancel = 6;

int32_t ShowMessageBox(int32_t type, const char* name, const char* text, const char* title);

int32_t ShowMessageBoxStr(int32_t type, const char* name, const CStr& text, const char* title);

int32_t ShowInputBox(int32_t type, const char* name, const char* prompt, const char* title,
                     CStr& value);

// The box's title: title when given (not null, not empty), else the product name, a space
// and name.
void MessageBoxTitle(const char* name, const char* title, CStr& out);

#endif  // SHARED_BASE_OS_MESSAGE_BOX_H
