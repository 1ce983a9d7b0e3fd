// Tests of CStr's XML appenders: the exact pieces each writes, values of every byte kept
// well-formed, all-or-nothing composites when memory runs out, and FindLastText.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/testing/realloc_failure.h"
#include "shared/base/testing/str_bytes.h"

namespace {

bool IsXmlChar(unsigned long codePoint) {
  return codePoint == 0x9 || codePoint == 0xA || codePoint == 0xD ||
         (codePoint >= 0x20 && codePoint <= 0xD7FF) ||
         (codePoint >= 0xE000 && codePoint <= 0xFFFD) ||
         (codePoint >= 0x10000 && codePoint <= 0x10FFFF);
}

// Whether text is well-formed content of a double-quoted attribute (and so of an element
// too): printable ASCII only, no '<' or '"', every '&' a known entity or a character
// reference to a character XML allows.
::testing::AssertionResult IsSafeAttributeText(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7F || c == '<' || c == '"') {
      return ::testing::AssertionFailure() << "byte " << int(c) << " at " << i << " in " << text;
    }
    if (c != '&') continue;
    size_t end = text.find(';', i);
    if (end == std::string::npos) return ::testing::AssertionFailure() << "open & in " << text;
    std::string ref = text.substr(i + 1, end - i - 1);
    if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") {
      i = end;
      continue;
    }
    if (ref.size() < 2 || ref[0] != '#' || ref.find_first_not_of("0123456789", 1) != std::string::npos ||
        !IsXmlChar(std::stoul(ref.substr(1)))) {
      return ::testing::AssertionFailure() << "bad reference &" << ref << "; in " << text;
    }
    i = end;
  }
  return ::testing::AssertionSuccess();
}

TEST(StrXml, FixedPieces) {
  CStr s;
  s.AppendXMLDeclaration(5, "UTF-8");
  EXPECT_EQ(StrBytes(s), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n");

  s.Empty();
  s.AppendXMLNamespace(CStr("D"), CStr("DAV:"));
  s.AppendXMLNamespace(CStr(), CStr("urn:x"));
  s.AppendXMLNamespaceText(0, "ignored", 3, "u:v");
  s.AppendXMLNamespaceText(3, nullptr, 1, "w");
  EXPECT_EQ(StrBytes(s), " xmlns:D=\"DAV:\" xmlns=\"urn:x\" xmlns=\"u:v\" xmlns=\"w\"");

  s.Empty();
  s.AppendXMLOpenTag(CStr("D:"), 4, "prop", false);
  s.AppendXMLOpenTag(CStr(), 4, "href", true);
  EXPECT_EQ(StrBytes(s), "<D:prop><href");

  s.Empty();
  s.AppendTag(4, "item", true);
  s.AppendIntAttribute(4, "size", -12);
  s.AppendIntAttribute(4, "mutc", 4102444800LL);  // past 2038 and past 32 bits
  s.AppendChar('>');
  s.AppendTag(1, "b", false);
  int32_t answered = s.AppendCloseTag(4, "item");
  EXPECT_EQ(answered, s.GetLength());
  EXPECT_EQ(StrBytes(s), "<item size=\"-12\" mutc=\"4102444800\"><b></item>\r\n");

  // The zero-terminated forms write the same; a null value is an empty one.
  s.Empty();
  s.AppendIntAttribute("size", -12);
  s.AppendXMLAttribute("uid", "a\"<b");
  s.AppendXMLAttribute("none", nullptr);
  EXPECT_EQ(StrBytes(s), " size=\"-12\" uid=\"a'&lt;b\" none=\"\"");

  s.Empty();
  s.AppendXMLRaw(3, "<a>");
  s.AppendXMLDecoded(12, "caf\xC3\xA9 &amp;!");
  EXPECT_EQ(StrBytes(s), "<a>caf\xE9 &!");
}

TEST(StrXml, AttributeValues) {
  struct Case {
    std::string value;
    int32_t length;  // -1: the value's size
    std::string expected;
  };
  const Case cases[] = {
      {"say \"hi\"", -1, " a=\"say 'hi'\""},
      {"R&D <x>", -1, " a=\"R&amp;D &lt;x&gt;\""},
      {"caf\xE9", -1, " a=\"caf&#233;\""},
      {"caf\xC3\xA9", -1, " a=\"caf&#233;\""},
      {"it's", -1, " a=\"it&apos;s\""},
      {"tab\there", -1, " a=\"tab&#9;here\""},
      {"", -1, " a=\"\""},
      {"abc", 0, " a=\"\""},
      {"abcdef", 3, " a=\"abc\""},
      {std::string("ab\0cd", 5), 5, " a=\"ab\""},  // the value ends at its zero byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CStr s;
    int32_t length = c.length < 0 ? static_cast<int32_t>(c.value.size()) : c.length;
    int32_t answered = s.AppendXMLAttribute(1, "a", length, c.value.data());
    EXPECT_EQ(answered, s.GetLength());
    EXPECT_EQ(StrBytes(s), c.expected);
  }
  CStr s;
  s.AppendXMLAttribute(1, "a", 5, nullptr);
  EXPECT_EQ(StrBytes(s), " a=\"\"");
}

TEST(StrXml, Elements) {
  CStr s;
  s.AppendXMLElement(4, "name", 0, "");
  s.AppendXMLElement(4, "none", 3, nullptr);
  EXPECT_EQ(StrBytes(s), "<name/><none/>");

  s.Empty();
  s.AppendXMLElement(4, "name", 7, "A & \"B\"");
  EXPECT_EQ(StrBytes(s), "<name>A &amp; &quot;B&quot;</name>\r\n");

  s.Empty();
  s.AppendXMLElement(0, "name", 1, "x");
  s.AppendXMLElement(4, nullptr, 1, "x");
  EXPECT_EQ(s.GetLength(), 0);

  s.AppendXMLElementPrefixed(CStr("D:"), 6, "status", 6, "200 OK");
  s.AppendXMLElementPrefixed(CStr("D:"), 4, "href", 0, nullptr);
  EXPECT_EQ(StrBytes(s), "<D:status>200 OK</D:status>\r\n<D:href/>");

  s.Empty();
  s.AppendAmpEscaped(0, "x");
  s.AppendAmpEscaped(3, "");
  s.AppendAmpEscaped(3, nullptr);
  EXPECT_EQ(s.GetLength(), 0);
}

// Every single byte and every pair of bytes (which covers malformed, overlong and cut-off
// UTF-8 and all of Windows-1252) gives safe attribute and element text; so do the longer
// sequences that decode to characters XML does not allow.
TEST(StrXml, ValuesOfAnyBytesStayWellFormed) {
  auto check = [](const std::string& value) {
    CStr attribute;
    attribute.AppendAttrEscaped(static_cast<int32_t>(value.size()), value.c_str());
    ASSERT_TRUE(IsSafeAttributeText(StrBytes(attribute)));
    CStr element;
    element.AppendXMLElement(1, "e", static_cast<int32_t>(value.size()), value.c_str());
    std::string inner = StrBytes(element);
    if (inner != "<e/>") {
      ASSERT_EQ(inner.substr(0, 3), "<e>");
      ASSERT_EQ(inner.substr(inner.size() - 6), "</e>\r\n");
      ASSERT_TRUE(IsSafeAttributeText(inner.substr(3, inner.size() - 9)));
    }
  };
  for (int first = 1; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      std::string value{static_cast<char>(first)};
      if (second != 0) value += static_cast<char>(second);
      check(value);
      if (HasFatalFailure()) return;
    }
  }
  for (const char* value : {"\xC0\x80", "\xC0\x81", "\xE0\x80\x80", "\xE0\x80\x9F",
                            "\xF0\x80\x80\x8B", "\xED\xA0\x80", "\xED\xBF\xBF", "\xEF\xBF\xBE",
                            "\xEF\xBF\xBF", "\xF4\x90\x80\x80", "\xF7\xBF\xBF\xBF",
                            "\xF8\x88\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80"}) {
    SCOPED_TRACE(value);
    check(value);
  }
}

// When memory runs out in the middle of an element, the string holds either nothing of
// it or a complete element (a value may come out shortened, never unclosed).
TEST(StrXml, CompositeAppendIsAllOrNothing) {
  std::string name(3000, 'n');
  std::string value(5000, '&');
  for (int allowed = 0; allowed < 6; ++allowed) {
    SCOPED_TRACE(allowed);
    CStr s("<root>");
    {
      ScopedReallocFailure failure(allowed);
      s.AppendXMLElement(static_cast<int32_t>(name.size()), name.c_str(),
                         static_cast<int32_t>(value.size()), value.c_str());
    }
    std::string text = StrBytes(s);
    if (text == "<root>") continue;
    EXPECT_EQ(text.substr(0, 8 + name.size()), "<root><" + name + ">");
    EXPECT_EQ(text.substr(text.size() - name.size() - 5), "</" + name + ">\r\n");
  }
  CStr s("<a");
  {
    ScopedReallocFailure failure;
    s.AppendXMLAttribute(static_cast<int32_t>(name.size()), name.c_str(), 1, "v");
  }
  EXPECT_EQ(StrBytes(s), "<a");
}

TEST(StrXml, FindLastText) {
  CStr s("a<b>c<b>d");
  EXPECT_EQ(s.FindLastText("<b>"), s.GetData() + 5);
  EXPECT_EQ(s.FindLastText("a<"), s.GetData());
  EXPECT_EQ(s.FindLastText("<x>"), nullptr);
  EXPECT_EQ(s.FindLastText("d<b>"), nullptr);
  EXPECT_EQ(s.FindLastText(""), nullptr);
  EXPECT_EQ(s.FindLastText(nullptr), nullptr);
  EXPECT_EQ(CStr().FindLastText("a"), nullptr);
}

}  // namespace
