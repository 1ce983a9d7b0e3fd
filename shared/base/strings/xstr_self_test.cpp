// The CXStr self-test (see xstr_self_test.h).
#include "shared/base/strings/xstr_self_test.h"

#include <cstring>
#include <memory>

#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/xstr.h"

namespace {

// Runs three groups of checks on local CXStr objects and reduces them to 1 or 0. The groups are
// joined by &&, so the first failing check ends the run, and they share no state. Texts are
// compared through strcmp, which stops at the first zero byte; the Base64 round trip, whose data
// begins with a zero byte, is therefore checked by its length and memcmp.
bool Is(const CXStr& text, const char* expected) { return std::strcmp(text.GetTextOrEmpty(), expected) == 0; }

bool FormatsAndJoinsPaths() {
  CXStr text;
  text.Format("%s-%d-%lld", "a\x92" "b", 7, static_cast<long long>(1) << 40);
  if (!Is(text, "a\x92" "b-7-1099511627776")) return false;
  CXStr path("data/");
  path.AppendPath("certs/../binfile/x.dat", '/');
  if (path.CollapseDotSegments() < 0 || !Is(path, "data/binfile/x.dat")) return false;
  CXStr quoted;
  quoted.QuoteIfSpaces("Program Files");
  return Is(quoted, "\"Program Files\"");
}

bool EditsAndCompares() {
  CXStr text("  Caf\xE9 \x80uro  ");
  text.Trim();
  if (!Is(text, "Caf\xE9 \x80uro")) return false;
  if (text.ReplaceAll("\x80", "EU") != 1 || !Is(text, "Caf\xE9 EUuro")) return false;
  if (text.CompareNoCase("CAF\xE9 euURO") != 0 || text.Compare("Caf\xE9 EUuro") != 0) return false;
  return text.Compare("Cafe") != 0;
}

bool SplitsAndEncodes() {
  CXStr list("one, \"two, three\" ,,four");
  std::unique_ptr<CXSZList> pieces = list.Tokenize(",", 0, "\"", true, false, false);
  // The comma inside the quotes does not cut, and with keepEmpty false the empty piece before
  // "four" is dropped, which leaves three.
  if (pieces == nullptr || pieces->GetCount() != 3) return false;
  CXStr records("a\r\n\r\nb\r\n");
  std::unique_ptr<CXSZList> lines = records.SplitByString("\r\n", 0);
  if (lines == nullptr || lines->GetCount() != 3 || std::strcmp(lines->GetAt(2), "b") != 0) return false;
  CXStr bytes(5, "\x00\xFF\x92\x80z");
  bytes.Base64Encode(false);
  if (bytes.Base64Decode() != 5) return false;
  return std::memcmp(bytes.GetTextOrEmpty(), "\x00\xFF\x92\x80z", 5) == 0;
}

}  // namespace

int32_t CXStrSelfTest() { return FormatsAndJoinsPaths() && EditsAndCompares() && SplitsAndEncodes() ? 1 : 0; }
