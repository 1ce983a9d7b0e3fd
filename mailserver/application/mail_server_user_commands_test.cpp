// The user verbs of the mail server's admin actions on the application in the test
// process: one table that walks a user through add, read, list, delete, reactivation and
// a new password; what leaves the verbs never holds a clear password or the admin
// transport's variables; a name in the posted text cannot take over another account; a
// change of some fields keeps the others; the
// imports from CSV and from a real slapd with the administrator password encrypted for
// this installation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <memory>
#include <string>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/app_in_test_folder.h"
#include "mailserver/application/testing/user_destination.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/base/ciphers/rsa_pair_cipher.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/users/testing/slapd_server.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/users/user_files.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"

namespace {

// Percent-encodes every byte that is not a letter or digit.
std::string UrlEncoded(const std::string& text) {
  CStr encoded(text.c_str());
  encoded.UrlEncode();
  return encoded.GetTextOrEmpty();
}

std::string Unescaped(std::string text) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&#10;", "\n"},
                                 {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                 {"&apos;", "'"}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

class MailServerUserCommandsTest : public AppInTestFolder {
 protected:
  // The action with the query (each variable "&name=value") and the body, as the admin
  // endpoint hands it over; the reply text lands in `text`.
  int32_t Act(CMailServerApp& target, const std::string& action, const std::string& query = "",
              const std::string& body = "") {
    std::string raw = "POST /service?action=" + action + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const int32_t head = static_cast<int32_t>(raw.size());
    raw += body;
    requestText.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    request = std::make_unique<CHTTPRequest>();
    request->Load(0, "127.0.0.1", head, &requestText, nullptr);
    CServiceReply reply;
    const int32_t result = target.HandleUserCommand(action.c_str(), 1, request.get(), reply);
    text.assign(reply.text.GetTextOrEmpty(), static_cast<size_t>(reply.text.GetLength()));
    return result;
  }
  int32_t Act(const std::string& action, const std::string& query = "", const std::string& body = "") {
    return Act(*app, action, query, body);
  }
  std::unique_ptr<CUser> Find(const char* name) {
    return FindUserByExactName(app->GetUserDatabase(), name);
  }
  bool LogsIn(const char* name, const char* password) {
    std::unique_ptr<CUser> user = Find(name);
    CStr error;
    int32_t detail = 0;
    return user != nullptr && app->GetUserDatabase()->Authenticate(user.get(), password, error, detail) == 0;
  }

  CStr requestText;
  std::unique_ptr<CHTTPRequest> request;
  std::string text;
};

TEST_F(MailServerUserCommandsTest, AUserIsAddedReadListedDeletedAndReactivated) {
  const std::string ann = "u=ann\np=ann-pw\ne=ann@example.test\nalias=a.nn@example.test\ndept=Sales &Co";
  struct Step {
    const char* action;
    std::string query;
    std::string body;
    int32_t result;
    std::string reply;  // the whole reply; "*..." only a part of it
  };
  const Step steps[] = {
      {"USERADD", "&u=ann", ann, kServiceResultSuccess, ""},
      {"useradd", "&u=ann", ann, kServiceResultInternal, "User 'ann' already exists"},
      {"USERGET", "&u=ann", "", kServiceResultSuccess, "*<user>u=ann&#10;p="},
      {"USERGET", "&u=nobody", "", kServiceResultFileNotFound, ""},
      {"USERGET", "", "", kServiceResultFileNotFound, ""},
      {"USERGETLIST", "", "", kServiceResultSuccess,
       "*<user><username>ann</username>\r\n<uid>ann</uid>\r\n<email>ann@example.test</email>\r\n"},
      {"USERGETLIST", "", "", kServiceResultSuccess, "*<dept>Sales &amp;Co</dept>\r\n"},
      {"LISTGET", "&store=users", "", kServiceResultSuccess, "*<spamreview>User</spamreview></user>\r\n\n</users>\n"},
      // Another store, even "Users", is no list of this verb: it goes on to the others.
      {"LISTGET", "&store=Users", "", kServiceResultMethodNotFound, ""},
      {"USERGETEMAILLIST", "", "", kServiceResultSuccess, "*a.nn@example.test;"},
      // The last name decides: the first is deactivated, the second is unknown.
      {"USERDELETE", "", "ann\r\nnobody\r\n", kServiceResultFileNotFound, ""},
      {"USERDELETE", "", "", kServiceResultBadParameter, ""},
      {"USERDELETE", "", "\r\n\r\n", kServiceResultBadParameter, ""},
      {"USERGET", "&u=ann", "", kServiceResultFileNotFound, ""},
      {"USERGETLIST", "", "", kServiceResultSuccess, "<users>\n</users>\n"},
      {"USERGETEMAILLIST", "", "", kServiceResultSuccess, "<users>\n</users>\n"},
      // Adding a deactivated user brings it back with the posted data.
      {"USERADD", "&u=ann", "u=ann\np=ann-pw2\ne=ann2@example.test", kServiceResultSuccess, ""},
      {"USERGET", "&u=ann", "", kServiceResultSuccess, "*e=ann2@example.test&#10;"},
      {"USERDELETE", "", "ann", kServiceResultSuccess, ""},
      // USERSET reactivates; a new name is made from the text.
      {"USERSET", "&u=ann", "u=ann\ne=ann3@example.test", kServiceResultSuccess, ""},
      {"USERGET", "&u=ann", "", kServiceResultSuccess, "*e=ann3@example.test&#10;"},
      {"USERSET", "&u=bob", "e=bob@example.test", kServiceResultSuccess, ""},
      {"USERGET", "&u=bob", "", kServiceResultSuccess, "*<user>u=bob&#10;"},
      {"USERSET", "", "u=x", kServiceResultBadParameter, ""},
      {"USERSETPASS", "&u=ann&p=new-pw", "", kServiceResultSuccess, ""},
      {"USERSETPASS", "&u=ann&p=", "", kServiceResultBadParameter, ""},
      {"USERSETPASS", "&u=nobody&p=x", "", kServiceResultFileNotFound, ""},
      // A user found by its address is the one deleted.
      {"USERDELETE", "", "bob@example.test", kServiceResultSuccess, ""},
      {"USERGET", "&u=bob", "", kServiceResultFileNotFound, ""},
      {"USERIMPORT", "&src=CSV", "cat,cat-pw,cat@example.test,Cat\r\n", kServiceResultSuccess,
       "Added 1, Updated 0, Deleted 0"},
      {"USERIMPORT", "&src=csv", "", kServiceResultInternal, "Missing data"},
      {"USERIMPORT", "&src=csv&file=/no/such/file.csv", "", kServiceResultInternal,
       "Couldn't open file '/no/such/file.csv'"},
      {"USERIMPORT", "&src=ftp", "", kServiceResultBadParameter, "Unrecognized source option 'ftp'"},
      // No mail shot is sent, and the answer says so.
      {"USERMAILSHOT", "&sender=a@example.test&subject=s&content=c", "", kServiceResultInternal,
       kUserMailshotNotAvailable},
      // Answered: no directory names an Exchange here, and no PowerShell runs.
      {"EXCHANGEINTEGRATE", "", "", kServiceResultInternal, "*Failed to open RootDSE ("},
      {"EXCHANGEALLOWANON", "", "", kServiceResultSuccess, "*<result>Powershell not found ("},
      {"NOSUCHVERB", "", "", kServiceResultMethodNotFound, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.action) + step.query + " [" + step.body + "]");
    EXPECT_EQ(Act(step.action, step.query, step.body), step.result) << text;
    if (!step.reply.empty() && step.reply[0] == '*') {
      EXPECT_NE(text.find(step.reply.substr(1)), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, step.reply);
    }
  }
  EXPECT_TRUE(LogsIn("ann", "new-pw"));
  EXPECT_TRUE(LogsIn("cat", "cat-pw"));
  // removeadditional was not asked for: the import deactivated nobody.
  EXPECT_TRUE(Find("ann")->IsActive());
  // Every write was committed before the verb answered.
  EXPECT_EQ(app->GetUserDatabase()->GetConnection().GetBatchCount(), -1);
}

TEST_F(MailServerUserCommandsTest, NoPasswordLeavesInClearAndThePostedTextRoundTrips) {
  // From query variables: the transport's own (the admin password of an HTTP/1.0 client)
  // never become fields.
  ASSERT_EQ(Act("USERADD", "&m=GET&u=carl&p=Carl-Secret&e=carl@example.test&password=Admin-Secret"
                           "&compress=1&dept=Ops"),
            kServiceResultSuccess)
      << text;
  EXPECT_STREQ(Find("carl")->GetField("dept"), "Ops");
  EXPECT_EQ(Find("carl")->GetField("password"), nullptr);
  for (const char* listing : {"USERGET", "USERGETLIST"}) {
    ASSERT_EQ(Act(listing, "&u=carl"), kServiceResultSuccess);
    EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
  }
  // The text USERGET shows (its password as cipher text) is what USERSET takes back.
  ASSERT_EQ(Act("USERGET", "&u=carl"), kServiceResultSuccess);
  const std::string shown = Unescaped(text.substr(6, text.size() - 6 - 8));
  EXPECT_EQ(shown.rfind("u=carl\np=", 0), 0u) << shown;
  ASSERT_EQ(Act("USERSET", "&u=carl", shown), kServiceResultSuccess);
  EXPECT_TRUE(LogsIn("carl", "Carl-Secret"));
  EXPECT_STREQ(Find("carl")->GetField("dept"), "Ops");
  // u and p are decoded once more: the admin client encodes them twice.
  ASSERT_EQ(Act("USERSETPASS", "&u=" + UrlEncoded(UrlEncoded("carl")) + "&p=" +
                                   UrlEncoded(UrlEncoded("a+b%c"))),
            kServiceResultSuccess);
  EXPECT_TRUE(LogsIn("carl", "a+b%c"));
}

TEST_F(MailServerUserCommandsTest, APostedNameNeverTakesOverAnotherAccount) {
  ASSERT_EQ(Act("USERADD", "&u=ann", "u=ann\np=ann-pw\ne=ann@example.test"), kServiceResultSuccess);
  ASSERT_EQ(Act("USERADD", "&u=bob", "u=bob\np=bob-pw\ne=bob@example.test"), kServiceResultSuccess);
  // The name in the text belongs to another record: nothing is written.
  EXPECT_EQ(Act("USERADD", "&u=eve", "u=ann\np=eve-pw"), kServiceResultInternal);
  EXPECT_EQ(text, "User 'ann' already exists");
  EXPECT_EQ(Act("USERSET", "&u=bob", "u=ann\np=bob-pw2"), kServiceResultInternal);
  EXPECT_EQ(Act("USERSETPASS", "&u=bob&p=x", "u=ann"), kServiceResultInternal);
  EXPECT_TRUE(LogsIn("ann", "ann-pw"));
  EXPECT_TRUE(LogsIn("bob", "bob-pw"));
  // A text without a name keeps the login name of the request.
  EXPECT_EQ(Act("USERSET", "&u=bob", "p=bob-pw3\ne=bob@example.test"), kServiceResultSuccess);
  EXPECT_TRUE(LogsIn("bob", "bob-pw3"));
  EXPECT_EQ(Act("USERADD", "&u=dan", "e=dan@example.test"), kServiceResultSuccess);
  EXPECT_NE(Find("dan"), nullptr);
  EXPECT_EQ(Find(""), nullptr);
  // A renamed user keeps its record.
  EXPECT_EQ(Act("USERSET", "&u=dan", "u=daniel\ne=dan@example.test"), kServiceResultSuccess);
  EXPECT_EQ(Find("dan"), nullptr);
  EXPECT_NE(Find("daniel"), nullptr);
}

// The lines of a USERGET reply by key.
std::map<std::string, std::string> UserLines(const std::string& reply) {
  std::map<std::string, std::string> lines;
  const size_t start = reply.find("<user>");
  const size_t end = reply.find("</user>");
  if (start == std::string::npos || end == std::string::npos) return lines;
  const std::string body = Unescaped(reply.substr(start + 6, end - start - 6));
  size_t at = 0;
  while (at < body.size()) {
    size_t next = body.find('\n', at);
    if (next == std::string::npos) next = body.size();
    const std::string line = body.substr(at, next - at);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) lines[line.substr(0, equals)] = line.substr(equals + 1);
    at = next + 1;
  }
  return lines;
}

// USERSET and USERSETPASS of a stored user change what their body holds and nothing
// else: each field set alone leaves every other line of USERGET byte for byte.
TEST_F(MailServerUserCommandsTest, AChangeOfSomeFieldsKeepsAllOthers) {
  ASSERT_EQ(Act("USERADD", "&u=bob",
                "u=bob\np=Bob-pw1\nd=Bob Builder\ne=bob@example.test\nalias=b@example.test\n"
                "spamalias=bs@example.test\nspamwlist=friend@example.org\nspamblist=foe@example.org\n"
                "spamreview=User\nfwd=on\nfwddeliver=on\nmboxquota=500\narchivereview=1\n"
                "archiveviewhtml=Text\ndept=Sales"),
            kServiceResultSuccess)
      << text;
  const struct {
    const char* action;
    std::string query;
    std::string body;
    std::map<std::string, std::string> changed;  // key -> new value ("" for p: checked by login)
  } rows[] = {
      {"USERSET", "&u=bob", "u=bob\narchivereview=0\narchiveviewhtml=HTML",
       {{"archivereview", "0"}, {"archiveviewhtml", "HTML"}}},
      {"USERSET", "&u=bob", "d=Robert", {{"d", "Robert"}}},
      {"USERSET", "&u=bob", "e=robert@example.test", {{"e", "robert@example.test"}}},
      {"USERSET", "&u=bob", "mboxquota=7", {{"mboxquota", "7"}}},
      {"USERSET", "&u=bob", "fwd=off", {{"fwd", "off"}}},
      {"USERSET", "&u=bob", "spamreview=Admin", {{"spamreview", "Admin"}}},
      {"USERSET", "&u=bob", "spamwlist=pal@example.org", {{"spamwlist", "pal@example.org"}}},
      {"USERSET", "&u=bob", "dept=Ops", {{"dept", "Ops"}}},
      {"USERSET", "&u=bob", "p=Bob-pw2", {{"p", ""}}},
      {"USERSETPASS", "&u=bob&p=Bob-pw3", "d=Bobby", {{"p", ""}, {"d", "Bobby"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.action) + " " + row.body);
    ASSERT_EQ(Act("USERGET", "&u=bob"), kServiceResultSuccess);
    const std::map<std::string, std::string> before = UserLines(text);
    ASSERT_GT(before.size(), 10u) << text;
    ASSERT_EQ(Act(row.action, row.query, row.body), kServiceResultSuccess) << text;
    ASSERT_EQ(Act("USERGET", "&u=bob"), kServiceResultSuccess);
    const std::map<std::string, std::string> after = UserLines(text);
    for (const auto& [key, value] : before) {
      const auto change = row.changed.find(key);
      if (change == row.changed.end()) {
        EXPECT_EQ(after.count(key) != 0 ? after.at(key) : "<gone>", value) << key;
      } else if (key != "p") {
        EXPECT_EQ(after.count(key) != 0 ? after.at(key) : "<gone>", change->second) << key;
      }
    }
    EXPECT_EQ(after.size(), before.size());
  }
  EXPECT_TRUE(LogsIn("bob", "Bob-pw3"));
}

TEST_F(MailServerUserCommandsTest, WithoutUserDatabaseTheVerbsThatNeedOneAnswerBadParameter) {
  CMailServerApp bare;  // components never created: no user database
  for (const char* verb : {"USERADD", "USERGET", "USERSET", "USERSETPASS", "USERDELETE"}) {
    EXPECT_EQ(Act(bare, verb, "&u=ann&p=x", "ann"), kServiceResultBadParameter) << verb;
  }
  EXPECT_EQ(Act(bare, "USERGETLIST"), kServiceResultBadParameter);
  EXPECT_EQ(text, "<users>\n</users>\n");
  EXPECT_EQ(Act(bare, "USERGETEMAILLIST"), kServiceResultSuccess);
  EXPECT_EQ(text, "<users>\n</users>\n");
}

TEST_F(MailServerUserCommandsTest, LdapImportTakesTheAdminPasswordEncryptedForThisInstallation) {
  SlapdServer& directory = SharedTestDirectory();
  ASSERT_NE(directory.Port(), 0) << directory.Failure();
  CStr sealed;
  ASSERT_TRUE(ProtectWithInstallationKey(static_cast<int32_t>(std::strlen(kSlapdAdminPassword)),
                                         kSlapdAdminPassword, sealed));
  const std::string query = "&src=ldap&domain=" + UrlEncoded(kSlapdBase) + "&machine=127.0.0.1&port=" +
                            std::to_string(directory.Port()) + "&filter=" +
                            UrlEncoded("(objectClass=inetOrgPerson)") + "&admin=" +
                            UrlEncoded(kSlapdAdminDN) + "&skipnoemail=yes";
  ASSERT_EQ(Act("USERIMPORT", query + "&adminpass=" + UrlEncoded(UrlEncoded(sealed.GetTextOrEmpty()))),
            kServiceResultSuccess)
      << text;
  EXPECT_EQ(text, "Added 2, Updated 0, Deleted 0");
  ASSERT_NE(Find("anna"), nullptr);
  EXPECT_NE(Find("anna")->GetFlags() & kUserLdap, 0u);
  EXPECT_TRUE(IsUserDestination(app->GetDestinationIndex(), "anna@example.test"));
  // A clear password is no encrypted one: it is passed as none and never shown.
  Act("USERIMPORT", query + "&adminpass=" + UrlEncoded(kSlapdAdminPassword));
  EXPECT_EQ(text.find(kSlapdAdminPassword), std::string::npos) << text;
}

}  // namespace
