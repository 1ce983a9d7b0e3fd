// The navigation tabs to other areas, QZV_AREA_TAB and QZV_MENU_TAB (see request_tags.h).
//
// The target area: "/" is the current area; the current area's own name is the current
// area when it is offered in menus; otherwise, below a parent that is offered, the parent
// itself or the parent's child of that name, and at the root the root's child. A target
// that is missing or not offered gives no tab. The tab is selected when the current area's
// name is the given name (any case). Its link is "/<target>/" ("/" for the root) with
// "?secureid=<page token>" when there is a session.
#include <cstring>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/web_area.h"
#include "shared/web/templates/template.h"

namespace {

bool SameName(const char* a, const char* b) { return CompareTextNoCase(a, b) == 0; }

CWebArea* FindTarget(CWebArea& current, const char* name) {
  if (strcmp(name, "/") == 0) return &current;
  if (SameName(name, current.GetKey()) && current.menuFlag != 0) return &current;
  CWebArea* parent = current.GetParent();
  if (parent == nullptr) return current.FindChild(name);
  if (parent->menuFlag == 0) return nullptr;
  if (SameName(name, parent->GetKey())) return parent;
  return parent->FindChild(name);
}

struct Tab {
  CWebArea* target = nullptr;
  bool selected = false;
  CStr linkPath;  // "/..." as it goes into an attribute
};

// False when the tab is not offered.
bool MakeTab(CRequestTagCall& call, const char* targetName, Tab& tab) {
  if (*targetName == 0) return false;
  tab.target = FindTarget(call.area, targetName);
  if (tab.target == nullptr || tab.target->menuFlag == 0) return false;
  tab.selected = SameName(call.area.GetKey(), targetName);
  tab.linkPath.Append("/");
  if (tab.target->GetParent() != nullptr) {
    AppendUrlValue(tab.target->GetKey(), tab.linkPath);
    tab.linkPath.Append("/");
  }
  if (call.ctx.session != nullptr) {
    tab.linkPath.Append("?secureid=");
    AppendUrlValue(PageSessionToken(*call.ctx.session).GetTextOrEmpty(), tab.linkPath);
  }
  return true;
}

void AppendAll(CStr& out, std::initializer_list<const char*> texts) {
  for (const char* text : texts) out.Append(text);
}

}  // namespace

// Options: prefix text, title, target, image, suffix text.
void WriteAreaTab(CRequestTagCall& call) {
  std::unique_ptr<CSZList> options = ParseTokenOptions(call.token);
  if (options == nullptr || options->GetCount() < 5) return;
  Tab tab;
  if (!MakeTab(call, options->GetAt(2), tab)) return;
  const char* title = options->GetAt(1);
  const char* image = options->GetAt(3);
  const char* tabClass = tab.selected ? "class=headertabselect" : "class=headertab";
  const char* href = tab.linkPath.GetTextOrEmpty();
  AppendAll(call.out, {options->GetAt(0), "<td ", tabClass, "><a ", tabClass, " title=\"", title,
                       "\" href=\"", href, "\">", "<img alt=\"", title,
                       "\" border=0 src=\"img/", image, "\">",
                       "</a></td><td width=\"4\" ", tabClass,
                       "><img alt=\"\" src=\"img/spcr.gif\" ></td><td",
                       tab.selected ? " class=headertabselect" : " class=headertab", "><a ",
                       tabClass, " title=\"", title, "\" href=\"", href, "\">", title,
                       "</a></td><td width=\"4\" ", tabClass, "></td>", options->GetAt(4)});
}

// QZV_MENU_TABLI[target,image,title], QZV_MENU_TAB[target,outer class,-,image,text class,
// title].
void WriteMenuTab(CRequestTagCall& call) {
  const bool listItem = AsciiStrEqualNoCaseN(call.rest, "LI", 2);
  std::unique_ptr<CSZList> options = ParseTokenOptions(call.token);
  if (options == nullptr || options->GetCount() < (listItem ? 3 : 5)) return;
  Tab tab;
  if (!MakeTab(call, options->GetAt(0), tab)) return;
  if (!tab.target->AcceptsUser(call.ctx.GetCurrentUser())) return;
  const char* title = listItem ? options->GetAt(2)
                               : (options->GetCount() > 5 ? options->GetAt(5) : "");
  CStr link("<a title=\"");
  link.Append(title);
  link.Append("\" href=\"");
  if (CHTTPInterface* server = call.area.GetServer()) {
    AppendHtmlValue(server->GetFrontEndPrefix().GetTextOrEmpty(), link);
  }
  link.AppendCStr(tab.linkPath);
  link.Append("\">");
  const char* l = link.GetTextOrEmpty();
  if (listItem) {
    const char* image = options->GetAt(1);
    AppendAll(call.out, {"<li ", tab.selected ? "class=\"select\"" : "", ">", l, "<img src=\"img/",
                         image, "\" alt=\"", title, "\" />\r\n", "</a>", "<label>", l, title,
                         "</a>", "</label>", "</li>\r\n"});
    return;
  }
  const char* outerClass = options->GetAt(1);
  const char* image = options->GetAt(3);
  const char* textClass = options->GetAt(4);
  AppendAll(call.out, {"<div class=\"", outerClass, tab.selected ? "select" : "", "\">\r\n",
                       "<div class=\"", title, "\">\r\n", l, "<img src=\"img/", image,
                       "\" alt=\"", title, "\" />\r\n", "</a>", "</div>\r\n", "<div class=\"",
                       textClass, "\">\r\n", l, title, "</a>", "</div>\r\n", "</div>\r\n"});
}
