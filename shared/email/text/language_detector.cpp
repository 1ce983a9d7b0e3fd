// CLanguageDetector: text preparation and the reading of the classifier's answer. See
// language_detector.h.
#include "shared/email/text/language_detector.h"

#include <cstring>
#include <string>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/base/strings/str_edit.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/email/text/random_text.h"

namespace {

// Takes an e-mail or a text, prepares it in place, lets the text classifier name candidate
// languages and turns that answer into an index into the language list. Load must come first: it
// opens the classifier and copies the table below into the list, so a row's position becomes its
// index. Detect takes the text out of the e-mail and hands it to DetectText, which runs
// PrepareText, the classifier and MatchResult in that order.
struct LanguageRow {
  const char* code;
  const char* classifierName;
  const char* displayName;
};

// Matching order: the first row whose classifier name occurs in a result name wins.
constexpr LanguageRow kLanguages[] = {
    {"no", "norwegian", "Norwegian"},       {"fr", "french", "French"},
    {"de", "german", "German"},             {"it", "italian", "Italian"},
    {"cn", "chinese-big5", "Chinese(Big5)"}, {"cn", "chinese-gb2312", "Chinese(gb2312)"},
    {"es", "spanish", "Spanish"},           {"pr", "portuguese", "Portuguese"},
    {"dk", "danish", "Danish"},             {"is", "icelandic", "Icelandic"},
    {"se", "swedish", "Swedish"},           {"fi", "finnish", "Finnish"},
    {"nl", "dutch", "Dutch"},               {"gb", "english", "English"},
    {"pl", "polish", "Polish"},             {"cz", "czech-iso8859_2", "Czech"},
    {"hu", "hungarian", "Hungarian"},       {"tr", "turkish", "Turkish"},
    {"ro", "romanian", "Romanian"},         {"za", "afrikaans", "Afrikaans"},
};

// The text parts of the e-mail, HTML as plain text, in every transfer encoding.
constexpr int32_t kTextKinds = kContentTextPlain | kContentTextHtml;
constexpr int32_t kAllEncodings = kEncoding7Bit | kEncoding8Bit | kEncodingBase64 | kEncodingQuotedPrintable;
// Far above the 4096 bytes that are classified, since PrepareText cuts off the quote and collapses
// runs before it cuts to length.
constexpr int32_t kMaxDecodedText = 65535;
// A quoted original this close to the start is the e-mail's text, not a quote.
constexpr int32_t kMinQuoteOffset = 56;

constexpr char kWhiteSpace[] = " \r\n\t";
// Full stops, commas, hyphens, question and exclamation marks are not in the set and stay in the
// text.
constexpr char kPunctuation[] =
    "\"'`"
    "\x92\xA3\x80"
    "$(){}[]<>_:;"
    "\xAC"
    "%^*+=@~#/|\\";
constexpr char kDigits[] = "0123456789";

}  // namespace

CLanguageDetector::CLanguageDetector() = default;
CLanguageDetector::~CLanguageDetector() = default;

// A failed load leaves the handle empty, after which DetectText answers -4.
int32_t CLanguageDetector::Load(const char* configPath) {
  handle = TextCatInit(configPath);
  if (!handle) return -1;
  languages.clear();
  for (const LanguageRow& row : kLanguages) {
    languages.push_back({CStr(row.code), CStr(row.classifierName), CStr(row.displayName)});
  }
  return 0;
}

// The index -1 for no known language gives null here. The pointer goes into the vector, so the
// next successful Load makes it invalid.
const CLanguageEntry* CLanguageDetector::GetLanguage(int32_t index) const {
  if (index < 0 || index >= GetLanguageCount()) return nullptr;
  return &languages[static_cast<size_t>(index)];
}

int32_t CLanguageDetector::Detect(CEmail* email, int32_t* languageIndex, float* confidence) {
  if (email == nullptr) return -2;
  std::unique_ptr<CStr> text = email->GetDecodedText(kTextKinds, kAllEncodings, 0, kMaxDecodedText, true);
  if (!text || text->GetLength() == 0) return -2;
  return DetectText(*text, languageIndex, confidence);
}

void CLanguageDetector::PrepareText(CStr& text) const {
  text.Trim();
  const char* quote = FindOriginalMessageMarker(text);
  if (quote != nullptr) {
    const int32_t offset = static_cast<int32_t>(quote - text.GetTextOrEmpty());
    if (offset > kMinQuoteOffset && offset < text.GetLength()) text.KeepMid(0, offset);
  }
  text.CollapseChars(kWhiteSpace, ' ');
  text.CollapseChars(kPunctuation, ' ');
  text.CollapseChars(kDigits, ' ');
  MemToLower(text.GetLength(), text.GetData());
  if (text.GetLength() > kMaxTextLength) text.KeepMid(0, kMaxTextLength);
  // The cut to length may fall inside a word, so the text goes back to its last blank or full
  // stop, which is dropped too. Shorter texts lose their last word in the same way; a text with
  // neither stays whole.
  text.TruncateAtLastAnyOf(" \r\n\t.");

  CRandomText blanked;
  blanked.TakeBuffer(text);
  blanked.RemoveListedWords(&personNames, nullptr);
  text.TakeBuffer(blanked);
  text.CollapseChars(kWhiteSpace, ' ');
}

int32_t CLanguageDetector::DetectText(CStr& text, int32_t* languageIndex, float* confidence) {
  if (text.GetLength() == 0) return -2;
  PrepareText(text);
  const char* result =
      handle ? TextCatClassify(*handle, text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()),
                               kThresholdPercent, kMaxCandidates)
             : nullptr;
  if (result == nullptr || *result == 0) return -4;
  // The comparison covers only the length of the answer, so the lengths must agree first;
  // otherwise a mere beginning of the constant would pass.
  const bool unknown = std::strlen(result) == std::strlen(kTextCatUnknown) &&
                       AsciiMemEqualNoCase(result, kTextCatUnknown, static_cast<int32_t>(std::strlen(result)));
  const int32_t index = unknown ? -1 : MatchResult(result);
  if (languageIndex != nullptr) *languageIndex = index;
  // For an unknown language the caller's confidence keeps its old value, while the index is set to
  // -1.
  if (index >= 0 && confidence != nullptr) *confidence = 1.0f;
  return 0;
}

// Table order counts only within one name of the answer: "[english][german]" gives 13, though
// German has index 2. The terminating zero closes a name as a separator does, so the last name is
// still matched before -1 is returned.
int32_t CLanguageDetector::MatchResult(const char* result) const {
  std::string name;
  for (const char* cursor = result;; cursor++) {
    if (*cursor != 0 && std::strchr(",[]", *cursor) == nullptr) {
      name.push_back(*cursor);
      continue;
    }
    if (!name.empty()) {
      for (size_t index = 0; index < languages.size(); index++) {
        if (StrFindNoCase(name.c_str(), languages[index].classifierName.GetTextOrEmpty()) != nullptr) {
          return static_cast<int32_t>(index);
        }
      }
      name.clear();
    }
    if (*cursor == 0) return -1;
  }
}
