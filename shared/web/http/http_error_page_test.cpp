// Tests of the built-in error page.
#include "shared/web/http/http_error_page.h"

#include <gtest/gtest.h>

#include "shared/base/strings/str.h"

namespace {

// Compares one complete page byte for byte, then looks only at the heading for a code without a
// known phrase. The first test starts with a filled string, so text left in front of the page
// would fail the comparison.
TEST(HTTPErrorPage, TheWholePageReplacesTheText) {
  CStr out("previous content");
  const int32_t length = BuildHTTPErrorPage(404, out);
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
               "\"http://www.w3.org/TR/html4/loose.dtd\">\r\n"
               "<html><head><title>Error</title>\r\n"
               "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\"/>\r\n"
               "</head><body><h1>\r\n"
               "404 Not Found\r\n"
               "</h1></body></html>\r\n");
  EXPECT_EQ(length, out.GetLength());
}

TEST(HTTPErrorPage, UnknownCodesNameThemselves) {
  CStr out;
  BuildHTTPErrorPage(799, out);
  // The surrounding tags in the search text prove that the heading holds nothing else.
  EXPECT_NE(out.Find("<h1>\r\n799 Unknown\r\n</h1>"), nullptr);
}

}  // namespace
