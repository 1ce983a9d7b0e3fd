// Tests of CQueuedEmail's recipient results: the queries and removals the SMTP client
// uses between attempts, the list that owns the results, and which results the record
// keeps.
#include "shared/email/message/queued_email.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/testing/record_streams.h"

namespace {

// One result in each state, and one recipient that differs only in letter case.
void FillResults(CQueuedEmail& email) {
  // The order matters to the tests: these calls fill slots 0 to 4, and later checks address
  // results by index.
  email.SetResult("sent@example.net", kDeliveryDelivered, nullptr);
  email.SetResult("gone@example.net", kDeliveryFailed, "550 no such user");
  email.SetResult("later@example.net", kDeliveryTemporary, "bad or missing domain for recipient");
  email.SetResult("nohost@example.net", kDeliveryDeferred, nullptr);
  email.SetResult("SENT@example.net", kDeliveryTemporary, nullptr);
}

}  // namespace

TEST(QueuedEmail, QueriesCompareRecipientsExactly) {
  CQueuedEmail email;
  EXPECT_TRUE(email.IsRetryAllowed());
  EXPECT_FALSE(email.IsAllDelivered());
  FillResults(email);
  // Five, not four: "SENT@" and "sent@" are separate recipients, so the last call appended instead
  // of replacing.
  EXPECT_EQ(email.GetResultCount(), 5);
  EXPECT_EQ(email.CountDelivered(), 1);
  EXPECT_EQ(email.CountFailed(), 1);
  // Only the "nohost@" result counts; the two temporary ones have a state of their own.
  EXPECT_EQ(email.CountDeferred(), 1);

  struct Case {
    const char* recipient;
    bool has, notDelivered, failed, pending;
  };
  // "Sent@" matches neither stored spelling, and the null recipient must be answered with false
  // throughout.
  const Case cases[] = {
      {"sent@example.net", true, false, false, false},
      {"SENT@example.net", true, true, false, true},  // its own result, not the other's
      {"Sent@example.net", false, false, false, false},
      {"gone@example.net", true, true, true, false},
      {"later@example.net", true, true, false, true},
      {"nohost@example.net", true, true, false, true},
      {nullptr, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipient != nullptr ? c.recipient : "(null)");
    EXPECT_EQ(email.HasRecipientResult(c.recipient), c.has);
    EXPECT_EQ(email.IsRecipientNotDelivered(c.recipient), c.notDelivered);
    EXPECT_EQ(email.IsRecipientFailed(c.recipient), c.failed);
    EXPECT_EQ(email.IsRecipientPending(c.recipient), c.pending);
  }
  // A new result for a recipient replaces its old one in place.
  email.SetResult("later@example.net", kDeliveryDelivered, nullptr);
  EXPECT_EQ(email.GetResultCount(), 5);
  // "later@" was the third result filled in, so finding it at index 2 shows that the replacement
  // kept its slot.
  EXPECT_STREQ(email.GetResultAt(2)->GetRecipient(), "later@example.net");
  EXPECT_EQ(email.GetResultAt(2)->GetError(), nullptr);
  EXPECT_EQ(email.CountDelivered(), 2);
}

TEST(QueuedEmail, RemovingResultsBetweenAttempts) {
  CQueuedEmail email;
  FillResults(email);
  email.RemovePendingResults(false);
  // Of five results the two temporary ones, "later@" and "SENT@", are gone.
  EXPECT_EQ(email.GetResultCount(), 3);  // the deferred result stays
  EXPECT_EQ(email.CountDeferred(), 1);
  email.RemovePendingResults(true);
  // Now "nohost@" goes as well, leaving "sent@" and "gone@"; removing failures then leaves "sent@"
  // alone.
  EXPECT_EQ(email.GetResultCount(), 2);
  email.RemoveFailedResults();
  ASSERT_EQ(email.GetResultCount(), 1);
  EXPECT_STREQ(email.GetResultAt(0)->GetRecipient(), "sent@example.net");
  // Clears the flag first, so that the check below can only pass if ClearResults sets it.
  email.SetModified(0);
  email.ClearResults();
  EXPECT_EQ(email.GetResultCount(), 0);
  EXPECT_EQ(email.IsModified(), 1);
}

TEST(QueuedEmail, TheResultListOwnsItsResults) {
  CSmtpRcptStatusList list;
  EXPECT_EQ(list.InsertAt(-1, new CSmtpRcptStatus("a@example.net", nullptr, 0)), 0);
  // The list holds one result here, so storing at index 3 pads slots 1 and 2 with null and brings
  // the count to 4.
  EXPECT_EQ(list.InsertAt(3, new CSmtpRcptStatus("d@example.net", "x", -1)), 3);
  EXPECT_EQ(list.count, 4);
  EXPECT_EQ(list.items[1], nullptr);  // the gap is padded
  // Replaces the result in slot 0, which the list deletes; the count stays at 4.
  EXPECT_EQ(list.InsertAt(0, new CSmtpRcptStatus("b@example.net", nullptr, -2)), 0);
  EXPECT_STREQ(list.items[0]->GetRecipient(), "b@example.net");
  // TakeAt hands over ownership, so the test must delete the result itself; the unique_ptr does
  // that.
  std::unique_ptr<CSmtpRcptStatus> taken(list.TakeAt(3));
  ASSERT_NE(taken, nullptr);
  EXPECT_STREQ(taken->GetError(), "x");
  EXPECT_EQ(list.count, 3);
  // The removal closed the slot, so index 3 is now one past the end and gives null.
  EXPECT_EQ(list.TakeAt(3), nullptr);
  // The rest is deleted with the list (the leak checker of sanitiser builds sees it).
}

TEST(QueuedEmail, TheRecordKeepsSettledResultsOnly) {
  CQueuedEmail email;
  email.AttachMessage(MemoryOf("Subject: x\r\n\r\nbody\r\n"));
  email.SetId("q1");
  FillResults(email);
  // The retry count stays 0, so the expected text has no retry element between lastretry and the
  // first result.
  email.SetLastRetry(1700000300);
  std::string record = RecordOf(email);
  // The exact text is checked, including the space before ">" in the failed entry, so a change of
  // layout in WriteMeta shows up here.
  EXPECT_NE(record.find("<lastretry>1700000300</lastretry><smtprcptto>sent@example.net</smtprcptto>"
                        "<smtprcptto error=\"550 no such user\" >gone@example.net</smtprcptto>"),
            std::string::npos)
      << record;

  CQueuedEmail loaded;
  ASSERT_TRUE(loaded.StoreReadRecordHeader(MemoryOf(record)));
  // Three of the five results were pending and were not written, so only "sent@" and "gone@"
  // return, in that order.
  ASSERT_EQ(loaded.GetResultCount(), 2);
  EXPECT_EQ(loaded.GetResultAt(0)->GetStatus(), kDeliveryDelivered);
  // Without an error attribute the result loads as delivered and its error is null, not an empty
  // text.
  EXPECT_EQ(loaded.GetResultAt(0)->GetError(), nullptr);
  EXPECT_EQ(loaded.GetResultAt(1)->GetStatus(), kDeliveryFailed);
  EXPECT_STREQ(loaded.GetResultAt(1)->GetError(), "550 no such user");
  EXPECT_EQ(loaded.CountDeferred(), 0);
  EXPECT_EQ(loaded.GetRetryCount(), 0);
  EXPECT_EQ(loaded.GetLastRetry(), 1700000300);
  // Writing the loaded e-mail again must give the same bytes, which shows that nothing the record
  // holds is lost or changed by reading it.
  EXPECT_EQ(RecordOf(loaded), record);
}
