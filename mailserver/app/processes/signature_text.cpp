// CSignatureText (see signature_text.h): building the texts and their match keys.
#include "mailserver/app/processes/signature_text.h"

#include <cstring>

#include "mailserver/app/processes/signature_process.h"
#include "shared/email/html/html_to_text.h"

namespace {

// The section markers in the forms a text can hold them: as typed, and in HTML escaped
// once or twice by an editor.
struct MarkerPair {
  const char* open;
  const char* close;
};
constexpr MarkerPair kPlainMarkers[] = {{"<usercustom>", "</usercustom>"}};
constexpr MarkerPair kHtmlMarkers[] = {{"<usercustom>", "</usercustom>"},
                                       {"&lt;usercustom&gt;", "&lt;/usercustom&gt;"},
                                       {"&amp;lt;usercustom&amp;gt;", "&amp;lt;/usercustom&amp;gt;"}};

// Erases each section in place, from its opening marker through its closing one. "Default
// text<usercustom> (<title>)</usercustom>" becomes "Default text".
void RemoveSections(CStr& text, const MarkerPair& markers) {
  const size_t openLength = strlen(markers.open);
  const size_t closeLength = strlen(markers.close);
  std::string kept(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  size_t from = 0;
  for (size_t open; (open = kept.find(markers.open, from)) != std::string::npos;) {
    const size_t close = kept.find(markers.close, open + openLength);
    // An opening marker without a closing one stays, together with the text after it.
    if (close == std::string::npos) break;
    kept.erase(open, close + closeLength - open);
    // The search resumes at the cut, so the text before it is not read again.
    from = open;
  }
  text.SetBytes(static_cast<int32_t>(kept.size()), kept.data());
}

// strchr also matches the terminating null, so a zero character has to be ruled out first.
bool IsKeyPunctuation(char c) { return c != 0 && strchr(kSignatureKeyPunctuation, c) != nullptr; }

}  // namespace

void CSignatureText::StripUserCustomMarkers(CStr& text, bool html) {
  if (html) {
    for (const MarkerPair& markers : kHtmlMarkers) RemoveSections(text, markers);
  } else {
    for (const MarkerPair& markers : kPlainMarkers) RemoveSections(text, markers);
  }
}

void CSignatureText::NormaliseKey(CStr& text) {
  CStr key(text.GetLength() + 1);
  const char* data = text.GetTextOrEmpty();
  bool pendingBlank = false;
  for (int32_t index = 0; index < text.GetLength(); ++index) {
    if (IsKeyPunctuation(data[index])) {
      // A run is only remembered here and written as one blank once another character follows. A
      // leading run finds the key still empty and a trailing one is never written, so " Brindlow -
      // the team." gives "Brindlow the team".
      pendingBlank = key.GetLength() > 0;
      continue;
    }
    if (pendingBlank) key.AppendChar(' ');
    pendingBlank = false;
    key.AppendChar(data[index]);
  }
  text.TakeBuffer(key);
}

void CSignatureText::FillTemplate(const char* productName, const char* productUrl, const char* company,
                                  const char* domain, const char* plain, const char* html) {
  SetTexts(plain, html, kSignatureWrapWidth);
  plainKey.Empty();
  htmlKey.Empty();
  if (htmlText.GetLength() > 0) {
    // Tags are filled in before the key is copied, because the key must hold the names a part
    // would contain, not the tags.
    CSignatureProcess::ExpandTags(productName, productUrl, company, domain, htmlText, true);
    htmlKey = htmlText;
    // Only the key loses the sections, htmlText keeps them. The markers are looked for in their
    // HTML forms, so this comes before the conversion.
    StripUserCustomMarkers(htmlKey, true);
    HtmlToText(htmlKey);
    NormaliseKey(htmlKey);
  }
  if (plainText.GetLength() > 0) {
    CSignatureProcess::ExpandTags(productName, productUrl, company, domain, plainText, false);
    plainKey = plainText;
    StripUserCustomMarkers(plainKey, false);
    NormaliseKey(plainKey);
    // Relies on the HTML key being made first. It also covers an HTML text whose key came out
    // empty.
    if (htmlKey.GetLength() == 0) htmlKey = plainKey;
  }
}
