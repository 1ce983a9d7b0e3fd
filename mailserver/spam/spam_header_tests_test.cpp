// Tests of the header, recipient and structure tests on small fixture mails: the rule
// identifiers, reasons and tokens each must give.
#include "mailserver/spam/spam_header_tests.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mailserver/spam/spam_action_matcher.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_html_tests.h"
#include "mailserver/spam/spam_sender_tests.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

// The message must bring its own blank line between headers and body.
std::unique_ptr<CEmail> Mail(const std::string& message) {
  auto email = std::make_unique<CEmail>();
  email->AttachMessage(MemoryOf(message));
  return email;
}

// Narrows the count of the list so that tests can compare it with plain integers.
int32_t TokenCount(CSpamCheckResult& result, const char* token) {
  return static_cast<int32_t>(result.GetRuleHitList()->GetCountOrMinus(token));
}

// A check whose block list holds one term.
std::unique_ptr<CSpamActionMatcher> BlockCheck(const char* term) {
  // The errors of SetBlockList are not looked at, so a rejected term would show only as a check
  // that fails to block in the test using it.
  auto matcher = std::make_unique<CSpamActionMatcher>();
  auto lines = std::make_unique<CSZList>();
  lines->Add(term);
  CStr errors;
  matcher->SetBlockList('_', lines, errors);
  return matcher;
}

// The known header names come with a blocker.
class HeaderTestsTest : public ::testing::Test {
 protected:
  // The order of the members matters: current is built from the path of folder, and blocker is
  // built once that folder is current. They are destroyed in reverse, so the old folder is
  // restored before the temporary one goes.
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  CSpamBlocker blocker;
  CSpamTestSlot slot;
};

// Runs SpamTestHeaders without a check, so that only the tokens and the suspicious-header report
// can show in the result.
TEST_F(HeaderTestsTest, HeaderScanTokensAndSuspiciousHeaders) {
  struct Row {
    const char* headers;
    // The action passed for suspicious headers; the rows that expect no hit pass 0.
    int32_t suspicious;
    const char* token;  // a token the scan must count
    const char* rule;   // the rule identifier of the hit, null for none
    const char* reason;
  };
  // The first three rows break the Message-ID in turn: "@xy>" is only 4 characters long, the
  // second has no '@' and the third no '<'. The row with "@@" passes the form test, as its first
  // '@' has a character before it and enough after it, so the token to find there is that of the
  // missing To. The two Content-Type rows have no strange line, which is why their reason is the
  // general one.
  const Row rows[] = {
      {"Message-ID: <abc@xy>\r\nSubject: s\r\nTo: t@x.example\r\n", 0, "xqzvxbadmsgid2", nullptr, nullptr},
      {"Message-ID: <abc.example>\r\nSubject: s\r\nTo: t@x.example\r\n", 0, "xqzvxbadmsgid1", nullptr, nullptr},
      {"Message-ID: abc@mail.example\r\nSubject: s\r\nTo: t@x.example\r\n", 0, "xqzvxbadmsgid1", nullptr, nullptr},
      {"Message-ID: <a@@mail.example>\r\nSubject: s\r\n", 0, "hdrmTo", nullptr, nullptr},
      {"X-Foo: bar\r\nSubject: s\r\nTo: t@x.example\r\n", kSpamActionMark, "X-Foo_", "X-Foo",
       "suspicious header 'X-Foo: bar' detected"},
      {"Content-Type: text/plain\r\nContent-Type: text/html\r\nSubject: s\r\nTo: t@x.example\r\n", kSpamActionMark,
       "hdrmContent-Location", "xqzvxbadheader", "suspicious header detected"},
      {"Bogus-Name: 1\r\nSubject: s\r\nTo: t@x.example\r\n", kSpamActionBlock, "Bogus-Name_", "xqzvxbadheader",
       "suspicious header 'Bogus-Name: 1' detected"},
      {"Content-Location: x\r\nSubject: s\r\nTo: t@x.example\r\n", 0, "_hhdrContent-Location", nullptr, nullptr},
      {"User-Agent: Mutt/1.5.21 (2010-09-15)\r\nSubject: s\r\nTo: t@x.example\r\n", 0, "Mutt", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.headers);
    // The rows hold header lines only; the leading line break added here closes the header block.
    auto email = Mail(std::string(row.headers) + "\r\nbody\r\n");
    CSpamCheckResult result;
    SpamTestHeaders(&slot, false, row.suspicious, nullptr, email.get(), &result);
    // Exactly one, so a token counted twice fails as well as one not counted. Most rows give
    // further tokens, such as that of the missing Content-Type, which are not looked at.
    EXPECT_EQ(TokenCount(result, row.token), 1);
    if (row.rule == nullptr) {
      // These rows must leave the result without any action, even though their tokens were
      // counted.
      EXPECT_FALSE(result.IsMarked() || result.IsBlocked());
      continue;
    }
    EXPECT_TRUE(result.IsMarked() || result.IsBlocked());
    // For a strange line this is the text that ReportSuspiciousHeaders formats after the hit; for
    // the repeated Content-Type it is the text handed to AddHit.
    EXPECT_STREQ(result.GetReason()->GetTextOrEmpty(), row.reason);
  }
  // A well-formed Message-ID and every expected header: no fault token; the missing
  // Content-Location still gives its presence token, as it does on most mail.
  auto good = Mail(
      "Message-ID: <123.456@mail.example>\r\nSubject: s\r\nTo: t@x.example\r\n"
      "Content-Type: text/plain\r\n\r\nbody\r\n");
  CSpamCheckResult result;
  // The action is set to mark here, so the unmarked result shows that one Content-Type and known
  // names alone do not count as suspicious.
  SpamTestHeaders(&slot, false, kSpamActionMark, nullptr, good.get(), &result);
  EXPECT_FALSE(result.IsMarked());
  // Subject, To and Content-Type are present and expected, so they add nothing and the list holds
  // a single entry.
  EXPECT_EQ(result.GetRuleHitList()->GetEntryCount(), 1);
  EXPECT_EQ(TokenCount(result, "hdrmContent-Location"), 1);
}

// Follows a match from the check through MatchHeaderLine into the detail of the result, first as a
// block and then as a weight.
TEST_F(HeaderTestsTest, HeaderCheckReportsTheMatchedLine) {
  auto check = BlockCheck("*casino*");
  // The matching line stands between two harmless ones, so the detail shows that the right line
  // was kept. X-Promo is also an unknown name, but the suspicious action of 0 keeps that from
  // being reported.
  auto email = Mail("Subject: s\r\nX-Promo: casino night\r\nTo: t@x.example\r\n\r\nbody\r\n");
  CSpamCheckResult result;
  SpamTestHeaders(&slot, false, 0, check.get(), email.get(), &result);
  EXPECT_TRUE(result.IsBlocked());
  EXPECT_STREQ(result.GetDetail()->GetTextOrEmpty(), "X-Promo: casino night");
  CSpamCheckResult weighted;  // the weight flag turns a block into a token
  SpamTestHeaders(&slot, true, 0, check.get(), email.get(), &weighted);
  EXPECT_FALSE(weighted.IsBlocked());
  // The token carries the rule identifier of the header check, not the matched term.
  EXPECT_EQ(TokenCount(weighted, "xqzvxheader"), 1);
}

// Covers the three ways through SpamTestMailer: a token without a check, a match by the check, and
// a mail without the header.
TEST_F(HeaderTestsTest, MailerTokenAndCheck) {
  auto email = Mail("X-Mailer: Foo Mail 6.0\r\nSubject: s\r\n\r\nbody\r\n");
  CSpamCheckResult result;
  SpamTestMailer(&slot, false, nullptr, email.get(), &result);
  EXPECT_EQ(TokenCount(result, "Foo"), 1);
  // The term spans the blank and the digit that are lost when the value is cut to "Foo", so it can
  // match only if the check is given the whole value.
  auto check = BlockCheck("*Mail 6*");
  CSpamCheckResult checked;
  SpamTestMailer(&slot, false, check.get(), email.get(), &checked);
  EXPECT_TRUE(checked.IsBlocked());
  CSpamCheckResult none;
  auto without = Mail("Subject: s\r\n\r\nbody\r\n");
  SpamTestMailer(&slot, false, check.get(), without.get(), &none);
  // Without an X-Mailer line the test returns before it counts a token or asks the check, so
  // nothing at all is recorded.
  EXPECT_FALSE(none.HasRuleHits());
}

// Each row: the message and whether the test fires (with mark).
struct MailRow {
  const char* message;
  bool fires;
};

// Fits the tests that return nothing and take these four arguments. Each row gets a new mail, slot
// and result, so a mark from one row cannot carry over to the next.
void ExpectFires(void (*test)(CSpamTestSlot*, int32_t, CEmail*, CSpamCheckResult*), const MailRow* rows, size_t count) {
  for (size_t i = 0; i < count; i++) {
    auto email = Mail(rows[i].message);
    CSpamCheckResult result;
    CSpamTestSlot slot;
    test(&slot, kSpamActionMark, email.get(), &result);
    EXPECT_EQ(result.IsMarked(), rows[i].fires) << rows[i].message;
  }
}

TEST_F(HeaderTestsTest, ReferencesRepeatsAttachedMailAndAttachmentTypes) {
  // The first row is the plain case that fires. Each of the others changes one thing: a mailer
  // line, a user agent in lower case, a reply subject, and a References name in lower case, which
  // the test does not recognise.
  const MailRow references[] = {
      {"References: <a@b>\r\nSubject: offer\r\n\r\nx\r\n", true},
      {"References: <a@b>\r\nX-Mailer: Foo\r\nSubject: offer\r\n\r\nx\r\n", false},
      {"References: <a@b>\r\nuser-agent: Foo\r\nSubject: offer\r\n\r\nx\r\n", false},
      {"References: <a@b>\r\nSubject: Re: offer\r\n\r\nx\r\n", false},
      {"references: <a@b>\r\nSubject: offer\r\n\r\nx\r\n", false},  // the name is case-sensitive
  };
  ExpectFires(SpamTestReferencesNoMailer, references, std::size(references));

  // The second row has only one Content-Type line and fires through its type parameter; the third
  // has neither sign.
  const MailRow repeats[] = {
      {"Content-Type: text/plain\r\nContent-Type: text/html\r\n\r\nx\r\n", true},
      {"Content-Type: multipart/related; type=\"text/html\"; boundary=b\r\n\r\n--b--\r\n", true},
      {"Content-Type: text/plain\r\n\r\nx\r\n", false},
  };
  // SpamTestRepeatHeader returns the answer of AddHit, so it does not fit the function type of
  // ExpectFires and needs its own loop.
  for (const MailRow& row : repeats) {
    auto email = Mail(row.message);
    CSpamCheckResult result;
    EXPECT_EQ(SpamTestRepeatHeader(&slot, kSpamActionMark, email.get(), &result) != 0, row.fires) << row.message;
  }

  // The attached message is the second part, so the test must walk past the text to find it.
  const std::string attached =
      "Subject: fwd\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "see below\r\n--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner\r\n--b--\r\n";
  // The extension is in capitals, which checks that the search of the type list ignores case.
  const std::string document =
      "Subject: files\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "x\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
      "filename=\"report.DOC\"\r\n\r\nabc\r\n--b--\r\n";
  // An ordinary attachment whose extension is not in the list.
  const std::string archive =
      "Subject: files\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "x\r\n--b\r\nContent-Type: application/zip\r\nContent-Disposition: attachment; filename=\"a.zip\"\r\n\r\n"
      "abc\r\n--b--\r\n";
  // The rows keep pointers into the strings above, which must therefore outlive the loop. The
  // document serves both tests: it is an attachment, yet not an attached message.
  const MailRow attachedRows[] = {{attached.c_str(), true}, {document.c_str(), false}};
  ExpectFires(SpamTestEmailAttached, attachedRows, std::size(attachedRows));
  const MailRow typeRows[] = {{document.c_str(), true}, {archive.c_str(), false}};
  ExpectFires(SpamTestAttachmentTypes, typeRows, std::size(typeRows));
}

TEST_F(HeaderTestsTest, WholeBase64Mail) {
  // Each fragment is a block of headers, a blank line and a body. It can thus follow a Subject
  // line to form a whole mail, or follow a boundary to form a part.
  const std::string plain64 = "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n";
  const std::string html64 = "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\nPGI+aGk8L2I+\r\n";
  const std::string photo = "Content-Type: image/jpeg; name=\"a.jpg\"\r\nContent-Transfer-Encoding: base64\r\n"
                            "Content-Disposition: attachment; filename=\"a.jpg\"\r\n\r\n/9j/\r\n";
  // Puts "--b" before each part and "--b--" at the end. Each part must end with a line break, or
  // the next boundary would not start a line.
  const auto multipart = [](const char* kind, std::initializer_list<std::string> parts) {
    std::string text = std::string("Subject: s\r\nContent-Type: multipart/") + kind + "; boundary=b\r\n\r\n";
    for (const std::string& part : parts) text += "--b\r\n" + part;
    return text + "--b--\r\n";
  };
  // whole is the answer expected from IsWholeBase64Email; texts and base64 are the counts expected
  // from CountTextParts. They are stated apart because many rows have all texts in base64 (1 of 1,
  // or 2 of 2) and are still refused for their shape or their mail service. With text and photo,
  // for example, texts is 1 and base64 is 1, but there are two leaves, so the shape does not fit.
  struct Row {
    std::string message;
    bool whole;
    int32_t texts;
    int32_t base64;
  } rows[] = {
      // The shapes bulk mailers send: HTML without its plain half, a lone text wrapped.
      {"Subject: s\r\n" + html64, true, 1, 1},
      {multipart("alternative", {html64}), true, 1, 1},
      {multipart("mixed", {plain64}), true, 1, 1},
      // What mail programs and phones send: plain text alone or beside its HTML, a text
      // beside a photo.
      {"Subject: s\r\n" + plain64, false, 1, 1},
      {multipart("alternative", {plain64, html64}), false, 2, 2},
      {multipart("mixed", {plain64, photo}), false, 1, 1},
      {multipart("alternative", {"Content-Type: text/plain\r\n\r\nhello\r\n", html64}), false, 2, 1},
      {"Subject: s\r\nX-Mailer: Internet Mail Service (5.5)\r\n" + html64, false, 1, 1},
      {"Subject: s\r\nMessage-ID: <1@srs.BlackBerry.net>\r\n" + html64, false, 1, 1},
      {"Subject: s\r\nX-Sent-By: BlackBerry handheld\r\n" + html64, false, 1, 1},
      {"Subject: s\r\nContent-Type: text/plain\r\n\r\nplain\r\n", false, 1, 0},
      // The script does not matter either way: Russian text alone passes, as HTML alone it
      // is the bulk shape.
      {"Subject: s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "0J/RgNC40LLQtdGC\r\n", false, 1, 1},
      {"Subject: s\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "0J/RgNC40LLQtdGC\r\n", true, 1, 1},
  };
  for (const Row& row : rows) {
    auto email = Mail(row.message);
    EXPECT_EQ(IsWholeBase64Email(email.get()), row.whole) << row.message;
    // The counters start at zero for each row, as CountTextParts only adds to them.
    int32_t texts = 0, base64 = 0;
    CountTextParts(email.get(), &texts, &base64);
    EXPECT_EQ(texts, row.texts) << row.message;
    EXPECT_EQ(base64, row.base64) << row.message;
  }
}

TEST_F(HeaderTestsTest, DaylightUsesTheServersLocalHour) {
  // The test reads the hour in the server's zone, so the zone is fixed; otherwise the result would
  // depend on the machine running it.
  ScopedTimeZone zone("UTC");
  // Hour 19 is the last that counts, so 19:59 fires and 20:00 does not. The fourth row has the
  // same clock time as the first, but its offset moves it to hour 23. A mail without a date never
  // fires.
  const MailRow rows[] = {
      {"Date: Tue, 1 Jul 2025 09:15:00 +0000\r\n\r\nx\r\n", true},
      {"Date: Tue, 1 Jul 2025 19:59:00 +0000\r\n\r\nx\r\n", true},
      {"Date: Tue, 1 Jul 2025 20:00:00 +0000\r\n\r\nx\r\n", false},
      {"Date: Tue, 1 Jul 2025 09:15:00 +1000\r\n\r\nx\r\n", false},  // 23:15 the day before here
      {"Subject: no date\r\n\r\nx\r\n", false},
  };
  ExpectFires(SpamTestDaylight, rows, std::size(rows));
}

// Runs three tests on each mail and expects at most one of them to mark it.
TEST_F(HeaderTestsTest, SenderAndRecipientTests) {
  struct Row {
    const char* message;
    const char* sender;
    std::initializer_list<const char*> recipients;
    // The expected marks of the blank-sender, recipients-displayed and recipients-no-match tests,
    // in this order.
    bool blank, displayed, noMatch;
  };
  // The first two rows have a blank sender; the out-of-office subject goes unmarked, the ordinary
  // one is marked. From the third row on the recipient is missing from the To line. Only the third
  // is marked for it; the others have a Mailing-List line, a Cc that names the recipient, or a
  // sender in the same domain as the To address.
  const Row rows[] = {
      {"Subject: Out of Office\r\nTo: Ann <ann@site.example>\r\n\r\nx\r\n",
       "",
       {"ann@site.example"},
       false,
       true,
       false},
      {"Subject: hello\r\nTo: ann@site.example\r\n\r\nx\r\n", "", {"ann@site.example"}, true, false, false},
      {"Subject: hello\r\nTo: \"bob@other.example\" <bob@other.example>\r\n\r\nx\r\n",
       "eve@spam.example",
       {"ann@site.example"},
       false,
       false,
       true},
      {"Subject: hello\r\nTo: bob@other.example\r\nMailing-List: list x@other.example\r\n\r\nx\r\n",
       "eve@spam.example",
       {"ann@site.example"},
       false,
       false,
       false},
      {"Subject: hello\r\nTo: bob@other.example\r\nCc: ann@site.example\r\n\r\nx\r\n",
       "eve@spam.example",
       {"ann@site.example"},
       false,
       false,
       false},
      {"Subject: hello\r\nTo: bob@other.example\r\n\r\nx\r\n",
       "eve@other.example",
       {"ann@site.example"},
       false,
       false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    auto email = Mail(row.message);
    // Sender and recipients are set apart from the header lines, so a row can make them disagree
    // with its To line.
    email->SetSender(row.sender);
    for (const char* recipient : row.recipients) email->AddRecipient(recipient);
    // One result for each test, so that a mark can be traced to the test that set it.
    CSpamCheckResult blank, displayed, noMatch;
    // This test takes the mail first and the sender as an argument of its own, so it cannot go
    // through ExpectFires either.
    SpamTestSenderBlank(email.get(), &slot, kSpamActionMark, row.sender, &blank);
    SpamTestRecipientsDisplayed(&slot, kSpamActionMark, email.get(), &displayed);
    SpamTestRecipientsNoMatch(&slot, kSpamActionMark, email.get(), &noMatch);
    EXPECT_EQ(blank.IsMarked(), row.blank);
    EXPECT_EQ(displayed.IsMarked(), row.displayed);
    EXPECT_EQ(noMatch.IsMarked(), row.noMatch);
  }
}

TEST_F(HeaderTestsTest, ContentMismatchRatiosAndSamples) {
  // 500 characters of text inside 1000 characters of HTML.
  const std::string words(500, 'w');
  // 15 characters of opening tags, 500 of text and 4 for the closing tag make 519.
  std::string html = "<html><body><p>" + words + "</p>";
  // The comment marks and closing tags take 21, so the filler is 1000 - 519 - 21 = 460 characters.
  // They add to the HTML but not to its visible text.
  html += "<!--" + std::string(1000 - html.size() - 21, 'c') + "--></body></html>";
  // The ratios below rest on these sizes, so a slip in the sum stops the test here.
  ASSERT_EQ(html.size(), 1000u);
  // The ratios in the first rows are 100 times the 500 characters of text over the plain length:
  // 500 * 100 / 200 = 250 and 500 * 100 / 150 = 333 are mismatches, 500 * 100 / 100 = 500 is not.
  // HTML without plain text is a mismatch, two empty texts are not. The last two rows turn on the
  // words: different words are marked, the same words with one more at the end are not.
  struct Row {
    std::string html;
    std::string plain;
    bool mismatch;
  } rows[] = {
      {html, std::string(200, 'p'), true},   // ratio 250
      {html, std::string(150, 'p'), true},   // ratio 333
      {html, std::string(100, 'p'), false},  // ratio 500
      {"<b>only html</b>", "", true},
      {"", "", false},
      {"<p>" + std::string(40, 'h') + "</p>", "alpha beta gamma delta epsilon zeta theta iota kappa lambda", true},
      {"<p>alpha beta gamma delta epsilon zeta theta iota kappa lambda</p><style>p{}</style>",
       "alpha beta gamma delta epsilon zeta theta iota kappa lambda mu", false},
  };
  for (const Row& row : rows) {
    CSpamCheckResult result;
    SpamTestContentMismatch(&slot, kSpamActionMark, CStr(row.html.c_str()), CStr(row.plain.c_str()), &result);
    EXPECT_EQ(result.IsMarked(), row.mismatch) << row.html.substr(0, 40) << " / " << row.plain.size();
  }
}

// Checks which text GetBodyTexts picks for each half, its answer on whether the mail has both, and
// then the missing-part test on similar mails.
TEST_F(HeaderTestsTest, BodyTextsAndMissingParts) {
  // Held in a string because a row near the end of the test keeps a pointer into it.
  const std::string both =
      "Subject: s\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\nThis is a preamble.\r\n--b\r\n"
      "Content-Type: text/plain\r\n\r\n  plain words  \r\n--b\r\nContent-Type: text/html\r\n\r\n"
      "<html><b>html words</b></html>\r\n--b--\r\n";
  auto email = Mail(both);
  CStr html, plain;
  int32_t level = 0;
  EXPECT_TRUE(GetBodyTexts(email.get(), html, plain, &level));
  EXPECT_STREQ(html.GetTextOrEmpty(), "<html><b>html words</b></html>");
  EXPECT_STREQ(plain.GetTextOrEmpty(), "This is a preamble.");  // the preamble stands in for the plain part

  auto single = Mail("Subject: s\r\nContent-Type: text/plain\r\n\r\n plain only \r\n");
  // html still holds the text of the first mail at this point, so the empty string expected next
  // shows that the call clears it.
  EXPECT_FALSE(GetBodyTexts(single.get(), html, plain, &level));
  EXPECT_STREQ(html.GetTextOrEmpty(), "");
  // The blanks around the words in the body are gone.
  EXPECT_STREQ(plain.GetTextOrEmpty(), "plain only");

  // HTML with inline pictures: the HTML of the related form is the HTML text, one level in.
  auto pictured = Mail(
      "Subject: s\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "plain words\r\n--b\r\nContent-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n"
      "<html><b>html words</b><img src=\"cid:p@x\"></html>\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <p@x>\r\n\r\n"
      "x\r\n--r--\r\n--b--\r\n");
  // Reset so that the value checked below comes from this call alone.
  level = 0;
  EXPECT_TRUE(GetBodyTexts(pictured.get(), html, plain, &level));
  EXPECT_STREQ(html.GetTextOrEmpty(), "<html><b>html words</b><img src=\"cid:p@x\"></html>");
  EXPECT_STREQ(plain.GetTextOrEmpty(), "plain words");
  EXPECT_EQ(level, 1);

  // Two HTML parts still lack a plain one and are marked. The last row has the same lone HTML part
  // in a mixed mail, where no plain half is expected, and is not.
  const MailRow missing[] = {
      {"Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: "
       "text/html\r\n\r\n<b>x</b>\r\n--b--\r\n",
       true},
      {"Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: "
       "text/html\r\n\r\n<b>x</b>\r\n--b\r\n"
       "Content-Type: text/html\r\n\r\n<b>y</b>\r\n--b--\r\n",
       true},
      {both.c_str(), false},
      {"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n--b--\r\n",
       false},
  };
  ExpectFires(SpamTestContentMissingPart, missing, std::size(missing));
}

}  // namespace
