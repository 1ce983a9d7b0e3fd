// NormaliseSubjectForTokens: the subject of an e-mail made comparable across mails of
// one campaign, which greet each recipient by address or name and number their subjects.
#include <cctype>
#include <cstring>
#include <string>

#include "mailserver/spam/spam_tests.h"
#include "mailserver/spam/spam_text_tests.h"
#include "shared/email/addresses/email_address.h"

namespace {

// A position counted from 0: a last blank at 49 leaves the subject whole, one at 50 cuts it.
constexpr size_t kSubjectCutAfter = 49;

// Replaces every case-insensitive occurrence of part; true when one was found.
bool ReplaceAllNoCase(std::string& text, const char* part, const char* replacement) {
  // An empty part would be found at every position and the loop would never end.
  if (part == nullptr || *part == 0) return false;
  const std::string needle = SpamLowerCopy(part);
  std::string lower = SpamLowerCopy(text);
  bool found = false;
  size_t at = 0;
  while ((at = lower.find(needle, at)) != std::string::npos) {
    // Both strings get the same edit, because a position found in the lower-case copy is used in
    // the text.
    text.replace(at, needle.size(), replacement);
    lower.replace(at, needle.size(), replacement);
    // Goes on behind the replacement, which may hold the part itself: "user" occurs in
    // "<userpart>" and would be replaced without end.
    at += std::strlen(replacement);
    found = true;
  }
  return found;
}

void Trim(std::string& text, const char* set) {
  const size_t start = text.find_first_not_of(set);
  if (start == std::string::npos) {
    text.clear();
    return;
  }
  // The tail goes first, while the start position is still valid.
  text.erase(text.find_last_not_of(set) + 1);
  text.erase(0, start);
}

}  // namespace

// True means that a trait of the recipient was replaced, not that the subject changed in some
// other way.
bool NormaliseSubjectForTokens(CEmailAddress* recipient, CStr& subject) {
  if (subject.GetLength() == 0) return false;
  std::string text(subject.GetTextOrEmpty());
  for (char& c : text) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  Trim(text, "?!.,");
  Trim(text, " ");
  bool found = false;
  if (recipient != nullptr) {
    // The first hit ends the chain. The full address comes first, since replacing its local part
    // would break it up.
    found = ReplaceAllNoCase(text, recipient->GetAddress(), "<email>") ||
            ReplaceAllNoCase(text, recipient->GetLocalPart(), "<userpart>") ||
            ReplaceAllNoCase(text, recipient->GetDomain(), "<domain>");
  }
  // The form with two blanks must come first: "RE:  Offer" becomes "Re:Offer", where the next rule
  // alone would leave a blank.
  ReplaceAllNoCase(text, "re:  ", "Re:");
  ReplaceAllNoCase(text, "re: ", "Re:");
  // Feeds the next rule: "FWD: Offer" becomes "Fw: Offer" and then "Fw:Offer".
  ReplaceAllNoCase(text, "fwd:", "Fw:");
  ReplaceAllNoCase(text, "fw: ", "Fw:");
  for (char& c : text) {
    // One letter per digit, so the length of a number still counts: "Order 4711" becomes "Order
    // NNNN".
    if (std::isdigit(static_cast<unsigned char>(c))) c = 'N';
  }
  const size_t lastBlank = text.rfind(' ');
  if (lastBlank != std::string::npos && lastBlank > kSubjectCutAfter) {
    text.resize(lastBlank);
    text += "...";
  }
  subject.AssignCString(text.c_str());
  return found;
}
