// Token options and token search of CTemplate (see template.h).
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/web/templates/template.h"

namespace {

// Reads the options that a token carries after its "[", as in NAME[a,b], and searches tokens by
// prefix. GetTokenOptions parses one token's options through ParseTokenOptions and can report too
// few of them as a comment in the output, while GetTokenOptionText gives the raw text.
constexpr char kOptionDelimiters[] = ",]";
constexpr char kOptionQuotes[] = "\"";

}  // namespace

std::unique_ptr<CSZList> ParseTokenOptions(const char* tokenText) {
  const char* open = tokenText != nullptr ? std::strchr(tokenText, '[') : nullptr;
  if (open == nullptr) return nullptr;
  CStr text(open + 1);
  if (char* close = text.Find("?>")) text.KeepMid(0, static_cast<int32_t>(close - text.GetData()));
  auto options = std::make_unique<CSZList>();
  if (text.TokenizeInto(*options, kOptionDelimiters, kOptionQuotes, true, true, false) < 0) {
    return nullptr;
  }
  return options;
}

std::unique_ptr<CSZList> CTemplate::GetTokenOptions(int32_t index, int32_t required,
                                                    CStr* out) const {
  std::unique_ptr<CSZList> options = ParseTokenOptions(GetTagName(index));
  // A negative count turns the check off, and the result may then be null.
  if (required < 0) return options;
  // A token without "[" gives no list at all, so it fails even when 0 options are required.
  if (options == nullptr || options->GetCount() < required) {
    if (out != nullptr) {
      out->Append("<!-- Token: '");
      out->Append(GetTagName(index));
      out->AppendFormat("' is missing required options (%ld) -->", static_cast<long>(required));
    }
    return nullptr;
  }
  return options;
}

const char* CTemplate::GetTokenOptionText(int32_t index) const {
  const char* open = std::strchr(GetTagName(index), '[');
  // Points into the token's own text, with a closing "]" still in it.
  return open != nullptr ? open + 1 : nullptr;
}

const char* CTemplate::FindToken(int32_t prefixLength, const char* prefix, int32_t* index) const {
  if (prefix == nullptr || index == nullptr) return nullptr;
  // The search includes *index itself, so to go on after a hit the caller must pass the position
  // after it.
  for (int32_t position = *index < 0 ? 0 : *index; position < GetTokenCount(); position++) {
    const char* token = tokens[position].GetTextOrEmpty();
    if (AsciiStrEqualNoCaseN(token, prefix, prefixLength)) {
      *index = position;
      return token;
    }
  }
  // Without a match *index keeps its value.
  return nullptr;
}
