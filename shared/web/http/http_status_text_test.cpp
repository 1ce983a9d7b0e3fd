// Tests of the status text table: every kind of entry, the gaps and the out-of-range codes.
#include "shared/web/http/http_status_text.h"

#include <gtest/gtest.h>

#include "shared/base/strings/str.h"

namespace {

TEST(HTTPStatusText, TextsAndTheCodesWithoutOne) {
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {100, "Continue"},        {200, "OK"},
      {204, "No new content"},  {206, "Partial Content"},
      {207, "Multi-Status"},    {300, "Multiple Choice"},
      {302, "Moved Temporarily"}, {304, "Not Modified"},
      {401, "Unauthorized"},    {404, "Not Found"},
      {413, "Request Entity Too Large"}, {415, "Unsupported Media Type"},
      {423, ""},                {500, "Internal Server Error"},
      {505, "HTTP Version Not Supported"}, {507, "Insufficient Storage"},
      // Codes without an entry, inside and outside the table.
      {0, "Unknown"},           {199, "Unknown"},
      {416, "Unknown"},         {599, "Unknown"},
      {600, "Unknown"},         {-2, "Unknown"},
      {INT32_MIN, "Unknown"},   {INT32_MAX, "Unknown"},
      // The clients' connection failure.
      {-1, "Connect failed"},
  };
  for (const auto& c : cases) {
    CStr out("x");
    AppendHTTPStatusText(c.code, out, 0);
    EXPECT_EQ(std::string(out.GetTextOrEmpty()), std::string("x") + c.text) << c.code;
  }
}

TEST(HTTPStatusText, WithTheCodeInFront) {
  CStr out;
  AppendHTTPStatusText(404, out, 1);
  EXPECT_STREQ(out.GetTextOrEmpty(), "404 Not Found");
  out.Empty();
  AppendHTTPStatusText(423, out, 1);
  EXPECT_STREQ(out.GetTextOrEmpty(), "423 ");  // the empty text still gets its blank
  out.Empty();
  AppendHTTPStatusText(-1, out, 1);
  EXPECT_STREQ(out.GetTextOrEmpty(), "-1 Connect failed");
}

}  // namespace
