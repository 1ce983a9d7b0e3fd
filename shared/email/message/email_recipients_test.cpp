// Tests of the envelope recipients as lists, the replaced envelope sender and the reply
// address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_of.h"

namespace {

std::vector<std::string> RecipientsOf(CEmail& email) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < email.GetRecipientCount(); ++i) out.emplace_back(email.GetRecipient(i));
  return out;
}

std::unique_ptr<CSZList> ListOf(std::initializer_list<const char*> texts) {
  auto list = std::make_unique<CSZList>();
  for (const char* text : texts) list->Add(text);
  return list;
}

TEST(EmailRecipients, ListsMoveInAndOutWithoutDuplicates) {
  CEmail email;
  email.AddRecipient("ann@example.org");
  // The flag is cleared so that the 1 expected below can come from adding the list alone.
  email.SetModified(0);
  // Addresses are compared without regard to case, also against those just added from the same
  // list; the first spelling stays and the empty text is dropped.
  email.AddRecipientsFromList(ListOf({"ANN@example.org", "bob@example.net", "", "Bob@Example.net"}));
  EXPECT_EQ(RecipientsOf(email), (std::vector<std::string>{"ann@example.org", "bob@example.net"}));
  EXPECT_EQ(email.IsModified(), 1);

  // The text must come from malloc, as strdup's does, because the method releases it with free. It
  // takes the pointer and sets it to null even when it refuses the address.
  char* duplicate = strdup("BOB@example.net");
  EXPECT_FALSE(email.AddRecipientTakeOwnership(&duplicate));
  EXPECT_EQ(duplicate, nullptr);
  char* fresh = strdup("cy@example.com");
  EXPECT_TRUE(email.AddRecipientTakeOwnership(&fresh));

  // Taking the list moves out ann, bob and cy and clears the recipients, so a second call has
  // nothing to give and returns null.
  std::unique_ptr<CSZList> taken = email.TakeRecipientList();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->GetCount(), 3);
  EXPECT_EQ(email.GetRecipientCount(), 0);
  EXPECT_EQ(email.TakeRecipientList(), nullptr);

  // A list set whole still never names one address twice.
  email.SetRecipientList(ListOf({"x@a.org", "X@A.ORG", "y@a.org"}));
  EXPECT_EQ(RecipientsOf(email), (std::vector<std::string>{"x@a.org", "y@a.org"}));
  email.SetRecipientList(nullptr);
  EXPECT_EQ(email.GetRecipientCount(), 0);
}

TEST(EmailRecipients, SortByDomainPutsBareNamesFirstAndKeepsOrderWithinADomain) {
  CEmail email;
  // Domains are compared byte by byte, so "B.org" sorts before "a.org" and apart from "b.org". The
  // sort is stable: postmaster stays before abuse, and zed before yan.
  for (const char* text : {"zed@b.org", "postmaster", "amy@a.org", "yan@b.org", "abuse", "Bo@B.org"}) {
    email.AddRecipient(text);
  }
  email.SortRecipientsByDomain();
  EXPECT_EQ(RecipientsOf(email), (std::vector<std::string>{"postmaster", "abuse", "Bo@B.org", "amy@a.org",
                                                           "zed@b.org", "yan@b.org"}));
}

TEST(EmailRecipients, ALoadedRecordHasItsRecipientsSortedByDomain) {
  auto email = EmailOf("Subject: s\r\n\r\nbody\r\n");
  for (const char* text : {"zed@b.org", "amy@c.org", "yan@a.org"}) email->AddRecipient(text);
  CMemoryStream record;
  // The record keeps the recipients in the order they were added; sorting happens when its
  // envelope is read. A limit of -1 writes the message uncut.
  ASSERT_EQ(email->WriteTo(record, -1), 1);
  record.Rewind();
  // LoadRecord takes ownership of its stream, so the bytes are copied from the local record into a
  // stream of their own.
  auto stream = std::make_unique<CMemoryStream>();
  CStr bytes;
  record.ReadAll(bytes);
  stream->Write(bytes.GetLength(), bytes.GetData());
  stream->Rewind();
  CEmail loaded;
  ASSERT_TRUE(loaded.LoadRecord(std::move(stream)));
  EXPECT_EQ(RecipientsOf(loaded), (std::vector<std::string>{"yan@a.org", "zed@b.org", "amy@c.org"}));
}

TEST(EmailRecipients, ReplaceSenderKeepsTheOldSenderVisibleOnlyWhenTheHeaderNamesNone) {
  auto bare = EmailOf("Subject: x\r\n\r\nbody\r\n");
  bare->SetSender("old@example.org");
  bare->ReplaceSender("bounce@example.net");
  EXPECT_STREQ(bare->GetSenderAddress(), "bounce@example.net");
  EXPECT_STREQ(bare->GetFromAddressText(), "old@example.org");
  EXPECT_STREQ(bare->GetReplyTo(), "old@example.org");

  // The message has its own Reply-To, so the old sender fills From alone.
  auto withReplyTo = EmailOf("Reply-To: desk@example.org\r\n\r\nbody\r\n");
  withReplyTo->SetSender("old@example.org");
  withReplyTo->ReplaceSender("new@example.net");
  EXPECT_STREQ(withReplyTo->GetFromAddressText(), "old@example.org");
  EXPECT_STREQ(withReplyTo->GetReplyTo(), "desk@example.org");

  auto withFrom = EmailOf("From: ann@example.org\r\n\r\nbody\r\n");
  withFrom->SetSender("old@example.org");
  withFrom->ReplaceSender("new@example.net");
  EXPECT_STREQ(withFrom->GetFromAddressText(), "ann@example.org");
  // When From is present, Reply-To is not filled either, even though it is missing.
  EXPECT_EQ(withFrom->GetReplyTo(), nullptr);

  // Without an envelope sender there is nothing to keep.
  auto noSender = EmailOf("Subject: x\r\n\r\nbody\r\n");
  noSender->ReplaceSender("new@example.net");
  EXPECT_EQ(noSender->GetFromAddressText(), nullptr);
}

TEST(EmailRecipients, ReplyAddressTakesTheFirstThatExists) {
  // Each row drops the source that won in the row before: Reply-To, From, Return-Path, then the
  // envelope sender. The last row sets no sender, so the answer is null and not an empty text.
  const struct {
    const char* header;
    const char* sender;
    const char* expected;
  } kCases[] = {
      {"Reply-To: r@x.org\r\nFrom: f@x.org\r\nReturn-Path: <p@x.org>\r\n", "s@x.org", "r@x.org"},
      {"From: f@x.org\r\nReturn-Path: <p@x.org>\r\n", "s@x.org", "f@x.org"},
      {"Return-Path: <p@x.org>\r\n", "s@x.org", "p@x.org"},
      {"Subject: none\r\n", "s@x.org", "s@x.org"},
      {"Subject: none\r\n", nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    auto email = EmailOf(std::string(c.header) + "\r\nbody\r\n");
    if (c.sender != nullptr) email->SetSender(c.sender);
    const char* reply = email->GetReplyAddress();
    EXPECT_STREQ(reply, c.expected) << c.header;
  }
}

}  // namespace
