// Schema texts of the help pages (see help_schema_text.h).
#include "shared/app/help/help_schema_text.h"

#include <cstring>

#include "shared/base/strings/escapes.h"
#include "shared/base/strings/str.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// Finds the text that describes a schema element and escapes text for a page. The two steps are
// separate: DescriptionText returns raw text, which still has to go through AppendHtml, and its
// null may be passed straight on.
bool HasWords(const char* text) {
  if (text == nullptr) return false;
  for (; *text != 0; ++text) {
    if (std::strchr(" \t\r\n", *text) == nullptr) return true;
  }
  return false;
}

}  // namespace

const char* DescriptionText(CXMLNode* element) {
  if (element == nullptr) return nullptr;
  if (HasWords(element->GetTextOrEmpty())) return element->GetTextOrEmpty();
  // Order decides: a "description" of only line breaks fails HasWords, so the "hint" is used.
  for (const char* child : {"description", "hint"}) {
    const char* text = element->GetChildText(child);
    if (HasWords(text)) return text;
  }
  return nullptr;
}

void AppendHtml(CStr& out, const char* text) {
  if (text == nullptr) return;
  out.AppendEscaped(static_cast<int32_t>(std::strlen(text)), text, kHtmlTextEscape);
}
