// Reading whois replies: the value finder on its own, and one reply of each registry
// format with the fields it must give.
#include "shared/net/dns/whois_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/time/date_parse.h"
#include "shared/net/dns/testing/whois_replies.h"

namespace {

// Checks the whois reader by tables in which each row holds a reply and the outcome it must give.
// The first test calls WhoisFindValue directly, the second sends whole replies through WhoisParse
// and compares all seven fields of the record, and the third gives it a reply that matches no
// format. The replies of the second test are constants from whois_replies.h, so a change to one of
// them needs its expected row changed here too.
TEST(WhoisFindValueTest, LabelsValuesAndTheirEnds) {
  const struct {
    const char* reply;
    const char* label;
    bool toBlankLine;
    int32_t result;
    const char* value;  // "(old)" when the target must stay unchanged
  } cases[] = {
      {"Domain Name: EXAMPLE.COM\nRegistrar: X\n", "domain name:", false, 1, "EXAMPLE.COM"},
      {"Registrar:\r\n\t  Some Registrar \r\nNext: y\n", "Registrar:", false, 1, "Some Registrar"},
      {"Registrant:\n  Line one\n  Line two\n\nOther: z\n", "Registrant:", true, 1,
       "Line one\n  Line two"},
      {"Registrant:\r\n  Line one\r\n  Line two\r\n\r\nOther: z\r\n", "Registrant:", true, 1,
       "Line one\r\n  Line two"},
      {"Registrant: up to the end\n", "Registrant:", true, 0, "(old)"},   // no blank line
      {"Domain Name: EXAMPLE.COM", "Domain Name:", false, 0, "(old)"},  // no line end
      {"Domain Name: EXAMPLE.COM\n", "Registrar:", false, 0, "(old)"},
      {"Domain Name:\n\n\n", "Domain Name:", false, 0, "(old)"},        // nothing behind
  };
  // The second row shows both ends being cut: CR, LF, tab and blanks behind "Registrar:" are
  // skipped, the value runs to the line feed before "Next", and its last blank and CR are trimmed,
  // which leaves "Some Registrar".
  for (const auto& c : cases) {
    // Set anew for each row, so that a call which returns 0 but still writes to the target loses
    // the "(old)" and fails.
    CStr target("(old)");
    EXPECT_EQ(WhoisFindValue(CStr(c.reply), c.label, target, c.toBlankLine), c.result) << c.reply;
    EXPECT_STREQ(target.GetTextOrEmpty(), c.value) << c.reply;
  }
}

TEST(WhoisParseTest, EachRegistryFormatFillsTheRecord) {
  const struct {
    const char* name;
    const char* reply;
    const char* registrar;
    const char* domain;
    const char* registrant;
    // Line breaks and indentation inside an address are kept, as only the ends are trimmed. The
    // two sponsoring rows expect the parts of the address joined with nothing between them.
    const char* address;
    const char* organisationType;
    const char* created;  // date texts, or "" for 0
    const char* expires;
  } cases[] = {
      {"agent", kWhoisAgentReply, "Agent Registrar Ltd [Tag = AGENT]", "example.co.uk",
       "Example Ltd", "1 High Street\n        London", "UK Limited Company", "01-Aug-1996",
       "10-Aug-2030"},
      {"agent, last updated", kWhoisAgentUpdatedReply, "Other Agent", "other.co.uk", "Other Ltd",
       "2 Low Road", "Individual", "05-Jan-2020", ""},
      {"registrar", kWhoisRegistrarReply, "NETWORK SOLUTIONS, LLC.", "EXAMPLE.COM",
       "Example Corp", "Example Corp\n100 Main St\nSpringfield", kWhoisOrganisation,
       "15-Jan-1995", "16-Jan-2031"},
      {"registered by", kWhoisRegisteredByReply, "General Services Administration", "EXAMPLE.GOV",
       "Example Agency", "Example Agency\n1 Federal Plaza\nWashington DC",
       kWhoisGovernmentEducational, "03-Mar-1997", ""},
      {"service provider", kWhoisServiceProviderReply, "Example Registrar Inc.", "example.us",
       "Example Networks", "Example Networks\n   200 Side Road\n   Metropolis", kWhoisOrganisation,
       "21-Feb-1999", "20-Feb-2029"},
      {"registrar name", kWhoisRegistrarNameReply, "EXAMPLE REGISTRAR", "example.no",
       "Owner Name\n3 Trade Way", "Owner Name\n3 Trade Way", kWhoisOrganisation, "01-Jul-2001",
       "30-Jun-2028"},
      {"sponsoring, registration date", kWhoisSponsoringBizReply, "Biz Registrar Inc.",
       "EXAMPLE.BIZ", "Biz Example Co", "5 Market StBizville10001United States+1.5555550111owner@example.biz",
       kWhoisOrganisation, "07-Nov-2001", "06-Nov-2030"},
      {"sponsoring, created on", kWhoisSponsoringInfoReply, "Example Registrar LLC (R123-LRMS)",
       "EXAMPLE.INFO", "Info Holdings",
       "10 Info RoadSuite 5Infotown90210US+1.5555550100owner@example.info", kWhoisOrganisation,
       "31-Jul-2001", "31-Jul-2029"},
      {"maintainer", kWhoisMaintainerReply, "FR-EXAMPLE-MNT", "example.fr", "", "12 rue Exemple",
       kWhoisOrganisation, "", ""},
  };
  for (const auto& c : cases) {
    // Each row needs a fresh record, because WhoisParse leaves fields alone that the reply does
    // not give: in a shared one the maintainer row would find the registrant "Info Holdings" of
    // the row before it instead of an empty text.
    CWhoisRecord record;
    WhoisParse(CStr(c.reply), record);
    EXPECT_STREQ(record.registrar.GetTextOrEmpty(), c.registrar) << c.name;
    EXPECT_STREQ(record.domain.GetTextOrEmpty(), c.domain) << c.name;
    EXPECT_STREQ(record.registrant.GetTextOrEmpty(), c.registrant) << c.name;
    EXPECT_STREQ(record.address.GetTextOrEmpty(), c.address) << c.name;
    EXPECT_STREQ(record.organisationType.GetTextOrEmpty(), c.organisationType) << c.name;
    // The expected time comes from the same date parser, so the rows can state dates as text; an
    // empty text stands for the 0 of a missing date.
    const TimeValue created = *c.created != 0 ? ParseDateTime(c.created) : 0;
    const TimeValue expires = *c.expires != 0 ? ParseDateTime(c.expires) : 0;
    // Without this check a date text that the parser rejects would give 0 on both sides, and the
    // comparison below would pass with nothing read.
    EXPECT_TRUE(*c.created == 0 || created != 0) << c.name;
    EXPECT_EQ(record.created, created) << c.name;
    EXPECT_EQ(record.expires, expires) << c.name;
  }
}

TEST(WhoisParseTest, AReplyOfNoKnownFormatOnlySetsTheOrganisationType) {
  CWhoisRecord record;
  // Values no reply could have given, so that clearing or refilling the record shows up.
  record.registrar.AssignCString("kept");
  record.created = 42;
  WhoisParse(CStr("No match for \"NOWHERE.COM\".\n"), record);
  EXPECT_STREQ(record.registrar.GetTextOrEmpty(), "kept");
  EXPECT_EQ(record.created, 42);
  EXPECT_STREQ(record.organisationType.GetTextOrEmpty(), kWhoisOrganisation);
}

}  // namespace
