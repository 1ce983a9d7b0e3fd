// The request resolver, through the HTTP server's own dispatch: pages of template areas
// render request, session, server and user tags; values are escaped, conditions choose by
// prefix, tags without their request, session or user write nothing, the password tags
// never show a password, tabs link the areas a user may see, and the verification image
// makes at most the capped number of visitor sessions.
#include "shared/web/interface/request_tags.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/scoped_time_zone.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/login_token.h"
#include "shared/web/interface/testing/template_page_area.h"
#include "shared/web/interface/testing/test_web_interface.h"
#include "shared/web/interface/web_area.h"

namespace {

constexpr char kPayload[] = "\"'><script>window.pwned=1</script>&";
// Written out by hand rather than computed, so the tests do not lean on the escaping they check.
// It covers both quotes, both angle brackets and an ampersand at the very end.
constexpr char kEscapedPayload[] =
    "&quot;&#39;&gt;&lt;script&gt;window.pwned=1&lt;/script&gt;&amp;";

// root (public) -> mail (login) -> inbox; root -> settings; root -> hidden (not in menus).
class RequestTagsTest : public ::testing::Test {
 protected:
  // Builds the area tree and logs in dirk. Tests then change the areas, the account and the
  // session through the raw pointers, and the next Render shows the change.
  void SetUp() override {
    users.Add("dirk", "secret");
    server.SetUserLookup(&users);
    auto root = std::make_unique<CTemplatePageArea>(&server, "root", kWebAccessPublic);
    auto mail = std::make_unique<CTemplatePageArea>(&server, "mail", kWebAccessLogin);
    auto inbox = std::make_unique<CTemplatePageArea>(&server, "inbox", kWebAccessInherit);
    auto settings = std::make_unique<CTemplatePageArea>(&server, "settings", kWebAccessPublic);
    auto hidden = std::make_unique<CTemplatePageArea>(&server, "hidden", kWebAccessPublic);
    // Taken before the moves below empty the unique_ptrs; the areas themselves stay where they are
    // and live in the server's tree.
    rootArea = root.get();
    mailArea = mail.get();
    inboxArea = inbox.get();
    settingsArea = settings.get();
    // Keeps the area out of tabs even though it is public; the tab test asks for it by name and
    // gets nothing.
    hidden->menuFlag = 0;
    mail->AddSubArea(std::move(inbox));
    root->AddSubArea(std::move(mail));
    root->AddSubArea(std::move(settings));
    root->AddSubArea(std::move(hidden));
    server.SetRootArea(std::move(root));

    auto account = std::make_unique<CFakeUserAccount>("dirk", "secret");
    // The session owns the account from the next line on. This pointer is good only as long as
    // that session lives.
    user = account.get();
    session = server.CreateSession(std::move(account), "127.0.0.1");
    ASSERT_NE(session, nullptr);
    sessionId = session->GetIdText().GetTextOrEmpty();
  }

  // The body of `area`'s page `page` answering one request; the session's cookie goes
  // with it unless withSession is false; a non-empty post is sent as a form body.
  std::string Render(CTemplatePageArea* area, const std::string& page,
                     const std::string& target = "", bool withSession = true,
                     const std::string& headers = "", const std::string& post = "") {
    // The page is replaced on each call, so an area keeps the last template it was given. The
    // checks here are EXPECT, not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(area->SetPage(page));
    std::string path = target;
    if (path.empty()) {
      path = "/";
      // Only the area's own key is added, so the default path suits root and the areas directly
      // below it. For inbox a caller must pass "/mail/inbox" itself.
      if (area != rootArea) path += std::string(area->GetKey());
    }
    std::string raw = (post.empty() ? "GET " : "POST ") + path + " HTTP/1.1\r\nHost: h\r\n" + headers;
    if (withSession) raw += "Cookie: secureid=" + sessionId + "\r\n";
    if (!post.empty()) {
      raw += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(post.size()) + "\r\n";
    }
    raw += "\r\n";
    // Measured before the body is appended, so it is the offset at which the body starts. Load
    // gets 0 instead when there is no body.
    const int32_t headLength = static_cast<int32_t>(raw.size());
    raw += post;
    text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    // A new request for each call, so no variable of an earlier one can show up in this answer.
    request = std::make_unique<CHTTPRequest>();
    request->Load(0, "127.0.0.1", post.empty() ? 0 : headLength, &text, nullptr);
    CSendBuffer response(0);
    EXPECT_EQ(server.DispatchRequest(*request, response), 200);
    const std::string answer(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
    // The first blank line ends the headers. Without one the whole answer is returned, so a failed
    // comparison shows what really came back.
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? answer : answer.substr(end + 4);
  }

  // The common case: root's page, fetched with GET by the logged-in session.
  std::string Render(const std::string& page, const std::string& target = "") {
    return Render(rootArea, page, target);
  }

  CFakeUserLookup users;
  CTestWebInterface server;
  CTemplatePageArea* rootArea = nullptr;
  CTemplatePageArea* mailArea = nullptr;
  CTemplatePageArea* inboxArea = nullptr;
  CTemplatePageArea* settingsArea = nullptr;
  CFakeUserAccount* user = nullptr;
  CWebSession* session = nullptr;
  std::string sessionId;
  CStr text;
  std::unique_ptr<CHTTPRequest> request;
};

TEST(WriteConditionalValue, ChoosesByPrefixAndEscapesOnlyTheValue) {
  const struct {
    const char* condition;
    const char* value;
    const char* expected;
  } cases[] = {
      {"lang=de?checked:", "de", "checked"},
      {"lang=de?checked:", "deutsch", "checked"},
      {"lang=de?checked:", "en", ""},
      {"lang=de?checked:", nullptr, ""},
      {"lang!=de?a:b", "de", "b"},
      {"lang!=de?a:b", "en", "a"},
      {"lang!=de?a:b", nullptr, "a"},
      {"lang=?set:unset", "", "set"},
      {"lang=?set:unset", nullptr, "unset"},
      {"url=http://x?<b>yes</b>:no", "http://x/y", "<b>yes</b>"},
      {"lang", "<x>", "&lt;x&gt;"},
      {"", "a&b", "a&amp;b"},
      {"lang?a", "v", "v"},
      {"lang:a?b", "v", "v"},
      {"lang?a:b", "v", ""},
      {"lang", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    CStr out;
    // Called without an object, so this test needs neither a server nor a request.
    CWebArea::WriteConditionalValue(c.condition, c.value, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.expected);
  }
}

// Covers every source a request tag can read: query, form body, header and session. Each holds the
// same payload, so a source that skipped the escaping would stand out by its position between the
// bars.
TEST_F(RequestTagsTest, RequestAndSessionValuesAreEscapedAndConditional) {
  session->SetVar("s", kPayload);
  const std::string get = "/?q=" + UrlEncoded(kPayload);
  const std::string post = "p=" + UrlEncoded(kPayload);
  // A POST to a path with a query has both kinds of variables. QZV_ANYVAR thus finds p in the
  // body, q in the query and s in the session within one request.
  EXPECT_EQ(Render(rootArea,
                   "<?QZV_REQUESTVAR_q?>|<?QZV_POSTVAR_p?>|<?QZV_ANYVAR_p?>|<?QZV_ANYVAR_q?>|"
                   "<?QZV_ANYVAR_s?>|<?QZV_HTTPHDR_X-Test?>",
                   get, true, std::string("X-Test: ") + kPayload + "\r\n", post),
            std::string(kEscapedPayload) + "|" + kEscapedPayload + "|" + kEscapedPayload + "|" +
                kEscapedPayload + "|" + kEscapedPayload + "|" + kEscapedPayload);

  // POST before GET before the session.
  session->SetVar("x", "session");
  // The session keeps its x through all three requests. Taking away first the body and then the
  // query uncovers the next source in turn.
  const std::string any = "<?QZV_ANYVAR_x?>";
  EXPECT_EQ(Render(rootArea, any, "/?x=get", true, "", "x=post"), "post");
  EXPECT_EQ(Render(any, "/?x=get"), "get");
  EXPECT_EQ(Render(any, "/"), "session");

  const struct {
    const char* target;
    const char* expected;
  } conditions[] = {{"/?lang=de", "checked|de"}, {"/?lang=deutsch", "checked|deutsch"},
                    {"/?lang=en", "|en"}, {"/", "|"}};
  // The text after ":" is empty, so a failed condition leaves nothing before the bar. "deutsch"
  // passes by prefix, yet the second tag still writes the full value.
  for (const auto& c : conditions) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(Render("<?QZV_REQUESTVAR_lang=de?checked:?>|<?QZV_REQUESTVAR_lang?>", c.target),
              c.expected);
  }
  // A request value never comes out raw, whatever the template asks.
  EXPECT_EQ(Render("<?QZV_REQUESTVAR_q[raw]?>", get), "");
}

// Renders without a cookie, so there is no session and no user. The tags that take options get
// enough of them here, such as 13 for the date picker, so that the empty result is not the message
// about missing options.
TEST_F(RequestTagsTest, TagsWithoutTheirRequestSessionOrUserWriteNothing) {
  const char* const tokens[] = {
      "QZV_REQUESTVAR_missing", "QZV_POSTVAR_q",        "QZV_HTTPHDR_X-None",
      "QZV_ANYVAR_q",           "QZV_BROWSEROFFSET",    "QZV_BROWSEROFFSETHOURS",
      "QZV_BROWSEROFFSETTZ",    "QZV_LOGOUT_URL",       "QZV_SECUREID",
      "QZV_USER_NAME",          "QZV_DISPLAY_NAME",     "QZV_USER_LOGIN",
      "QZV_USER_FIELD(lang)",   "QZV_USER_TOGGLE(x)[a,b,c]", "QZV_USER_SELECT(lang,a,b)",
      "QZV_USER_LIST(alias,size=3)", "QZV_USER_EMAIL",  "QZV_USER_PASSWORD",
      "QZV_USER_PASSWORDSHOW",  "QZV_USER_PASSWORDHIDDEN",
      "QZV_USER_DATE_PICKER(setuserdatebirth)[a,b,c,d,e,f,g,h,i,j,k,l,m]",
      "QZV_ADMIN_EMAIL",        "QZV_ADMIN_NAME",       "QZV_PASSWORDERROR[a,b]",
  };
  // Set on purpose: QZV_ADMIN_EMAIL must come out empty because nobody is logged in, not because
  // there is no address.
  server.adminEmail.AssignCString("admin@example.com");
  for (const char* token : tokens) {
    SCOPED_TRACE(token);
    // The brackets show that the tag was replaced by nothing and that the page around it was kept.
    // A token that was not recognised would still stand between them.
    EXPECT_EQ(Render(rootArea, std::string("[<?") + token + "?>]", "/", false), "[]");
  }
  // Unknown tokens are left to the page; names are compared with case.
  EXPECT_EQ(Render("<?QZV_NOPE?>|<?qzv_user_name?>|<?QZV_COMP_x?>"),
            "<?QZV_NOPE?>|<?qzv_user_name?>|<?QZV_COMP_x?>");
}

// The requests here use the session's cookie. The steps build on each other: server settings and
// root's charset stay set for the checks further down.
TEST_F(RequestTagsTest, SessionServerAndAreaTags) {
  const struct {
    int32_t offset;
    const char* expected;
  } offsets[] = {{-18000, "-18000|-5|-0500"}, {19800, "19800|6|+0530"},
                 {-5400, "-5400|-2|-0130"},   {0, "0|0|-0000"}};
  // Offsets are seconds. 19800 is 5.5 hours, written as 6 when rounded and as +0530 in full; -5400
  // is -1.5 hours and rounds away from zero to -2, in full -0130. Zero gets the minus sign, so
  // only positive offsets carry a plus.
  for (const auto& c : offsets) {
    session->browserTimeOffset = c.offset;
    EXPECT_EQ(Render("<?QZV_BROWSEROFFSET?>|<?QZV_BROWSEROFFSETHOURS?>|<?QZV_BROWSEROFFSETTZ?>"),
              c.expected);
  }

  // QZV_WEBUI_PORT brings its own colon so that a template can put it right behind the host; port
  // 80 further down leaves it out altogether. With no webUIURL, QZV_URL_PORT falls back to 80
  // while the server and the URL stay empty.
  server.SetPort(8080);
  EXPECT_EQ(Render("<?QZV_AUTOREFRESH?>|<?QZV_WEBUI_PROTOCOL?>|<?QZV_WEBUI_HOST?>|<?QZV_WEBUI_PORT?>|"
                   "<?QZV_URL_PORT?>|<?QZV_URL_SERVER?>|<?QZV_URL?>"),
            "-1|http|127.0.0.1|:8080|80||");
  server.autoRefresh = 30;
  server.SetHost("192.0.2.7");
  server.SetPort(80);
  // Host and port are cut out of this address: mail.example.com and 8443. The full URL is escaped,
  // so its ampersand and quotes can stand in an attribute.
  server.webUIURL.AssignCString("https://mail.example.com:8443/web?a=1&b=\"2\"");
  EXPECT_EQ(Render("<?QZV_AUTOREFRESH?>|<?QZV_WEBUI_HOST?>|<?QZV_WEBUI_PORT?>|"
                   "<?QZV_URL_PORT?>|<?QZV_URL_SERVER?>|<?QZV_URL?>"),
            "30|192.0.2.7||8443|mail.example.com|https://mail.example.com:8443/web?a=1&amp;b=&quot;2&quot;");

  // Pages write the session's form token, never its id (the login itself).
  const std::string token = session->GetFormToken().GetTextOrEmpty();
  ASSERT_EQ(token.size(), 32u);
  // The wuiprf variable gives the prefix of a front end, which goes before the area's path:
  // "/front" and "/mail/" make "/front/mail/". The ampersand of the logout link is escaped as HTML
  // needs it.
  EXPECT_EQ(Render(mailArea, "<?QZV_SECUREID?>|<?QZV_LOGOUT_URL?>|<?QZV_PREFIX?>", "/mail?wuiprf=/front"),
            token + "|/front/mail/?action=logout&amp;secureid=" + token + "|/front");
  // Links name the area's own path, whatever the request's path holds: quotes, markup, or
  // extra slashes that would make the area's name another host's ("//mail/...").
  for (const char* path : {"/mail/a'b\"c<d>e%26f", "/mail/a&b", "///mail/", "/mail//evil.example/", "/mail?wuiprf=/"}) {
    SCOPED_TRACE(path);
    // All five paths must give the same two links. In the last one the prefix is a lone slash,
    // which adds nothing; put in front as it is, it would make "//mail/".
    EXPECT_EQ(Render(mailArea, "<?QZV_THIS_URL?>|<?QZV_LOGOUT_URL?>", path),
              "/mail/|/mail/?action=logout&amp;secureid=" + token);
  }

  // Sets the name that the charset tags and the XML header write. The lower-case
  // qzv_output_encoding is a token of its own, and the last "<?XML" is not one, so it stays in the
  // page as it was.
  rootArea->SetCharsetName("UTF-8");
  EXPECT_EQ(Render("<?QZV_CHARSET?>|<?qzv_output_encoding?>|<?QZV_XMLVERSION_HEADER?>|"
                   "<?XML version=\"1.0\"?>"),
            "UTF-8|UTF-8|<?xml version=\"1.0\" encoding=\"UTF-8\" ?>|<?XML version=\"1.0\"?>");

  // The hidden secureid holds the form token, as the links do. The four fields after it start
  // empty.
  const std::string form = "<form method=\"POST\" action=\"/front/mail/\" name=\"frmcomps\" "
                           "id=\"frmcomps\" enctype=\"multipart/form-data\">\r\n"
                           "<INPUT TYPE=HIDDEN NAME=\"secureid\" VALUE=\"" + token + "\">\r\n"
                           "<INPUT TYPE=HIDDEN NAME=\"acomp\" VALUE=\"\">\r\n"
                           "<INPUT TYPE=HIDDEN NAME=\"act\" VALUE=\"\">\r\n"
                           "<INPUT TYPE=HIDDEN NAME=\"prm\" VALUE=\"\">\r\n"
                           "<INPUT TYPE=HIDDEN NAME=\"dirty\" VALUE=\"\">\r\n";
  EXPECT_EQ(Render(mailArea, "<?QZV_COMPONENTS_START?>x<?QZV_COMPONENTS_END?>", "/mail?wuiprf=/front"),
            form + "x</form>");
  // Turns on accept-charset in root's form tag. Root's form posts to "/root/", the path made from
  // its key, although its pages are also served at "/".
  rootArea->formsAcceptUtf8 = 1;
  // The form posts to its area's own path, never to what the request's path names.
  EXPECT_NE(Render("<?QZV_COMPONENTS_START?>", "//evil.example/x\"y")
                .find("action=\"/root/\" name=\"frmcomps\" id=\"frmcomps\" enctype=\"multipart/"
                      "form-data\" accept-charset=\"UTF-8\">\r\n"),
            std::string::npos);
  // The path of a nested area runs through its parent, so inbox gives "/mail/inbox/". What follows
  // that in the request's path is dropped.
  EXPECT_NE(Render(inboxArea, "<?QZV_COMPONENTS_START?>", "/mail/inbox//evil.example/x").find("action=\"/mail/inbox/\""),
            std::string::npos);

  // Both are shown now that a user is logged in, the name escaped. The tests above left the name
  // unset.
  server.adminEmail.AssignCString("admin@example.com");
  server.adminName.AssignCString("Ad <Min>");
  // An empty new password, posted by the session's page, is error 2; the next request
  // has none.
  EXPECT_EQ(Render(rootArea,
                   "<?QZV_ADMIN_EMAIL?>|<?QZV_ADMIN_NAME?>|<?QZV_PASSWORDERROR[differ,empty]?>|"
                   "<?QZV_PASSWORDERROR[one]?>|<?QZV_PASSWORDERROR[a,b,c]?>",
                   "/", true, "", "secureid=" + token + "&setusrpassword="),
            "admin@example.com|Ad &lt;Min&gt;|empty||b");
  // The error belongs to the request that posted the password; nothing of it is kept in the
  // session.
  EXPECT_EQ(Render("<?QZV_PASSWORDERROR[differ,empty]?>"), "");
}

// Values that the user or an administrator can store come out escaped. Only [raw] on a user field
// lifts that, where a request variable with [raw] writes nothing at all.
TEST_F(RequestTagsTest, UserTagsEscapeTheUsersValues) {
  // Lives to the end of the test, so the login token is made and read back with the same folder in
  // place.
  ScopedCipherDataFolder keys;
  user->displayName = "Dirk <D>";
  user->email = "dirk@example.com";
  user->fields["html"] = "<b>bold</b>";
  // The stored text has quotes around it and backslashes inside. The tag takes off the outer
  // quotes and resolves the escapes: the value becomes say "hi", a tab and now, and after that the
  // quotes left in it are escaped for HTML.
  user->fields["quoted"] = "\"say \\\"hi\\\"\\tnow\"";
  // A long list is wrapped after a comma. The first comma comes after 23 characters and gives no
  // break; the second ends 49 characters and is followed by a line break.
  user->fields["alias"] = "first.alias@example.com,second.alias@example.com,third@example.com";
  user->fields["flag"] = "yes";
  user->fields["off"] = "0";
  EXPECT_EQ(Render("<?QZV_USER_NAME?>|<?QZV_DISPLAY_NAME?>|<?QZV_USER_EMAIL?>|"
                   "<?QZV_USER_FIELD(html)?>|<?QZV_USER_FIELD(html)[raw]?>|<?QZV_USER_FIELD(quoted)?>|"
                   "<?QZV_USER_FIELD(none)?>|<?QZV_USER_FIELD(alias)?>"),
            "dirk|Dirk &lt;D&gt;|dirk@example.com|&lt;b&gt;bold&lt;/b&gt;|<b>bold</b>|"
            "say &quot;hi&quot;\tnow||first.alias@example.com,second.alias@example.com,\r\n"
            "third@example.com");
  // Of the three options the second is written for a field that is on, the third for "0" and for a
  // field that does not exist. With only two options the tag writes nothing.
  EXPECT_EQ(Render("<?QZV_USER_TOGGLE(flag)[x,on,off]?>|<?QZV_USER_TOGGLE(off)[x,on,off]?>|"
                   "<?QZV_USER_TOGGLE(none)[x,on,off]?>|<?QZV_USER_TOGGLE(flag)[on,off]?>"),
            "on|off|off|");

  // The token differs with time, so it is decoded rather than compared. It must name the user and
  // must not contain the password in readable form.
  const std::string login = Render("<?QZV_USER_LOGIN?>");
  CStr named;
  EXPECT_TRUE(DecodeLoginToken(login.c_str(), ReadSystemClock(), named)) << login;
  EXPECT_STREQ(named.GetTextOrEmpty(), "dirk");
  EXPECT_EQ(login.find("secret"), std::string::npos);
}

// The three password tags write a fixed text chosen by the start of the stored value: one for
// "$ActiveDir$", one for "$ldap$" and the placeholder for a password such as "secret".
TEST_F(RequestTagsTest, PasswordTagsNeverShowAPassword) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {{"secret", kWebPasswordPlaceholder},
               {"$ActiveDir$x", "(Password as used in MS Exchange)"},
               {"$ldap$", "(Password as stored in LDAP)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Changes the account inside the live session, so no new login is needed between the cases.
    user->password = c.stored;
    const std::string shown(c.shown);
    EXPECT_EQ(Render("<?QZV_USER_PASSWORD?>|<?QZV_USER_PASSWORDSHOW?>|<?QZV_USER_PASSWORDHIDDEN?>"),
              shown + "|" + shown + "|" + shown);
  }
  user->password = "secret";
  // The field p is another way to the password. It gives the placeholder as well, and [raw] does
  // not get round that.
  EXPECT_EQ(Render("<?QZV_USER_FIELD(p)?>|<?QZV_USER_FIELD(p)[raw]?>"),
            std::string(kWebPasswordPlaceholder) + "|" + kWebPasswordPlaceholder);
}

TEST_F(RequestTagsTest, UserSelectsListsAndStyles) {
  user->fields["lang"] = "DE";
  // "!" marks the option chosen when the field has no value. The first tag has one, "DE", which
  // selects "de" without regard to case and overrides "!en". The second field is missing, so "de<"
  // is selected. Quotes keep "f,r" together as a single option, and the list may stand in
  // brackets.
  EXPECT_EQ(Render("<?QZV_USER_SELECT(lang,!en,de,\"f,r\")?>|<?QZV_USER_SELECT(none,[en,!de<])?>"),
            "<select name=setusrfieldlang>\r\n<OPTION >en</OPTION><OPTION SELECTED>de</OPTION>"
            "<OPTION >f,r</OPTION></select>\n|<select name=setusrfieldnone>\r\n<OPTION >en</OPTION>"
            "<OPTION SELECTED>de&lt;</OPTION></select>\n");

  ScopedTestFolder webui;
  std::filesystem::create_directories(webui.Join("css"));
  ASSERT_TRUE(WriteTestFile(webui.Join("css/blue.css"), "body{}"));
  ASSERT_TRUE(WriteTestFile(webui.Join("css/default.css"), "body{}"));
  // QZV_STYLES is filled from the css folder, so the files must exist before this call. The names
  // lose their ending and get a capital, and Default comes before Blue although it sorts after it.
  server.ListStyles(webui.Path().c_str(), 0);
  user->fields["emlstyle"] = "Blue";
  EXPECT_EQ(Render("<?QZV_USER_SELECT(emlstyle,QZV_STYLES)?>"),
            "<select name=setusrfieldemlstyle>\r\n<OPTION >Default</OPTION>"
            "<OPTION SELECTED>Blue</OPTION></select>\n");

  // The list is split at commas, trimmed, cleared of empty entries and sorted: the six pieces give
  // <s>@x, A@x, b@x and c@x. The field "empty" does not exist and still gives a select, only
  // without options.
  user->fields["spamwlist"] = "b@x, A@x,c@x ,<s>@x,,";
  EXPECT_EQ(Render("<?QZV_USER_LIST(spamwlist,size=5 multiple)?>|<?QZV_USER_LIST(empty,size=2)?>"),
            "<SELECT size=5 multiple name=userdatalistspamwlist>\r\n<OPTION >&lt;s&gt;@x</OPTION>"
            "<OPTION >A@x</OPTION><OPTION >b@x</OPTION><OPTION >c@x</OPTION></SELECT>|"
            "<SELECT size=2 name=userdatalistempty>\r\n</SELECT>");

  const std::string viewport =
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, maximum-scale=1\"/>\n";
  // The style is stored as "Blue", but the link names the file in lower case, blue.css.
  EXPECT_EQ(Render("<?QZV_STYLE?>"),
            viewport + "<link type=\"text/css\" rel=\"stylesheet\" href=\"css/blue.css\" media=\"screen\"/>");
  // A style name goes into a URL, so it is percent-encoded: the quote becomes %22 and the brackets
  // %3E and %3C. It cannot end the href.
  user->fields["emlstyle"] = "x\"><script>";
  EXPECT_EQ(Render("<?QZV_STYLE?>"),
            viewport + "<link type=\"text/css\" rel=\"stylesheet\" href=\"css/x%22%3E%3Cscript%3E.css\" "
                       "media=\"screen\"/>");
  // Without a stored style the default sheet is linked, just as for a visitor without a session.
  // That fixed link has two blanks before rel, and the comparison is exact.
  user->fields.erase("emlstyle");
  EXPECT_EQ(Render("<?QZV_STYLE?>"),
            viewport + "<link type=\"text/css\"  rel=\"stylesheet\" href=\"css/default.css\" media=\"screen\"/>");
  EXPECT_EQ(Render(rootArea, "<?QZV_STYLE?>", "/", false),
            viewport + "<link type=\"text/css\"  rel=\"stylesheet\" href=\"css/default.css\" media=\"screen\"/>");
}

TEST_F(RequestTagsTest, UserDatePickerShowsTheStoredDateOrToday) {
  // The picker needs 13 options: the field name, the title and eleven more, here a to k.
  const std::string tag = "<?QZV_USER_DATE_PICKER(setuserdatebirth)[setuserdatebirth,Birthday,a,b,c,d,e,f,g,h,i,j,k]?>";
  const struct {
    const char* zone;
    const char* stored;
    const char* day;
    const char* month;
    const char* year;
  } cases[] = {{"Europe/Oslo", "24/12/1999", "24", "12", "1999"},
               {"America/New_York", "12/24/1999", "24", "12", "1999"},
               {"America/New_York", "2/29/2024", "29", "2", "2024"}};
  // The zone decides the order in which a stored date is read: day first for Oslo, month first for
  // New York. The last case adds a month without a leading zero and a leap day.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.stored);
    // Holds for one pass and is then undone, so the next case does not inherit it.
    ScopedTimeZone zone(c.zone);
    user->fields["birth"] = c.stored;
    const std::string html = Render(tag);
    EXPECT_NE(html.find(std::string("name=\"setuserdatebirthDay\" title=\"Birthday\" onchange=\"fnResetEndDate(frmuser);\">")), std::string::npos) << html;
    for (const auto& [name, value] : {std::pair{"Day", c.day}, {"Month", c.month}, {"Year", c.year}}) {
      // Starting from the select's name keeps the day, month and year apart, since their values
      // could be alike. The selected option must come before that select closes. If it is missing,
      // find returns npos, the largest value there is, and the comparison fails.
      const size_t select = html.find(std::string("name=\"setuserdatebirth") + name + "\"");
      const size_t selected = html.find(std::string("value=\"") + value + "\" selected>", select);
      EXPECT_LT(selected, html.find("</select>", select)) << name;
    }
  }
  // An unreadable date gives today.
  user->fields["birth"] = "31/02/2020";
  // 31/02/2020 fails in either order: there is no month 31, and February has no 31st day.
  const std::string html = Render(tag);
  char today[16];
  const time_t now = time(nullptr);
  // Only the year is compared, as it cannot be mistaken for a day or a month.
  strftime(today, sizeof today, "%Y", localtime(&now));
  EXPECT_NE(html.find(std::string("value=\"") + today + "\" selected>"), std::string::npos);
  EXPECT_EQ(Render("<?QZV_USER_DATE_PICKER(setuserdatebirth)[x]?>"),
            "<!-- Token: 'QZV_USER_DATE_PICKER(setuserdatebirth)[x]' is missing required options (13) -->");
}

// What a tab gives depends on the area that shows it, the area it names and the user. A tab that
// is not offered writes nothing, so a template can list them all.
TEST_F(RequestTagsTest, TabsLinkTheAreasOfferedToTheUser) {
  // Links name the session by its form token, not by the id that the cookie carries.
  const std::string id = "?secureid=" + std::string(session->GetFormToken().GetTextOrEmpty());
  // The options are the text before the tab, its title, the area, the image and the text after it.
  const std::string settingsTab = "<?QZV_AREA_TAB[<tr>,Settings,settings,set.gif,</tr>]?>";
  EXPECT_EQ(Render(mailArea, settingsTab),
            "<tr><td class=headertab><a class=headertab title=\"Settings\" href=\"/settings/" + id +
                "\"><img alt=\"Settings\" border=0 src=\"img/set.gif\"></a></td><td width=\"4\" "
                "class=headertab><img alt=\"\" src=\"img/spcr.gif\" ></td><td class=headertab><a "
                "class=headertab title=\"Settings\" href=\"/settings/" + id + "\">Settings</a></td>"
                "<td width=\"4\" class=headertab></td></tr>");
  // The current area is selected; the parent and "/" are reachable; hidden or unknown
  // areas give no tab.
  EXPECT_NE(Render(mailArea, "<?qzv_area_tab[<tr>,Mail,MAIL,m.gif,</tr>]?>")
                .find("<td class=headertabselect><a class=headertabselect title=\"Mail\" href=\"/mail/" + id),
            std::string::npos);
  // From mail the parent is found by its key, root, and linked as "/". The next check asks for it
  // as "/" from root itself.
  EXPECT_NE(Render(mailArea, "<?QZV_AREA_TAB[<tr>,Home,root,h.gif,</tr>]?>").find("href=\"/" + id + "\""),
            std::string::npos);
  EXPECT_NE(Render(rootArea, "<?QZV_AREA_TAB[<tr>,Home,/,h.gif,</tr>]?>").find("href=\"/" + id + "\""),
            std::string::npos);
  EXPECT_EQ(Render(mailArea, "<?QZV_AREA_TAB[<tr>,H,hidden,h.gif,</tr>]?>|<?QZV_AREA_TAB[<tr>,N,nope,n.gif,</tr>]?>"),
            "|");
  // Settings is a neighbour of mail but not of inbox, which lies one level deeper, so inbox gets
  // no tab for it.
  EXPECT_EQ(Render(inboxArea, "<?QZV_AREA_TAB[<tr>,S,settings,s.gif,</tr>]?>", "/mail/inbox"), "");

  // The front end's prefix goes before the link to the area, while the image keeps its relative
  // path.
  EXPECT_EQ(Render(mailArea, "<?QZV_MENU_TABLI[settings,set.gif,Settings]?>", "/mail?wuiprf=/front"),
            "<li ><a title=\"Settings\" href=\"/front/settings/" + id + "\"><img src=\"img/set.gif\" "
            "alt=\"Settings\" />\r\n</a><label><a title=\"Settings\" href=\"/front/settings/" + id +
            "\">Settings</a></label></li>\r\n");
  // Mail is the area being shown, so the class "tab" becomes "tabselect".
  EXPECT_EQ(Render(mailArea, "<?QZV_MENU_TAB[mail,tab,x,m.gif,text,Mail]?>"),
            "<div class=\"tabselect\">\r\n<div class=\"Mail\">\r\n<a title=\"Mail\" href=\"/mail/" + id +
            "\"><img src=\"img/m.gif\" alt=\"Mail\" />\r\n</a></div>\r\n<div class=\"text\">\r\n"
            "<a title=\"Mail\" href=\"/mail/" + id + "\">Mail</a></div>\r\n</div>\r\n");
  // The area is still public and still in the menu; refusing this user is enough to make its tabs
  // vanish.
  settingsArea->acceptsUser = false;
  EXPECT_EQ(Render(mailArea, "<?QZV_MENU_TABLI[settings,set.gif,Settings]?>|<?QZV_MENU_TAB[settings,a,b]?>"),
            "|");
}

TEST_F(RequestTagsTest, VerificationImageMakesCappedVisitorSessions) {
  CWebSessionTable& sessions = server.GetAuthenticator().GetSessions();
  // The same token appears twice, plain in the hidden field and percent-encoded in the image's
  // URL. The two groups catch both so that they can be compared below.
  const std::regex image(
      "<input type=\"hidden\" name=\"secureid\" value=\"([A-Za-z0-9+/=]+)\"/>"
      "<img width=\"120\" height=\"32\" alt=\"Verification code\" src=\"\\?secureid=([A-Za-z0-9%]+)"
      "&amp;type=direct&amp;rand=[0-9a-f]+&amp;vrfyimg=[0-9a-f]+\\.png\"/>");
  std::smatch match;
  // Without a cookie there is no session to hold the code, so the tag makes one.
  const std::string visitor = Render(rootArea, "<?QZV_VERIFYIMAGE?>", "/", false);
  ASSERT_TRUE(std::regex_match(visitor, match, image)) << visitor;
  EXPECT_EQ(UrlEncoded(match[1]), match[2]);
  // Looked up with the very text the page sent out, as the posted form would do. The session has
  // no user: it stores the code and logs nobody in.
  CWebSession* made = server.FindSession(std::string(match[1]).c_str(), false);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetUser(), nullptr);
  const std::string code = made->GetVar("vrfycode");
  EXPECT_EQ(code.size(), static_cast<size_t>(kVerificationCodeLength));
  EXPECT_EQ(code.find_first_not_of(kVerificationCodeAlphabet), std::string::npos);

  // A logged-in page reuses its session and gets a new code; it names the session by its
  // form token (the cookie finds it), never by its id.
  const std::string own = Render("<?QZV_VERIFYIMAGE?>");
  ASSERT_TRUE(std::regex_match(own, match, image)) << own;
  EXPECT_EQ(std::string(match[1]), session->GetFormToken().GetTextOrEmpty());
  EXPECT_EQ(own.find(sessionId), std::string::npos);
  EXPECT_NE(session->GetVar("vrfycode"), nullptr);

  // Visitors' sessions count against the cap; logged-in ones stay.
  sessions.SetMaxPending(3);
  for (int i = 0; i < 20; ++i) Render(rootArea, "<?QZV_VERIFYIMAGE?>", "/", false);
  EXPECT_LE(sessions.GetPendingCount(), 3);
  // The same pointer must come back, which shows that dirk's session was neither dropped nor
  // replaced to make room.
  EXPECT_EQ(server.FindSession(sessionId.c_str(), false), session);
  // With a front-end prefix the image's URL starts with it and the area's path.
  EXPECT_NE(Render(settingsArea, "<?QZV_VERIFYIMAGE?>", "/settings?wuiprf=/front", false)
                .find("src=\"/front/settings/?secureid="),
            std::string::npos);
}

// The codes are random, so 400 of them are drawn to give every symbol ample chance to appear.
TEST(VerificationCode, DrawsEverySymbolOfItsAlphabet) {
  std::set<char> seen;
  for (int i = 0; i < 400; ++i) {
    CStr code;
    ASSERT_TRUE(MakeVerificationCode(code));
    ASSERT_EQ(code.GetLength(), kVerificationCodeLength);
    for (const char c : std::string(code.GetTextOrEmpty())) {
      ASSERT_NE(strchr(kVerificationCodeAlphabet, c), nullptr) << c;
      seen.insert(c);
    }
  }
  // The set counts different characters. Its size can only match the length of the alphabet if
  // each symbol was drawn and none is listed twice.
  EXPECT_EQ(seen.size(), strlen(kVerificationCodeAlphabet));
  // Characters that are easily taken for one another in an image must not occur.
  for (const char confused : std::string("il1o0ILO")) EXPECT_EQ(seen.count(confused), 0u);
}

}  // namespace
