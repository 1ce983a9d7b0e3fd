// Encoded header text: the decoding rules, and agreement with Python's
// email.header.decode_header on the examples of RFC 2047 section 8 and the header lines
// of Python's test_email messages (white space aside: Python keeps a fold's line break).
#include "shared/email/headers/charset_str.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/email/charsets/charset_converter.h"
#include "shared/email/testing/python_email_oracle.h"

namespace {

std::string Decode(const std::string& value, const char* target) {
  CCharsetStr text;
  text.SetBytes(static_cast<int32_t>(value.size()), value.data());
  text.DecodeToCharset(target);
  return std::string(text.GetTextOrEmpty(), text.GetLength());
}

std::string WithoutWhiteSpace(const std::string& text) {
  std::string kept;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') kept += c;
  }
  return kept;
}

TEST(CharsetStr, DecodingRules) {
  // Raw 8-bit text that is no UTF-8 is read as windows-1252.
  EXPECT_EQ(Decode("Plain subject \xE9", nullptr), "Plain subject \xE9");
  // windows-1252 to ISO-8859-1 through UTF-8: the euro sign keeps its byte.
  EXPECT_EQ(Decode("=?windows-1252?Q?caf=E9_=80?=", nullptr), "caf\xE9 \x80");
  EXPECT_EQ(Decode("=?windows-1252?Q?caf=E9_=80?=", "windows-1252"), "caf\xE9 \x80");
  EXPECT_EQ(Decode("=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=", "UTF-8"), "\xE6\x97\xA5\xE6\x9C\xAC");  // 日本
  // Each word in its own charset.
  EXPECT_EQ(Decode("=?ISO-8859-1?Q?=E9?= =?KOI8-R?Q?=F0?=", "UTF-8"), "\xC3\xA9\xD0\x9F");  // éП
  EXPECT_EQ(Decode("=?KOI8-R?B?8NLJ18XU?=", "UTF-8"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  // What the target lacks is dropped; a target the converter does not know keeps UTF-8.
  EXPECT_EQ(Decode("=?windows-1251?Q?=C0b?=", nullptr), "b");
  EXPECT_EQ(Decode("=?windows-1251?Q?=C0?=", "x-unknown"), "\xD0\x90");
  EXPECT_EQ(Decode("", "UTF-8"), "");
  // Header text never turns into character references.
  GetGlobalCharsetConverter().SetEntityMode(true);
  EXPECT_EQ(Decode("=?UTF-8?Q?=E4=B8=AD<?=", nullptr), "<");
  EXPECT_FALSE(GetGlobalCharsetConverter().GetEntityMode());
}

TEST(CharsetStr, Rfc2047ExamplesAgreeWithPython) {
  struct Example {
    const char* value;
    const char* ours;  // UTF-8
  };
  const std::vector<Example> examples = {
      {"=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>", "Keith Moore <moore@cs.utk.edu>"},
      {"=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>",
       "Keld J\xC3\xB8rn Simonsen <keld@dkuug.dk>"},
      {"=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
       "Andr\xC3\xA9 Pirard <PIRARD@vm1.ulg.ac.be>"},
      {"=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=",
       "If you can read this yo"},
      {"(=?ISO-8859-1?Q?a?=)", "(a)"},
      {"(=?ISO-8859-1?Q?a?= b)", "(a b)"},
      {"(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
      {"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
      {"(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)", "(a b)"},
  };
  std::vector<std::string> values;
  for (const Example& example : examples) values.push_back(example.value);
  const std::vector<OracleLine> python = RunEmailOracleOnValues(values);
  ASSERT_EQ(python.size(), examples.size()) << "python3 did not answer";
  for (size_t i = 0; i < examples.size(); ++i) {
    const std::string ours = Decode(examples[i].value, "UTF-8");
    EXPECT_EQ(ours, examples[i].ours) << examples[i].value;
    EXPECT_EQ(WithoutWhiteSpace(ours), WithoutWhiteSpace(python[i].decoded)) << examples[i].value;
  }
}

TEST(CharsetStr, TestEmailHeaderLinesAgreeWithPython) {
  const std::vector<OracleLine> python = RunEmailOracleOnMessages(kPythonEmailTestData);
  ASSERT_GT(python.size(), 80u) << "test_email data missing: run scripts/install-deps.sh";
  int compared = 0;
  for (const OracleLine& line : python) {
    // Only where the charsets are ones Python reads as we do (it reads iso-8859-1 as
    // Latin-1 where we read windows-1252, which differs in 0x80-0x9F only).
    bool comparable = true;
    for (const std::string& charset : line.charsets) comparable &= !charset.empty();
    if (!comparable) continue;
    // Python keeps a fold's line break and drops a leading run; compare the rest.
    EXPECT_EQ(WithoutWhiteSpace(Decode(line.raw, "UTF-8")), WithoutWhiteSpace(line.decoded))
        << line.raw;
    ++compared;
  }
  EXPECT_GT(compared, 80);
}

}  // namespace
