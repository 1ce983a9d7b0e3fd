// Header text decoded to UTF-8 (see header_words.h).
#include "shared/email/headers/header_words.h"

#include <strings.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/base/strings/base64.h"
#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/utf8_text.h"
#include "shared/email/charsets/charset_label_text.h"

namespace {

constexpr char kLastResortCharset[] = "windows-1252";
constexpr char kJapaneseMailCharset[] = "ISO-2022-JP";

bool IsFoldBlank(char c) { return c == ' ' || c == '\t'; }

// A line break and the blanks that indent the next line become one blank; a break that
// no blank follows (no fold, a broken header) is dropped.
std::string Unfold(const char* raw) {
  std::string out;
  for (const char* at = raw; *at != 0;) {
    if (*at != '\r' && *at != '\n') {
      out += *at++;
      continue;
    }
    while (*at == '\r' || *at == '\n') ++at;
    if (!IsFoldBlank(*at)) continue;
    while (IsFoldBlank(*at)) ++at;
    out += ' ';
  }
  return out;
}

// The bytes read in the labelled charset; false when the label is unknown.
bool Convert(const std::string& bytes, const char* label, icu::UnicodeString& out) {
  return LabelledTextToUnicode(bytes.data(), static_cast<int32_t>(bytes.size()), label, out);
}

// ISO-2022-JP switches its sets by escapes: ESC $ @, ESC $ B (JIS X 0208), ESC ( B, ESC ( J.
bool HoldsJisEscapes(const std::string& bytes) {
  for (size_t at = bytes.find('\x1b'); at != std::string::npos; at = bytes.find('\x1b', at + 1)) {
    if (at + 2 < bytes.size() && (bytes[at + 1] == '$' || bytes[at + 1] == '(')) return true;
  }
  return false;
}

// Raw text: outside encoded words, or of a word whose charset is unknown.
icu::UnicodeString RawText(const std::string& bytes, const char* fallbackCharset) {
  icu::UnicodeString text;
  if (bytes.empty()) return text;
  if (HoldsJisEscapes(bytes) && Convert(bytes, kJapaneseMailCharset, text)) return text;
  if (IsWellFormedUtf8(bytes.data(), static_cast<int32_t>(bytes.size()))) return icu::UnicodeString::fromUTF8(bytes);
  if (Convert(bytes, fallbackCharset, text)) return text;
  Convert(bytes, kLastResortCharset, text);
  return text;
}

// Adjacent words of one charset: their bytes are read as one run, so that a character a
// sender split over two words comes out whole, except in the stateful ISO-2022 sets and
// UTF-7, where every word begins and ends in its initial state and ICU refuses a switch
// that selects nothing.
icu::UnicodeString WordRunText(const std::vector<std::string>& words, const std::string& charset,
                               const char* fallbackCharset) {
  icu::UnicodeString text;
  if (words.empty()) return text;
  std::string joined;
  for (const std::string& word : words) joined += word;
  LabelConverter converter = OpenLabelConverter(charset.c_str());
  if (converter == nullptr) return RawText(joined, fallbackCharset);
  const UConverterType type = ucnv_getType(converter.get());
  if (type != UCNV_ISO_2022 && type != UCNV_UTF7) {
    Convert(joined, charset.c_str(), text);
    return text;
  }
  for (const std::string& word : words) {
    icu::UnicodeString part;
    Convert(word, charset.c_str(), part);
    text.append(part);
  }
  return text;
}

// The first place at or after `from` where a pattern occurs, for positions asked in
// nearly growing order: each answer is kept with the place it was asked from, so text
// already searched is not searched again and a value is scanned about once however many
// "=?" lead nowhere.
class CNextFinder {
 public:
  CNextFinder(std::string_view text, bool anyOf, std::string_view pattern)
      : text(text), anyOf(anyOf), pattern(pattern) {}

  size_t From(size_t from) {
    if (askedFrom != std::string_view::npos && from >= askedFrom && from <= found) return found;
    if (askedFrom != std::string_view::npos && from < askedFrom) {
      // Only the part before the kept answer's search is new.
      const size_t hit = Find(text.substr(0, std::min(text.size(), askedFrom + pattern.size() - 1)), from);
      return hit != std::string_view::npos ? hit : found;
    }
    found = Find(text, from);
    askedFrom = from;
    return found;
  }

 private:
  size_t Find(std::string_view in, size_t from) const {
    return anyOf ? in.find_first_of(pattern, from) : in.find(pattern, from);
  }

  std::string_view text;
  bool anyOf;
  std::string_view pattern;
  size_t askedFrom = std::string_view::npos;
  size_t found = std::string_view::npos;
};

// Finds the encoded words of one value.
class CWordScanner {
 public:
  explicit CWordScanner(const std::string& text)
      : text(text), nextClose(text, false, "?="), nextBlank(text, true, " \t") {}

  // The word that begins at `at`: its end, its charset and its decoded bytes; false when
  // no encoded word begins there.
  bool WordAt(size_t at, size_t& end, std::string& charset, std::string& bytes) {
    if (text.compare(at, 2, "=?") != 0) return false;
    const size_t mark = text.find('?', at + 2);
    if (mark == std::string::npos || mark == at + 2 || nextBlank.From(at + 2) < mark) return false;
    if (mark + 2 >= text.size() || std::strchr("BbQq", text[mark + 1]) == nullptr || text[mark + 2] != '?') {
      return false;
    }
    const size_t close = nextClose.From(mark + 3);
    if (close == std::string::npos || nextBlank.From(mark + 3) < close) return false;
    end = close + 2;
    charset.assign(text, at + 2, mark - at - 2);
    // The word's bytes whole: a zero among them is a character of the text (read as a
    // blank below), not its end.
    bytes.assign(text, mark + 3, close - mark - 3);
    if (text[mark + 1] == 'B' || text[mark + 1] == 'b') {
      bytes.resize(static_cast<size_t>(
          Base64DecodeBytes(static_cast<int32_t>(bytes.size()), bytes.data(), bytes.data(), nullptr)));
    } else {
      std::replace(bytes.begin(), bytes.end(), '_', ' ');
      bytes.resize(static_cast<size_t>(QuotedPrintableDecode(static_cast<int32_t>(bytes.size()), bytes.data(), false)));
    }
    return true;
  }

 private:
  const std::string& text;
  CNextFinder nextClose;
  CNextFinder nextBlank;
};

bool OnlyBlanks(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

std::string HeaderTextToUtf8(const char* raw, const char* fallbackCharset) {
  if (raw == nullptr || *raw == 0) return std::string();
  const std::string unfolded = Unfold(raw);
  CWordScanner scanner(unfolded);
  icu::UnicodeString text;
  std::string rawRun;       // raw bytes since the last word
  std::vector<std::string> words;  // adjacent words of one charset, not yet converted
  std::string wordCharset;         // their charset
  bool afterWord = false;
  for (size_t at = 0; at < unfolded.size();) {
    size_t end = 0;
    std::string charset;
    std::string bytes;
    if (!scanner.WordAt(at, end, charset, bytes)) {
      rawRun += unfolded[at++];
      continue;
    }
    if (afterWord && OnlyBlanks(rawRun)) rawRun.clear();
    if (!rawRun.empty() || strcasecmp(charset.c_str(), wordCharset.c_str()) != 0) {
      text.append(WordRunText(words, wordCharset, fallbackCharset));
      words.clear();
      text.append(RawText(rawRun, fallbackCharset));
      rawRun.clear();
    }
    words.push_back(std::move(bytes));
    wordCharset = charset;
    afterWord = true;
    at = end;
  }
  text.append(WordRunText(words, wordCharset, fallbackCharset));
  text.append(RawText(rawRun, fallbackCharset));
  std::string out;
  text.toUTF8String(out);
  // A zero is no character of a header: it reads as a blank, as one in the raw header does.
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}
