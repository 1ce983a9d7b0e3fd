// Encoded header text: the decoding rules, and agreement with Python's
// email.header.decode_header on the examples of RFC 2047 section 8 and the header lines
// of Python's test_email messages, wherever this system's rules do not differ on purpose
// (white space between adjacent encoded words is kept; one charset, the last word's, for
// the whole value; charsets the converter does not know stay undecoded).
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
  EXPECT_EQ(Decode("Plain subject \xE9", nullptr), "Plain subject \xE9");
  // windows-1252 to ISO-8859-1 through UCS-2: the euro sign keeps its byte.
  EXPECT_EQ(Decode("=?windows-1252?Q?caf=E9_=80?=", nullptr), "caf\xE9 \x80");
  // A charset without an id stays as decoded.
  EXPECT_EQ(Decode("=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=", nullptr), "\x1B$BF|K\\\x1B(B");
  // All words take the charset of the last one.
  EXPECT_EQ(Decode("=?ISO-8859-1?Q?=E9?= =?KOI8-R?Q?=F0?=", "UTF-8"), "\xD0\x98 \xD0\x9F");  // И П
  EXPECT_EQ(Decode("=?KOI8-R?B?8NLJ18XU?=", "UTF-8"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  // A refused conversion keeps the decoded bytes.
  EXPECT_EQ(Decode("=?windows-1251?Q?=C0?=", nullptr), "\xC0");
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
      // Kept white space where RFC 2047 drops it.
      {"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(a b)"},
      {"(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(a  b)"},
      {"(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)", "(a\r\n    b)"},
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
    // Only where one charset the converter knows (or none) is used.
    bool comparable = true;
    for (const std::string& charset : line.charsets) {
      comparable &= CharsetIdFromMimeName(charset.c_str()) >= 0 && charset == line.charsets[0];
    }
    if (!comparable) continue;
    // Python drops the white space between encoded words and a leading run; compare the
    // rest.
    EXPECT_EQ(WithoutWhiteSpace(Decode(line.raw, "UTF-8")), WithoutWhiteSpace(line.decoded))
        << line.raw;
    ++compared;
  }
  EXPECT_GT(compared, 80);
}

}  // namespace
