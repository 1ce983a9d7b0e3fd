// Tests of the failed recipient of bounces and of the quoted-original separator: real
// reports (Python's test_email data and bounces made by Postfix) against the recipient
// that Python's email package reads from their delivery-status parts, and tables of the
// text rules.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_of.h"
#include "shared/email/testing/python_email_oracle.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// The trailing slash lets file names be appended directly. The joined strings also serve as the
// keys under which the Python results are looked up, so a path must be spelled the same in both
// uses.
const std::string kBounceFolder = std::string(QZV_MIME_TESTDATA) + "/bounces/";

// Prints "<file> <recipient>" for each file: the first Original-Recipient of the
// delivery-status parts' recipient blocks, else the first Final-Recipient, without its
// address type and brackets; "-" when there is none.
constexpr char kDeliveryStatusScript[] = R"PY(
import email, email.policy, re, sys
for path in sys.argv[1:]:
    with open(path, "rb") as file:
        message = email.message_from_binary_file(file, policy=email.policy.compat32)
    blocks = []
    for part in message.walk():
        if part.get_content_type() == "message/delivery-status":
            blocks += part.get_payload()[1:]
    found = "-"
    for field in ("Original-Recipient", "Final-Recipient"):
        values = [block.get(field) for block in blocks if block.get(field)]
        if values:
            found = re.sub(r"(?i)^\s*rfc822\s*;", "", values[0]).strip(" <>\t\r\n")
            break
    print(path, found)
)PY";

// Runs the script once for the whole list and returns its answers keyed by path. A failed run
// gives a short or empty map, which the caller has to check before it looks up a path.
std::map<std::string, std::string> PythonDeliveryStatusRecipients(const std::vector<std::string>& paths) {
  // With "-c", Python sets sys.argv[0] to "-c", so the paths appended here are what the script
  // sees as sys.argv[1:].
  std::vector<std::string> arguments = {"python3", "-c", kDeliveryStatusScript};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  ProgramRun run = RunProgram(arguments);
  // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so compiles
  // only in a void function.
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  std::map<std::string, std::string> found;
  // Words are read in pairs split at white space, so neither a path nor a recipient may contain
  // any. The "-" printed for a missing recipient keeps the pairs in step; an empty field would
  // shift all that follow.
  std::istringstream lines(run.output);
  std::string path;
  std::string recipient;
  while (lines >> path >> recipient) found[path] = recipient;
  return found;
}

// Gives both outputs of the call: the return code through result and the recipient as the return
// value.
std::string BouncedRecipient(CEmail& email, int32_t* result) {
  CStr target;
  *result = email.GetBouncedRecipient(target);
  // The conversion to std::string copies the text before target is destroyed.
  return target.GetTextOrEmpty();
}

TEST(EmailBouncedRecipient, RealReportsAgreeWithPython) {
  const std::string python = std::string(kPythonEmailTestData) + "/";
  const std::vector<std::string> paths = {
      python + "msg_43.txt",
      kBounceFolder + "postfix_refused.eml", kBounceFolder + "postfix_unreachable.eml",
      kBounceFolder + "postfix_rewritten.eml", kBounceFolder + "postfix_delayed.eml",
  };
  const std::map<std::string, std::string> expected = PythonDeliveryStatusRecipients(paths);
  // Fatal, since expected.at() below throws for a path the script did not report.
  ASSERT_EQ(expected.size(), paths.size()) << "python3 did not read the reports";
  for (const std::string& path : paths) {
    // Rules out a report in which Python itself found no recipient, where a comparison would prove
    // nothing.
    ASSERT_NE(expected.at(path), "-") << path;
    auto email = EmailOf(ReadTestFile(path));
    int32_t result = 0;
    EXPECT_EQ(BouncedRecipient(*email, &result), expected.at(path)) << path;
    EXPECT_EQ(result, 0) << path;
    EXPECT_NE(email->IsBounce(0), 0) << path;
  }
  // Pins one answer as a literal, so the check does not rest on the script alone.
  EXPECT_EQ(expected.at(kBounceFolder + "postfix_refused.eml"), "refused.person@refused.test");

  // A mailing list's X-BeenThere line names the list, which comes before the report.
  auto listBounce = EmailOf(ReadTestFile(python + "msg_16.txt"));
  int32_t result = 0;
  // A recipient taken from the header leaves target non-empty, which ends the attachment loop
  // before its first part.
  EXPECT_EQ(BouncedRecipient(*listBounce, &result), "scr@socal-raves.org");
  // A report without a delivery-status part or a failed address in its text.
  auto bare = EmailOf(ReadTestFile(python + "msg_05.txt"));
  EXPECT_EQ(BouncedRecipient(*bare, &result), "");
  // The value of kNotFound, written out because that constant is local to the other source file.
  EXPECT_EQ(result, -4);
}

TEST(EmailBouncedRecipient, PostfixDelayNoticeIsAReportButNotADelayByItsSubject) {
  auto notice = EmailOf(ReadTestFile(kBounceFolder + "postfix_delayed.eml"));
  EXPECT_NE(notice->IsBounce(0), 0);
  // "Delayed Mail (still being retried)" is none of the delay subjects looked for.
  EXPECT_EQ(notice->IsDelayNotice(), 0);
  EXPECT_EQ(notice->IsAutoReplySubject(), 0);
  EXPECT_EQ(EmailOf(ReadTestFile(kBounceFolder + "postfix_refused.eml"))->IsAutoReplySubject(), 1);
}

// Covers the order header, parts, body. An Original-Recipient header holding just blanks trims to
// nothing, so the search goes on and finds bob in the body. For carl, the type prefix matches
// without regard to case, the tab after it is skipped, the comma ends the value and the brackets
// are trimmed.
TEST(EmailBouncedRecipient, HeaderLinesPartsAndBodyInTurn) {
  const struct {
    const char* message;
    int32_t result;
    const char* recipient;
  } kCases[] = {
      {"Original-Recipient: rfc822;<ann@example.org>\r\nSubject: x\r\n\r\nbody\r\n", 0, "ann@example.org"},
      {"X-BeenThere: ; list@example.org \r\n\r\nbody\r\n", 0, "list@example.org"},
      {"Original-Recipient:  \r\nSubject: x\r\n\r\nDelivery to the following recipients failed permanently:\r\n\r\n"
       "     bob@example.org\r\n",
       0, "bob@example.org"},
      {"Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n--b\r\n"
       "Content-Type: text/plain\r\n\r\nfailed\r\n--b\r\nContent-Type: message/delivery-status\r\n\r\n"
       "Reporting-MTA: dns; mx.example.org\r\n\r\nFinal-Recipient: RFC822;\t<carl@example.org>, x\r\n"
       "Action: failed\r\n--b--\r\n",
       0, "carl@example.org"},
      // A returned message: the To line of its header.
      {"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSorry.\r\n--b\r\n"
       "Content-Type: message/rfc822\r\n\r\nFrom: me@example.net\r\nTo: \"Dee, D\" <dee@example.org>\r\n\r\nhi\r\n--b--\r\n",
       0, "dee@example.org"},
      // Plain text that names no failed address.
      {"Subject: hello\r\n\r\nNothing to see.\r\n", -4, ""},
      // The text's rules answer 0 also when nothing is left after the trimming.
      {"Subject: hello\r\n\r\nline\r\nTo: <>\r\n", 0, ""},
  };
  for (const auto& c : kCases) {
    auto email = EmailOf(c.message);
    int32_t result = 0;
    EXPECT_EQ(BouncedRecipient(*email, &result), c.recipient) << c.message;
    EXPECT_EQ(result, c.result) << c.message;
  }
}

// A "To:" hit wins over the phrases unless the text ends right after it. "x\nTo:" therefore falls
// through to the phrases and gives -4, while "x\nTo: \r\nYour message to ..." stops at the line
// end and gives 0 with an empty recipient. A quoted name is skipped up to its closing quote; an
// unquoted one is cut at its first blank, hence "Ann".
TEST(EmailBouncedRecipient, FailedAddressInText) {
  const struct {
    const char* text;
    int32_t result;
    const char* recipient;
  } kCases[] = {
      {"To: <a@example.org>", 0, "a@example.org"},
      {"to: a@example.org\r\n", -4, ""},  // only a "To:" at the very start needs its case
      {"Hello\r\nTO: \"Ann Smith\" <ann@example.org>\r\n", 0, "ann@example.org"},
      {"Sent To: bob@example.org, carl@example.org", 0, "bob@example.org"},
      {"To: Ann Smith <ann@example.org>", 0, "Ann"},
      {"Your message to   - jo@example.org (jo) was refused", 0, "jo@example.org"},
      {"x\nTo:", -4, ""},
      {"x\nTo:\tYour message to jo@example.org", 0, "Your"},
      {"x\nTo: \r\nYour message to jo@example.org", 0, ""},
      {"The following address(es) failed:\n\n  x@example.org\n    host mx: 550", 0, "x@example.org"},
      {"The following address(es) failed:\n\n  [x@example.org]", 0, ""},
      {"Delivery to the following recipient has been delayed:\r\n\r\n     y@example.org", 0, "y@example.org"},
      {"Recipient: <z@example.org>, reason", 0, "z@example.org"},
      {"Die Zustellung an w@example.org fehlgeschlagen.", -4, ""},
      {"nothing here", -4, ""},
      {"", -4, ""},
      {"Your message to ", -4, ""},
  };
  for (const auto& c : kCases) {
    // The text search does not empty target itself and returns -4 before writing to it, so the
    // recipient is compared for result 0 alone. The old content shows that a success replaces it,
    // even with an empty recipient.
    CStr target("stale");
    EXPECT_EQ(CEmail::FindBouncedRecipientInText(CStr(c.text), target), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_STREQ(target.GetTextOrEmpty(), c.recipient) << c.text;
    }
  }
}

TEST(EmailBouncedRecipient, FindTextAfter) {
  const char* text = "Status: -- FAILED --  next";
  const char* cursor = nullptr;
  // The length 6 leaves out the terminating zero. After "FAILED" the skip set passes over " --  "
  // and the cursor lands on "next".
  EXPECT_TRUE(CEmail::FindTextAfter(text, 6, "failed", &cursor, " -"));
  EXPECT_STREQ(cursor, "next");
  EXPECT_TRUE(CEmail::FindTextAfter(text, 6, "Status", &cursor, nullptr));
  EXPECT_STREQ(cursor, ": -- FAILED --  next");
  // Reset so that the check below can show that a failed search leaves the cursor alone.
  cursor = text;
  EXPECT_FALSE(CEmail::FindTextAfter(text, 5, "absent", &cursor, " "));
  EXPECT_EQ(cursor, text);
  EXPECT_FALSE(CEmail::FindTextAfter(nullptr, 3, "abc", &cursor, " "));
}

// The position is where the reply can be cut: the match moved back over dashes, blanks and line
// ends. In the first case it goes back over five dashes and two line ends to 7, the length of
// "Thanks!".
TEST(EmailBouncedRecipient, OriginalMessageMarker) {
  const struct {
    const char* text;
    int32_t position;  // -1: none
  } kCases[] = {
      {"Thanks!\r\n\r\n-----Original Message-----\r\nFrom: a", 7},
      {"-----Original Message-----", 0},
      {"ok\r\n---- Urspr\xFCngliche Nachricht ----", 2},
      {"Merci\n-------- Message d'origine --------", 5},
      {"see the original message below", 7},
      {"Reply\r\n\r\n---- Messaggio originale\r\n", 5},
      {"nothing quoted", -1},
      {"", -1},
  };
  for (const auto& c : kCases) {
    // Must outlive found, which points into its buffer; the position is the distance between the
    // two pointers.
    CStr text(c.text);
    const char* found = FindOriginalMessageMarker(text);
    if (c.position < 0) {
      EXPECT_EQ(found, nullptr) << c.text;
    } else {
      // Fatal, so that a null pointer never reaches the subtraction.
      ASSERT_NE(found, nullptr) << c.text;
      EXPECT_EQ(found - text.GetTextOrEmpty(), c.position) << c.text;
    }
  }
}

}  // namespace
