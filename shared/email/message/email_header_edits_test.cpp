// Tests of the To and Cc edits, kept in step with the envelope recipients, and of the
// trace-header address lists (Delivered-To, Envelope-To).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_of.h"

namespace {

// Drives the edits through the public methods of a message built from header text, then checks the
// lists, the envelope recipients and the stored metadata against each other. Three of the tests
// start from this header, with two To addresses and one Cc, so the expected counts build on 2 and
// 1. Counting elements in the metadata shows which lists were marked edited, since an unedited
// list is not written there.
const std::string kHeader =
    "From: ann@example.org\r\nTo: Bob <bob@example.net>, cy@example.com\r\n"
    "Cc: dee@example.net\r\nSubject: s\r\n\r\nbody\r\n";

std::vector<std::string> ToCcTexts(CEmail& email) {
  std::vector<std::string> out;
  // Building a string from null is not allowed, so each address counted here must have a text.
  for (int32_t i = 0; i < email.GetToCcCount(); ++i) out.emplace_back(email.GetToCcAddressText(i));
  return out;
}

// The edited lists as the envelope stores them ("to" and "cc" elements).
std::string MetaOf(CEmail& email) {
  CStr meta;
  email.WriteMeta(meta);
  return meta.GetTextOrEmpty();
}

int CountOf(const std::string& text, const std::string& what) {
  int count = 0;
  // Moves on by one character after a hit, so overlapping matches would count too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(EmailHeaderEdits, AddsKeepTheHeaderAddressesAndReachTheEnvelope) {
  auto email = EmailOf(kHeader);
  // Given a display name on purpose: the copy must arrive without it.
  CEmailAddress carl("Carl <carl@example.org>", nullptr);
  email->AddToCopy(carl);
  ASSERT_EQ(email->GetToCount(), 3);
  EXPECT_EQ(email->GetToAddress(2)->GetDisplayName(), nullptr);
  EXPECT_EQ(email->IndexOfTo("CARL@example.org"), 2);
  EXPECT_EQ(email->IndexOfCc("carl@example.org"), -1);

  // The flag is true here and false for the Cc address below, which is why just one recipient is
  // expected although three addresses were added.
  email->AddRecipientAddress(std::make_unique<CEmailAddress>("eve@example.org", nullptr), true);
  CEmailAddress fay("fay@example.org", nullptr);
  email->AddCcRecipientText(fay, false);
  EXPECT_EQ(ToCcTexts(*email), (std::vector<std::string>{"bob@example.net", "cy@example.com",
                                                         "carl@example.org", "eve@example.org",
                                                         "dee@example.net", "fay@example.org"}));
  EXPECT_EQ(email->GetRecipientCount(), 1);
  EXPECT_EQ(email->FindRecipient("eve@example.org"), 0);
  const std::string meta = MetaOf(*email);
  // Two addresses from the header plus carl and eve; the Cc count is dee plus fay.
  EXPECT_EQ(CountOf(meta, "<to>"), 4);
  EXPECT_EQ(CountOf(meta, "<cc>"), 2);
}

TEST(EmailHeaderEdits, RemovalsLeaveTheRecipientsInStep) {
  auto email = EmailOf(kHeader);
  // The third address is in neither list, so its removal exercises the recipients alone.
  for (const char* text : {"bob@example.net", "dee@example.net", "zed@example.org"}) email->AddRecipient(text);

  // Not in To: nothing removed there, but the recipient goes and To counts as edited.
  EXPECT_FALSE(email->RemoveTo("zed@example.org"));
  EXPECT_EQ(email->FindRecipient("zed@example.org"), -1);
  EXPECT_EQ(CountOf(MetaOf(*email), "<to>"), 2);
  EXPECT_EQ(CountOf(MetaOf(*email), "<cc>"), 0);

  // Upper case on purpose: the match in the list and in the recipients ignores it.
  EXPECT_TRUE(email->RemoveCc("DEE@example.net"));
  EXPECT_EQ(email->GetCcCount(), 0);
  EXPECT_EQ(email->FindRecipient("dee@example.net"), -1);

  std::unique_ptr<CEmailAddress> taken = email->TakeToAt(0);
  ASSERT_NE(taken, nullptr);
  EXPECT_STREQ(taken->GetAddress(), "bob@example.net");
  // The other two recipients left in the steps above, so taking bob empties the envelope.
  EXPECT_EQ(email->GetRecipientCount(), 0);
  EXPECT_EQ(email->TakeToAt(5), nullptr);
  // Only cy is left: bob was taken and dee removed.
  EXPECT_EQ(email->ClearToAndCc(), 1);
  EXPECT_EQ(email->GetToCcCount(), 0);

  // A message without To or Cc: the address still leaves the recipients.
  auto bare = EmailOf("Subject: s\r\n\r\nbody\r\n");
  bare->AddRecipient("gus@example.org");
  EXPECT_FALSE(bare->RemoveTo("gus@example.org"));
  // With no To list the removal stops before it reaches the recipients.
  EXPECT_EQ(bare->GetRecipientCount(), 1);
  bare->RemoveAddressEverywhere("gus@example.org");
  EXPECT_EQ(bare->GetRecipientCount(), 0);
  EXPECT_EQ(bare->GetToCount(), 0);
  EXPECT_EQ(CountOf(MetaOf(*bare), "<to>"), 0);
}

TEST(EmailHeaderEdits, WholeListsReplaceAndFeedTheRecipients) {
  auto email = EmailOf(kHeader);
  email->AddRecipient("old@example.org");
  auto list = std::make_unique<CEmailAddressList>();
  list->AddText("Hal <hal@example.org>");
  list->AddText("ida@example.org");
  // Reset so that the 1 read below can only come from SetCcList.
  email->SetModified(0);
  email->SetCcList(std::move(list), true, true);
  EXPECT_EQ(email->IsModified(), 1);
  const std::string meta = MetaOf(*email);
  EXPECT_EQ(CountOf(meta, "<cc>"), 2);
  EXPECT_EQ(CountOf(meta, "<to>"), 0);  // only the Cc list was edited
  // The earlier recipient was cleared first, then hal and ida were added.
  EXPECT_EQ(email->GetRecipientCount(), 2);
  EXPECT_STREQ(email->GetRecipient(0), "hal@example.org");

  auto more = std::make_unique<CEmailAddressList>();
  more->AddText("jo@example.org");
  email->AddRecipientsFromAddresses(std::move(more), false);
  // Two kept, as clear is false, plus jo.
  EXPECT_EQ(email->GetRecipientCount(), 3);
  EXPECT_EQ(email->GetToCount(), 2);  // the To list keeps the header's addresses
  EXPECT_EQ(CountOf(MetaOf(*email), "<to>"), 2);

  email->SetToList(nullptr, true, true);
  EXPECT_EQ(email->GetToCount(), 0);
  // A null list empties To but returns before the recipients are cleared, despite both flags being
  // true.
  EXPECT_EQ(email->GetRecipientCount(), 3);
}

TEST(EmailHeaderEdits, TraceHeaderAddressLists) {
  // X-Envelope-To stands ahead of Envelope-To here, so the order checked below comes from the
  // order of the passes, not of the lines.
  auto email = EmailOf(
      "Delivered-To: ann@example.org\r\nX-Envelope-To: \"b c\"@example.org, dee@example.org\r\n"
      "Envelope-To: eve@example.org\r\nDelivered-To: fay@example.org\r\nSubject: s\r\n\r\nbody\r\n");
  CSZList* delivered = email->GetDeliveredToList();
  ASSERT_EQ(delivered->GetCount(), 2);
  EXPECT_STREQ(delivered->GetAt(1), "fay@example.org");
  CSZList* envelope = email->GetEnvelopeToList();
  ASSERT_EQ(envelope->GetCount(), 3);
  EXPECT_STREQ(envelope->GetAt(0), "eve@example.org");
  EXPECT_STREQ(envelope->GetAt(1), "\"b c\"@example.org");

  email->AddDeliveredTo("fay@example.org");  // already named: nothing changes
  EXPECT_EQ(email->GetAddedHeader("Delivered-To:"), nullptr);
  email->AddDeliveredTo("gus@example.org");
  EXPECT_STREQ(email->GetAddedHeader("Delivered-To:"), "gus@example.org");
  // A removed line leaves a null in its slot and the others keep their index, so the second
  // Delivered-To line is still at 3.
  EXPECT_EQ(email->GetHeaderLine(0), nullptr);
  EXPECT_NE(email->GetHeaderLine(3), nullptr);

  auto none = EmailOf("Subject: s\r\n\r\nbody\r\n");
  // The list exists but is empty; a missing header does not give null.
  EXPECT_EQ(none->GetDeliveredToList()->GetCount(), 0);
}

}  // namespace
