// The keyword index of the generated help (see help_keyword_index.h).
#include "shared/app/help/help_keyword_index.h"

#include <strings.h>

#include <cstring>

#include "shared/base/strings/escapes.h"
#include "shared/base/strings/str.h"

namespace {

// The case used here does not matter, since IsStopWord compares without it. Only whole words
// count: "sets" is left out, while "Settings" is indexed.
constexpr const char* kStopWords[] = {
    "any",   "all",      "being",  "consider", "completely", "entire", "entirely",
    "get",   "how",      "large",  "grow",     "lots",       "set",    "provide",
    "trouble", "use",    "wish",   "wishing",  "sets",       "just",   "using",
    "usually", "will",   "etc",    "making",   "more",       "than"};

// The word separators: white space, digits, the double quote, the backslash and the
// punctuation of the keyboard ("£" and "¬" are their Windows-1252 bytes).
bool IsSeparator(unsigned char c) {
  // The search converts its argument back to char, so the bytes 0xA3 and 0xAC match although c is
  // unsigned.
  static constexpr char kPunctuation[] = " \r\t\n0123456789\"\\!\xA3$%^*()_+={}[]:@~;'#?><,./\xAC`|";
  return c == 0 || std::strchr(kPunctuation, c) != nullptr;
}

void AppendAttributeValue(CStr& out, const std::string& value) {
  out.AppendEscaped(static_cast<int32_t>(value.size()), value.data(), kHtmlTextEscape);
}

}  // namespace

bool CHelpKeywordIndex::IsStopWord(const std::string& word) {
  for (const char* stop : kStopWords) {
    if (strcasecmp(stop, word.c_str()) == 0) return true;
  }
  return false;
}

// A null text adds nothing, and a null title or link is kept as an empty string. For "25 ports,
// just" only "ports" is stored.
void CHelpKeywordIndex::AddIndexEntries(const char* title, const char* link, const char* text) {
  if (text == nullptr) return;
  const char* at = text;
  while (*at != 0) {
    while (*at != 0 && IsSeparator(static_cast<unsigned char>(*at))) ++at;
    const char* start = at;
    while (*at != 0 && !IsSeparator(static_cast<unsigned char>(*at))) ++at;
    // Happens when the text ends in separators: the end was reached without a word.
    if (at == start) continue;
    const std::string word(start, static_cast<size_t>(at - start));
    if (IsStopWord(word)) continue;
    // Pairs are not compared, so a word that occurs twice in a text adds its pair twice.
    words[word].emplace_back(title != nullptr ? title : "", link != nullptr ? link : "");
  }
}

// The map yields the words in byte order, so capitals come before lower-case letters and equal
// contents give equal output.
void CHelpKeywordIndex::Write(CStr& out) const {
  for (const auto& [word, entries] : words) {
    out.Append("<LI> <OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"");
    AppendAttributeValue(out, word);
    out.Append("\">\r\n");
    for (const auto& [title, link] : entries) {
      out.Append("<param name=\"Name\" value=\"");
      AppendAttributeValue(out, title);
      out.Append("\">\r\n<param name=\"Local\" value=\"");
      AppendAttributeValue(out, link);
      out.Append("\">\r\n");
    }
    out.Append("</OBJECT>\r\n");
  }
}
