// Tests of FindHeaderParameter: tokens, quoted strings, both quoting rules, pairs that
// hide inside other pairs' values.
#include "shared/web/http/header_parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/base/strings/str.h"

namespace {

struct Found {
  bool found;
  std::string value;
};

Found Find(const char* text, const char* name, HeaderQuoting quoting) {
  CStr out("stale");
  bool found = FindHeaderParameter(static_cast<int32_t>(std::strlen(text)), text, name,
                                   quoting, out);
  return {found, std::string(out.GetTextOrEmpty(), out.GetLength())};
}

TEST(HeaderParametersTest, ReadsTokensAndQuotedStrings) {
  const auto literal = HeaderQuoting::kLiteralBackslash;
  const auto escapes = HeaderQuoting::kBackslashEscapes;
  const struct {
    const char* text;
    const char* name;
    HeaderQuoting quoting;
    bool found;
    const char* value;
  } cases[] = {
      {"form-data; name=\"att\"; filename=\"a b.txt\"", "name", literal, true, "att"},
      {"form-data; name=\"att\"; filename=\"a b.txt\"", "filename", literal, true, "a b.txt"},
      // "name" inside "filename" is not the name parameter.
      {"form-data; filename=\"x\"; name=y", "name", literal, true, "y"},
      {"form-data; filename=\"x\"", "name", literal, false, ""},
      // A quoted ";" does not start a pair of its own.
      {"form-data; filename=\"a;name=evil\"; name=good", "name", literal, true, "good"},
      {"form-data; NAME = value ;x=1", "name", literal, true, "value"},
      {"form-data; filename=\"C:\\dir\\a.txt\"", "filename", literal, true, "C:\\dir\\a.txt"},
      {"multipart/form-data; boundary=\"a\\\"b\"", "boundary", escapes, true, "a\"b"},
      {"form-data; filename=\"unterminated", "filename", literal, true, "unterminated"},
      {"form-data; name=", "name", literal, true, ""},
      {"form-data; name", "name", literal, true, ""},
      {"name=first", "name", literal, false, ""},  // before the first ";" is the type
      {"", "name", literal, false, ""},
  };
  for (const auto& c : cases) {
    Found found = Find(c.text, c.name, c.quoting);
    EXPECT_EQ(c.found, found.found) << c.text;
    EXPECT_EQ(c.value, found.value) << c.text;
  }
}

}  // namespace
