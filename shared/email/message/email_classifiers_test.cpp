// Tests of the recognition of machine-made mail and of replies and forwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_of.h"
#include "shared/email/testing/python_email_oracle.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Whole messages are written as text, turned into CEmail objects by EmailOf and put to the
// classifiers, so subject decoding and header lookup are exercised along with the phrases. Most
// cases sit in tables whose subject is printed on failure. Extra header lines go in front of the
// Subject line, so they must be empty or end in CRLF; otherwise the Subject would run into the
// last of them.
std::unique_ptr<CEmail> EmailWithSubject(const std::string& subject,
                                         const std::string& more = "") {
  return EmailOf("From: a@example.org\r\n" + more + "Subject: " + subject + "\r\n\r\nbody\r\n");
}

TEST(EmailClassifiers, BounceSubjectsByLevel) {
  // The two rows with 0 and 1 hold phrases that count only at level 2. The last row is an encoded
  // word that decodes to "Undeliverable: x", which shows that the decoded subject is compared.
  const struct {
    const char* subject;
    int32_t level1;
    int32_t level2;
  } kCases[] = {
      {"Undeliverable: hello", 1, 1},
      {"RETURNED MAIL: see transcript", 1, 1},
      {"Re: failure notice", 1, 1},
      {"Unzustellbar: Termin", 1, 1},
      {"Notificacion de rechazo", 1, 1},
      {"Your order: Delivery Notification attached", 0, 1},
      {"About the Returned Mail", 0, 1},
      {"Meeting tomorrow", 0, 0},
      {"=?iso-8859-1?q?Undeliverable:_x?=", 1, 1},
  };
  for (const auto& c : kCases) {
    // No row is a delivery-status report, so level 0 must refuse even the plainest bounce subject.
    EXPECT_EQ(EmailWithSubject(c.subject)->IsBounce(0), 0) << c.subject;
    EXPECT_EQ(EmailWithSubject(c.subject)->IsBounce(1), c.level1) << c.subject;
    EXPECT_EQ(EmailWithSubject(c.subject)->IsBounce(2), c.level2) << c.subject;
  }
  // Subject "x" matches no phrase, so the header value alone decides; the next line shows that its
  // case counts.
  EXPECT_EQ(EmailWithSubject("x", "X-lyris-type: post-failed\r\n")->IsBounce(1), 1);
  EXPECT_EQ(EmailWithSubject("x", "X-lyris-type: POST-FAILED\r\n")->IsBounce(1), 0);
}

TEST(EmailClassifiers, RealReportsAndNotices) {
  auto load = [](const char* name) {
    return EmailOf(ReadTestFile(std::string(kPythonEmailTestData) + "/" + name));
  };
  // Delivery-status reports are bounces even at level 0.
  EXPECT_NE(load("msg_25.txt")->IsBounce(0), 0);
  EXPECT_NE(load("msg_43.txt")->IsBounce(0), 0);
  EXPECT_EQ(load("msg_16.txt")->IsBounce(1), 1);  // "Delivery Notification: ..."
  // The negative control runs at level 2, the widest net.
  EXPECT_EQ(load("msg_01.txt")->IsBounce(2), 0);
  EXPECT_EQ(load("msg_01.txt")->IsDelayNotice(), 0);
  EXPECT_EQ(load("msg_25.txt")->IsDelayNotice(), 0);  // a failure, not a delay
}

TEST(EmailClassifiers, DelayNotices) {
  const std::string automatic = "Auto-Submitted: auto-generated (delay)\r\n";
  // The mark is a complete header line or empty; it is what makes the message automatic.
  auto notice = [&](const std::string& from, const std::string& subject, const std::string& mark) {
    return EmailOf("From: " + from + "\r\n" + mark + "Subject: " + subject + "\r\n\r\nx\r\n")
        ->IsDelayNotice();
  };
  // The first two notices qualify by display name and by address. Each of the three after them
  // breaks one condition: the case of the phrase, the sender, the automatic mark.
  EXPECT_EQ(notice("Mail Delivery Subsystem <MAILER-DAEMON@example.org>",
                   "Warning: message 1 delayed 4 hours", automatic), 1);
  EXPECT_EQ(notice("postmaster@example.org", "Message Delivery Delay", automatic), 1);
  EXPECT_EQ(notice("postmaster@example.org", "warning: message delayed", automatic), 0);
  EXPECT_EQ(notice("ann@example.org", "Warning: message delayed", automatic), 0);
  EXPECT_EQ(notice("postmaster@example.org", "Warning: message delayed", ""), 0);
}

TEST(EmailClassifiers, AutoRepliesRepliesAndForwards) {
  // The second row folds the phrase across two lines. The last is a near miss: it has "the office"
  // but none of the full phrases.
  const struct {
    const char* subject;
    int32_t autoReply;
  } kAutoReplies[] = {
      {"Out of Office: hello", 1},         {"Re: hello (Out of\r\n Office)", 1},
      {"Abwesenheitsnotiz: Urlaub", 1},    {"Risposta automatica: ciao", 1},
      {"I am away from the office", 1},    {"Undelivered Mail Returned", 1},
      {"Outside the office party", 0},
  };
  for (const auto& c : kAutoReplies) {
    EXPECT_EQ(EmailWithSubject(c.subject)->IsAutoReplySubject(), c.autoReply) << c.subject;
  }
  // "Holiday" matches no phrase, so the result rests on the vacation mark.
  EXPECT_EQ(EmailWithSubject("Holiday", "Precedence: bulk\r\nAuto-Submitted: auto-replied (vacation)\r\n")
                ->IsAutoReplySubject(),
            1);
  // Without a Subject line the decoded subject must be an empty string, since the method reads its
  // first byte without a null check.
  EXPECT_EQ(EmailOf("From: a@example.org\r\n\r\nbody")->IsAutoReplySubject(), 0);

  // "Reply: x" begins with "Re" but lacks a separator. The empty subject must give 0 through both
  // the free functions and the methods.
  const struct {
    const char* subject;
    int32_t reply;
    int32_t forward;
  } kSubjects[] = {{"Re: x", 1, 0}, {"re_x", 1, 0},  {"AW: x", 1, 0},   {"SV x", 1, 0},
                   {"Reply: x", 0, 0}, {"Fwd: x", 0, 1}, {"WG: x", 0, 1}, {"RV_x", 0, 1},
                   {"VS x", 0, 1},   {"Free", 0, 0},   {"", 0, 0}};
  for (const auto& c : kSubjects) {
    EXPECT_EQ(IsReplySubject(c.subject), c.reply) << c.subject;
    EXPECT_EQ(IsForwardSubject(c.subject), c.forward) << c.subject;
    EXPECT_EQ(EmailWithSubject(c.subject)->IsReply(), c.reply) << c.subject;
    EXPECT_EQ(EmailWithSubject(c.subject)->IsForward(), c.forward) << c.subject;
  }
  // Null is allowed for the free function: the prefix helper turns it into no match.
  EXPECT_EQ(IsReplySubject(nullptr), 0);
}

TEST(EmailClassifiers, VerificationRequests) {
  // "(Verification)" is found anywhere, even behind "Re:", while the full sentences count only at
  // the start, so the last row is refused.
  const struct {
    const char* subject;
    int32_t request;
  } kCases[] = {
      {"Your email requires verification verify#123", 1},
      {"MY SPAM FILTER REQUIRES VERIFICATION OF YOUR EMAIL ADDRESS", 1},
      {"Re: lunch (Verification)", 1},
      {"=?utf-8?q?Your_email_requires_verification?=", 1},
      {"Please complete your email verification", 0},
      {"Re: Your email requires verification", 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(EmailWithSubject(c.subject)->IsVerificationRequest(), c.request) << c.subject;
  }
  // The phrase stands in the body only, and the body is not searched.
  EXPECT_EQ(EmailOf("From: a@example.org\r\n\r\n(verification)\r\n")->IsVerificationRequest(), 0);
}

TEST(EmailClassifiers, FromDisplayName) {
  EXPECT_STREQ(EmailOf("From: \"Ann Smith\" <ann@example.org>\r\n\r\nx")->GetFromDisplayName(),
               "Ann Smith");
  // A missing From line gives null, not an empty string, so callers must test before reading.
  EXPECT_EQ(EmailOf("To: b@example.org\r\n\r\nx")->GetFromDisplayName(), nullptr);
}

}  // namespace
