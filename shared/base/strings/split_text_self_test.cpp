// The split-text self-test (see split_text_self_test.h).
#include "shared/base/strings/split_text_self_test.h"

#include <cstring>

#include "shared/base/strings/header_lines.h"
#include "shared/base/strings/split_text.h"

namespace {

// A null text counts as a mismatch, so a lookup that finds nothing fails the check instead of
// handing null to strcmp.
bool Equal(const char* text, const char* expected) { return text != nullptr && std::strcmp(text, expected) == 0; }

// The sample leaves "action=status", "user=ann" and "empty=", so the last one has index 2; the
// empty piece and "flag" drop out.
bool SplitsAQueryString() {
  CSplitText query(4);
  query.SetText("action=status&user=ann&empty=&&flag");
  query.Split("=", "&", nullptr);
  if (query.GetPartCount() != 3) return false;  // lines without "=" give no part
  // An upper-case key has to find the lower-case field, and the part comes back whole, key
  // included.
  return Equal(query.GetPart("USER=", 5, kFindFirstPart), "user=ann") &&
         query.FindPart("empty=", 6, kFindFirstPart, nullptr, -1) == 2;
}

// One header block: its fields, a folded one kept whole, the value of each by name.
bool SplitsAHeaderBlock(const char* block, const char* name, const char* value, int32_t fields) {
  CHeaderLines headers;
  headers.SetText(block, true);
  // The name is passed with its colon, so the length covers the colon too and the value starts
  // behind it.
  return headers.GetPartCount() == fields && Equal(headers.GetValue(static_cast<int32_t>(std::strlen(name)), name), value);
}

}  // namespace

int32_t SplitTextSelfTest() {
  const bool passed =
      SplitsAQueryString() &&
      SplitsAHeaderBlock("From: ann@example.org\r\nTo: bob@example.net\r\nSubject: hi\r\n", "subject:", "hi", 3) &&
      SplitsAHeaderBlock("Received: from a\r\n\tby b; Mon, 1 Jan 2024\r\nX-Tag: 1\r\n", "received:",
                         "from a\r\n\tby b; Mon, 1 Jan 2024", 2) &&
      SplitsAHeaderBlock("Content-Type: text/plain;\r\n charset=\"utf-8\"\r\nno colon here\r\n", "CONTENT-TYPE:",
                         "text/plain;\r\n charset=\"utf-8\"", 1);
  return passed ? 1 : 0;
}
