// The path of MAIL FROM and RCPT TO as a table: bracketed and bare forms, parameters
// behind the path, source routes, quoted local parts (a plain dot-string unquoted, any
// other refused) and paths that do not parse.
#include "mailserver/smtp/smtp_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
      {"<not valid>", kSMTPPathOk, "not valid"},  // the address check refuses it later
      {"<@relay.example,@other.example:bob@example.test>", kSMTPPathOk, "bob@example.test"},
      {"<\"bob\"@example.test>", kSMTPPathOk, "bob@example.test"},
      {"<\"bob.smith\"@example.test>", kSMTPPathOk, "bob.smith@example.test"},
      {"<\"b\\ob\"@example.test>", kSMTPPathOk, "bob@example.test"},
      {"\"bob\"@example.test", kSMTPPathOk, "bob@example.test"},
      // Quoted local parts that are no dot-string.
      {"<\"a b\"@example.test>", kSMTPPathQuotedLocalPart, ""},
      {"<\"a>b\"@example.test>", kSMTPPathQuotedLocalPart, ""},
      {"<\"a..b\"@example.test>", kSMTPPathQuotedLocalPart, ""},
      {"<\"\"@example.test>", kSMTPPathQuotedLocalPart, ""},
      {"\"a b\"@example.test", kSMTPPathQuotedLocalPart, ""},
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CStr mailbox("left over");
    EXPECT_EQ(ParseSMTPPath(c.text, mailbox), c.result);
    EXPECT_EQ(std::string(mailbox.GetTextOrEmpty()), c.result == kSMTPPathOk ? c.mailbox : "");
  }
}

}  // namespace
