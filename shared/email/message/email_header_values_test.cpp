// Tests of subject prefixes, importance and sensitivity.
#include <gtest/gtest.h>

#include <string>

#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_of.h"

namespace {

// Checks that subject prefixes, importance and sensitivity read back correctly after being parsed
// from header text or set on the message. Each test builds messages from short raw headers and
// compares what the getters return, including after a repeated call that must change nothing.
TEST(EmailHeaderValues, SubjectPrefixIsAddedOnceToSubjectAndDecodedSubject) {
  auto email = EmailOf("Subject: hello\r\n\r\nbody\r\n");
  // Decoding first matters: the prefix then has to be added to the decoded copy as well as to the
  // raw subject.
  EXPECT_STREQ(email->GetDecodedSubject(), "hello");
  email->AddSubjectPrefix("[SPAM] ");
  email->AddSubjectPrefix("[SPAM] ");
  EXPECT_STREQ(email->GetSubject(), "[SPAM] hello");
  EXPECT_STREQ(email->GetDecodedSubject(), "[SPAM] hello");

  // Encoded words not yet decoded are decoded behind the prefix, not handed on raw.
  auto encoded = EmailOf("Subject: =?ISO-8859-1?Q?caf=E9?=\r\n\r\nbody\r\n");
  encoded->AddSubjectPrefix("[X] ");
  EXPECT_STREQ(encoded->GetSubject(), "[X] =?ISO-8859-1?Q?caf=E9?=");
  EXPECT_STREQ(encoded->GetDecodedSubject(), "[X] caf\xC3\xA9");

  auto none = EmailOf("From: a@example.org\r\n\r\nbody\r\n");
  none->AddSubjectPrefix("[X] ");
  EXPECT_STREQ(none->GetSubject(), "[X] ");
  EXPECT_STREQ(none->GetDecodedSubject(), "[X] ");
  none->AddSubjectPrefix(nullptr);
  EXPECT_STREQ(none->GetSubject(), "[X] ");
}

TEST(EmailHeaderValues, ImportanceAndSensitivityReadFromTheirHeaders) {
  // The first header found decides: "Importance: normal" gives 0 and X-MSMail-Priority is not
  // consulted. Only the whole words low and high count, so "1 (Highest)" also gives 0.
  const struct {
    const char* header;
    int32_t importance;
    int32_t sensitivity;
  } kCases[] = {
      {"Importance: HIGH\r\n", 1, 0},
      {"Importance:low\r\n", -1, 0},
      {"X-Priority: 1 (Highest)\r\n", 0, 0},
      {"X-MSMail-Priority: High\r\n", 1, 0},
      {"Importance: normal\r\nX-MSMail-Priority: High\r\n", 0, 0},
      {"Sensitivity: Company-Confidential\r\n", 0, 3},
      {"Sensitivity: private\r\n", 0, 2},
      {"Sensitivity:Personal\r\n", 0, 1},
      {"Sensitivity: secret\r\n", 0, 0},
      {"Subject: s\r\n", 0, 0},
  };
  for (const auto& c : kCases) {
    // The added line break makes the blank line that ends the header.
    auto email = EmailOf(std::string(c.header) + "\r\nbody\r\n");
    EXPECT_EQ(email->GetImportance(), c.importance) << c.header;
    EXPECT_EQ(email->GetSensitivity(), c.sensitivity) << c.header;
  }
  EXPECT_EQ(ParseImportance(nullptr), 0);
  EXPECT_EQ(ParseSensitivity(nullptr), 0);
}

TEST(EmailHeaderValues, SetImportanceAndSensitivityReplaceTheMessageLine) {
  auto email = EmailOf("Importance: low\r\nSensitivity: private\r\nSubject: s\r\n\r\nbody\r\n");
  // Low is level -1, and the table turns it into index 2, the index asked for.
  EXPECT_FALSE(email->SetImportance(2));  // already low
  EXPECT_TRUE(email->SetImportance(1));
  EXPECT_EQ(email->GetHeaderLine(0), nullptr);
  EXPECT_STREQ(email->GetAddedHeader("Importance:"), "High");
  EXPECT_EQ(email->GetImportance(), 1);
  EXPECT_FALSE(email->SetImportance(1));
  EXPECT_TRUE(email->SetImportance(0));
  EXPECT_EQ(email->GetImportance(), 0);

  // What is written for company confidential reads back as such.
  email->SetSensitivity(3);
  // Sensitivity was the second line, so its slot is the one emptied.
  EXPECT_EQ(email->GetHeaderLine(1), nullptr);
  EXPECT_EQ(email->GetSensitivity(), 3);
  email->SetSensitivity(0);
  EXPECT_EQ(email->GetSensitivity(), 0);
}

}  // namespace
