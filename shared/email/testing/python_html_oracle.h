// Test helper: Python's html module as the oracle of the HTML tests.
//
// Interface: RunPythonHtmlOracle(mode, inputs) -> one output per input (empty vector when
// python3 did not answer, which the tests report as a failure). Modes:
//   "unescape" html.unescape of the input read as UTF-8, written as UTF-8;
//   "parse"    the input fed to html.parser.HTMLParser (convert_charrefs on), read as
//              Latin-1: the text of all data joined, then for every attribute "\x01" name
//              "=" value, written as Latin-1 ("?" beyond);
//   "scan"     the same parser over a neutralised page, listing what could run: every
//              start tag named script, iframe, object, embed, form, meta, base, link, svg
//              or math, every on* attribute, and every attribute value whose URL (white
//              space and control bytes dropped) begins with javascript:, vbscript: or data:;
//              one "\x01"-separated finding each, empty when nothing runs.
#ifndef SHARED_EMAIL_TESTING_PYTHON_HTML_ORACLE_H
#define SHARED_EMAIL_TESTING_PYTHON_HTML_ORACLE_H

#include <string>
#include <vector>

#include "shared/email/testing/python_email_oracle.h"
#include "shared/platform/testing/scoped_test_folder.h"

inline constexpr char kHtmlOracleScript[] = R"PY(
import html, html.parser, re, sys

class Collect(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text, self.attributes, self.findings = [], [], []
    def handle_data(self, data):
        self.text.append(data)
    def handle_starttag(self, tag, attrs):
        if tag in ("script", "iframe", "object", "embed", "form", "meta", "base", "link",
                   "svg", "math", "frame", "frameset", "applet"):
            self.findings.append("element " + tag)
        for name, value in attrs:
            self.attributes.append("\x01" + name + "=" + (value or ""))
            if name.startswith("on"):
                self.findings.append("event " + name)
            url = re.sub(r"[\x00-\x20]", "", value or "").lower()
            if url.startswith(("javascript:", "vbscript:", "data:")):
                self.findings.append("url " + name + "=" + url)
    handle_startendtag = handle_starttag

def run(mode, raw):
    if mode == "unescape":
        return html.unescape(raw.decode("utf-8", errors="surrogateescape")).encode(
            "utf-8", errors="surrogateescape")
    parser = Collect()
    parser.feed(raw.decode("latin-1"))
    parser.close()
    if mode == "parse":
        out = "".join(parser.text) + "".join(parser.attributes)
    else:
        out = "\x01".join(parser.findings)
    return out.encode("latin-1", errors="replace")

mode, path = sys.argv[1], sys.argv[2]
with open(path, "rb") as file:
    for hexed in file.read().split():
        print(run(mode, bytes.fromhex(hexed.decode("ascii"))).hex() or "-")
)PY";

inline std::vector<std::string> RunPythonHtmlOracle(const std::string& mode,
                                                    const std::vector<std::string>& inputs) {
  ScopedTestFolder folder;
  WriteTestFile(folder.Join("html_oracle.py"), kHtmlOracleScript);
  std::string hexed;
  for (const std::string& input : inputs) hexed += OracleHex(input) + "\n";
  WriteTestFile(folder.Join("inputs.txt"), hexed);
  const std::string output = RunCommand("python3 " + folder.Join("html_oracle.py") + " " +
                                        mode + " " + folder.Join("inputs.txt"));
  std::vector<std::string> results;
  for (const std::string& line : OracleSplit(output, '\n')) results.push_back(OracleUnhex(line));
  if (results.size() != inputs.size()) results.clear();
  return results;
}

#endif  // SHARED_EMAIL_TESTING_PYTHON_HTML_ORACLE_H
