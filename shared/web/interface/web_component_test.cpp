// Web components in process: the session's component table, posted state with the
// cross-site rule, cached and uncached rendering through the area's dispatch, direct
// component requests, size sections and button tags, the writers with hostile values,
// and the paging links.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/testing/component_page_area.h"
#include "shared/web/interface/testing/test_web_interface.h"
#include "shared/web/interface/web_area.h"
#include "shared/web/interface/web_component.h"
#include "shared/web/templates/template.h"

namespace {

// The brackets mark the three slots, so a test can tell a token that was replaced from one that
// was written back. The area is told of alpha and beta only; gamma stays unknown to it.
constexpr char kPage[] =
    "<?QZV_COMPONENTS_START?>[<?QZV_COMP_alpha?>][<?QZV_COMP_beta?>][<?QZV_COMP_gamma?>]"
    "<?QZV_COMPONENTS_END?>";

class WebComponentTest : public ::testing::Test {
 protected:
  // Alpha is cached and beta is not, so a single page shows both kinds of rendering side by side.
  void SetUp() override {
    users.Add("dirk", "secret");
    server.SetUserLookup(&users);
    auto root = std::make_unique<CComponentPageArea>(&server, "root", kWebAccessLogin);
    ASSERT_TRUE(root->SetPage(kPage));
    root->cached = {"alpha"};
    root->uncached = {"beta"};
    // Taken before the move: afterwards root is null, and this pointer is the test's way to the
    // area the server now owns.
    area = root.get();
    server.SetRootArea(std::move(root));
    session = server.CreateSession(std::make_unique<CFakeUserAccount>("dirk", "secret"),
                                   "127.0.0.1");
    ASSERT_NE(session, nullptr);
    id = session->GetIdText().GetTextOrEmpty();
  }

  // Builds the request ("GET /x" or "POST /x" with a form body) into `request`.
  void Load(const std::string& methodAndTarget, const std::string& body) {
    // The text buffer is a member declared before the request, so it outlives the request built
    // with it.
    request = MakeSessionRequest(id, methodAndTarget, body, text);
  }

  // One request through the server's dispatch; answers the whole response.
  std::string Request(const std::string& methodAndTarget, const std::string& body = "") {
    Load(methodAndTarget, body);
    CSendBuffer response(0);
    status = server.DispatchRequest(*request, response);
    // Copied by length, so a zero byte in a response would not cut it short.
    return std::string(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
  }

  // A form post of the session's own page.
  std::string Post(const std::string& fields) {
    // The session's id goes first as "secureid", which makes the post count as the session's own.
    // The fields are appended as they are, so callers must pass them already form-encoded.
    return Request("POST /", "secureid=" + UrlEncoded(id) + "&" + fields);
  }

  // Null until a request has made the component. The unchecked cast relies on the session holding
  // only counting components.
  CCountingComponent* Component(const char* name) {
    return static_cast<CCountingComponent*>(session->FindComponent(name));
  }

  CFakeUserLookup users;
  CTestWebInterface server;
  CComponentPageArea* area = nullptr;
  CWebSession* session = nullptr;
  std::string id;
  CStr text;
  std::unique_ptr<CHTTPRequest> request;
  int32_t status = 0;
};

// A name becomes the name of a script function and part of an element id in WriteStart, which is
// why "a-b" or "f(1)" is refused along with markup and non-ASCII bytes.
TEST(WebSessionComponentsTest, NamesAreCheckedKeptInLowerCaseAndFoundWithoutCase) {
  CWebSession session;
  const struct {
    const char* name;
    bool accepted;
  } cases[] = {{"Inbox_2", true}, {"x", true},         {"", false},          {"a b", false},
               {"a'b", false},    {"a</script>", false}, {"f(1)", false},     {"a-b", false},
               {"\xE9t\xE9", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name given to the constructor does not matter: the key checked below is the one passed
    // to AddComponent, in lower case.
    auto component = std::make_unique<CCountingComponent>("ignored", false);
    EXPECT_EQ(session.AddComponent(c.name, std::move(component)), c.accepted);
  }
  ASSERT_NE(session.FindComponent("INBOX_2"), nullptr);
  EXPECT_STREQ(session.FindComponent("INBOX_2")->key, "inbox_2");
  EXPECT_EQ(session.FindComponent("a b"), nullptr);
  // The order of adding is the order of processing.
  EXPECT_STREQ(session.FirstComponent()->key, "inbox_2");
  EXPECT_STREQ(session.FirstComponent()->NextInSession()->key, "x");
  // Nothing follows "x", so the seven refused names left no entry behind.
  EXPECT_EQ(session.FirstComponent()->NextInSession()->NextInSession(), nullptr);
}

// Each row gives the posted fields and the size, dirty mark and value they must lead to; the last
// three rows send effective fields without a valid "secureid" in a POST and must change nothing.
TEST_F(WebComponentTest, PostedStateCountsOnlyInAPostOfTheSessionsOwnPage) {
  const std::string own = "secureid=" + UrlEncoded(id);
  // The first row mixes cases ("ALPHA", "sze", "MIN") because target, action and size are compared
  // without case. "size unchanged" posts the size a new component already has, so it must not
  // become dirty; "huge" is no size and is ignored.
  const struct {
    const char* label;
    std::string method;
    std::string body;
    int32_t size;
    bool dirty;
    int value;
  } cases[] = {
      {"size min", "POST /", own + "&acomp=ALPHA&act=sze&prm=MIN", kComponentSizeMin, true, 0},
      {"size med", "POST /", own + "&acomp=alpha&act=SZE&prm=med", kComponentSizeMed, true, 0},
      {"size unchanged", "POST /", own + "&acomp=alpha&act=SZE&prm=max", kComponentSizeMax, false, 0},
      {"size unknown", "POST /", own + "&acomp=alpha&act=SZE&prm=huge", kComponentSizeMax, false, 0},
      {"other target", "POST /", own + "&acomp=beta&act=SZE&prm=min", kComponentSizeMax, false, 0},
      {"dirty", "POST /", own + "&dirty=1", kComponentSizeMax, true, 0},
      {"action", "POST /", own + "&acomp=alpha&act=inc", kComponentSizeMax, true, 1},
      {"no secureid", "POST /", "acomp=alpha&act=SZE&prm=min&dirty=1", kComponentSizeMax, false, 0},
      {"other secureid", "POST /", "secureid=x&acomp=alpha&act=inc&dirty=1", kComponentSizeMax, false, 0},
      {"query only", "GET /?" + own + "&acomp=alpha&act=SZE&prm=min&dirty=1", "", kComponentSizeMax,
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new component for each row, outside the session, so every row starts maximized, not dirty
    // and with value 0.
    CCountingComponent component("alpha", true);
    Load(c.method, c.body);
    CWebRequestContext ctx(session, request.get(), nullptr);
    // The return value and IsDirty agree here because the component starts out not dirty.
    EXPECT_EQ(component.ApplyPostedState(ctx), c.dirty);
    EXPECT_EQ(component.GetSizeState(), c.size);
    EXPECT_EQ(component.IsDirty(), c.dirty);
    EXPECT_EQ(component.value, c.value);
  }
}

// The counts build on each other from request to request, so adding or moving a request shifts the
// numbers expected after it.
TEST_F(WebComponentTest, CachedComponentKeepsItsRenderingUntilSomethingChanges) {
  std::string page = Request("GET /");
  ASSERT_EQ(status, 200) << page;
  ASSERT_NE(Component("alpha"), nullptr);
  ASSERT_NE(Component("beta"), nullptr);
  // Two, not three: the slot of gamma made no component.
  EXPECT_EQ(area->created, 2);
  // An unknown component is no tag of the page: the page writes the token back.
  EXPECT_NE(page.find("[<?QZV_COMP_gamma?>]"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"cmpalpha\"><script"), std::string::npos);
  EXPECT_NE(page.find("alpha-body\">renders=1 size=2"), std::string::npos);

  Request("GET /");
  // A "dirty" in the query of a GET does not count. Beta therefore goes from 1 to 3 renders just
  // because it is never cached, while alpha stays at 1.
  Request("GET /?dirty=1");
  EXPECT_EQ(Component("alpha")->renders, 1);
  EXPECT_EQ(Component("beta")->renders, 3);
  EXPECT_EQ(area->created, 2);

  // A size change of beta leaves alpha's cache alone.
  page = Post("acomp=beta&act=SZE&prm=min");
  EXPECT_NE(page.find("beta-body\">renders=4 size=0"), std::string::npos);
  EXPECT_EQ(Component("alpha")->renders, 1);
  EXPECT_EQ(Component("alpha")->GetSizeState(), kComponentSizeMax);

  // Without "acomp" the mark is not tied to one component, so alpha is rendered again although
  // nothing names it.
  page = Post("dirty=1");
  EXPECT_NE(page.find("alpha-body\">renders=2 size=2"), std::string::npos);
  page = Post("acomp=alpha&act=inc");
  EXPECT_NE(page.find("alpha-body\">renders=3 size=2 value=1"), std::string::npos);
  // One for each of the three posts, including the one aimed at beta; the three GETs added none.
  // HandleAction thus runs for posts that name another component too, and an implementation must
  // check the target itself.
  EXPECT_EQ(Component("alpha")->actions, 3);
}

// A body that fails must not leave an open frame behind, as the unclosed div would swallow the
// rest of the page.
TEST_F(WebComponentTest, FailedRenderingClosesTheFrameAndStaysDirty) {
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache);
    CCountingComponent component("gamma", cache);
    component.failRender = true;
    // There is no request in this context: rendering has to work without one.
    CWebRequestContext ctx(session, nullptr, nullptr);
    CStr out;
    EXPECT_FALSE(component.Render(ctx, out));
    const std::string written = out.GetTextOrEmpty();
    // "</script>\r\n" is 11 characters long, so the closing div must start right where the frame's
    // script ends, with no body in between.
    EXPECT_EQ(written.rfind("</script>\r\n") + 11, written.find("</div>"));
    // "half" is the mark searched for in the output: nothing of a failed body may reach the page,
    // nor turn up in the rendering after it.
    EXPECT_EQ(written.find("half"), std::string::npos);
    EXPECT_TRUE(written.ends_with("</div>"));
    component.SetDirty();
    component.failRender = false;
    // Emptied so that the checks below see the second rendering alone.
    out.Empty();
    EXPECT_TRUE(component.Render(ctx, out));
    EXPECT_FALSE(component.IsDirty());
    // The count is 1, so the failed attempt was not counted as a rendering.
    EXPECT_NE(std::string(out.GetTextOrEmpty()).find("renders=1"), std::string::npos);
    EXPECT_EQ(std::string(out.GetTextOrEmpty()).find("half"), std::string::npos);
  }
}

// A 404 comes about in three ways here: the component declines the action, the area does not know
// the name, or the name is not valid ("a%3Cb" decodes to "a<b").
TEST_F(WebComponentTest, DirectRequestsReachTheirComponentOr404) {
  const std::string base = "GET /?type=direct&secureid=" + UrlEncoded(id);
  const struct {
    std::string query;
    int32_t status;
    const char* shown;
  } cases[] = {
      {"&acomp=Alpha&act=img", 200, "\r\n\r\nimage"},
      {"&acomp=alpha&act=other", 404, "404"},
      {"&acomp=gamma&act=img", 404, "404"},
      {"&acomp=a%3Cb&act=img", 404, "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string response = Request(base + c.query);
    EXPECT_EQ(status, c.status);
    EXPECT_NE(response.find(c.shown), std::string::npos) << response;
  }
  // Only alpha was made: the invalid and unknown names never became components.
  EXPECT_EQ(area->created, 1);
}

// Indices count the template's tokens from 0, and the markers are tokens themselves: a section
// starts at the index of its start marker and ends at that of its end marker.
TEST(WebComponentSectionsTest, SizeMarkersGiveEachSizeItsTokenRange) {
  // In the second row the tokens are MINSTART 0, MINEND 1, MAXSTART 2 and MAXEND_x 3. Min gets 0
  // to 1 and max 2 to 3; the suffix "_x" does not keep the marker from counting. Med has no
  // markers and falls back to the whole template, 0 to the token count 4.
  const struct {
    const char* text;
    int32_t expected[6];  // starts of min, med, max; ends of min, med, max
  } cases[] = {
      {"<p><?A?></p><?B?>", {0, 0, 0, 2, 2, 2}},
      {"<?QZV_COMP_SIZE_MINSTART?>a<?QZV_COMP_SIZE_MINEND?><?QZV_COMP_SIZE_MAXSTART?>b"
       "<?QZV_COMP_SIZE_MAXEND_x?>",
       {0, 0, 2, 1, 4, 3}},
      {"<?X?><?QZV_COMP_SIZE_MEDSTART?><?QZV_COMP_SIZE_MEDEND?>", {0, 1, 0, 3, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Declared before the component, which only borrows the template, so it is destroyed after it.
    CTemplate page;
    ASSERT_EQ(page.LoadFromBuffer(c.text, nullptr, "t"), 1);
    CCountingComponent component("c", false);
    component.SetTemplate(&page);
    for (int32_t size = 0; size < 3; ++size) {
      EXPECT_EQ(component.GetSectionStart(size), c.expected[size]) << size;
      EXPECT_EQ(component.GetSectionEnd(size), c.expected[size + 3]) << size;
    }
  }
}

// The fifth value of the tag names the size at which the button is left out: a "min" button makes
// no sense in a component that is already minimized. Tag name and condition are matched without
// case.
TEST(WebComponentSectionsTest, ButtonTagHonoursItsSizeCondition) {
  CTemplate page;
  ASSERT_EQ(page.LoadFromBuffer("<?QZV_BUTTON[i.gif,Up,up,1,min]?><?qzv_button[i.gif,Up,up,1,MED]?>"
                                "<?QZV_BUTTON[i.gif,Up,up]?><?QZV_BUTTON?><?QZV_OTHER[a,b,c,d]?>",
                                nullptr, "t"),
            1);
  CCountingComponent component("c", false);
  // The component's name, here "c", is the script function the button calls; it is the function
  // WriteStart defines in the frame.
  const std::string button =
      "<a href=\"#\" onclick=\"c('up','1')\" tabindex=\"0\" title=\"Up\"><img align=middle "
      "alt=\"Up\" border=\"0\" src=\"i.gif\"></a>\r\n";
  // The columns are the five tokens in order. The last three are never written: one has too few
  // values, one has none, and one is another tag.
  const struct {
    int32_t size;
    bool written[5];
  } cases[] = {
      {kComponentSizeMax, {true, true, false, false, false}},
      {kComponentSizeMed, {true, false, false, false, false}},
      {kComponentSizeMin, {false, true, false, false, false}},
  };
  for (const auto& c : cases) {
    component.SetSizeState(c.size);
    for (int32_t index = 0; index < 5; ++index) {
      SCOPED_TRACE(std::to_string(c.size) + " " + page.GetTagName(index));
      CStr out;
      EXPECT_EQ(component.ResolveButtonTag(index, &page, out), c.written[index]);
      // When the answer is false nothing may have been written, so the caller can go on to other
      // tags with the same output.
      EXPECT_EQ(out.GetTextOrEmpty(), c.written[index] ? button : "");
    }
  }
}

// The same characters need a different form in each place, so the expected texts are spelled out
// in full.
TEST(WebComponentWritersTest, ValuesAreEscapedForTheirPlaceInThePage) {
  CCountingComponent component("c", false);
  const char* hostile = "a'b\"c\\d</script><x>&e";
  CStr out;
  // One string is passed as title and as action to show both forms: the single quote is "&#39;" in
  // the title but "\x27" in onclick. An entity would not do there, because the browser decodes the
  // attribute before it runs the script, and the quote would end the string after all.
  component.WriteImageButton("i\".gif", hostile, hostile, "p'", out, 7);
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "<a href=\"#\" onclick=\"c('a\\x27b\\x22c\\x5Cd\\x3C/script\\x3E\\x3Cx\\x3E\\x26e',"
               "'p\\x27')\" tabindex=\"7\" title=\"a&#39;b&quot;c\\d&lt;/script&gt;&lt;x&gt;&amp;e\">"
               "<img align=middle alt=\"a&#39;b&quot;c\\d&lt;/script&gt;&lt;x&gt;&amp;e\" "
               "border=\"0\" src=\"i&quot;.gif\"></a>\r\n");
  out.Empty();
  // The link text keeps the entity "&#171;" while "<b>" is escaped, and each space becomes
  // "&nbsp;". The empty parameter is still passed as '', so the script function gets both of its
  // arguments.
  component.WriteActionLink("a <b> &#171; c", "act", "", out, "t\"", "k\"", true);
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "<a href=\"#\" onclick=\"c('act','')\" class=\"k&quot;\" title=\"t&quot;\">"
               "a&nbsp;&lt;b&gt;&nbsp;&#171;&nbsp;c</a>\r\n");
  out.Empty();
  // A null title or class leaves out the whole attribute instead of writing an empty one.
  component.WriteActionLink("t", "a", "p", out, nullptr, nullptr, false);
  EXPECT_STREQ(out.GetTextOrEmpty(), "<a href=\"#\" onclick=\"c('a','p')\">t</a>\r\n");
}

// The links carry the session's form token, never its id (the login), and name the
// area's own path, never the request's (whose extra slashes would make a host of it).
TEST_F(WebComponentTest, FrameScriptAndDirectLinksCarryTheSessionsFormToken) {
  CCountingComponent component("inbox", false);
  // The area supplies the path of the direct links; it belongs to the fixture's server and
  // outlives this component.
  component.SetArea(area);
  Load("GET ///evil.example/", "");
  CWebRequestContext ctx(session, request.get(), nullptr);
  const std::string sid = UrlEncoded(session->GetFormToken().GetTextOrEmpty());
  // Makes sure there is a token at all: with an empty one the comparisons below would still match
  // and prove nothing.
  ASSERT_EQ(sid.size(), 32u);
  CStr out;
  component.WriteStart(ctx, out);
  EXPECT_EQ(std::string(out.GetTextOrEmpty()).find(id), std::string::npos);
  EXPECT_EQ(std::string(out.GetTextOrEmpty()),
            "<div id=\"cmpinbox\"><script type=\"text/javascript\">\r\n<!--\r\n"
            "function inbox(sAct,sPrm)\r\n{\r\nd=document;\r\nd.frmcomps.act.value=sAct;\r\n"
            "d.frmcomps.prm.value=sPrm;\r\nd.frmcomps.acomp.value=\"inbox\";\r\n"
            "d.frmcomps.submit();\r\n return false; }\r\n\r\n"
            "var fnAJAXCallback = {success: function(o) {},failure: function(o) {}};\r\n"
            "function inboxajax(sAct,sPrm)\r\n{\r\nsURL='/?secureid=" + sid + "&ajax=true';\r\n"
            "sPost='acomp=wmel&act='+sAct+'&prm='+sPrm;\r\n"
            "YAHOO.util.Connect.initHeader(\"Content-length\",sPost.length);"
            "YAHOO.util.Connect.initHeader(\"Content-Type\",\"application/x-www-form-urlencoded\");"
            "var transaction = YAHOO.util.Connect.asyncRequest('POST', sURL, fnAJAXCallback, sPost);"
            "\r\n return false; }\r\n-->\r\n</script>\r\n");

  // Two layers of encoding: the values are URL-encoded first ("a&b" becomes "a%26b"), then the
  // separators between them are written as "&amp;" for the attribute.
  const std::string url = "/root/?type=direct&amp;act=a%26b&amp;acomp=inbox&amp;secureid=" + sid +
                          "&amp;prm=%22x%22";
  out.Empty();
  // The same URL with bare separators, for use outside HTML.
  component.BuildDirectURL(ctx, "a&b", "\"x\"", out, false);
  EXPECT_EQ(std::string(out.GetTextOrEmpty()),
            "/root/?type=direct&act=a%26b&acomp=inbox&secureid=" + sid + "&prm=%22x%22");
  out.Empty();
  component.WriteTargetLink(ctx, "<t>", "\"T\"", "a&b", "\"x\"", out, "w\"");
  EXPECT_EQ(std::string(out.GetTextOrEmpty()),
            "<a target=\"w&quot;\" href=\"" + url + "\" title=\"&quot;T&quot;\">\r\n&lt;t&gt;</a>\r\n");
  out.Empty();
  // With a link, the image's own source and the link around it share one URL; the id is written as
  // both id and name.
  component.WriteDirectImage(ctx, "<T>", "a&b", "i\"d", "\"x\"", out, true, true);
  EXPECT_EQ(std::string(out.GetTextOrEmpty()),
            "<a id=\"i&quot;d\" name=\"i&quot;d\" title=\"&lt;T&gt;\" href=\"" + url +
                "\" target=\"imageWindow\"><img alt=\"&lt;T&gt;\" class=\"maxsize\" src=\"" + url +
                "\" border=0></a>\r\n");

  // The area's links differ from the component's only in having no "acomp", so such a request goes
  // to the area itself.
  const std::string areaUrl = "/root/?type=direct&amp;act=a%26b&amp;secureid=" + sid + "&amp;prm=%22x%22";
  out.Empty();
  area->LinkHTML(ctx, "<t>", "\"T\"", "a&b", "\"x\"", out, nullptr);
  EXPECT_EQ(std::string(out.GetTextOrEmpty()),
            "<a href=\"" + areaUrl + "\" title=\"&quot;T&quot;\">\r\n&lt;t&gt;</a>\r\n");
  out.Empty();
  // With null as the first argument the URL has no "secureid", and the given path is escaped for
  // the attribute.
  area->LinkHTMLForPath(nullptr, "/p\"", "t", nullptr, "a", "b", out, "w");
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "<a target=\"w\" href=\"/p&quot;?type=direct&amp;act=a&amp;prm=b\">\r\nt</a>\r\n");
  out.Empty();
  // Without the link the anchor has no href and stays only as a named place.
  area->ImageLink(ctx, "<A>", "a&b", "n\"", "\"x\"", out, false, false);
  EXPECT_EQ(std::string(out.GetTextOrEmpty()),
            "<a name=\"n&quot;\"><img alt=\"&lt;A&gt;\" src=\"" + areaUrl + "\"/></a>\r\n");
}

TEST(WebComponentBatchNavTest, PagingLinksAndFillers) {
  CSZList texts;
  // Added in the order of BatchNavText, which WriteBatchNav uses as the index.
  for (const char* text : {"S", "P", "%ld-%ld", " of %ld", "N", "E", "_"}) texts.Add(text);
  auto link = [](const char* text, const char* prm) {
    return std::string("<a href=\"#\" onclick=\"c('batch','") + prm + "')\">" + text + "</a>\r\n";
  };
  const std::string start = link("S", "start") + link("P", "prev");
  const std::string next = link("N", "next");
  const std::string end = link("E", "end");
  // Offset 40 with count 20 of 45 shows 41-45: the first number is offset plus one and the last is
  // cut to the total. "Next" follows hasMore, while "end" follows the total, so the third row has
  // "end" without "next". A total of -1 means unknown and gives neither the total, nor "end", nor
  // fillers after the range. At offset 45 the first number is cut as well, giving 45-45.
  const struct {
    int64_t offset, count, total;
    bool hasMore;
    std::string expected;
  } cases[] = {
      {0, 20, 45, true, "__1-20 of 45" + next + end},
      {40, 20, 45, false, start + "41-45 of 45__"},
      {20, 20, 45, false, start + "21-40 of 45" + end},
      {0, 20, -1, true, "__1-20" + next},
      {0, 20, -1, false, "__1-20"},
      {0, 20, 0, false, "__1-20__"},
      {0, 0, 0, false, "__0-0__"},
      {45, 20, 45, false, start + "45-45 of 45__"},
  };
  CCountingComponent component("c", false);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.count) + " " +
                 std::to_string(c.total));
    CStr out;
    component.WriteBatchNav(c.offset, c.count, c.total, c.hasMore, &texts, out);
    EXPECT_EQ(out.GetTextOrEmpty(), c.expected);
  }
  // Missing texts are written as nothing.
  CSZList few;
  few.Add("S");
  CStr out;
  // The links are still written, with empty labels, but the range and the total vanish because
  // their formats are missing.
  component.WriteBatchNav(20, 10, 100, true, &few, out);
  EXPECT_EQ(out.GetTextOrEmpty(), link("S", "start") + link("", "prev") + link("", "next") +
                                      link("", "end"));
}

// The formats come from a template, so a conversion such as "%s" or "%n" must stay plain text and
// never read an argument.
TEST(WebComponentBatchNavTest, RangeFormatsTakeNumbersOnly) {
  const int64_t numbers[2] = {41, 45};
  // In "%ld %ld %ld" the third conversion finds no number left and becomes nothing, which leaves
  // the trailing space of "41 45 ". "%llld" is not one of the known conversions and stays whole.
  const struct {
    const char* format;
    const char* expected;
  } cases[] = {
      {"%ld to %ld", "41 to 45"}, {"%d-%i", "41-45"},   {"%lld/%lu", "41/45"},
      {"%s %n %x", "%s %n %x"},   {"100%%", "100%"},    {"%ld %ld %ld", "41 45 "},
      {"%", "%"},                 {"%llld", "%llld"},
  };
  for (const auto& c : cases) {
    CStr out;
    FormatBatchRange(c.format, numbers, 2, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.expected) << c.format;
  }
}

}  // namespace
