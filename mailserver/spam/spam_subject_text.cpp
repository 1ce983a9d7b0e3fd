// The subject unfolded and decoded to UTF-8 for the subject-run tests (see
// spam_subject_text.h).
#include "mailserver/spam/spam_subject_text.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/strings/utf8_text.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"

namespace {

constexpr char kLastResortCharset[] = "windows-1252";
constexpr char kIso2022Jp[] = "ISO-2022-JP";

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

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

// The bytes read in the character set; false when ICU does not know its name.
bool Convert(const std::string& bytes, const char* charset, icu::UnicodeString& out) {
  if (charset == nullptr || *charset == 0) return false;
  // RFC 2231 lets an encoded word's charset carry a language ("utf-8*en").
  const std::string name(charset, std::strcspn(charset, "*"));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return false;
  out = icu::UnicodeString(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
  return U_SUCCESS(status);
}

// ISO-2022-JP is 7-bit: a client that sends it raw writes its escape sequences (ESC "$B",
// ESC "$@", ESC "(J", ESC "(B") into the header, and those say which charset it is.
bool HasIso2022JpEscape(const std::string& bytes) {
  for (size_t at = bytes.find('\x1b'); at != std::string::npos && at + 2 < bytes.size();
       at = bytes.find('\x1b', at + 1)) {
    const char next = bytes[at + 1];
    const char last = bytes[at + 2];
    if ((next == '$' && (last == 'B' || last == '@')) || (next == '(' && (last == 'J' || last == 'B'))) return true;
  }
  return false;
}

// Raw text (outside encoded words, or of a word whose charset is unknown).
icu::UnicodeString RawText(const std::string& bytes, const char* fallbackCharset) {
  icu::UnicodeString text;
  if (HasIso2022JpEscape(bytes) && Convert(bytes, kIso2022Jp, text)) return text;
  if (IsWellFormedUtf8(bytes.data(), static_cast<int32_t>(bytes.size()))) return icu::UnicodeString::fromUTF8(bytes);
  if (Convert(bytes, fallbackCharset, text)) return text;
  Convert(bytes, kLastResortCharset, text);
  return text;
}

// The end of the encoded word that begins at `at` ("=?charset?B|Q?text?="), or null when
// none begins there. *openUntil is where the scan of an unclosed word's text stopped (a
// blank or the end): the text of a later word that starts before it holds no "?=" up to
// there either, so it is not scanned again, and a subject of many "=?" behind an unclosed
// word costs one pass.
const char* EncodedWordEnd(const char* at, const char** openUntil) {
  if (at[0] != '=' || at[1] != '?') return nullptr;
  const char* mark = std::strchr(at + 2, '?');
  if (mark == nullptr || mark == at + 2 || mark[1] == 0 || std::strchr("BbQq", mark[1]) == nullptr ||
      mark[2] != '?') {
    return nullptr;
  }
  const char* c = mark + 3;
  if (c < *openUntil) return nullptr;
  for (; *c != 0; ++c) {
    if (c[0] == '?' && c[1] == '=') return c + 2;
    if (*c == ' ' || *c == '\t') break;  // encoded text holds no white space
  }
  *openUntil = c;
  return nullptr;
}

icu::UnicodeString DecodedWord(const char* begin, const char* end, const char* fallbackCharset) {
  CStr word(static_cast<int32_t>(end - begin), begin);
  CStr charset;
  word.DecodeMimeWords(&charset);
  const std::string bytes(word.GetTextOrEmpty(), static_cast<size_t>(word.GetLength()));
  icu::UnicodeString text;
  if (Convert(bytes, charset.GetTextOrEmpty(), text)) return text;
  return RawText(bytes, fallbackCharset);
}

// The charset of the e-mail's body: the top entity's, else that of the first part (depth
// first) that names one.
const char* BodyCharset(CMimeEntity* entity) {
  if (entity == nullptr) return nullptr;
  const char* charset = entity->GetCharset();
  if (charset != nullptr && *charset != 0) return charset;
  for (int32_t i = 0; i < entity->GetSubPartCount(); i++) {
    if (const char* found = BodyCharset(entity->GetSubPartAt(i))) return found;
  }
  return nullptr;
}

}  // namespace

std::string SpamSubjectText(const char* raw, const char* fallbackCharset) {
  if (raw == nullptr) return std::string();
  const std::string unfolded = Unfold(raw);
  icu::UnicodeString text;
  std::string pending;  // raw bytes not yet converted
  bool afterWord = false;
  const char* openUntil = unfolded.c_str();
  for (const char* at = unfolded.c_str(); *at != 0;) {
    const char* end = EncodedWordEnd(at, &openUntil);
    if (end == nullptr) {
      pending += *at++;
      continue;
    }
    if (afterWord && pending.find_first_not_of(" \t") == std::string::npos) pending.clear();
    text.append(RawText(pending, fallbackCharset));
    pending.clear();
    text.append(DecodedWord(at, end, fallbackCharset));
    afterWord = true;
    at = end;
  }
  text.append(RawText(pending, fallbackCharset));
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string SpamSubjectText(CEmail* email) {
  if (email == nullptr) return std::string();
  return SpamSubjectText(email->GetSubject(), BodyCharset(email));
}
