// CWebComponent's writers: the frame and its script, the size bar, buttons, links,
// direct URLs and images, and the paging links (see web_component.h).
#include <cinttypes>
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/direct_url.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"
#include "shared/web/interface/web_area.h"
#include "shared/web/interface/web_component.h"

namespace {

// The form of QZV_COMPONENTS_START that the component scripts post.
constexpr char kForm[] = "d.frmcomps";

// Ties one bit of WriteSizeBar's buttons mask to the image, the title and the prm value of the
// button that the bit turns on.
struct SizeButton {
  int32_t bit;
  const char* image;
  const char* title;
  const char* prm;
};

// The order here is the order on the page: WriteSizeBar walks the table from first to last and
// skips the entries whose bit is not set.
constexpr SizeButton kSizeButtons[] = {
    {kSizeButtonMin, "img/min.gif", "Minimize", "min"},
    {kSizeButtonMed, "img/med.gif", "Medium", "med"},
    {kSizeButtonMax, "img/max.gif", "Maximize", "max"},
    {kSizeButtonClose, "img/close.gif", "Close", "min"},
};

// A missing area or server gives an empty prefix, so a URL built on it starts at the server's own
// root.
const char* PrefixOf(const CWebArea* area) {
  const CHTTPInterface* server = area != nullptr ? area->GetServer() : nullptr;
  return server != nullptr ? server->GetFrontEndPrefix().GetTextOrEmpty() : "";
}

// A null list, an index past its end and a null entry all give "", so callers can pass the result
// on without a check.
const char* TextAt(const CSZList* texts, int32_t index) {
  const char* text = texts != nullptr && index < texts->GetCount() ? texts->GetAt(index) : nullptr;
  return text != nullptr ? text : "";
}

}  // namespace

// Expands a batch text without handing it to printf as a format: only %d, %i and %u, with at most
// two l's, are replaced, each by the next number. The result is appended to out, which is not
// cleared. With 21 and 25, "%ld-%ld" gives "21-25".
void FormatBatchRange(const char* format, const int64_t* numbers, int32_t count, CStr& out) {
  if (format == nullptr) return;
  int32_t used = 0;
  for (const char* c = format; *c != 0; ++c) {
    if (*c != '%') {
      out.AppendChar(*c);
      continue;
    }
    if (c[1] == '%') {
      out.AppendChar('%');
      ++c;
      continue;
    }
    const char* conversion = c + 1;
    while (*conversion == 'l') ++conversion;
    // The difference counts the '%' and the l's, so 3 still admits "%lld". Anything else, such as
    // "%s" or a '%' at the very end, falls through: the '%' is copied and what follows it comes
    // out as plain text.
    if (conversion - c <= 3 && (*conversion == 'd' || *conversion == 'i' || *conversion == 'u')) {
      // A conversion beyond count prints nothing but is still consumed, so a text with too many of
      // them does not read past the numbers.
      if (used < count) out.AppendFormat("%" PRId64, numbers[used]);
      ++used;
      c = conversion;
      continue;
    }
    out.AppendChar('%');
  }
}

// A component without an area counts as inline. WriteStart and the link writers must get the same
// answer here, because the onclick calls a function that only the inline branch of WriteStart
// defines.
bool CWebComponent::UsesInlineScripts() const { return area == nullptr || area->inlineScripts; }

// Both branches leave the div open, so its end tag has to be written after the component's
// content.
void CWebComponent::WriteStart(CWebRequestContext& ctx, CStr& out) const {
  // The name is letters, digits and '_' (the session refuses others): it is safe as an
  // id, a function name and a script string as it stands.
  const char* name = GetKey();
  out.Append("<div id=\"cmp");
  out.Append(name);
  if (!UsesInlineScripts()) {
    // The page's script file makes the form function of each such frame.
    out.Append("\" data-component=\"");
    out.Append(name);
    out.Append("\">");
    return;
  }
  out.Append("\">");
  out.Append("<script type=\"text/javascript\">\r\n<!--\r\n");
  // kForm begins with "d.", so the script must set d before it touches the form. The function
  // carries the component's name; it fills act, prm and acomp and submits the form.
  out.AppendFormat("function %s(sAct,sPrm)\r\n{\r\nd=document;\r\n", name);
  out.AppendFormat("%s.act.value=sAct;\r\n%s.prm.value=sPrm;\r\n", kForm, kForm);
  out.AppendFormat("%s.acomp.value=\"%s\";\r\n%s.submit();\r\n return false; }\r\n", kForm, name,
                   kForm);
  out.Append("\r\n");
  // Both handlers are empty: whatever the server answers to an ajax post is dropped.
  out.Append("var fnAJAXCallback = {success: function(o) {},failure: function(o) {}};");
  out.Append("\r\n");
  out.AppendFormat("function %sajax(sAct,sPrm)\r\n{\r\n", name);
  out.Append("sURL='");
  AppendScriptValue(PrefixOf(area), out);
  out.Append("/?secureid=");
  // Without a session the secureid parameter stays in the URL but has no value.
  if (ctx.session != nullptr) AppendUrlValue(PageSessionToken(*ctx.session).GetTextOrEmpty(), out);
  out.Append("&ajax=true';\r\n");
  out.Append("sPost='acomp=wmel&act='+sAct+'&prm='+sPrm;\r\n");
  out.Append("YAHOO.util.Connect.initHeader(\"Content-length\",sPost.length);");
  out.Append(
      "YAHOO.util.Connect.initHeader(\"Content-Type\",\"application/x-www-form-urlencoded\");");
  out.Append(
      "var transaction = YAHOO.util.Connect.asyncRequest('POST', sURL, fnAJAXCallback, "
      "sPost);\r\n");
  out.Append(" return false; }\r\n");
  out.Append("-->\r\n");
  out.Append("</script>\r\n");
}

void CWebComponent::WriteSizeBar(CStr& out, int32_t buttons) const {
  out.Append("<div class=\"sizebar\">");
  for (const SizeButton& button : kSizeButtons) {
    if ((buttons & button.bit) == 0) continue;
    out.Append("<div class=\"sizebutt\">");
    WriteImageButton(button.image, button.title, "SZE", button.prm, out, 0);
    out.Append("</div>");
  }
  out.Append("</div>");
}

// onclick="<name>('<act>','<prm>')": the values as script strings, which need no further
// escaping inside the attribute; without inline scripts the same as data attributes
// (HTML-escaped) that the page's script file posts.
static void AppendOnClick(const char* name, const char* act, const char* prm, bool inlineScript, CStr& out) {
  if (!inlineScript) {
    out.Append(" data-comp=\"");
    AppendHtmlValue(name, out);
    out.Append("\" data-act=\"");
    AppendHtmlValue(act, out);
    out.Append("\" data-prm=\"");
    AppendHtmlValue(prm, out);
    out.Append("\"");
    return;
  }
  // The name goes in as it stands because it must match the function that WriteStart defined; only
  // act and prm are escaped.
  out.Append(" onclick=\"");
  out.Append(name);
  out.Append("('");
  AppendScriptValue(act, out);
  out.Append("','");
  AppendScriptValue(prm, out);
  out.Append("')\"");
}

// The title is written twice, as the link's tooltip and as the image's alt text, so the button
// stays readable when the image does not load.
void CWebComponent::WriteImageButton(const char* image, const char* title, const char* act,
                                     const char* prm, CStr& out, long tabIndex) const {
  out.Append("<a href=\"#\"");
  AppendOnClick(GetKey(), act, prm, UsesInlineScripts(), out);
  out.AppendFormat(" tabindex=\"%ld\" title=\"", tabIndex);
  AppendHtmlValue(title, out);
  out.Append("\"><img align=middle alt=\"");
  AppendHtmlValue(title, out);
  out.Append("\" border=\"0\" src=\"");
  AppendHtmlValue(image, out);
  out.Append("\"></a>\r\n");
}

void CWebComponent::WriteActionLink(const char* text, const char* act, const char* prm,
                                    CStr& out, const char* title, const char* cssClass,
                                    bool spacesAsNbsp) const {
  out.Append("<a href=\"#\"");
  AppendOnClick(GetKey(), act, prm, UsesInlineScripts(), out);
  // An empty class or title counts like a null one: the attribute is left out altogether.
  if (cssClass != nullptr && *cssClass != 0) {
    out.Append(" class=\"");
    AppendHtmlValue(cssClass, out);
    out.Append("\"");
  }
  if (title != nullptr && *title != 0) {
    out.Append(" title=\"");
    AppendHtmlValue(title, out);
    out.Append("\"");
  }
  out.Append(">");
  if (text != nullptr) {
    // Both charsets are the same and kTextConvert is not set, so the text is escaped but not
    // converted, unlike the title in WriteTargetLink.
    WriteTextWithCodeTable(CharsetId(), CharsetId(), static_cast<int32_t>(strlen(text)), text, out,
                           kTextEscape | (spacesAsNbsp ? kTextSpacesAsNbsp : 0), 0, nullptr);
  }
  out.Append("</a>\r\n");
}

void CWebComponent::BuildDirectURL(CWebRequestContext& ctx, const char* act, const char* prm,
                                   CStr& out, bool escapedAmpersands) const {
  // The area's own path, never the request's, which "///host/" would make another host's.
  const CStr path = area != nullptr ? area->GetAreaPath() : CStr("/");
  AppendDirectURL(PrefixOf(area), path.GetTextOrEmpty(), act, GetKey(), ctx.session, prm, escapedAmpersands,
                  out);
}

void CWebComponent::WriteTargetLink(CWebRequestContext& ctx, const char* text, const char* title,
                                    const char* act, const char* prm, CStr& out,
                                    const char* target) const {
  // The opening has to end inside the quotes of href, since the URL is appended directly behind
  // it.
  AppendLinkOpening(target, out);
  BuildDirectURL(ctx, act, prm, out, true);
  if (title != nullptr && *title != 0) {
    out.Append("\" title=\"");
    // Titles are kept in the system's code page; the page is in the area's charset.
    WriteTextWithCodeTable(CharsetId(), 0, static_cast<int32_t>(strlen(title)), title, out,
                           kTextConvert | kTextEscape, 0, nullptr);
  }
  // This quote closes the title if one was written, otherwise the href.
  out.Append("\">\r\n");
  if (text != nullptr) {
    WriteTextWithCodeTable(CharsetId(), CharsetId(), static_cast<int32_t>(strlen(text)), text, out,
                           kTextEscape, 0, nullptr);
  }
  out.Append("</a>\r\n");
}

// The image and the optional link around it use the same direct URL, so a click opens the same
// picture in the window named imageWindow. Without the link the anchor has no href and serves only
// as a named target.
void CWebComponent::WriteDirectImage(CWebRequestContext& ctx, const char* title, const char* act,
                                     const char* id, const char* prm, CStr& out, bool maxSize,
                                     bool withLink) const {
  out.Append("<a id=\"");
  AppendHtmlValue(id, out);
  out.Append("\" name=\"");
  AppendHtmlValue(id, out);
  out.Append("\" title=\"");
  AppendHtmlValue(title, out);
  if (withLink) {
    out.Append("\" href=\"");
    BuildDirectURL(ctx, act, prm, out, true);
    // The target value is left without its closing quote; the next append supplies it, just as it
    // closes the title when there is no link.
    out.Append("\" target=\"imageWindow");
  }
  out.Append("\"><img alt=\"");
  AppendHtmlValue(title, out);
  out.Append("\"");
  if (maxSize) out.Append(" class=\"maxsize\"");
  out.Append(" src=\"");
  BuildDirectURL(ctx, act, prm, out, true);
  out.Append("\" border=0>");
  out.Append("</a>\r\n");
}

// Writes start and prev, the range, then next and end. A total above zero caps the range; a
// negative one means that the total is not known.
void CWebComponent::WriteBatchNav(int64_t offset, int64_t count, int64_t total, bool hasMore,
                                  const CSZList* texts, CStr& out) const {
  const int64_t end = offset + count;
  int64_t last = end;
  if (total > 0 && total <= end) last = total;
  // Offsets count from 0, the shown numbers from 1. Offset 20, count 10 and total 25 give end 30,
  // last 25 and first 21; an empty batch at offset 0 gives 0 and 0 instead of 1 and 0.
  const int64_t first = std::min(last, offset + 1);
  CStr range;
  const int64_t bounds[2] = {first, last};
  FormatBatchRange(TextAt(texts, kBatchRangeFormat), bounds, 2, range);
  if (total > 0) FormatBatchRange(TextAt(texts, kBatchTotalFormat), &total, 1, range);

  const char* filler = TextAt(texts, kBatchFiller);
  if (offset > 0) {
    WriteActionLink(TextAt(texts, kBatchStartText), "batch", "start", out, nullptr, nullptr, false);
    WriteActionLink(TextAt(texts, kBatchPrevText), "batch", "prev", out, nullptr, nullptr, false);
  } else {
    out.Append(filler);
    out.Append(filler);
  }
  out.AppendCStr(range);
  // With a negative total only hasMore can tell that more follows, and no end link is written
  // because the end is unknown. On the last batch two fillers take the place of the two links.
  if (total < 0 || end < total) {
    if (hasMore) {
      WriteActionLink(TextAt(texts, kBatchNextText), "batch", "next", out, nullptr, nullptr, false);
    }
    if (total > 0) {
      WriteActionLink(TextAt(texts, kBatchEndText), "batch", "end", out, nullptr, nullptr, false);
    }
  } else {
    out.Append(filler);
    out.Append(filler);
  }
}
