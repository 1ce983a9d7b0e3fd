// Tests of the legacy user's text form: parsing, fields, the written counters and alias
// lists, the markers and a request's variables.
#include "shared/users/legacy/legacy_user_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/web/http/http_request.h"

namespace {

// Checks a legacy user's text form from both ends: Parse turns a literal text into an entry, and
// the tests compare what the accessors answer or what ToText writes back. Tables of cases hold the
// edge inputs, and a failing row prints its own input. The last test fills its entries from loaded
// HTTP requests instead of text, then reads them through ToText as well.
CLegacyUserEntry Parse(const std::string& text) {
  CLegacyUserEntry entry;
  entry.FromText(text);
  return entry;
}

TEST(LegacyUserEntryTest, ReadsLinesAtCROrLFAndMatchesNamesWithoutCase) {
  // The CR LF pair, the empty line and the lone CR all end up as plain separators, which leaves
  // six lines at indexes 0 to 5: u, E, color, the second e, Nspam and bare.
  CLegacyUserEntry entry = Parse("u=ann\r\n\r\nE=ann@example.com\rcolor=red=blue\ne=second\nNspam=       5\nbare");
  EXPECT_EQ(entry.GetFieldCount(), 6);
  EXPECT_STREQ(entry.GetField("U"), "ann");
  EXPECT_STREQ(entry.GetField("e"), "ann@example.com");  // the first line wins
  EXPECT_EQ(entry.GetField("missing"), nullptr);
  EXPECT_EQ(entry.GetFieldInt("nspam"), 5);
  EXPECT_EQ(entry.spamCount, 5);
  int32_t nameLength = 0;
  EXPECT_STREQ(entry.GetFieldLine(2, nameLength), "color=red=blue");
  EXPECT_EQ(nameLength, 5);
  // Only the first "=" separates: "color" gives the name length 5, and the second "=" stays in the
  // value.
  EXPECT_STREQ(entry.GetFieldValue(2), "red=blue");
  EXPECT_STREQ(entry.GetFieldValue(5), "");
  EXPECT_EQ(entry.GetFieldLine(6, nameLength), nullptr);
  EXPECT_FALSE(entry.NeedsWrite());
  // An empty text keeps what the entry holds.
  entry.FromText("");
  EXPECT_STREQ(entry.GetField("u"), "ann");
}

TEST(LegacyUserEntryTest, WritesCountersAndAliasesInTheirStoredForm) {
  struct Case {
    const char* text;
    const char* aliases;  // GetAliasList joined by "|"
    const char* written;  // the alias line ToText writes
  } cases[] = {
      {"e=ann@example.com\nalias=bob,carl@other.org", "bob|carl@other.org|ann@example.com",
       "alias=bob@example.com,carl@other.org"},
      {"alias=bob,*@any.org,,ANN@example.com\ne=ann@example.com",
       "bob|*@any.org|ANN@example.com|ann@example.com", "alias=bob@example.com,*@any.org"},
      {"alias=bob", "bob", "alias=bob@*"},
      {"u=x", "", "alias="},
  };
  for (const Case& c : cases) {
    CLegacyUserEntry entry = Parse(c.text);
    std::string joined;
    for (int32_t index = 0; index < entry.GetAliasCount(); index++) {
      joined += (index > 0 ? "|" : "") + std::string(entry.GetAlias(index));
    }
    EXPECT_EQ(joined, c.aliases) << c.text;
    const std::string text = entry.ToText();
    // The line breaks put around both texts make this match a whole line, so neither a longer
    // alias line nor one whose name merely ends in "alias" can pass.
    EXPECT_NE(("\n" + text + "\n").find(std::string("\n") + c.written + "\n"), std::string::npos)
        << c.text << " wrote " << text;
  }

  // Nspam keeps its place as the second line while the missing counters are appended behind it.
  // The width of 8 includes the sign: 5 gets seven blanks before it, -3 gets six.
  CLegacyUserEntry entry = Parse("u=ann\nNspam=12");
  entry.spamCount = 5;
  entry.spamAlert = -3;
  EXPECT_EQ(entry.ToText(),
            "u=ann\nNspam=       5\nNnewspam=       0\nDspam=       0\nAspam=      -3\nalias=");
}

TEST(LegacyUserEntryTest, FieldsListsAndMarkers) {
  CLegacyUserEntry entry = Parse("u=ann\np=pw\ne=ann@example.com\nspamalias=s1,s2\nspamwlist=a@x.org,,b@y.org");
  entry.SetField("P", "pw");  // the same value: nothing changes
  EXPECT_FALSE(entry.NeedsWrite());
  entry.SetField("d", "Ann\r\nstatus=deleted");  // a line break cannot make a field
  EXPECT_TRUE(entry.NeedsWrite());
  // CR and LF each become one blank, hence the two blanks. The entry still has no status line, and
  // such an entry counts as active.
  EXPECT_STREQ(entry.GetField("d"), "Ann  status=deleted");
  EXPECT_TRUE(entry.IsActive());
  EXPECT_EQ(entry.GetSpamAliasList(false), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(entry.GetSpamAliasList(true).back(), "ann@example.com");
  // The empty item between the two commas is dropped, so three pieces give two addresses.
  EXPECT_EQ(entry.GetWhiteListCount(), 2);
  EXPECT_STREQ(entry.GetWhiteListItem(1), "b@y.org");
  EXPECT_EQ(entry.GetWhiteListItem(2), nullptr);

  entry.AddAlias("ANN@example.com");  // already there
  entry.AddAlias("extra");
  EXPECT_EQ(entry.GetAliasCount(), 2);
  entry.ClearAliases();
  EXPECT_EQ(entry.GetAliasCount(), 1);  // the primary address

  // Only the names of fields ignore case, not these values: "Active" is not active and "$LDAP$" is
  // no marker. A marker followed by a suffix in brackets is still recognised.
  struct Status {
    const char* text;
    bool active;
    int32_t directory;
  } statuses[] = {
      {"u=a", true, 0},
      {"status=active\np=$activedir$", true, 1},
      {"status=deleted\np=$ldap$(Ab12Cd)", false, 2},
      {"status=Active\np=$LDAP$", false, 0},
      {"p=", true, 0},
  };
  for (const Status& s : statuses) {
    EXPECT_EQ(Parse(s.text).IsActive(), s.active) << s.text;
    EXPECT_EQ(Parse(s.text).IsDirectoryUser(), s.directory) << s.text;
  }
  CLegacyUserEntry byAddress = Parse("u=Ann\ne=Ann@Example.com");
  // The key keeps the case of its field; lower-casing is left to the key index.
  EXPECT_EQ(byAddress.GetKey(), "Ann");
  byAddress.keyByAddress = true;
  EXPECT_EQ(byAddress.GetKey(), "Ann@Example.com");
}

TEST(LegacyUserEntryTest, ARequestFillsTheAccountOnlyWhenItNamesAllFour) {
  // An empty p in the third case is enough to keep u, p, e, d and AdminVersion out of the entry.
  // The alias variable is still taken, and with no primary address its w2 is written as w2@*.
  const struct {
    const char* query;
    const char* expected;
  } cases[] = {
      {"u=web&p=pw&e=web@x.example&d=Web%20User&a=w2,w3@y.example&adminversion=2%2E1",
       "u=web\np=pw\ne=web@x.example\nd=Web User\nAdminVersion=2.1\nNspam=       0\n"
       "Nnewspam=       0\nDspam=       0\nAspam=       0\nalias=w2@x.example,w3@y.example"},
      {"u=web&p=pw&e=web@x.example&d=W&blogcreate=yes",
       "u=web\np=pw\ne=web@x.example\nd=W\nAdminVersion=n/a\nblogcreate=yes\nNspam=       0\n"
       "Nnewspam=       0\nDspam=       0\nAspam=       0\nalias="},
      {"u=web&p=&e=web@x.example&d=W&a=w2",
       "Nspam=       0\nNnewspam=       0\nDspam=       0\nAspam=       0\nalias=w2@*"},
  };
  for (const auto& c : cases) {
    CHTTPRequest request;
    const std::string raw = std::string("GET /?") + c.query + " HTTP/1.0\r\n\r\n";
    CStr text(static_cast<int32_t>(raw.size()), raw.data());
    request.Load(0, "127.0.0.1", text.GetLength(), &text, nullptr);
    CLegacyUserEntry entry;
    entry.FromRequest(request);
    EXPECT_EQ(entry.ToText(), c.expected) << c.query;
  }
}

}  // namespace
