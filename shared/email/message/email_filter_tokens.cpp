// CEmail, spam-filter tokens: the words of the subject and a few synthetic tokens
// (content type, sender name and domain, hour of sending, the subject's first and last
// word) collected into the statistical tables of the spam filter, and the text of the
// message's text parts. See email.h.
#include <cstring>
#include <ctime>

#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/time_conversions.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"

namespace {

constexpr int32_t kNoFixedLength = CTokenTable::kNoFixedLength;
constexpr uint32_t kHeaderOptions = CTokenTable::kTokenizeCapitals;
// The raw subject: word pairs, cut after '!', amounts, capitals, lower case; the decoded
// subject also splits camel case.
constexpr uint32_t kRawSubjectOptions = CTokenTable::kTokenizeWordPairs | CTokenTable::kTokenizeCutAfterBang |
                                        CTokenTable::kTokenizeAmounts | CTokenTable::kTokenizeAmountsToo |
                                        CTokenTable::kTokenizeCapitals | CTokenTable::kTokenizeLowerCase;
constexpr uint32_t kSubjectOptions = kRawSubjectOptions | CTokenTable::kTokenizeCamelCase;
static_assert(kRawSubjectOptions == 0x23D && kSubjectOptions == 0x27D);
// A sender's display name weighs twice.
constexpr int32_t kDisplayNameCount = 2;
// The bytes that end and surround the subject's first and last word.
constexpr char kSubjectEdgeSet[] =
    "\".?!'`\x92\xA3\x80$;:,(){}[]<>,\xAC%^*+=@~#/|\\ \r\n\t";
constexpr char kStartTokenPrefix[] = "qzss_";
constexpr char kEndTokenPrefix[] = "qzse_";
constexpr char kHourTokenPrefix[] = "hourx";

// Digits and signs that spam writes for letters, read as those letters.
void ReadDigitsAsLetters(CStr& text) {
  char* data = text.GetData();
  for (int32_t i = 0; i < text.GetLength(); ++i) {
    switch (data[i]) {
      case '1':
      case '|':
      case 'l':
        data[i] = 'i';
        break;
      case '4':
        data[i] = 'a';
        break;
      case '0':
        data[i] = 'o';
        break;
      case '3':
        data[i] = 'e';
        break;
      default:
        break;
    }
  }
}

// The word cut at its first edge byte and trimmed of edge bytes, behind the prefix.
CStr EdgeToken(const char* prefix, const char* word) {
  CStr cut(word);
  cut.TruncateAtFirstAnyOf(kSubjectEdgeSet);
  cut.TrimAny(kSubjectEdgeSet);
  CStr token(prefix);
  token.AppendCStr(cut);
  return token;
}

void AddEdgeTokens(CTokenTable& table, const CStr& subject) {
  const char* text = subject.GetTextOrEmpty();
  const char* lastBlank = std::strrchr(text, ' ');
  if (lastBlank != nullptr) {
    const char* word = lastBlank;
    while (*word == ' ') ++word;
    CStr token = EdgeToken(kEndTokenPrefix, word);
    if (token.GetLength() > static_cast<int32_t>(sizeof kEndTokenPrefix - 1)) table.AddCount(token.GetData(), 1);
  }
  table.AddCount(EdgeToken(kStartTokenPrefix, text).GetTextOrEmpty(), 1);
}

}  // namespace

int32_t CEmail::CollectFilterTokens(CTokenTable* textTable, CTokenTable* headerTable, const CWordLookup* stopSet,
                                    const CWordLookup* exclusionSet) {
  auto tokenize = [&](CTokenTable* table, const char* text, int32_t count, uint32_t options) {
    if (table != nullptr && text != nullptr && *text != 0) {
      table->Tokenize(text, static_cast<int32_t>(std::strlen(text)), kFilterTokenDelimiters, stopSet,
                      exclusionSet, false, count, options, kNoFixedLength);
    }
  };
  if (headerTable != nullptr) {
    tokenize(headerTable, GetContentType(), 1, kHeaderOptions);
    tokenize(headerTable, GetTransferEncoding(), 1, kHeaderOptions);
    if (CEmailAddress* sender = GetFrom()) {
      tokenize(headerTable, sender->GetDisplayName(), kDisplayNameCount, kHeaderOptions);
      // Most domains end in ".com": the name before it says more.
      if (const char* domain = sender->GetDomain()) {
        CStr name(domain);
        if (const char* com = StrFindNoCaseN(name.GetTextOrEmpty(), ".com", 4)) {
          name.KeepMid(0, static_cast<int32_t>(com - name.GetTextOrEmpty()));
        }
        tokenize(headerTable, name.GetTextOrEmpty(), 1, kHeaderOptions);
      }
    }
  }
  if (textTable != nullptr) {
    tokenize(textTable, GetSubject(), 1, kRawSubjectOptions);
    const char* decoded = GetDecodedSubject();
    tokenize(textTable, decoded, 1, kSubjectOptions);
    CStr working(decoded);
    working.TrimAny(" ");
    ReadDigitsAsLetters(working);
    tokenize(textTable, working.GetTextOrEmpty(), 1, kSubjectOptions);
    AddEdgeTokens(*textTable, working);
  }
  const int64_t date = headerTable != nullptr ? GetDate(false) : -1;
  if (date > 0) {
    struct tm* local = LocalTimeOf(date);
    if (local != nullptr) {
      char token[sizeof kHourTokenPrefix + 1];
      std::memcpy(token, kHourTokenPrefix, sizeof kHourTokenPrefix - 1);
      token[sizeof kHourTokenPrefix - 1] = static_cast<char>('a' + local->tm_hour);
      token[sizeof kHourTokenPrefix] = 0;
      tokenize(headerTable, token, 1, kHeaderOptions);
    }
  }
  return 0;
}

namespace {

// The text parts below the entity, depth first.
void CollectTextParts(CMimeEntity& entity, CTokenTable& table, const CWordLookup* stopSet,
                      const CWordLookup* exclusionSet, int32_t fixedLength) {
  for (CMimePart* part = entity.GetFirstSubPart(kWalkMessages); part != nullptr;
       part = entity.GetNextSubPart(part, kWalkMessages)) {
    if (part->IsTextPlain() || part->IsTextHtml()) {
      part->CollectFilterTokens(table, stopSet, exclusionSet, fixedLength);
    } else if (part->IsMultipart(kWalkMessages)) {
      CollectTextParts(*part, table, stopSet, exclusionSet, fixedLength);
    }
  }
}

}  // namespace

int32_t CEmail::CollectFilterTokensAllParts(CTokenTable* textTable, CTokenTable* headerTable,
                                            const CWordLookup* stopSet, const CWordLookup* exclusionSet,
                                            int32_t fixedLength) {
  CollectFilterTokens(textTable, headerTable, stopSet, exclusionSet);
  if (textTable == nullptr) return 0;
  if (IsTextPlain() || IsTextHtml()) {
    CMimePart::CollectFilterTokens(*textTable, stopSet, exclusionSet, fixedLength);
  } else if (IsMultipart(kWalkMessages)) {
    CollectTextParts(*this, *textTable, stopSet, exclusionSet, fixedLength);
  }
  return 0;
}
