// The parameter documentation of the help pages: one definition-list entry per setting a
// schema node holds, with its property table (see help_generator.h).
#include <strings.h>

#include <cstring>
#include <string>

#include "shared/app/config/config_param.h"
#include "shared/app/help/help_generator.h"
#include "shared/app/help/help_schema_text.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// Nested pages (pop-up sheets, pages an entry viewer opens) may refer to each other; the
// documentation stops nesting here rather than follow a cycle.
constexpr int32_t kMaxNesting = 4;

// The first column of the table is written to the page as it stands, while the other three are
// escaped, so quotes and angle brackets may be used in them but not in "type".
struct ExpressionType {
  const char* type;
  const char* meaning;
  const char* writtenAs;
  const char* example;
};

constexpr ExpressionType kExpressionTypes[] = {
    {"sub", "Case insensitive substring", "\"match\" or sub(match)",
     "sub(mail) matches a phrase in which mail is part of a longer word, such as "
     "\"mailbox\"."},
    {"SUB", "Case sensitive substring", "SUB(match)",
     "SUB(mail) does not match the same phrase when the word is capitalised differently, "
     "such as \"Mailbox\"."},
    {"cmp", "Case insensitive exact match", "cmp(match)",
     "cmp(mail) matches ONLY the entire exact string mAil, in any case."},
    {"CMP", "Case sensitive exact match", "CMP(match)",
     "CMP(mail) matches ONLY the entire exact string mail."},
    {"word", "Case insensitive word match", "\" match \" or word(match)",
     "word(mail) matches only where mail stands as a word of its own."},
    {"WORD", "Case sensitive word match", "WORD(match)",
     "WORD(Mail) matches only the separate word with that capitalisation."},
    {"wild", "Case insensitive wild match", "*m?tch* or wild(*m?tch*)",
     "? is a single character, * any number. wild(*v?agra*) matches v1agra inside a phrase; "
     "wild(Start*) matches \"Start of the content\" but not \"the content starts here\"."},
    {"WILD", "Case sensitive wild match", "WILD(m?tch)",
     "WILD(*v?agra*) does not match V1agra; WILD(*End) matches \"The content End\" but not "
     "\"the content ends here\"."},
    {"reg", "Regular expression", "reg(expression)",
     "See https://www.regular-expressions.info/examples.html for examples."},
    {"REG", "Case sensitive regular expression", "REG(expression)",
     "See https://www.regular-expressions.info/examples.html for examples."},
    {"BOOL", "Boolean expression", "BOOL(expression)",
     "BOOL(wild *viagra* AND wild *ph?rm?cy*) must match both wild matches. Brackets may be "
     "used and nest clauses, so inner matches are written without brackets (wild *exp*)."},
};

struct EditorButton {
  const char* label;
  const char* image;
  const char* description;
};

constexpr EditorButton kEditorButtons[] = {
    {"Bold", "htmlbold.gif", "Make selection bold"},
    {"Italic", "htmlitalic.gif", "Make selection italicised"},
    {"Underline", "htmlunderline.gif", "Make selection underlined"},
    {"Strike Thru", "htmlstrike.gif", "Strike through selected text"},
    {"Image", "htmlimage.gif", "Insert an image"},
    {"Undo", "htmlundo.gif", "Undo the last action"},
    {"Redo", "htmlredo.gif", "Redo the last action"},
    {"Hyperlink", "htmlhref.gif", "Make the selected text into a hyperlink (href)"},
    {"Font", "htmlfont.gif", "Modify the selected text font"},
    {"Horizontal Rule", "htmlhr.gif", "Insert a horizontal rule"},
};

constexpr char kListControlsHelp[] =
    "Select an entry to see its details underneath. Several entries may be selected with the "
    "Shift and Ctrl keys; the buttons and the context menu act on every selected entry.";

// A property of a parameter: an attribute of the parameter element, its section entry or
// its type, else a child element's text, in that order.
const char* Property(const CConfigParam& view, const char* name) {
  // Only a null attribute falls through to the child element; an attribute that is present but
  // empty counts as the value.
  const char* value = view.GetAttribute(name, true);
  return value != nullptr ? value : view.GetChildText(name, true);
}

// Null and any word other than these four read as false.
bool IsTrue(const char* value) {
  return value != nullptr && (strcasecmp(value, "1") == 0 || strcasecmp(value, "true") == 0 ||
                              strcasecmp(value, "yes") == 0 || strcasecmp(value, "on") == 0);
}

bool Equals(const char* value, const char* text) {
  return value != nullptr && strcasecmp(value, text) == 0;
}

// The display name with its number placeholders shown in italics: "%ld" or "%d" as x and,
// for a sub-numbered name, the second one as y.
void AppendDisplayName(CStr& out, const char* name, bool numbered, bool subnumbered) {
  // The name is escaped before the italic tags go in, so markup in the name shows as text while
  // the tags added here still work. Escaping leaves the placeholders as they are. With subnumbered
  // set, "user%dname%d" gives "user<I>x</I>name<I>y</I>"; with numbered alone the second "%d"
  // stays as written.
  CStr escaped;
  AppendHtml(escaped, name);
  std::string text(escaped.GetTextOrEmpty());
  if (numbered || subnumbered) {
    int32_t placeholder = 0;
    // After a replacement the search goes on inside the inserted tag, which holds no percent sign,
    // so nothing is replaced twice.
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
      size_t length = 0;
      if (text.compare(at, 3, "%ld") == 0) length = 3;
      else if (text.compare(at, 2, "%d") == 0) length = 2;
      // A percent sign that starts no placeholder is ordinary text and does not count towards x
      // and y.
      if (length == 0) continue;
      ++placeholder;
      const char* replacement = placeholder == 1 ? "<I>x</I>" : "<I>y</I>";
      if (placeholder == 2 && !subnumbered) break;
      text.replace(at, length, replacement);
      if (placeholder == 2) break;
    }
  }
  out.Append(text.c_str());
}

// The label is written without escaping, because some callers put line breaks in it; pass only
// fixed text, never text from the schema. Each call needs a matching EndRow.
void BeginRow(CStr& out, const char* label) {
  out.Append("<TR><TD VALIGN=top><B>");
  out.Append(label);
  out.Append("</B></TD><TD>");
}

void EndRow(CStr& out) { out.Append("</TD></TR>\r\n"); }

// "<" and ">" (and "&") escaped; list values one per line.
void AppendValue(CStr& out, const char* value, bool list) {
  // Escaping comes first; the other way round the inserted line breaks would show as text. Escaped
  // characters contain no commas, so the replacement cannot damage them.
  CStr escaped;
  AppendHtml(escaped, value);
  if (list) escaped.ReplaceAll(",", "<BR>");
  out.Append(escaped.GetTextOrEmpty());
}

// A null parent is an empty list, which lets callers pass the result of a failed lookup. The next
// sibling is read after the visit, so visit must not remove the child.
template <typename Visit>
void ForEachChild(CXMLNode* parent, const char* name, Visit visit) {
  if (parent == nullptr) return;
  for (CXMLNode* child = parent->FindChild(name); child != nullptr;
       child = child->NextSibling(name)) {
    visit(child);
  }
}

// Every element named `name` below node whose uid is uid, depth first.
template <typename Visit>
void ForEachElementWithUid(CXMLNode* node, const char* name, const char* uid, Visit& visit) {
  // The starting node itself is not tested. The search also descends into elements that matched,
  // so a match nested in another is visited too, after the outer one. Nodes without a name, which
  // cannot be compared, are passed over.
  for (CXMLNode* child = node->GetFirstChild(); child != nullptr; child = child->NextSibling()) {
    if (child->GetName() == nullptr) continue;
    if (child->IsNamed(name)) {
      const char* childUid = child->GetAttribute("uid");
      if (childUid != nullptr && std::strcmp(childUid, uid) == 0) visit(child);
    }
    ForEachElementWithUid(child, name, uid, visit);
  }
}

}  // namespace

// Appends to out, which may already hold text, and reports whether it grew. A node whose
// parameters are all hidden therefore gives false, as does one nested too deeply, and the caller
// can leave out the frame around it.
bool CHelpGenerator::WriteParameters(CXMLNode* node, const char* sectionUid, CStr& out,
                                     bool configMode, int32_t depth) {
  if (node == nullptr || depth > kMaxNesting) return false;
  const int32_t before = out.GetLength();
  ForEachChild(node, "parameter", [&](CXMLNode* parameter) {
    WriteParameter(parameter, sectionUid, out, configMode, depth);
  });
  return out.GetLength() > before;
}

void CHelpGenerator::WriteParameter(CXMLNode* parameter, const char* sectionUid, CStr& out,
                                    bool configMode, int32_t depth) {
  // The view joins the element with what its uid refers to. A page may hold just a uid such as
  // "default:level", with the name, type and description coming from the section's entry and from
  // the type.
  const CConfigParam view(schemaRoot, parameter, parameter->GetAttribute("uid"), sectionUid, 0);
  const char* name = Property(view, "name");
  if (name == nullptr || *name == 0) return;
  // These checks come before the first write and before the keyword index is touched, so a hidden
  // setting leaves no trace in either, and WriteParameters does not count it as output.
  if (!IsVisibleFor(Property(view, "hide"))) return;
  const char* control = Property(view, "control");
  if (Equals(control, "statictext") || Equals(control, "flagswitch")) return;

  // The anchor holds the escaped name with its placeholders untouched; the links of WriteSeeAlso
  // land on it where their parameter part equals the name.
  out.Append("<DT><B><A NAME=\"");
  AppendHtml(out, name);
  out.Append("\"></A><FONT CLASS=data>");
  AppendDisplayName(out, name, IsTrue(Property(view, "numbered")),
                    IsTrue(Property(view, "subnumbered")));
  out.Append("</FONT></B></DT>\r\n");
  // The title and link must have been set by whoever is writing the page, or the word would point
  // to the wrong place. The plain name is passed because the index escapes words when it writes
  // them; splitting escaped text would index fragments such as "&lt".
  keywordIndex.AddIndexEntries(indexTitle.GetTextOrEmpty(), indexLink.c_str(), name);

  out.Append("<DD>");
  AppendHtml(out, Property(view, "description") != nullptr ? Property(view, "description")
                                                           : Property(view, "hint"));
  out.Append("\r\n");
  // Nested settings come before the property table, and all of it stays within this entry's DD
  // element.
  WriteDefinitions(parameter, control, out, configMode, depth);
  WriteProperties(parameter, sectionUid, out, configMode, depth);
  if (!configMode) {
    if (CXMLNode* import = view.FindChildNode("import", true)) WriteImportBlock(import, out);
  }
  out.Append("</DD>\r\n");
}

// Goes through the parameter's own children, not the joined view, so definitions held by its
// section entry or type are not written here.
void CHelpGenerator::WriteDefinitions(CXMLNode* parameter, const char* control, CStr& out,
                                      bool configMode, int32_t depth) {
  for (const char* kind : {"leftlist", "rightlist", "definition"}) {
    ForEachChild(parameter, kind, [&](CXMLNode* definition) {
      // The nested settings are collected apart, so the list tags appear only when there is
      // something between them.
      CStr nested;
      if (WriteParameters(definition, nullptr, nested, configMode, depth + 1)) {
        out.Append("<DL>\r\n");
        out.Append(nested.GetTextOrEmpty());
        out.Append("</DL>\r\n");
      }
      // Only a pop-up button opens pages. At the nesting limit they are left out, since their
      // bodies would be written one level deeper.
      if (!Equals(control, "popupbutton") || depth >= kMaxNesting) return;
      ForEachChild(definition->FindChild("sheet"), "page", [&](CXMLNode* page) {
        if (!IsVisible(page)) return;
        out.Append("<TABLE BORDER=0 CELLPADDING=0 CELLSPACING=0><TR><TD>\r\n");
        // Each visible page of the pop-up sheet is written in place, in a table of its own, rather
        // than linked.
        WritePageBody(page, out, depth + 1);
        out.Append("</TD></TR></TABLE>\r\n");
      });
    });
  }
}

// Writes one row per property that applies, in a fixed order. Most rows read the joined view, so
// they appear whether the property stands on the element, its section entry or its type.
void CHelpGenerator::WriteProperties(CXMLNode* parameter, const char* sectionUid, CStr& out,
                                     bool configMode, int32_t depth) {
  // Built from the same arguments as the view in WriteParameter, so both see the same properties.
  // That method has already turned away a null or empty name, which the picture lookup further
  // down relies on.
  const CConfigParam view(schemaRoot, parameter, parameter->GetAttribute("uid"), sectionUid, 0);
  const char* name = Property(view, "name");
  const char* control = Property(view, "control");
  const char* type = Property(view, "type");
  out.Append("<TABLE>\r\n");

  if (Equals(control, "expeditor")) {
    BeginRow(out, "Expressions:");
    out.Append("<TABLE CELLSPACING=0 CELLPADDING=2 BORDER=0>\r\n");
    for (const ExpressionType& expression : kExpressionTypes) {
      out.Append("<TR><TD VALIGN=top><B>");
      out.Append(expression.type);
      out.Append("</B></TD><TD>");
      AppendHtml(out, expression.meaning);
      out.Append("<BR>");
      AppendHtml(out, expression.writtenAs);
      out.Append("<BR>");
      AppendHtml(out, expression.example);
      out.Append("</TD></TR>\r\n");
    }
    out.Append("</TABLE>");
    EndRow(out);
  }
  if (CXMLNode* icons = view.FindChildNode("icons", true)) {
    BeginRow(out, "Icon key:");
    out.Append("<TABLE CELLSPACING=0 CELLPADDING=2 BORDER=0>\r\n");
    ForEachChild(icons, "icon", [&](CXMLNode* icon) {
      out.Append("<TR><TD>");
      CStr image;
      if (const char* file = icon->GetAttribute("image")) {
        // When the picture cannot be found its cell stays empty but the row is still written, so
        // the description is not lost and the columns stay aligned.
        if (ResolveResource(image, file)) {
          out.Append("<IMG SRC=\"");
          AppendHtml(out, image.GetTextOrEmpty());
          out.Append("\" ALT=\"\">");
        }
      }
      out.Append("</TD><TD>");
      AppendHtml(out, DescriptionText(icon));
      out.Append("</TD></TR>\r\n");
    });
    out.Append("</TABLE>");
    EndRow(out);
  }
  if (CXMLNode* headings = view.FindChildNode("headings", true)) {
    BeginRow(out, "Column Headings:<BR>(Click the heading to sort by the column)");
    ForEachChild(headings, "title", [&](CXMLNode* heading) {
      if (!IsVisible(heading)) return;
      AppendHtml(out, DescriptionText(heading) != nullptr ? DescriptionText(heading)
                                                          : heading->GetAttribute("name"));
      out.Append("<BR>");
    });
    EndRow(out);
  }
  if (CXMLNode* actions = view.FindChildNode("actions", true)) {
    BeginRow(out, "Buttons:<BR>(Underneath control)");
    out.Append("<TABLE CELLSPACING=0 CELLPADDING=2 BORDER=0>\r\n");
    ForEachChild(actions, "option", [&](CXMLNode* option) {
      const char* button = option->GetAttribute("button");
      // An option without this attribute is not a button and gets no row.
      if (button == nullptr) return;
      out.Append("<TR><TD>");
      CStr image;
      if (const char* icon = option->GetAttribute("icon")) {
        if (ResolveResource(image, icon)) {
          out.Append("<IMG SRC=\"");
          AppendHtml(out, image.GetTextOrEmpty());
          out.Append("\" ALT=\"\">");
        }
      }
      out.Append("</TD><TD><B>");
      AppendHtml(out, button);
      out.Append("</B></TD><TD>");
      AppendHtml(out, DescriptionText(option));
      out.Append("</TD></TR>\r\n");
      if (const char* viewer = option->GetAttribute("entryviewer")) {
        // The opened pages get a row of their own, under the description column. The depth is
        // passed on unchanged because WriteEntryViewerPages adds the level itself.
        out.Append("<TR><TD></TD><TD></TD><TD VALIGN=center>Clicking this opens the page(s):");
        WriteEntryViewerPages(viewer, out, depth);
        out.Append("</TD></TR>\r\n");
      }
    });
    out.Append("</TABLE>");
    EndRow(out);
  }
  if (CXMLNode* menu = view.FindChildNode("menu", true)) {
    BeginRow(out, "Context Menu:<BR>(Right click selected items)");
    out.Append("<TABLE CELLSPACING=0 CELLPADDING=2 BORDER=0>\r\n");
    ForEachChild(menu, "option", [&](CXMLNode* option) { WriteMenuOptionRow(option, out, depth); });
    out.Append("</TABLE>");
    EndRow(out);
  }
  if (Equals(control, "emailstorelist") || Equals(control, "junkstorelist")) {
    BeginRow(out, "List controls:");
    out.Append(kListControlsHelp);
    EndRow(out);
  }
  // Labels are read from the parameter element alone, and each one gets its own row.
  ForEachChild(parameter, "label", [&](CXMLNode* label) {
    BeginRow(out, "Label:");
    AppendHtml(out, DescriptionText(label));
    EndRow(out);
  });
  if (Equals(type, "htmleditor")) {
    BeginRow(out, "HTML controls:");
    out.Append("<TABLE CELLSPACING=0 CELLPADDING=2 BORDER=0>\r\n");
    // The labels and descriptions are fixed texts without special characters, so they need no
    // escaping; the picture names go through the same lookup as those of the schema.
    for (const EditorButton& button : kEditorButtons) {
      out.Append("<TR><TD>");
      CStr image;
      if (ResolveResource(image, button.image)) {
        out.Append("<IMG SRC=\"");
        AppendHtml(out, image.GetTextOrEmpty());
        out.Append("\" ALT=\"\">");
      }
      out.Append("</TD><TD><B>");
      out.Append(button.label);
      out.Append("</B></TD><TD>");
      out.Append(button.description);
      out.Append("</TD></TR>\r\n");
    }
    out.Append("</TABLE>");
    EndRow(out);
  }
  // A configuration page names the type, while a wizard page shows a picture of the control
  // instead.
  if (configMode) {
    if (type != nullptr) {
      BeginRow(out, "Type:");
      AppendHtml(out, type);
      EndRow(out);
    }
  } else {
    // The picture is looked up by the setting's name with colons replaced: "a:b" becomes
    // "a_b.gif". The row begins only after the lookup succeeds, so a setting without a picture has
    // no empty row.
    CStr file(name);
    file.ReplaceAll(":", "_");
    file.Append(".gif");
    CStr image;
    if (ResolveResource(image, file.GetTextOrEmpty())) {
      BeginRow(out, "Example interface:");
      out.Append("<IMG SRC=\"");
      AppendHtml(out, image.GetTextOrEmpty());
      out.Append("\" ALT=\"\">");
      EndRow(out);
    }
  }
  const char* allowed = Property(view, "allowed");
  // What "allowed" means depends on the type: for a list it is shown as the greatest number of
  // entries, for the word types further down as the words to choose from.
  if (Equals(type, "list") && allowed != nullptr) {
    BeginRow(out, "Max Entries:");
    AppendHtml(out, allowed);
    EndRow(out);
  }
  if (Equals(type, "number")) {
    const char* minimum = Property(view, "minimum");
    const char* maximum = Property(view, "maximum");
    // One bound is enough for the row to appear.
    if (minimum != nullptr || maximum != nullptr) {
      BeginRow(out, "Range:");
      AppendHtml(out, minimum);
      out.Append(" - ");
      AppendHtml(out, maximum);
      EndRow(out);
    }
  }
  if (Equals(type, "bool")) {
    BeginRow(out, "Options:");
    out.Append("On/Off, True/False, Yes/No, 1/0");
    EndRow(out);
  }
  // The schema's word lists ("enum" and "flags") are its select controls.
  if ((Equals(type, "select") || Equals(type, "enum") || Equals(type, "flags")) &&
      allowed != nullptr) {
    BeginRow(out, "Options:");
    CStr words;
    AppendHtml(words, allowed);
    // The commas are widened after escaping, in a string of their own, so text already in out is
    // not changed.
    words.ReplaceAll(",", ", ");
    out.Append(words.GetTextOrEmpty());
    if (const char* link = Property(view, "helplink")) {
      out.Append(" <A HREF=\"");
      AppendHtml(out, link);
      out.Append("\">(More Info)</A>");
    }
    EndRow(out);
  }
  const bool list = Equals(type, "list");
  const char* example = Property(view, "example");
  const char* defaultValue = Property(view, "default");
  if (example != nullptr || defaultValue != nullptr) {
    BeginRow(out, "Example:");
    // Without an example the default value stands in for it. For a list, "a,b" appears as two
    // lines.
    AppendValue(out, example != nullptr ? example : defaultValue, list);
    EndRow(out);
  }
  // The element is needed besides its value because "showinhelp" is an attribute of the default
  // element itself.
  CXMLNode* defaultNode = view.FindChildNode("default", true);
  const char* showInHelp = defaultNode != nullptr ? defaultNode->GetAttribute("showinhelp") : nullptr;
  // A missing attribute means the default is shown. When it is present only "true", in any case,
  // shows the row; the other words IsTrue accepts do not.
  if (defaultValue != nullptr && (showInHelp == nullptr || Equals(showInHelp, "true"))) {
    BeginRow(out, "Default:");
    AppendValue(out, defaultValue, list);
    const char* unit = Property(view, "unit");
    // The unit follows the value only for a "unitnumber" control or a setting that names no
    // control.
    if (unit != nullptr && (Equals(control, "unitnumber") || control == nullptr)) {
      out.Append("&nbsp;");
      AppendHtml(out, unit);
    }
    EndRow(out);
  }
  // The links lead to configuration pages, so only those pages carry them.
  if (configMode) {
    if (const char* seeAlso = Property(view, "seealso")) WriteSeeAlso(seeAlso, sectionUid, out);
  }
  out.Append("</TABLE>\r\n");
}

// Writes the option as one row and, when it opens an entry viewer, a second row with the opened
// pages. Options inside it go into a table in the description cell, through the same method.
void CHelpGenerator::WriteMenuOptionRow(CXMLNode* option, CStr& out, int32_t depth) {
  out.Append("<TR><TD><B>");
  CStr label;
  AppendHtml(label, option->GetAttribute("menu"));
  // The spaces are replaced after escaping; done before, the ampersand of "&nbsp;" would be
  // escaped and the code would show as text.
  label.ReplaceAll(" ", "&nbsp;");
  out.Append(label.GetTextOrEmpty());
  out.Append("</B></TD><TD>");
  AppendHtml(out, option->GetChildText("description") != nullptr
                      ? option->GetChildText("description")
                      : option->GetChildText("hint"));
  // Each submenu counts as a nesting level, so menus below the limit are left out together with
  // their introduction.
  if (option->FindChild("option") != nullptr && depth < kMaxNesting) {
    out.Append(".&nbsp;Submenu options:<BR><TABLE CELLSPACING=0 CELLPADDING=0 BORDER=0>\r\n");
    ForEachChild(option, "option",
                 [&](CXMLNode* child) { WriteMenuOptionRow(child, out, depth + 1); });
    out.Append("</TABLE>");
  }
  out.Append("</TD></TR>\r\n");
  if (const char* viewer = option->GetAttribute("entryviewer")) {
    out.Append("<TR><TD></TD><TD VALIGN=center>Clicking this opens the page(s):");
    WriteEntryViewerPages(viewer, out, depth);
    out.Append("</TD></TR>\r\n");
  }
}

// The uid is looked up in the whole schema, and every viewer that carries it contributes its
// visible pages. An unknown uid writes nothing.
void CHelpGenerator::WriteEntryViewerPages(const char* uid, CStr& out, int32_t depth) {
  if (depth >= kMaxNesting) return;
  // Kept in a named variable because the search takes its visitor by reference and hands the same
  // one down through the recursion.
  auto visit = [&](CXMLNode* viewer) {
    ForEachChild(viewer->FindChild("sheet"), "page", [&](CXMLNode* page) {
      if (!IsVisible(page)) return;
      out.Append("<TABLE BORDER=0 CELLPADDING=0 CELLSPACING=0><TR><TD>\r\n");
      // The greater depth is what ends the nesting when viewer pages open each other: once it
      // reaches the limit, the check at the top of this method returns.
      WritePageBody(page, out, depth + 1);
      out.Append("</TD></TR></TABLE>\r\n");
    });
  };
  ForEachElementWithUid(schemaRoot, "entryviewer", uid, visit);
}

// The notes on the file layout and on duplicates are written for every import, while the file
// types and the validation rule appear only when the schema gives them.
void CHelpGenerator::WriteImportBlock(CXMLNode* import, CStr& out) {
  out.Append(
      "<B>Importing data</B><BR><BR>Click the Import button underneath the list to add "
      "entries from a file.<BR>");
  const char* files = import->GetAttribute("files") != nullptr ? import->GetAttribute("files")
                                                               : import->GetChildText("files");
  if (files != nullptr) {
    out.Append("The following file types are supported:<UL>\r\n");
    std::string list(files);
    size_t at = 0;
    // The list alternates descriptions and patterns, divided by bars. For "Text
    // files|*.txt|All|*.*" the first pass finds the bar at 10, takes "*.txt" up to the next bar at
    // 16 and goes on at 17; the second takes "All" and "*.*" and ends the loop.
    while (at < list.size()) {
      size_t bar = list.find('|', at);
      // When no bar follows, the "not found" value serves as the length and takes the rest of the
      // text.
      const std::string description = list.substr(at, bar == std::string::npos ? bar : bar - at);
      std::string pattern;
      if (bar != std::string::npos) {
        const size_t next = list.find('|', bar + 1);
        pattern = list.substr(bar + 1, next == std::string::npos ? next : next - bar - 1);
        // From here on "bar" marks the end of the pattern, so the step at the end of the loop
        // skips the whole pair.
        bar = next;
      }
      // A pair without a description is skipped with its pattern; a description without a pattern
      // is listed without brackets.
      if (!description.empty()) {
        out.Append("<LI>");
        AppendHtml(out, description.c_str());
        if (!pattern.empty()) {
          out.Append(" (");
          AppendHtml(out, pattern.c_str());
          out.Append(")");
        }
        out.Append("\r\n");
      }
      at = bar == std::string::npos ? list.size() : bar + 1;
    }
    out.Append("</UL>\r\n");
  }
  out.Append(
      "Each line of the file holds one entry; entries on one line may also be separated by "
      "commas.<BR>");
  const char* validation = import->GetAttribute("validation");
  if (validation != nullptr) {
    // The wildcard is escaped first and then passed as an argument, not as part of the format, so
    // a percent sign in it is plain text.
    CStr wildcard;
    AppendHtml(wildcard, validation);
    out.AppendFormat(
        "Each data entry must match the validation wildcard '%s'. Entries that do not match "
        "will be discarded. <BR>",
        wildcard.GetTextOrEmpty());
  }
  out.Append("Duplicate entries are not imported more than once.\r\n");
}

// Turns a list of setting names into links to their configuration pages. Entries are divided by
// commas, plus signs, spaces or tabs, so "a, b" has an empty entry between the comma and the
// space, which is skipped.
void CHelpGenerator::WriteSeeAlso(const char* list, const char* sectionUid, CStr& out) {
  CXMLNode* config = schemaRoot->FindChild("config");
  const std::string entries(list);
  bool first = true;
  size_t at = 0;
  while (at < entries.size()) {
    const size_t end = entries.find_first_of(",+ \t", at);
    const std::string entry = entries.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? entries.size() : end + 1;
    if (entry.empty()) continue;
    CStr section;
    CStr parameter;
    // A name with a colon brings its own section; one without it belongs to the section of the
    // page. On the page of section "default", "other" is therefore read as "default:other".
    const bool qualified = entry.find(':') != std::string::npos;
    CConfigParam::SplitSettingName(entry.c_str(), qualified ? nullptr : sectionUid, section,
                                   parameter);
    // Page files are named after the section's name, not its uid, so the section is looked up
    // among the children of "config".
    CXMLNode* sectionNode =
        config != nullptr
            ? config->FindChildWithAttribute("section", "uid", section.GetTextOrEmpty(),
                                             CXMLNode::kFromFirstChild, CXMLNode::kSearchLevel)
            : nullptr;
    // Without such a section, or when it has no name, the uid stands in. The pointer may lead into
    // "section", which must not change until the link is written.
    const char* sectionName =
        sectionNode != nullptr && sectionNode->GetAttribute("name") != nullptr
            ? sectionNode->GetAttribute("name")
            : section.GetTextOrEmpty();
    // The row is opened by the first real entry, and closed below only if it was opened, so a list
    // of nothing but separators writes no row.
    if (first) BeginRow(out, "See Also:");
    if (!first) out.Append(", ");
    first = false;
    out.Append("<A HREF=\"config-");
    // The name is reduced to file name characters, so the link has to agree with the name under
    // which the section's page is written.
    out.Append(SafeFileName(sectionName).c_str());
    out.Append(".html#");
    AppendHtml(out, parameter.GetTextOrEmpty());
    out.Append("\">");
    AppendHtml(out, entry.c_str());
    out.Append("</A>");
  }
  if (!first) EndRow(out);
}
