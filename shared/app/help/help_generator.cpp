// The documentation generator: page frame, admin pages, configuration pages and the files
// of the compiled help (see help_generator.h).
#include "shared/app/help/help_generator.h"

#include <strings.h>

#include <cstring>
#include <ctime>

#include "shared/app/help/help_schema_text.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/platform/file_system.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// Builds a program's help as HTML files from its schema tree. Generate runs the stages in a fixed
// order, and each page is assembled in a CStr between BeginPage and EndPage and then written by
// WritePageFile. For compiled help, one contents buffer is passed down through the page writers,
// so the order of the calls is the order of the contents tree; a null buffer means that no
// contents are wanted. The keyword index is filled while pages are written and therefore goes out
// last. The members indexTitle and indexLink name the page being written and change with each new
// one.
constexpr int32_t kSheetImage = 1;
constexpr int32_t kPageImage = 11;
constexpr int32_t kLicenseImage = 17;
constexpr int32_t kSectionImage = 41;

// The short name used for file names when the program gives none.
constexpr char kDefaultShortName[] = "help";

// One fixed topic, used both for the contents tree and for the welcome page's table. linkText is
// passed to Format as the format string with the product title as its one argument, so a literal
// percent sign in it would have to be doubled.
struct TopicPage {
  const char* tocName;
  const char* file;
  const char* linkText;  // "%s" is the product name
};

constexpr TopicPage kTopicPages[] = {
    {"Getting Started", "gettingstarted.html", "Getting Started"},
    {"Downloading", "downloading.html", "Downloading the product or product updates"},
    {"Installing", "installing.html", "Installing the product or product updates"},
    {"General Configuration", "configuring.html", "Configuring %s"},
    {"Running", "running.html", "Running %s"},
};

// Turns a missing attribute into an empty string, so that the result can go straight into text
// functions. Code that must tell a missing attribute from an empty one has to call GetAttribute
// itself.
const char* Attribute(CXMLNode* node, const char* name) {
  const char* value = node->GetAttribute(name);
  return value != nullptr ? value : "";
}

// Children named `name` of parent, in order.
template <typename Visit>
void ForEachChild(CXMLNode* parent, const char* name, Visit visit) {
  // Accepting null lets callers pass the result of FindChild or FindByPath without checking it.
  if (parent == nullptr) return;
  // The next sibling is looked up from the child after its visit, so a visit must not remove or
  // delete that child.
  for (CXMLNode* child = parent->FindChild(name); child != nullptr;
       child = child->NextSibling(name)) {
    visit(child);
  }
}

// "Monday, 14 December 2026": the day the pages were built, in UTC.
void AppendBuildDate(CStr& out) {
  // The order of both tables is fixed by struct tm: tm_wday counts from 0 for Sunday and tm_mon
  // from 0 for January.
  static constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",
                                            "May",     "June",     "July",      "August",
                                            "September", "October", "November", "December"};
  const time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  // tm_year counts from 1900. For the date above, tm_wday is 1, tm_mon is 11 and tm_year is 126,
  // which gives Monday, December and 2026.
  out.AppendFormat("%s, %ld %s %ld", kWeekdays[utc.tm_wday], static_cast<long>(utc.tm_mday),
                   kMonths[utc.tm_mon], static_cast<long>(utc.tm_year + 1900));
}

// Shared by the contents file and the keyword index. It leaves the body and one list open; entries
// are appended next, and EndSitemap must close both.
void BeginSitemap(CStr& out, const CStr& styleLink) {
  out.Append(
      "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\r\n<HTML>\r\n<HEAD>\r\n"
      "<meta name=\"GENERATOR\" content=\"Microsoft&reg; HTML Help Workshop 4.1\">\r\n"
      "<!-- Sitemap 1.0 -->\r\n");
  out.Append(styleLink.GetTextOrEmpty());
  out.Append(
      "</HEAD><BODY>\r\n<OBJECT type=\"text/site properties\">\r\n"
      "<param name=\"ImageType\" value=\"Folder\">\r\n</OBJECT>\r\n<UL>\r\n");
}

void EndSitemap(CStr& out) { out.Append("</UL>\r\n</BODY></HTML>\r\n"); }

bool WriteTextFile(const char* path, const CStr& text) {
  return WriteFileAtomically(path, text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
}

}  // namespace

CHelpGenerator::CHelpGenerator(CXMLNode* schemaRoot, const char* programName,
                               const char* company, bool adminGuide, CLogFile* log)
    : schemaRoot(schemaRoot), adminGuide(adminGuide), log(log) {
  // The parameters hide the members of the same name, hence the this-> here and in Generate.
  this->programName.AssignCString(programName != nullptr ? programName : "");
  this->company.AssignCString(company != nullptr ? company : "");
}

// Keeps ASCII letters, digits, '_' and '-' and drops everything else: "Mail Server (SMTP)" becomes
// "MailServerSMTP". A null name, or one with no such character, becomes "unnamed". Links and file
// names both have to be built through this function, or they would no longer match.
std::string CHelpGenerator::SafeFileName(const char* name) {
  std::string safe;
  for (const char* at = name != nullptr ? name : ""; *at != 0; ++at) {
    const char c = *at;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      safe.push_back(c);
    }
  }
  return safe.empty() ? "unnamed" : safe;
}

bool CHelpGenerator::IsVisible(CXMLNode* element) const {
  return IsVisibleFor(element != nullptr ? element->GetAttribute("hide") : nullptr);
}

// "puid==name" hides the element on the named program, "puid!=name" on every other one.
bool CHelpGenerator::IsVisibleFor(const char* hide) const {
  // The condition needs four characters of "puid" and two of operator before the name at offset 6.
  // Text that is shorter or starts otherwise hides nothing.
  if (hide == nullptr || strncasecmp(hide, "puid", 4) != 0 || std::strlen(hide) < 6) return true;
  const char op = hide[4];
  const bool thisProgram = strcasecmp(hide + 6, programName.GetTextOrEmpty()) == 0;
  // Only the first operator character decides. With "puid==abc", program abc gets '=' == '!',
  // which is false, so the element is hidden there, and other programs get true. With "puid!=abc"
  // both answers are reversed. A different character at this place hides the element for every
  // program.
  return thisProgram ? op == '!' : op == '=';
}

// --- Page frame -------------------------------------------------------------------------

void CHelpGenerator::BeginPage(CStr& out, const char* pageTitle, const char* heading) {
  out.Append(
      "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\n<html>\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\n"
      "<title>");
  AppendHtml(out, pageTitle);
  out.Append("</title>\n");
  CStr style;
  // Without a stylesheet the page is still written, just without the link.
  if (ResolveResource(style, "style.css")) {
    out.Append("<link rel=\"stylesheet\" type=\"text/css\" href=\"");
    AppendHtml(out, style.GetTextOrEmpty());
    out.Append("\">\n");
  }
  out.Append(
      "</head>\n<body topmargin=\"0\">\n"
      "<table class=\"buttonbarshade\" width=\"100%\" cellspacing=\"0\"><tr><td>&nbsp;</td></tr>"
      "</table>\n"
      "<table class=\"buttonbartable\" width=\"100%\" cellspacing=\"0\">\n"
      "<tr id=\"hdr\"><td class=\"runninghead\">");
  AppendHtml(out, pageTitle);
  out.Append("</td></tr>\n</table>\n");
  if (heading != nullptr) {
    out.Append("<H1>");
    out.Append(heading);
    out.Append("</H1>\n");
  }
}

// Uses the company from the constructor and the address stored by Generate. The build date makes
// pages from different days differ even when the schema has not changed.
void CHelpGenerator::EndPage(CStr& out) {
  out.Append("<DIV class=\"footer\">");
  AppendHtml(out, company.GetTextOrEmpty());
  out.Append(" ");
  AppendHtml(out, webAddress.GetTextOrEmpty());
  out.Append(".<BR>This content last built on ");
  AppendBuildDate(out);
  out.Append(".<BR>&nbsp;</DIV>\n</body>\n</html>\n");
}

// A failed write is reported and returned as false. The page writers here ignore the result, so
// one failed page does not stop the run.
bool CHelpGenerator::WritePageFile(const std::string& file, const CStr& page) {
  const std::string path = kHelpFolder + file;
  if (WriteTextFile(path.c_str(), page)) return true;
  CStr text;
  text.Format("COULD NOT WRITE HLP FILE '%s'", path.c_str());
  Report(text);
  return false;
}

// --- Generate ---------------------------------------------------------------------------

int32_t CHelpGenerator::Generate(const char* webAddress, const char* path, const char* title,
                                 const char* documentationFile, bool compiled) {
  this->webAddress.AssignCString(webAddress != nullptr ? webAddress : "");
  this->title.AssignCString(title != nullptr ? title : "");
  // The short name becomes part of file names and paths below, so an empty one is replaced before
  // its first use.
  if (path == nullptr || *path == 0) path = kDefaultShortName;
  // Both sets remember files across calls of WritePage. Without clearing them, a second run on the
  // same object would skip the pages that the first one wrote.
  tocPages.clear();
  writtenPages.clear();
  CreateDirectoryPath(kHelpSharedFolder);

  WriteConverterProject(path, title, webAddress);
  CopySharedImages(path);
  // Cancelling is checked between stages, not inside them here. Files already written stay on disk
  // when -1 is returned.
  if (cancelled) return -1;

  CStr toc;
  if (compiled) {
    WriteProjectFile(path, title);
    CStr style;
    CStr styleLink;
    if (ResolveResource(style, "style.css")) {
      styleLink.Append("<link rel=\"stylesheet\" href=\"");
      AppendHtml(styleLink, style.GetTextOrEmpty());
      styleLink.Append("\">\r\n");
    }
    BeginSitemap(toc, styleLink);
    WriteWelcomePage(webAddress, path, title);
    AddTocEntry(toc, "Welcome", "default.htm", kSheetImage);
    for (const TopicPage& topic : kTopicPages) {
      // The object is written by hand instead of through AddTocEntry because AddTocPage has to add
      // its part before the closing tag.
      toc.Append("<LI> <OBJECT type=\"text/sitemap\">\r\n<param name=\"Name\" value=\"");
      toc.Append(topic.tocName);
      toc.Append("\">\r\n");
      AddTocPage(toc, topic.file);
      toc.Append("</OBJECT>\r\n");
    }
    AddDocumentationGroups(documentationFile != nullptr && *documentationFile != 0
                               ? documentationFile
                               : kDefaultDocumentationFile,
                           toc);
  }
  if (cancelled) return -1;
  // Page files are written in both modes; the null pointer only turns off the contents entries.
  WriteAdminPages(compiled ? &toc : nullptr);
  if (adminGuide) WriteConfigPages(compiled ? &toc : nullptr);
  if (cancelled) return -1;
  if (!compiled) return 0;

  AddLicenses(toc);
  // The list opened by BeginSitemap is closed here, so anything meant for the contents must be
  // appended before this call.
  EndSitemap(toc);
  WriteTextFile("hlp/Table of Contents.hhc", toc);
  CStr index;
  BeginSitemap(index, CStr());
  // This has to follow the page writers, since WriteSheetPage adds keywords to the index while it
  // runs.
  keywordIndex.Write(index);
  EndSitemap(index);
  WriteTextFile("hlp/Index.hhk", index);
  return cancelled ? -1 : 0;
}

void CHelpGenerator::AddTocEntry(CStr& toc, const char* name, const char* file, int32_t image) {
  toc.Append("<LI> <OBJECT type=\"text/sitemap\">\r\n<param name=\"Name\" value=\"");
  AppendHtml(toc, name);
  toc.Append("\">\r\n");
  // A null file makes an entry without a target, used as the heading of a group. The caller then
  // appends a nested list for the group's entries.
  if (file != nullptr) {
    toc.Append("<param name=\"Local\" value=\"");
    AppendHtml(toc, file);
    toc.Append("\">\r\n");
  }
  toc.AppendFormat("<param name=\"ImageNumber\" value=\"%d\">\r\n</OBJECT>\r\n", image);
}

// --- Admin pages ------------------------------------------------------------------------

void CHelpGenerator::WriteAdminPages(CStr* toc) {
  CStr pageTitle(title);
  pageTitle.Append(adminGuide ? " Administration Guide Index" : " User Guide Index");
  CStr index;
  BeginPage(index, pageTitle.GetTextOrEmpty(), nullptr);
  index.Append("<UL>\n");
  // The wizard's sheets come first and, as the group heading is not written yet, stand at the top
  // level of the contents. The schema's own sheets follow below that heading. Both kinds are
  // linked from the same index page.
  ForEachChild(schemaRoot->FindChild("wizard"), "sheet", [&](CXMLNode* sheet) {
    if (IsVisible(sheet)) WriteSheetPage(sheet, index, toc);
  });
  // Asks only whether a sheet exists, not whether one is visible. The same value guards the
  // opening and the closing list tag, which keeps them paired.
  const bool hasSheets = schemaRoot->FindChild("sheet") != nullptr;
  if (toc != nullptr && hasSheets) {
    AddTocEntry(*toc, adminGuide ? "Administration" : "User Guide", "admin-index.html",
                kSheetImage);
    toc->Append("<UL>\r\n");
  }
  ForEachChild(schemaRoot, "sheet", [&](CXMLNode* sheet) {
    if (IsVisible(sheet)) WriteSheetPage(sheet, index, toc);
  });
  if (toc != nullptr && hasSheets) toc->Append("</UL>\r\n");
  index.Append("</UL>\n");
  EndPage(index);
  WritePageFile("admin-index.html", index);
}

void CHelpGenerator::WriteSheetPage(CXMLNode* sheet, CStr& index, CStr* toc) {
  const char* name = Attribute(sheet, "name");
  const std::string file = "admin-" + SafeFileName(name) + ".html";
  if (toc != nullptr) AddTocEntry(*toc, name, file.c_str(), kSheetImage);
  index.Append("<LI><A HREF=\"");
  index.Append(file.c_str());
  index.Append("\">");
  AppendHtml(index, name);
  index.Append(" Pages</A>\n");

  CStr pageTitle(title);
  pageTitle.Append(adminGuide ? " Administration Guide - " : " User Guide - ");
  pageTitle.Append(name);
  pageTitle.Append(" Pages");
  // WritePage overwrites both members, so they name the sheet's own page only until the loop over
  // its pages starts.
  indexTitle = pageTitle;
  indexLink = file;
  CStr page;
  BeginPage(page, pageTitle.GetTextOrEmpty(), nullptr);
  if (const char* text = DescriptionText(sheet)) {
    page.Append("<P>");
    AppendHtml(page, text);
    page.Append("</P>\n");
    keywordIndex.AddIndexEntries(pageTitle.GetTextOrEmpty(), file.c_str(), text);
  }
  // The parameters are collected in a buffer of their own, so that the DL frame is written only
  // when WriteParameters returns true. The other page writers use the same pattern.
  CStr parameters;
  if (WriteParameters(sheet, nullptr, parameters, false, 0)) {
    page.Append("<DL>\n");
    page.Append(parameters.GetTextOrEmpty());
    page.Append("</DL>\n");
  }
  page.Append("<P>The following pages are found in this section:</P>\n<UL>\n");
  if (toc != nullptr) toc->Append("<UL>\r\n");
  // WritePage writes the child's file and also appends a link to this sheet's page, so the sheet's
  // page can be finished and written only after the loop.
  ForEachChild(sheet, "page", [&](CXMLNode* child) {
    if (IsVisible(child)) WritePage(sheet, child, page, toc);
  });
  if (toc != nullptr) toc->Append("</UL>\r\n");
  page.Append("</UL>\n");
  EndPage(page);
  WritePageFile(file, page);
}

void CHelpGenerator::WritePage(CXMLNode* sheet, CXMLNode* page, CStr& sheetBody, CStr* toc) {
  const char* sheetName = Attribute(sheet, "name");
  const char* pageName = Attribute(page, "name");
  // Sheet "Mail Server" with page "Ports" gives "admin-MailServer-Ports.html". This name is also
  // the key in both sets, so it decides what counts as the same page.
  const std::string file =
      "admin-" + SafeFileName(sheetName) + "-" + SafeFileName(pageName) + ".html";
  CStr label;
  label.Format("%s - %s", sheetName, pageName);
  // insert().second is true only for a name not yet in the set, which limits a page to one
  // contents entry here. Without a contents buffer the set is left untouched.
  if (toc != nullptr && tocPages.insert(file).second) {
    AddTocEntry(*toc, label.GetTextOrEmpty(), file.c_str(), kPageImage);
  }
  sheetBody.Append("<LI><A HREF=\"");
  sheetBody.Append(file.c_str());
  sheetBody.Append("\">");
  AppendHtml(sheetBody, label.GetTextOrEmpty());
  sheetBody.Append("</A>\n");

  // A page the wizard reaches twice is written from its first reference.
  if (!writtenPages.insert(file).second) return;
  CStr pageTitle(title);
  pageTitle.Append(adminGuide ? " Administration Guide - " : " User Guide - ");
  pageTitle.Append(label.GetTextOrEmpty());
  indexTitle = pageTitle;
  indexLink = file;
  CStr out;
  BeginPage(out, pageTitle.GetTextOrEmpty(), nullptr);
  WritePageBody(page, out, 0);
  EndPage(out);
  WritePageFile(file, out);
}

// Writes the content between page frame and footer in a fixed order: description, subsections,
// screenshot, parameters, groups. The depth is not used here, only handed on to WriteParameters
// and WriteGroups.
void CHelpGenerator::WritePageBody(CXMLNode* page, CStr& out, int32_t depth) {
  if (const char* text = DescriptionText(page)) {
    out.Append("<P>");
    AppendHtml(out, text);
    out.Append("</P>\n");
  }
  WriteSubsections(page, out);
  WriteScreenshot(page, out);
  CStr parameters;
  if (WriteParameters(page, nullptr, parameters, false, depth)) {
    out.Append("<DL>\n");
    out.Append(parameters.GetTextOrEmpty());
    out.Append("</DL>\n");
  }
  WriteGroups(page, out, depth);
}

void CHelpGenerator::WriteSubsections(CXMLNode* page, CStr& out) {
  ForEachChild(page, "subsection", [&](CXMLNode* subsection) {
    out.Append("<P>");
    if (const char* heading = subsection->GetAttribute("title")) {
      out.Append("<B>");
      AppendHtml(out, heading);
      out.Append("</B><BR>\n");
    }
    AppendHtml(out, DescriptionText(subsection));
    // The first imgstep opens the table and the flag then closes it after the loop, so a
    // subsection without steps gets no empty table.
    bool table = false;
    ForEachChild(subsection, "imgstep", [&](CXMLNode* step) {
      if (!table) out.Append("\n<TABLE>\n");
      table = true;
      out.Append("<TR><TD>");
      CStr image;
      // When the image cannot be resolved, its cell stays empty but is still written, so that the
      // step's text remains in the second column.
      if (ResolveResource(image, Attribute(step, "image"))) {
        out.Append("<IMG SRC=\"");
        AppendHtml(out, image.GetTextOrEmpty());
        out.Append("\" ALT=\"\">");
      }
      out.Append("</TD><TD>");
      AppendHtml(out, DescriptionText(step));
      out.Append("</TD></TR>\n");
    });
    if (table) out.Append("</TABLE>\n");
    out.Append("</P>\n");
  });
}

void CHelpGenerator::WriteScreenshot(CXMLNode* page, CStr& out) {
  const char* uid = page->GetAttribute("uid");
  // A missing uid is reported because no image name can be formed from it. A uid whose image is
  // not found is skipped without a report.
  if (uid == nullptr || *uid == 0) {
    CStr text;
    text.Format("Page %s missing UID required for screenshot", Attribute(page, "name"));
    Report(text);
    return;
  }
  CStr name(uid);
  // The image name is the uid with colons replaced: "smtp:port" becomes "smtp_port.png".
  name.ReplaceAll(":", "_");
  name.Append(".png");
  CStr image;
  if (!ResolveResource(image, name.GetTextOrEmpty())) return;
  out.Append("<P><IMG SRC=\"");
  AppendHtml(out, image.GetTextOrEmpty());
  out.Append("\" ALT=\"\"></P>\n");
}

void CHelpGenerator::WriteGroups(CXMLNode* page, CStr& out, int32_t depth) {
  ForEachChild(page, "group", [&](CXMLNode* group) {
    // Hiding a group also leaves out its parameters, since they are written only from here.
    if (!IsVisible(group)) return;
    out.Append("<H4><FONT SIZE=+1>&nbsp;&nbsp;&nbsp;");
    AppendHtml(out, Attribute(group, "name"));
    out.Append("</FONT></H4>\n");
    CStr parameters;
    if (WriteParameters(group, nullptr, parameters, false, depth)) {
      out.Append("<DL>\n");
      out.Append(parameters.GetTextOrEmpty());
      out.Append("</DL>\n");
    }
  });
}

// --- Configuration pages ----------------------------------------------------------------

void CHelpGenerator::WriteConfigPages(CStr* toc) {
  CStr pageTitle(title);
  pageTitle.Append(" Configuration Reference Index");
  CStr index;
  BeginPage(index, pageTitle.GetTextOrEmpty(), nullptr);
  index.Append("<UL>\n");
  ForEachChild(schemaRoot->FindChild("config"), "section", [&](CXMLNode* section) {
    const char* name = section->GetAttribute("name");
    // A section without a name has nothing to form its file name or link from and is left out,
    // like a hidden one.
    if (name == nullptr || *name == 0 || !IsVisible(section)) return;
    // WriteSectionPage builds the same name again for the file it writes. The two expressions must
    // stay equal, or the index and the contents would point to a file that does not exist.
    const std::string file = "config-" + SafeFileName(name) + ".html";
    index.Append("<LI><A HREF=\"");
    index.Append(file.c_str());
    index.Append("\">[");
    AppendHtml(index, name);
    index.Append("]</A>\n");
    if (toc != nullptr) {
      CStr label;
      label.Format("[%s]", name);
      AddTocEntry(*toc, label.GetTextOrEmpty(), file.c_str(), kSectionImage);
    }
    WriteSectionPage(section);
  });
  index.Append("</UL>\n");
  EndPage(index);
  WritePageFile("config-index.html", index);
}

void CHelpGenerator::WriteSectionPage(CXMLNode* section) {
  const char* name = Attribute(section, "name");
  CStr pageTitle(title);
  pageTitle.Append(" Configuration Reference - ");
  pageTitle.Append(name);
  pageTitle.Append(" Section");
  CStr heading("[");
  // The name is escaped here because BeginPage appends the heading as it is.
  AppendHtml(heading, name);
  heading.Append("]");
  indexTitle = pageTitle;
  indexLink = "config-" + SafeFileName(name) + ".html";
  CStr page;
  BeginPage(page, pageTitle.GetTextOrEmpty(), heading.GetTextOrEmpty());
  if (const char* text = DescriptionText(section)) {
    page.Append("<P>");
    AppendHtml(page, text);
    page.Append("</P>\n");
  }
  CStr parameters;
  // Unlike the sheets, pages and groups, a section passes its uid and true to WriteParameters.
  if (WriteParameters(section, section->GetAttribute("uid"), parameters, true, 0)) {
    page.Append("<P>The following settings can be used in this section:</p>\n<DL>\n");
    page.Append(parameters.GetTextOrEmpty());
    page.Append("</DL><BR>\n");
  }
  EndPage(page);
  // indexLink serves as the file name too, so nothing between its assignment and this line may
  // change it.
  WritePageFile(indexLink, page);
}

// --- Files of the compiled help ---------------------------------------------------------

void CHelpGenerator::WriteProjectFile(const char* path, const char* title) {
  CStr project;
  project.Append("[OPTIONS]\r\nCompatibility=1.1 or later\r\n");
  project.AppendFormat("Compiled file=%s.chm\r\n", path);
  // These names must match the files written by Generate and WriteWelcomePage: the help compiler
  // finds the contents, the index and the start page through them.
  project.Append(
      "Contents file=Table of Contents.hhc\r\nDefault topic=default.htm\r\n"
      "Display compile progress=No\r\nFull-text search=Yes\r\nIndex file=Index.hhk\r\n"
      "Language=0x409 English (United States)\r\n");
  project.AppendFormat("Title=%s Help\r\n\r\n[INFOTYPES]\r\n", title);
  const std::string file = std::string(kHelpFolder) + SafeFileName(path) + ".hhp";
  WriteTextFile(file.c_str(), project);
}

// The project of the CHM-to-web converter that publishes the help on the product's site.
void CHelpGenerator::WriteConverterProject(const char* path, const char* title,
                                           const char* webAddress) {
  CStr project;
  project.AppendFormat(
      "[VAR]\r\nPageCaption=%s Online Help\r\nContentsWidth=200\r\nContentsCaption=Contents\r\n"
      "IndexCaption=Index\r\nHomeCaption=Home\r\nHomeURL=%s\r\n",
      title != nullptr ? title : "", webAddress != nullptr ? webAddress : "");
  project.Append(
      "[OPTIONS]\r\nTemplate=default\r\nStyle=default\r\nLayout=frames\r\nShowContents=1\r\n"
      "ShowIndex=1\r\n");
  // The short name fills all three places. For "mail" the source is
  // "../../shared/docs/mail/mail.chm" and the target folder is "../../website/mail/help".
  project.AppendFormat(
      "[MAIN]\r\nSourceFile=../../shared/docs/%s/%s.chm\r\nTargetFolder=../../website/%s/help\r\n"
      "IndexFileName=index.html\r\n",
      path, path, path);
  project.Append(
      "[OPTIONS.ADV]\r\nPreprocessPages=0\r\nRemoveScripts=0\r\nRemoveComments=0\r\n");
  const std::string file = std::string("./") + kHelpFolder + SafeFileName(path) + ".chm2web";
  WriteTextFile(file.c_str(), project);
}

void CHelpGenerator::WriteWelcomePage(const char* webAddress, const char* path,
                                      const char* title) {
  CStr pageTitle(title);
  pageTitle.Append(" Help");
  CStr page;
  BeginPage(page, pageTitle.GetTextOrEmpty(), "<CENTER>Welcome</CENTER>");
  CStr logo;
  if (ResolveResource(logo, "logo.gif")) {
    page.Append("<P><IMG SRC=\"");
    AppendHtml(page, logo.GetTextOrEmpty());
    page.Append("\" ALT=\"\"></P>\n");
  }
  page.Append("<P>Please select the area for which you need assistance:</P>\n<TABLE>\n");
  // An empty link gives a row of plain text, so a topic whose page is not found still appears in
  // the table.
  auto row = [&](const std::string& link, const CStr& text) {
    page.Append("<TR><TD>&bull;</TD><TD>");
    if (!link.empty()) {
      page.Append("<A HREF=\"");
      AppendHtml(page, link.c_str());
      page.Append("\">");
    }
    AppendHtml(page, text.GetTextOrEmpty());
    if (!link.empty()) page.Append("</A>");
    page.Append("</TD></TR>\n");
  };
  for (const TopicPage& topic : kTopicPages) {
    CStr text;
    text.Format(topic.linkText, title);
    const std::string link = LocatePage(topic.file);
    // A located page may refer to images, so these are copied along with it. This is skipped when
    // there is no page to read.
    if (!link.empty()) CopyPageImages((kHelpFolder + link).c_str());
    row(link, text);
  }
  // The target does not exist yet at this point; WriteAdminPages writes it later in the same run.
  row("admin-index.html", CStr(adminGuide ? "Administration using the Windows Graphical User "
                                            "Interface"
                                          : "The User Interface"));
  // Generate uses the same condition for WriteConfigPages, so the row appears only when its target
  // is written.
  if (adminGuide) {
    CStr text;
    text.Format("Configuration by directly editing the %s configuration file", title);
    row("config-index.html", text);
  }
  page.Append("</TABLE>\n");
  // A program without a web address has no site to point to.
  if (webAddress != nullptr && *webAddress != 0) {
    page.Append("<P><A HREF=\"");
    AppendHtml(page, webAddress);
    // The link is the address, a slash, the short name and a slash, so the address is expected
    // without a slash at its end.
    page.Append("/");
    AppendHtml(page, path);
    page.Append("/\">");
    CStr onTheWeb;
    onTheWeb.Format("%s on the web", title);
    AppendHtml(page, onTheWeb.GetTextOrEmpty());
    page.Append("</A></P>\n");
  }
  EndPage(page);
  WritePageFile("default.htm", page);
}

void CHelpGenerator::AddDocumentationGroups(const char* documentationFile, CStr& toc) {
  CXMLDocument documentation(0, 0);
  // The documentation file is optional: if it cannot be loaded, the contents simply lack these
  // groups and the run continues.
  if (documentation.Load(documentationFile) != 0 || documentation.root == nullptr) return;
  CXMLNode* pages = documentation.root->FindByPath("documentation/pages");
  ForEachChild(pages, "group", [&](CXMLNode* group) {
    AddTocEntry(toc, Attribute(group, "name"), nullptr, kSheetImage);
    toc.Append("<UL>\r\n");
    ForEachChild(group, "page", [&](CXMLNode* page) {
      toc.Append("<LI> <OBJECT type=\"text/sitemap\">\r\n<param name=\"Name\" value=\"");
      AppendHtml(toc, Attribute(page, "name"));
      toc.Append("\">\r\n");
      AddTocPage(toc, Attribute(page, "file"));
      toc.Append("</OBJECT>\r\n");
    });
    toc.Append("</UL>\r\n");
  });
}

void CHelpGenerator::AddLicenses(CStr& toc) {
  const std::string folder = std::string(kSharedDocsFolder) + "licenses";
  std::vector<FsDirectoryEntry> entries;
  // If the folder cannot be read, the help gets no license group, and this does not count as an
  // error.
  if (FsReadDirectory(folder.c_str(), &entries) != FsError::kNone) return;
  CStr listed;
  for (const FsDirectoryEntry& entry : entries) {
    if (entry.isDirectory || entry.isSymlink || entry.name[0] == '.') continue;
    // A file for which the copy returns false is left out of the list, so the contents do not link
    // to it.
    if (!CopyIfMissingOrOlder(folder + "/" + entry.name, kHelpFolder + entry.name)) continue;
    const size_t dot = entry.name.rfind('.');
    // Only the last extension is removed for display: "zlib.txt" shows as "zlib" and "a.b.txt" as
    // "a.b". The link keeps the full file name.
    const std::string shown = dot == std::string::npos ? entry.name : entry.name.substr(0, dot);
    AddTocEntry(listed, shown.c_str(), entry.name.c_str(), kLicenseImage);
  }
  // The entries were collected separately so that the group heading is written only when at least
  // one license is listed.
  if (listed.IsNotEmpty()) {
    AddTocEntry(toc, "Third Party Licenses", nullptr, kLicenseImage);
    toc.Append("<UL>\r\n");
    toc.Append(listed.GetTextOrEmpty());
    toc.Append("</UL>\r\n");
  }
}
