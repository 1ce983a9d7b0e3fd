// The path of MAIL FROM and RCPT TO as a table: bracketed and bare forms, parameters
// behind the path, source routes, quoted local parts (a plain dot-string unquoted, any
// other kept as it came unless it holds what the stores cannot carry), mailboxes with
// control characters or invalid UTF-8, and paths that do not parse; the parameters read
// and checked against those offered; the length limits of local part and domain.
#include "mailserver/smtp/smtp_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A domain of 255 octets, the most a domain may have.
std::string Domain255() {
  return std::string(63, 'd') + "." + std::string(63, 'd') + "." + std::string(63, 'd') + "." + std::string(63, 'd');
}

TEST(SMTPPathTest, PathsParseToTheMailboxOrAreRefused) {
  const struct {
    const char* text;
    SMTPPathResult result;
    const char* mailbox;
  } cases[] = {
      {"<bob@example.test>", kSMTPPathOk, "bob@example.test"},
      {"  < bob@example.test > SIZE=100", kSMTPPathOk, "bob@example.test"},
      {"<bob@example.test> NOTIFY=NEVER", kSMTPPathOk, "bob@example.test"},
      {"<>", kSMTPPathOk, ""},
      {"bob@example.test", kSMTPPathOk, "bob@example.test"},
      {"bob@example.test SIZE=100", kSMTPPathOk, "bob@example.test"},
      {"<not valid>", kSMTPPathBlank, ""},
      {"<a\tb@example.test>", kSMTPPathBadBytes, ""},
      {"< a  b@example.test >", kSMTPPathBlank, ""},
      {"<\"bob\"@exa mple.test>", kSMTPPathBlank, ""},
      {"<@relay.example,@other.example:bob@example.test>", kSMTPPathOk, "bob@example.test"},
      {"<\"bob\"@example.test>", kSMTPPathOk, "bob@example.test"},
      {"<\"bob.smith\"@example.test>", kSMTPPathOk, "bob.smith@example.test"},
      {"<\"b\\ob\"@example.test>", kSMTPPathOk, "bob@example.test"},
      {"\"bob\"@example.test", kSMTPPathOk, "bob@example.test"},
      // Quoted local parts that are no dot-string keep their quotes.
      {"<\"a b\"@example.test>", kSMTPPathOk, "\"a b\"@example.test"},
      {"<\"john  doe\"@[IPv6:2001:db8::1]> SIZE=1", kSMTPPathOk, "\"john  doe\"@[IPv6:2001:db8::1]"},
      {"\"a b\"@example.test SIZE=1", kSMTPPathOk, "\"a b\"@example.test"},
      {"<\"a..b\"@example.test>", kSMTPPathOk, "\"a..b\"@example.test"},
      {"<\" (x) ;[y] \"@example.test>", kSMTPPathOk, "\" (x) ;[y] \"@example.test"},
      // ... unless they hold what a stored address cannot carry, or nothing.
      {"<\"a>b\"@example.test>", kSMTPPathQuotedLocalPart, ""},
      {"<\"a<b\"@example.test>", kSMTPPathQuotedLocalPart, ""},
      {"<\"a@b\"@example.test>", kSMTPPathQuotedLocalPart, ""},
      {"<\"a,b\"@example.test>", kSMTPPathQuotedLocalPart, ""},
      {"<\"a:b\"@example.test>", kSMTPPathQuotedLocalPart, ""},
      {"<\"a\\\"b\"@example.test>", kSMTPPathQuotedLocalPart, ""},
      {"<\"a\\ b\"@example.test>", kSMTPPathQuotedLocalPart, ""},
      {"<\"\"@example.test>", kSMTPPathQuotedLocalPart, ""},
      {"<\"a\tb\"@example.test>", kSMTPPathBadBytes, ""},
      {"<\"a\x1B[31mb\"@example.test>", kSMTPPathBadBytes, ""},
      {"<\"a b\"@exa mple.test>", kSMTPPathBlank, ""},
      // Paths that do not parse.
      {"<open@example.test", kSMTPPathSyntax, ""},
      {"<<open@example.test>", kSMTPPathSyntax, ""},
      {"<open@example.test>>", kSMTPPathSyntax, ""},
      {"<a@example.test>b@example.test>", kSMTPPathSyntax, ""},
      {"open@example.test>", kSMTPPathSyntax, ""},
      {"<\"open@example.test>", kSMTPPathSyntax, ""},
      {"<\"a\"b@example.test>", kSMTPPathSyntax, ""},
      {"<a\"b\"@example.test>", kSMTPPathSyntax, ""},
      {"<@relay.example bob@example.test>", kSMTPPathSyntax, ""},
      // UTF-8 stays; control characters and what is no UTF-8 do not.
      {"<jos\xC3\xA9@example.test>", kSMTPPathOk, "jos\xC3\xA9@example.test"},
      {"<a\x1B[31mb@example.test>", kSMTPPathBadBytes, ""},
      {"a\x1B[31mb@example.test", kSMTPPathBadBytes, ""},
      {"<a\x7F@example.test>", kSMTPPathBadBytes, ""},
      {"<a\xC2\x85@example.test>", kSMTPPathBadBytes, ""},  // NEL
      {"<a\x85@example.test>", kSMTPPathBadBytes, ""},
      {"<\xFF\xFE@example.test>", kSMTPPathBadBytes, ""},
      {"<\xC0\xAF@example.test>", kSMTPPathBadBytes, ""},      // overlong
      {"<\xED\xA0\x80@example.test>", kSMTPPathBadBytes, ""},  // a surrogate
      {"<\"b\\\x01\"@example.test>", kSMTPPathQuotedLocalPart, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CStr mailbox("left over");
    EXPECT_EQ(ParseSMTPPath(c.text, mailbox), c.result);
    EXPECT_EQ(std::string(mailbox.GetTextOrEmpty()), c.result == kSMTPPathOk ? c.mailbox : "");
  }
}


TEST(SMTPPathTest, ParametersAreReadAndThoseNotOfferedRefused) {
  CStr mailbox;
  CStr behind;
  ASSERT_EQ(ParseSMTPPath("<a@example.test>  SIZE=100 AUTH=<>", mailbox, &behind), kSMTPPathOk);
  EXPECT_STREQ(behind.GetTextOrEmpty(), "SIZE=100 AUTH=<>");
  ASSERT_EQ(ParseSMTPPath("a@example.test SMTPUTF8", mailbox, &behind), kSMTPPathOk);
  EXPECT_STREQ(behind.GetTextOrEmpty(), "SMTPUTF8");

  const char* const offered[] = {"SIZE", "AUTH", nullptr};
  const struct {
    const char* text;
    SMTPPathResult result;
    const char* read;  // keyword=value ... of what was read
  } cases[] = {
      {"", kSMTPPathOk, ""},
      {"SIZE=100 auth=<>", kSMTPPathOk, "SIZE=100 AUTH=<> "},
      {"size=7  SIZE=8", kSMTPPathOk, "SIZE=7 SIZE=8 "},
      {"SMTPUTF8", kSMTPPathUnknownParameter, ""},
      {"BODY=8BITMIME", kSMTPPathUnknownParameter, ""},
      {"SIZE=1 NOTIFY=NEVER", kSMTPPathUnknownParameter, ""},
      {"SIZE=", kSMTPPathSyntax, ""},
      {"=1", kSMTPPathSyntax, ""},
      {"-SIZE=1", kSMTPPathSyntax, ""},
      {"SIZE=1=2", kSMTPPathSyntax, ""},
      {"SIZE=\x1B[31m", kSMTPPathSyntax, ""},
      {"SIZE=\xC3\xA9", kSMTPPathSyntax, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<SMTPParameter> parameters;
    EXPECT_EQ(ReadSMTPParameters(c.text, offered, parameters), c.result);
    std::string read;
    for (const SMTPParameter& parameter : parameters) read += parameter.keyword + "=" + parameter.value + " ";
    if (c.result == kSMTPPathOk) {
      EXPECT_EQ(read, c.read);
    }
  }
  // Nothing offered: any parameter is unknown.
  const char* const none[] = {nullptr};
  std::vector<SMTPParameter> parameters;
  EXPECT_EQ(ReadSMTPParameters("NOTIFY=NEVER", none, parameters), kSMTPPathUnknownParameter);
  EXPECT_EQ(ReadSMTPParameters(" ", none, parameters), kSMTPPathOk);
}

TEST(SMTPPathTest, LocalPartAndDomainWithinTheirLimits) {
  const std::string local64(64, 'l');
  const std::string domain255 = Domain255();
  ASSERT_EQ(domain255.size(), 255u);
  const struct {
    std::string mailbox;
    bool within;
  } cases[] = {
      {local64 + "@example.test", true},
      {local64 + "l@example.test", false},
      {std::string(300, 'l') + "@example.test", false},
      {"a@" + domain255, true},
      {"a@x" + domain255, false},
      {local64 + "@" + domain255, true},
      {local64, true},  // no domain: as the local part alone
      {local64 + "l", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mailbox);
    EXPECT_EQ(IsWithinMailboxLimits(c.mailbox.c_str()), c.within);
  }
}

// A sender's local part may be as long as its path of 256 octets allows, not longer; its
// domain keeps its own bound.
TEST(SMTPPathTest, SenderWithinItsPath) {
  const std::string domain255 = Domain255();
  const struct {
    std::string mailbox;
    bool within;
  } cases[] = {
      {std::string(254 - 13, 'l') + "@example.test", true},
      {std::string(255 - 13, 'l') + "@example.test", false},
      {std::string(256, 'l') + "@example.test", false},
      {std::string(65, 'l') + "@example.test", true},
      {"a@" + domain255, false},
      {std::string(254, 'l'), true},  // no domain: as the local part alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mailbox.size());
    EXPECT_EQ(IsWithinSenderLimits(c.mailbox.c_str()), c.within);
  }
}

TEST(SMTPPathTest, IPv6AddressLiterals) {
  const struct {
    const char* domain;
    bool literal;
  } cases[] = {
      {"[IPv6:2001:db8::1]", true},
      {"[ipv6:::1]", true},
      {"[IPv6:::ffff:192.0.2.1]", true},
      {"[IPv6:2001:db8::1", false},
      {"[2001:db8::1]", false},
      {"[IPv6:2001:db8::g]", false},
      {"[IPv6:]", false},
      {"[IPv6:192.0.2.1]", false},
      {"[192.0.2.1]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(IsIPv6AddressLiteral(c.domain), c.literal);
  }
}

// A sender a bounce can go to: what the shared address check takes, and a local part
// that passes it on an IPv6 address literal.
TEST(SMTPPathTest, ValidSenderAddresses) {
  const struct {
    const char* address;
    bool valid;
  } cases[] = {
      {"u@example.org", true},
      {"u@[192.0.2.1]", true},
      {"u@[IPv6:2001:db8::1]", true},
      {".u@[IPv6:2001:db8::1]", false},
      {"u.@[IPv6:2001:db8::1]", false},
      {"u@[IPv6:2001:db8::g]", false},
      {"@[IPv6:2001:db8::1]", false},
      {"u", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsValidSenderAddress(c.address), c.valid);
  }
}

}  // namespace
