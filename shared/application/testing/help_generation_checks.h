// Test helper: the documentation options of a real program over its real settings
// schema. "-generatehtml" writes the pages, "-generatehtmlhelp" adds the contents and
// index and packs them; every page must pass tidy without errors, every local link must
// find its file and anchor, a browser must show the parameter tables and links, and the
// ZIP must test clean.
//
// Interface: CheckGeneratedHelp(executable, logName).
#ifndef SHARED_APPLICATION_TESTING_HELP_GENERATION_CHECKS_H
#define SHARED_APPLICATION_TESTING_HELP_GENERATION_CHECKS_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/application/testing/program_under_test.h"
#include "shared/email/testing/headless_chromium.h"
#include "shared/platform/testing/scoped_test_folder.h"

// Prints every local link (A HREF) whose file or anchor does not exist; nothing when all
// are found.
inline constexpr char kHelpLinkChecker[] = R"(
import html.parser, os, sys, urllib.parse
root = sys.argv[1]
class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links, self.anchors = [], set()
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == 'a' and attrs.get('href'):
            self.links.append(attrs['href'])
        for key in ('name', 'id'):
            if attrs.get(key):
                self.anchors.add(attrs[key])
pages = {}
for folder, _, files in os.walk(root):
    for name in files:
        if name.endswith(('.html', '.htm')):
            path = os.path.normpath(os.path.join(folder, name))
            page = Page()
            page.feed(open(path, encoding='cp1252', errors='replace').read())
            pages[path] = page
for path, page in sorted(pages.items()):
    for link in page.links:
        parts = urllib.parse.urlsplit(link)
        if parts.scheme or parts.netloc:
            continue
        target = os.path.normpath(os.path.join(os.path.dirname(path), urllib.parse.unquote(parts.path))) if parts.path else path
        if not os.path.isfile(target):
            print('%s: %s: no such file' % (path, link))
        elif parts.fragment and target in pages and urllib.parse.unquote(parts.fragment) not in pages[target].anchors:
            print('%s: %s: no such anchor' % (path, link))
)";

inline std::vector<std::string> GeneratedHelpPages(const std::string& folder) {
  std::vector<std::string> pages;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".html" || extension == ".htm") pages.push_back(entry.path().string());
  }
  return pages;
}

inline void CheckGeneratedHelp(const std::string& executable, const std::string& logName) {
  ProgramUnderTest program(executable, logName);
  ASSERT_TRUE(program.IsReady());
  const ChildExit plain = program.RunToEnd(60000, {"-generatehtml"});
  ASSERT_TRUE(plain.exited && plain.code == 0) << program.Output();
  EXPECT_TRUE(program.Exists("hlp/config-index.html"));
  EXPECT_FALSE(program.Exists("hlp/Index.hhk"));

  const ChildExit compiled = program.RunToEnd(60000, {"-generatehtmlhelp"});
  ASSERT_TRUE(compiled.exited && compiled.code == 0) << program.Output();
  EXPECT_TRUE(program.Exists("hlp/Table of Contents.hhc"));
  EXPECT_TRUE(program.Exists("hlp/default.htm"));

  const std::vector<std::string> pages = GeneratedHelpPages(program.Path("hlp"));
  ASSERT_GT(pages.size(), 3u);
  std::string sectionPage;
  for (const std::string& page : pages) {
    // tidy's exit status: 0 clean, 1 warnings (the pages' classic markup), 2 errors.
    const std::string status =
        RunCommand("tidy -errors -quiet '" + page + "' >/dev/null 2>&1; echo $?");
    EXPECT_TRUE(status == "0\n" || status == "1\n")
        << page << ":\n" << RunCommand("tidy -errors -quiet '" + page + "' 2>&1");
    const std::string name = std::filesystem::path(page).filename().string();
    if (sectionPage.empty() && name.rfind("config-", 0) == 0 && name != "config-index.html") {
      sectionPage = page;
    }
  }
  const std::string script = program.Path("check_links.py");
  ASSERT_TRUE(WriteTestFile(script, kHelpLinkChecker));
  EXPECT_EQ(RunCommand("python3 '" + script + "' '" + program.Path("hlp") + "' 2>&1"), "");

  const std::string index = ChromiumDumpDom(program.Path("hlp/config-index.html"));
  EXPECT_NE(index.find("href=\"config-"), std::string::npos) << index;
  ASSERT_FALSE(sectionPage.empty());
  const std::string section = ChromiumDumpDom(sectionPage);
  EXPECT_NE(section.find("<dl>"), std::string::npos) << section;
  EXPECT_NE(section.find("<table>"), std::string::npos) << section;
  EXPECT_NE(section.find("Default:"), std::string::npos) << section;

  const std::string zip = program.Path(program.Name() + ".zip");
  EXPECT_NE(RunCommand("unzip -t '" + zip + "' 2>&1").find("No errors detected"),
            std::string::npos);
}

#endif  // SHARED_APPLICATION_TESTING_HELP_GENERATION_CHECKS_H
