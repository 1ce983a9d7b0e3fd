// Select lists of numbers and of value/label pairs (see html_selects.h).
#include "shared/web/interface/html_selects.h"

#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/email/html/html_escape.h"
#include "shared/web/templates/template.h"

namespace {

// Writes only the opening tag, so each caller must append its options and the closing tag itself.
// The space after the title is written even without extra, giving 'title="t" >'.
void WriteSelectHead(const char* name, const char* title, const char* extra, CStr& out) {
  out.Append("<select id=\"");
  out.Append(name);
  out.Append("\" name=\"");
  out.Append(name);
  out.Append("\" title=\"");
  out.Append(title);
  out.Append("\" ");
  if (extra != nullptr) out.Append(extra);
  out.Append(">\r\n");
}

}  // namespace

void WriteSelectHTML(const char* name, const char* title, const char* extra, int32_t from,
                     int32_t to, int32_t step, int32_t selected, CStr& out) {
  WriteSelectHead(name, title, extra, out);
  // A zero or negative step would keep the loop below from ever reaching its end.
  if (step <= 0) step = 1;
  // The counter is 64-bit so that a range ending at 2147483647 can step past its end and stop.
  // With from above to, no option is written; a selected value between two steps marks none.
  for (int64_t value = from; value <= to; value += step) {
    out.AppendFormat("\t<option value=\"%lld%s%lld</option>\r\n", static_cast<long long>(value),
                     value == selected ? "\" selected>" : "\">", static_cast<long long>(value));
  }
  out.Append("</select>\r\n");
}

int32_t WriteSelectHTMLList(const char* name, const char* title, const char* extra,
                            const CSZList* pairs, int32_t start, int32_t end, const char* selected,
                            CStr& out) {
  if (pairs == nullptr) return 0;
  WriteSelectHead(name, title, extra, out);
  if (end > pairs->GetCount()) end = pairs->GetCount();
  // An end past the list was cut to its count above and a negative start becomes 0, so every index
  // read here exists.
  for (int32_t index = start < 0 ? 0 : start; index < end; index += 2) {
    CStr value(pairs->GetAt(index));
    // With an odd count the last value has no partner and gets an empty label.
    const char* label = index + 1 < pairs->GetCount() ? pairs->GetAt(index + 1) : "";
    CStr colour;
    if (char* hash = value.GetLength() > 0 ? strchr(value.GetData(), '#') : nullptr) {
      // The colour is taken before value is cut, because hash points into value's own buffer:
      // "red#ff0000" gives "#ff0000", then the first 3 characters, "red".
      colour.AssignCString(hash);
      value.KeepMid(0, static_cast<int32_t>(hash - value.GetData()));
    }
    out.Append("\t<option");
    if (colour.IsNotEmpty()) {
      out.Append(" style=\"background-color:");
      AppendHtmlEscapedBasic(out, colour.GetTextOrEmpty());
      out.Append("\"");
    }
    out.Append(" value=\"");
    AppendHtmlEscapedBasic(out, value.GetTextOrEmpty());
    // Compared after the cut, so selected has to be given without its colour code.
    const bool isSelected =
        selected != nullptr && CompareTextNoCase(value.GetTextOrEmpty(), selected) == 0;
    out.Append(isSelected ? "\" selected>" : "\">");
    AppendHtmlEscapedBasic(out, label);
    out.Append("</option>\r\n");
  }
  out.Append("</select>\r\n");
  return 1;
}

int32_t WriteSelectFromTokenOptions(int32_t tokenIndex, const CTemplate* page, int32_t required,
                                    const char* selected, CStr& out) {
  if (page == nullptr) return 0;
  std::unique_ptr<CSZList> options = page->GetTokenOptions(tokenIndex, required, &out);
  // Guards the name and title reads below when required is less than 2.
  if (options == nullptr || options->GetCount() < 2) return 0;
  // Pairs start at index 2, behind name and title; six options give the pairs at 2 and 4.
  return WriteSelectHTMLList(options->GetAt(0), options->GetAt(1), nullptr, options.get(), 2,
                             options->GetCount(), selected, out);
}
