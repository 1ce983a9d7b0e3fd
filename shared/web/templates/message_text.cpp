// CMessageText::SetTexts (see message_text.h).
#include "shared/web/templates/message_text.h"

#include <cstring>

#include "shared/email/html/html_to_text.h"
#include "shared/email/text/line_wrap.h"

namespace {

constexpr char kHtmlLineBreak[] = "\r\n<br>";

bool HasText(const char* text) { return text != nullptr && *text != 0; }

// The first occurrence of `first` (ignoring case), else of `second`, or null.
const char* FindEitherNoCase(const CStr& text, const char* first, const char* second) {
  const char* found = text.FindTextNoCase(first);
  return found != nullptr ? found : text.FindTextNoCase(second);
}

// What the body element (else the html element) holds, between HTML line breaks; the
// text stays as it is when it has neither or the start tag has no ">".
void KeepBodyContent(CStr& html) {
  const char* element = FindEitherNoCase(html, "<body", "<html");
  if (element == nullptr) return;
  const char* tagEnd = static_cast<const char*>(
      std::memchr(element, '>', static_cast<size_t>(html.BytesFrom(element))));
  if (tagEnd == nullptr) return;
  CStr content(html.BytesFrom(tagEnd + 1), tagEnd + 1);
  if (const char* close = FindEitherNoCase(content, "</body", "</html")) {
    content.KeepMid(0, static_cast<int32_t>(close - content.GetData()));
  }
  html.AssignCString(kHtmlLineBreak);
  html.AppendCStr(content);
  html.Append(kHtmlLineBreak);
}

// One blank before every line break (CR, LF or CR LF).
void SpaceBeforeLineBreaks(CStr& text) {
  CStr spaced(text.GetLength() + text.GetLength() / 16 + 16);
  const char* data = text.GetTextOrEmpty();
  for (int32_t index = 0; index < text.GetLength(); index++) {
    const char c = data[index];
    if (c == '\r' || (c == '\n' && (index == 0 || data[index - 1] != '\r'))) {
      spaced.AppendChar(' ');
    }
    spaced.AppendChar(c);
  }
  text.TakeBuffer(spaced);
}

}  // namespace

void CMessageText::SetTexts(const char* plain, const char* html, int32_t wrapWidth) {
  inlineItems.clear();
  plainText.Empty();
  htmlText.Empty();
  if (HasText(plain)) {
    plainText.Append("\r\n\r\n");
    plainText.Append(plain);
    if (plainText.LastChar() != '\n') plainText.Append("\r\n");
    if (HasText(html)) {
      htmlText.AssignCString(html);
      CTemplateInlineData::Parse(htmlText, inlineItems, false);
    } else {
      CStr converted(plainText);
      TextToHtml(converted);
      htmlText.AssignCString(kHtmlLineBreak);
      htmlText.AppendCStr(converted);
      htmlText.Append(kHtmlLineBreak);
    }
  } else if (HasText(html)) {
    htmlText.AssignCString(html);
    CTemplateInlineData::Parse(htmlText, inlineItems, false);
    CStr converted(htmlText);
    HtmlToText(converted);
    plainText.AssignCString("\r\n");
    plainText.AppendCStr(converted);
  }
  if (htmlText.IsNotEmpty()) KeepBodyContent(htmlText);
  SpaceBeforeLineBreaks(plainText);
  WrapLongLines(plainText, wrapWidth);
  WrapLongLines(htmlText, wrapWidth);
}
