// The router over the shipped schema: a table of routes and e-mails (reroute with and
// without keep-recipient and retain-To, tags per recipient, extraction spans, forced
// servers at route and rule level, the three orders, directions), the order of the
// routes, their destinations, and language routing of the detector's hold-out texts.
#include "mailserver/app/processes/router_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/app/processes/testing/process_fixture.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_output_support.h"

namespace {

// Drives the router from settings text to finished message. Each test configures a CRouterProcess
// with a "[Router]" section. The table and the language test then run whole messages through it
// and compare the envelope recipients with literal expectations, and the table also checks
// headers, body text and forced servers. Message builds the table's input, and Header picks one
// header out of the written output. The order test runs no mail: it reads the sorted routes and
// lets the router fill a destination index. The language test reads its paragraphs from the
// directory named by QZV_LANGUAGE_TESTDATA.
class RouterProcessTest : public ProcessTestBase {};

// The header's value, folded lines joined by a blank.
std::string Header(const std::string& output, const char* name) {
  // A line break is put in front so that the first header is found by the same pattern as the
  // others. The block keeps the break that ends its last header, so the searches for a line end in
  // the loop succeed. Everything after the first blank line is cut off, so a body line that looks
  // like a header can't match.
  const std::string head = "\r\n" + output.substr(0, output.find("\r\n\r\n") + 2);
  const size_t at = head.find(std::string("\r\n") + name + ": ");
  if (at == std::string::npos) return "";
  std::string value;
  // The 4 characters beside the name are the line break before it and the ": " after it.
  for (size_t start = at + 4 + strlen(name);;) {
    const size_t end = head.find("\r\n", start);
    value += head.substr(start, end - start);
    // A next line that begins with a blank or tab continues the value. For "To: a,\r\n b" the
    // first round takes "a,", adds one blank and restarts at end + 3, past the break and the
    // folding blank, so the result is "a, b".
    if (end + 2 >= head.size() || (head[end + 2] != ' ' && head[end + 2] != '\t')) return value;
    value += ' ';
    start = end + 3;
  }
}

std::string Message(const std::string& to, const std::string& subject, const std::string& body = "Hello.\r\n") {
  return "From: a@outside.example\r\nTo: " + to + "\r\nSubject: " + subject +
         "\r\nDate: Thu, 01 Jan 2026 10:00:00 +0000\r\n\r\n" + body;
}

TEST_F(RouterProcessTest, RoutesTable) {
  // Setting keys carry the route's index and, for a rule, the rule's index too, so a case extends
  // this route by appending more route0 lines.
  const std::string sales = "route0name=Sales\nroute0recipient=sales@site.example\n";
  // The subjects "New order" and "order" meet this rule and "Lunch" does not, which is how the
  // cases about a missing match reach the default destination or leave the mail alone.
  const std::string order = "route0rule0name=orders\nroute0rule0subjectmatches=order\n";
  const struct {
    const char* what;
    std::string settings;
    std::string message;
    std::vector<const char*> recipients;
    std::string after;       // envelope recipients
    // Addresses the router wrote stand in angle brackets, while a header it left alone keeps the
    // bare form from Message. The brackets therefore tell a rewritten To from a retained one.
    std::string to;          // the To header
    // Shows how often and in which order the tags ran. Two recipients apply "[ext] <subject>"
    // twice to "hi", giving "[ext] [ext] hi". Under All, route B makes "B:hi" and then route A
    // makes "A:B:hi". Under Priority the route with priority 1 acts alone, though written second,
    // and gives "A:hi".
    std::string subject;
    // The form is address:server:port:number. The number is 3 with STARTTLSRequired and 0 where
    // the deciding route or rule has no forcessl. With two forcing rules the second replaces the
    // first as a whole: the result ends in second.example:27:0, without a trace of the first
    // rule's SSL.
    std::string routes;      // the "rcptroutes" property
    std::string body;        // a text the output must hold ("" none)
  } kCases[] = {
      {"reroute", sales + order + "route0rule0destination=orders@site.example\n",
       Message("sales@site.example", "New order"), {"sales@site.example"}, "orders@site.example",
       "<orders@site.example>", "New order", "", ""},
      {"keep the recipient",
       sales + order + "route0rule0destination=orders@site.example\nroute0originalenable=yes\n",
       Message("sales@site.example", "New order"), {"sales@site.example"}, "sales@site.example,orders@site.example",
       "<sales@site.example>, <orders@site.example>", "New order", "", ""},
      {"retain To", sales + order + "route0rule0destination=orders@site.example\nroute0retainto=yes\n",
       Message("sales@site.example", "New order"), {"sales@site.example"}, "orders@site.example",
       "sales@site.example", "New order", "", ""},
      {"no rule matches, no default", sales + order + "route0rule0destination=orders@site.example\n",
       Message("sales@site.example", "Lunch"), {"sales@site.example"}, "sales@site.example", "sales@site.example",
       "Lunch", "", ""},
      {"default destination", sales + order + "route0defaultdestination=desk@site.example\n",
       Message("sales@site.example", "Lunch"), {"sales@site.example"}, "desk@site.example", "<desk@site.example>",
       "Lunch", "", ""},
      {"tags once per recipient",
       "route0name=All\nroute0rule0name=t\nroute0rule0subjecttag=[ext] <subject>\n"
       "route0rule0headertag=X-Routed\nroute0rule0headertagvalue=yes\nroute0rule0contenttag=-- routed\n",
       Message("a@site.example, b@site.example", "hi"), {"a@site.example", "b@site.example"},
       "a@site.example,b@site.example", "a@site.example, b@site.example", "[ext] [ext] hi", "",
       "Hello.\r\n-- routed\r\n-- routed"},
      {"extract between markers, at most one",
       sales + "route0rule0name=x\nroute0rule0extractrcpt=Body\nroute0rule0extractstart=<<\n"
               "route0rule0extractend=>>\nroute0rule0extractmultiple=1\n",
       Message("sales@site.example", "fwd", "Send to <<one@example.com>> and <<two@example.com>>\r\n"),
       {"sales@site.example"}, "one@example.com", "<one@example.com>", "fwd", "", ""},
      {"extract from the subject, no maximum",
       sales + "route0rule0name=x\nroute0rule0extractrcpt=Subject\nroute0rule0extractmultiple=0\n",
       Message("sales@site.example", "for one@example.com"), {"sales@site.example"}, "sales@site.example",
       "sales@site.example", "for one@example.com", "", ""},
      {"route forcing", sales + "route0forceto=yes\nroute0forceserver=mx.example\nroute0forceport=2525\n",
       Message("sales@site.example", "x"), {"sales@site.example"}, "sales@site.example", "sales@site.example", "x",
       "sales@site.example:mx.example:2525:0", ""},
      {"a rule's force is kept against the route's, a later rule's replaces it",
       sales + "route0forceto=yes\nroute0forceserver=route.example\nroute0forceport=25\n"
               "route0rule0name=a\nroute0rule0forceto=yes\nroute0rule0forceserver=first.example\n"
               "route0rule0forceport=26\nroute0rule0forcessl=SSL\n"
               "route0rule1name=b\nroute0rule1forceto=yes\nroute0rule1forceserver=second.example\n"
               "route0rule1forceport=27\n",
       Message("sales@site.example", "x"), {"sales@site.example"}, "sales@site.example", "sales@site.example", "x",
       "sales@site.example:second.example:27:0", ""},
      {"a forced destination",
       sales + order + "route0rule0destination=orders@site.example\nroute0rule0forceto=yes\n"
                       "route0rule0forceserver=mx.example\nroute0rule0forceport=2525\nroute0rule0forcessl=STARTTLSRequired\n",
       Message("sales@site.example", "order"), {"sales@site.example"}, "orders@site.example", "<orders@site.example>",
       "order", "orders@site.example:mx.example:2525:3", ""},
      {"Priority: the first route that acts ends the search",
       "routematching=Priority\nroute0name=B\nroute0priority=2\nroute0rule0name=b\nroute0rule0subjecttag=B:<subject>\n"
       "route1name=A\nroute1priority=1\nroute1rule0name=a\nroute1rule0subjecttag=A:<subject>\n",
       Message("x@site.example", "hi"), {"x@site.example"}, "x@site.example", "x@site.example", "A:hi", "", ""},
      {"All: every route in the order written",
       "routematching=All\nroute0name=B\nroute0priority=2\nroute0rule0name=b\nroute0rule0subjecttag=B:<subject>\n"
       "route1name=A\nroute1priority=1\nroute1rule0name=a\nroute1rule0subjecttag=A:<subject>\n",
       Message("x@site.example", "hi"), {"x@site.example"}, "x@site.example", "x@site.example", "A:B:hi", "", ""},
      {"a route without directions skips classified mail",
       "route0name=D\nroute0directions=None\nroute0rule0name=d\nroute0rule0subjecttag=D:<subject>\n",
       Message("x@site.example", "hi"), {"x@site.example"}, "x@site.example", "x@site.example", "hi", "", ""},
      {"an inbound route meets inbound mail",
       "route0name=D\nroute0directions=Inbound\nroute0rule0name=d\nroute0rule0subjecttag=D:<subject>\n",
       Message("x@site.example", "hi"), {"x@site.example"}, "x@site.example", "x@site.example", "D:hi", "", ""},
  };
  int number = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new router for each case keeps the routes of one case out of the next.
    CRouterProcess router;
    Configure(router, "[Router]\n" + c.settings);
    auto email = Run(router, c.message, "a@outside.example", c.recipients, "r" + std::to_string(++number));
    // A null result ends the whole test here, because the lines below dereference the e-mail. The
    // EXPECT checks let the remaining cases run.
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(Recipients(*email), c.after);
    const std::string output = ChunkOutput(*email);
    EXPECT_EQ(Header(output, "To"), c.to) << output;
    EXPECT_EQ(Header(output, "Subject"), c.subject) << output;
    // A missing property and an empty one both count as "no forced server".
    const char* routes = email->GetProperty("rcptroutes");
    EXPECT_EQ(routes != nullptr ? routes : "", c.routes);
    if (!c.body.empty()) {
      EXPECT_NE(output.find(c.body), std::string::npos) << output;
    }
  }
}

TEST_F(RouterProcessTest, BestOrderAndDestinations) {
  CRouterProcess router;
  Configure(router,
            "[Router]\nroutematching=Best\nroute0name=none\nroute1name=any\nroute1sender=*@*\n"
            "route2name=boss\nroute2sender=boss@site.example\nroute2recipient=sales@site.example,s@site.example\n"
            "route3name=off\nroute3enable=no\nroute3recipient=off@site.example\n");
  // The disabled route is counted and sorted like the others.
  ASSERT_EQ(router.GetRouteCount(), 4);
  EXPECT_STREQ(router.GetRoute(0)->name.GetTextOrEmpty(), "boss");  // 17 + 14 characters
  EXPECT_EQ(router.GetRoute(0)->senderLength, 17);
  EXPECT_STREQ(router.GetRoute(1)->name.GetTextOrEmpty(), "off");   // 0 + 16
  EXPECT_STREQ(router.GetRoute(2)->name.GetTextOrEmpty(), "any");   // 3 + 0
  EXPECT_STREQ(router.GetRoute(3)->name.GetTextOrEmpty(), "none");  // 0 + 0
  CLocalDestinationIndex index;
  router.RegisterDestinations(index);
  // Neither "none" nor "any" names a recipient, yet *@* must be found. With a total of three
  // entries, those two routes share that single one.
  for (const char* address : {"sales@site.example", "s@site.example", "*@*"}) {
    CLocalDestination* found = index.Find(address);
    ASSERT_NE(found, nullptr) << address;
    EXPECT_EQ(found->kind, kDestinationRoute);
  }
  EXPECT_EQ(index.GetCount(), 3);  // the disabled route registers nothing
}

// Binary mode keeps the bytes as stored, since the message declares them as windows-1252. Without
// an empty line in the file the whole text is returned, and a file that can't be opened gives an
// empty string, which the caller's size check catches.
std::string FirstParagraph(const char* language) {
  std::ifstream file(std::string(QZV_LANGUAGE_TESTDATA) + "/" + language + ".txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return text.substr(0, text.find("\n\n"));
}

TEST_F(RouterProcessTest, LanguageRoutingOfHoldOutTexts) {
  CRouterProcess router;
  Configure(router,
            "[Router]\nlanguageenable=yes\nlanguagercptto=*@site.example\n"
            "languageenablede=yes\nlanguagedestde=de@site.example\nlanguageenablefr=yes\nlanguagedestfr=fr@site.example\n"
            "languageenablees=yes\nlanguagedestes=es@site.example\nlanguageenablegb=no\nlanguagedestgb=en@site.example\n");
  const struct {
    const char* language;
    const char* after;
  } kCases[] = {
      {"german", "de@site.example,x@outside.example"},
      {"french", "fr@site.example,x@outside.example"},
      {"spanish", "es@site.example,x@outside.example"},
      {"english", "a@site.example,x@outside.example"},  // English routing is off
  };
  int number = 0;
  for (const auto& c : kCases) {
    const std::string paragraph = FirstParagraph(c.language);
    // The English case expects no change and would pass even with an empty text, so a missing or
    // tiny sample has to stop the test here.
    ASSERT_GT(paragraph.size(), 100u) << c.language;
    auto email = Run(router,
                     "From: z@outside.example\r\nTo: a@site.example\r\nSubject: s\r\n"
                     "Content-Type: text/plain; charset=windows-1252\r\n\r\n" + paragraph + "\r\n",
                     "z@outside.example", {"a@site.example", "x@outside.example"}, "l" + std::to_string(++number));
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(Recipients(*email), c.after) << c.language;
  }
}

}  // namespace
