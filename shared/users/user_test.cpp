// Tests of CUser: setters and marks, by-name access, the text form and the request form.
#include "shared/users/user.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/users/testing/user_database_fixture.h"
#include "shared/web/http/http_request.h"

namespace {

using UserTest = UserDatabaseFixture;

// The record has no database behind it, so this covers what CUser does in memory. A setter returns
// true when the stored value changes, and that change also sets the modified mark; giving "ann"
// twice leaves the mark cleared.
TEST(UserRecord, SettersReportChangesAndByNameAccessFollowsTheFieldTable) {
  CUser user(nullptr);
  EXPECT_TRUE(user.SetName("ann"));
  EXPECT_TRUE(user.IsModified());
  user.SetModified(false);
  EXPECT_FALSE(user.SetName("ann"));
  EXPECT_FALSE(user.IsModified());
  // The email was not set before, so null counts as equal to the empty value and reports no
  // change.
  EXPECT_FALSE(user.SetEmail(nullptr));

  // The forward setting is kept as a flag and not as text, so "yes" comes back as "Yes", and a
  // flag that was not set reads "No".
  EXPECT_TRUE(user.SetField("fwd", "yes"));
  EXPECT_STREQ(user.GetField("fwd"), "Yes");
  EXPECT_STREQ(user.GetField("fwddeliver"), "No");
  EXPECT_STREQ(user.GetField("u"), "ann");
  EXPECT_EQ(user.GetField("U"), nullptr);  // a custom field, not the name

  // Custom field names ignore case: the value stored under "Color" is found under "color".
  EXPECT_TRUE(user.SetField("Color", "blue"));
  EXPECT_FALSE(user.SetField("Color", "blue"));
  EXPECT_STREQ(user.GetField("color"), "blue");
  // The text "yes" already reads as true, so setting true changes nothing; setting false rewrites
  // the field as "off".
  EXPECT_TRUE(user.SetField("flag", "yes"));
  EXPECT_FALSE(user.SetCustomBool("flag", true));
  EXPECT_TRUE(user.SetCustomBool("flag", false));
  EXPECT_STREQ(user.GetField("flag"), "off");
  EXPECT_TRUE(user.SetCustomInt("n", 7));
  EXPECT_FALSE(user.SetCustomInt("n", 7));
  EXPECT_EQ(user.GetFieldInt("n"), 7);

  // Lists of a record that is not stored stay empty and unwritten.
  EXPECT_FALSE(user.SetField("spamwlist", "a@b.example"));
  EXPECT_STREQ(user.GetField("spamwlist"), "");

  user.SetIPText("10.1.2.3");
  CStr ip;
  user.GetIPText(ip);
  EXPECT_STREQ(ip.GetTextOrEmpty(), "10.1.2.3");
  // Text that does not parse replaces the earlier address with all bits set, the value of
  // 255.255.255.255.
  user.SetIPText("not an address");
  EXPECT_EQ(user.GetIP(), 0xFFFFFFFFu);
}

// The first text sets three flags at once. In the second, the missing keys reach the setters as
// null, which FromText counts as empty, so the flags and the quota fall back to 0.
TEST(UserRecord, FromTextOfANameAloneClearsTheRest) {
  CUser user(nullptr);
  user.FromText(
      "u=x\np=secret\nd=X\ne=x@y.example\nfwd=on\nfwddeliver=on\nspamreview=User\n"
      "mboxquota=5");
  EXPECT_EQ(user.GetFlags(), kUserForward | kUserForwardDeliver | kUserSpamReviewByUser);
  user.FromText("u=x");
  EXPECT_STREQ(user.GetPassword(), "");
  EXPECT_STREQ(user.GetDisplayName(), "");
  EXPECT_STREQ(user.GetEmail(), "");
  EXPECT_EQ(user.GetFlags(), 0u);
  EXPECT_EQ(user.GetMailboxQuota(), 0);
}

TEST_F(UserTest, TheTextFormRoundTripsWithoutTheClearPassword) {
  auto user = MakeUser("rt", "rt@x.example", "RoundTripSecret");
  user->AddAlias("alias1@x.example", false);
  user->AddAlias("spam1@x.example", true);
  auto list = std::make_unique<CSZList>();
  list->Add("w@x.example");
  ASSERT_TRUE(user->ReplaceAddressList(kWhiteList, std::move(list)));
  user->SetField("fwd", "on");
  // The value holds its own quotes and a backslash followed by n, so it stays on one line in the
  // text form. Read by name further down, the quotes are gone and the two characters have become a
  // line feed.
  user->SetField("quoted", "\"line\\none\"");
  user->SetMailboxQuota(250);
  ASSERT_TRUE(db->SaveUserRecord(user.get(), true, true));

  std::unique_ptr<CUser> loaded;
  ASSERT_EQ(db->FindUser("rt", loaded, true), 0);
  CStr text;
  loaded->ToText(text);
  const std::string form = text.GetTextOrEmpty();
  EXPECT_EQ(form.find("RoundTripSecret"), std::string::npos);
  EXPECT_NE(form.find("alias=alias1@x.example\n"), std::string::npos) << form;
  EXPECT_NE(form.find("spamalias=spam1@x.example\n"), std::string::npos) << form;
  EXPECT_NE(form.find("spamwlist=w@x.example\n"), std::string::npos) << form;
  // One string spans both flags and the custom field, which also pins their order: custom fields
  // come last.
  EXPECT_NE(form.find("fwd=on\nfwddeliver=off\nquoted=\"line\\none\""), std::string::npos) << form;

  CUser copy(db.get());
  copy.FromText(form.c_str());
  CStr again;
  copy.ToText(again);
  // The password's cipher text differs by its random padding; everything else is equal.
  auto withoutPassword = [](std::string value) {
    // The form starts with "u=rt" and a line feed, so the first "p=" found is the password line;
    // its line feed is kept.
    const size_t start = value.find("p=");
    return value.erase(start, value.find('\n', start) - start);
  };
  EXPECT_EQ(withoutPassword(again.GetTextOrEmpty()), withoutPassword(form));
  EXPECT_STREQ(copy.GetPassword(), "RoundTripSecret");
  EXPECT_STREQ(copy.GetField("quoted"), "line\none");

  // An empty alias line empties the stored aliases at the next save.
  loaded->FromText("u=rt\ne=rt@x.example\nalias=");
  // The empty value is still a given value, so the alias list becomes null and is marked as
  // replaced. Without an alias line the mark would stay unset.
  ASSERT_TRUE(db->SaveUserRecord(loaded.get(), false, false));
  ASSERT_EQ(db->FindUser("rt", loaded, true), 0);
  // By name, the account's own address is listed as an alias. ToText removes the entry equal to
  // the email, which leaves the alias line empty.
  EXPECT_STREQ(loaded->GetField("alias"), "rt@x.example");
  CStr after;
  loaded->ToText(after);
  EXPECT_NE(std::string(after.GetTextOrEmpty()).find("alias=\n"), std::string::npos);
}

TEST_F(UserTest, ARequestFillsOnlyAccountFields) {
  CHTTPRequest request;
  // Besides account keys the request carries transport variables, and a name that decodes to one
  // with "<" in it, so color is the one custom field expected to remain.
  std::string raw =
      "GET /?ACTION=USERADD&m=get&password=AdminSecret&sid=1&u=web&p=pw&d=Web%20User"
      "&e=web@x.example&color=red&bad%3Cname=1 HTTP/1.0\r\n\r\n";
  CStr text(static_cast<int32_t>(raw.size()), raw.data());
  request.Load(0, "127.0.0.1", text.GetLength(), &text, nullptr);
  CUser user(db.get());
  user.FromRequest(&request);
  EXPECT_STREQ(user.GetName(), "web");
  EXPECT_STREQ(user.GetDisplayName(), "Web User");
  EXPECT_STREQ(user.GetField("color"), "red");
  EXPECT_EQ(user.GetField("password"), nullptr);
  EXPECT_EQ(user.GetField("sid"), nullptr);
  ASSERT_NE(user.GetCustomFields(), nullptr);
  EXPECT_EQ(user.GetCustomFields()->GetCount(), 1);
}

}  // namespace
