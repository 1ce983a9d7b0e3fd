// Download names: what is taken out, what is joined, when ".zip" is added.
#include "shared/web/interface/download_name.h"

#include <gtest/gtest.h>

#include "shared/base/strings/str.h"

namespace {

// Runs each name and content type through BuildDownloadName on a fresh buffer that already holds
// the opening of the header value, then compares the whole buffer, so the prefix is checked along
// with the cleaned name.
TEST(DownloadName, CleansTheNameAndMarksZippedContent) {
  const struct {
    const char* name;
    const char* type;
    const char* shown;
  } cases[] = {
      {"report.pdf", "application/pdf", "report.pdf"},
      {"my \"quoted\" name.txt", "text/plain", "my quoted name.txt"},
      {"a\\b\\c.txt", "text/plain", "abc.txt"},
      {"a \t\r\n  b.txt", "text/plain", "a b.txt"},
      {"x\r\nSet-Cookie: a=b.txt", "text/plain", "x Set-Cookie: a=b.txt"},
      {"ctl\x01\x1f\x7f.txt", "text/plain", "ctl.txt"},
      {"caf\xe9.txt", "text/plain", "caf\xe9.txt"},
      {"notes.txt", "application/x-zip-compressed", "notes.txt.zip"},
      {"archive.ZIP", "application/x-zip-compressed", "archive.ZIP"},
      {"zip", "application/x-zip-compressed", "zip.zip"},
      {"", "application/x-zip-compressed", ".zip"},
      {"plain.zip", "application/zip", "plain.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Not empty at the start: a call that replaced the text of out instead of appending to it
    // would fail every case.
    CStr out("filename=\"");
    BuildDownloadName(c.name, c.type, out);
    // A mismatch does not end the loop, so the remaining cases still run.
    EXPECT_STREQ(out.GetTextOrEmpty(), (std::string("filename=\"") + c.shown).c_str());
  }
}

}  // namespace
