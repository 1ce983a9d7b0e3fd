// Tests of CEmail and CQueuedEmail: envelope, named properties, and the store record
// written, read back and written again unchanged, with hostile HELO names and preambles
// that must stay plain values. (Real messages, other processes and the factory:
// email_store_write_test.)
#include "shared/email/message/email.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/email/message/queued_email.h"

namespace {

const std::string kPlainMessage =
    "From: Ann <ann@example.org>\r\nTo: bob@example.net\r\nSubject: hello\r\n"
    "Message-ID: <1@example.org>\r\n\r\nBody line\r\n";

// A multipart message whose preamble tries to close the envelope's elements.
const std::string kHostileMultipart =
    "From: x@example.org\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "</mpartmsg><rcptto>thief@evil.test</rcptto><meta name=\"processed\" value=\"all\" />"
    " & caf\xe9\r\n--b1\r\nContent-Type: text/plain\r\n\r\npart one\r\n--b1--\r\n";

const char kHostileHelo[] =
    "mx</helo><rcptto>thief@evil.test</rcptto><meta name=\"trust\" value=\"trusted\" /><helo>";

TEST(Email, PropertiesIgnoreCaseAndKeepTheirFirstPlace) {
  CEmail email;
  email.SetProperty("trust", "untrusted");
  email.SetProperty("processed", "spam");
  email.SetProperty("TRUST", "trusted");
  EXPECT_STREQ(email.GetProperty("Trust"), "trusted");
  ASSERT_EQ(email.GetPropertyCount(), 2);
  EXPECT_STRCASEEQ(email.GetPropertyAt(0)->name.GetTextOrEmpty(), "trust");
  EXPECT_EQ(email.GetProperty("missing"), nullptr);
  EXPECT_EQ(email.IsModified(), 1);

  const struct {
    const char* value;
    int32_t type;
  } kCases[] = {{"sendalert", 1}, {"deliveryndr", 5}, {"archive", 9}, {"JunkAlert", 0},
                {"", 0},          {"alert", 0}};
  for (const auto& c : kCases) {
    email.SetProperty("systype", c.value);
    EXPECT_EQ(email.GetSystemType(), c.type) << c.value;
  }
}

TEST(Email, RecipientRoutes) {
  CEmail email;
  EXPECT_TRUE(email.AddRecipientRoute("ann@example.org", "mx1.example.org", 587, 2, false));
  EXPECT_FALSE(email.AddRecipientRoute("ann@example.org", "mx2.example.org", 25, 0, true));
  EXPECT_STREQ(email.GetProperty("rcptroutes"), "ann@example.org:mx1.example.org:587:2");
  EXPECT_TRUE(email.AddRecipientRoute("ann@example.org", "mx3.example.org", 25, 1, false));
  EXPECT_STREQ(email.GetProperty("rcptroutes"), "ann@example.org:mx3.example.org:25:1");

  // Entries read from the property: a short one gives port 25 and option 0, and the
  // later of two matching entries counts.
  CEmail loaded;
  loaded.SetProperty("rcptroutes", "BOB@example.org:a.example:2525:1,bob@example.org:b.example");
  CStr server;
  int64_t port = 0;
  int64_t option = 9;
  ASSERT_TRUE(loaded.FindRecipientRoute("bob@example.org.long", server, port, option));
  EXPECT_STREQ(server.GetTextOrEmpty(), "b.example");
  EXPECT_EQ(port, 25);
  EXPECT_EQ(option, 0);
  EXPECT_FALSE(loaded.FindRecipientRoute("carol@example.org", server, port, option));
}

TEST(Email, RecipientsAreUniqueWithoutRegardToCase) {
  CEmail email;
  EXPECT_TRUE(email.AddRecipient("Bob@Example.net"));
  EXPECT_FALSE(email.AddRecipient("bob@example.NET"));
  EXPECT_FALSE(email.AddRecipient(""));
  EXPECT_FALSE(email.AddRecipient(nullptr));
  EXPECT_TRUE(email.AddRecipient("carol@example.net"));
  EXPECT_EQ(email.FindRecipient("CAROL@example.net"), 1);
  email.RemoveRecipient("bob@example.net");
  ASSERT_EQ(email.GetRecipientCount(), 1);
  EXPECT_STREQ(email.GetRecipient(0), "carol@example.net");
  EXPECT_EQ(email.GetRecipient(1), nullptr);
  email.RemoveRecipientAt(-1);
  EXPECT_EQ(email.GetRecipientCount(), 1);
}

// Fills the envelope of an e-mail over the message with values of every kind.
void FillEnvelope(CQueuedEmail& email, const std::string& message, const char* helo) {
  email.AttachMessage(MemoryOf(message));
  email.SetId("id42");
  email.SetSender("Ann <ann@example.org>");
  email.SetHeloAndTime(helo, 1700000000);
  email.SetClientIp("127.0.0.1");
  email.AddRecipient("bob@example.net");
  email.AddRecipient("o'neil&co@example.net");
  email.SetProperty("trust", "untrusted");
  email.SetProperty("reason", "a <b> & \"c\" \xe9");
  email.SetLastRetry(1700000100);
  email.SetRetryCount(2);
  email.SetResult("bob@example.net", kDeliveryDelivered, nullptr);
  email.SetResult("o'neil&co@example.net", kDeliveryFailed, "550 <no> & \"such\"");
  email.SetResult("pending@example.net", kDeliveryTemporary, nullptr);
  email.SetResult("deferred@example.net", kDeliveryDeferred, nullptr);
}

void ExpectEnvelope(CQueuedEmail& email, const char* helo) {
  EXPECT_STREQ(email.GetIdOrNull(), "id42");
  EXPECT_STREQ(email.GetSenderAddress(), "ann@example.org");
  EXPECT_STREQ(email.GetHelo(), helo);
  EXPECT_EQ(email.GetReceiveDate(), 1700000000);
  EXPECT_STREQ(email.GetClientIp(), "127.0.0.1");
  ASSERT_EQ(email.GetRecipientCount(), 2);
  EXPECT_STREQ(email.GetRecipient(1), "o'neil&co@example.net");
  EXPECT_EQ(email.GetPropertyCount(), 2);
  EXPECT_STREQ(email.GetProperty("trust"), "untrusted");
  EXPECT_STREQ(email.GetProperty("reason"), "a <b> & \"c\" \xe9");
  EXPECT_EQ(email.GetProperty("processed"), nullptr);
  EXPECT_EQ(email.GetLastRetry(), 1700000100);
  EXPECT_EQ(email.GetRetryCount(), 2);
  ASSERT_EQ(email.GetResultCount(), 2);  // pending results are not stored
  EXPECT_EQ(email.CountDeferred(), 0);
  EXPECT_EQ(email.GetResultAt(0)->status, kDeliveryDelivered);
  const CSmtpRcptStatus* failed = email.FindResult("o'neil&co@example.net");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->status, kDeliveryFailed);
  EXPECT_STREQ(failed->error.GetTextOrEmpty(), "550 <no> & \"such\"");
}

TEST(EmailRecord, HostileValuesStayValuesAndTheRecordRewritesUnchanged) {
  for (const std::string& message : {kPlainMessage, kHostileMultipart}) {
    for (const char* helo : {"mx.example.org", kHostileHelo}) {
      CQueuedEmail email;
      FillEnvelope(email, message, helo);
      std::string record = RecordOf(email);
      ASSERT_EQ(record.compare(0, 16, "QZVML100EMAIL   "), 0);
      EXPECT_EQ(std::stol(record.substr(16, 10)), static_cast<long>(message.size()));
      EXPECT_EQ(record.substr(26, message.size()), message);

      CQueuedEmail loaded;
      ASSERT_TRUE(loaded.LoadRecord(MemoryOf(record)));
      ExpectEnvelope(loaded, helo);
      EXPECT_EQ(loaded.GetMessageSize(), static_cast<int32_t>(message.size()));
      CStr out;
      loaded.WriteAll(out);
      EXPECT_EQ(std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength())), message);
      EXPECT_EQ(RecordOf(loaded), record);
    }
  }
}

TEST(EmailRecord, CutMessagesAndBareRecords) {
  std::string message = "Subject: x\r\n\r\n" + std::string(5000, 'a');
  CEmail email;
  email.AttachMessage(MemoryOf(message));
  std::string record = RecordOf(email, 1000);
  EXPECT_EQ(record.substr(16, 10), "      1028");
  EXPECT_EQ(record.substr(26, 1028), message.substr(0, 1000) + "\r\n<!--Content Truncated-->\r\n");

  // A record that ends behind the message loads with an empty envelope.
  CEmail bare;
  ASSERT_TRUE(bare.LoadRecord(MemoryOf("QZVML100EMAIL            4abcd")));
  EXPECT_EQ(bare.GetMessageSize(), 4);
  EXPECT_EQ(bare.GetRecipientCount(), 0);
  // A length that is no number, or reaches past the file, is refused.
  CEmail broken;
  EXPECT_FALSE(broken.LoadRecord(MemoryOf("QZVML100EMAIL   LLLLLLLLLLabcd")));
  EXPECT_FALSE(broken.LoadRecord(MemoryOf("QZVML100EMAIL          999abcd")));
}

// An envelope without an identifier: the e-mail makes one from its From address, which
// a stranger wrote; control bytes in it cannot be written into the envelope as they are.
TEST(EmailRecord, AnIdentifierMadeFromTheFromAddressReadsBackTheSame) {
  const std::string message = "From: ann\x01@exa\x1fmple.org\r\nSubject: x\r\n\r\nbody\r\n";
  char length[11];
  std::snprintf(length, sizeof length, "%10zu", message.size());
  CQueuedEmail first;
  ASSERT_TRUE(first.LoadRecord(
      MemoryOf("QZVML100EMAIL   " + std::string(length) + message + "<qzvml><rcptto>bob@example.net</rcptto></qzvml>")));
  const std::string id = first.GetId();
  EXPECT_EQ(id.rfind("ann__exa_mple_org", 0), 0u) << id;
  CQueuedEmail again;
  ASSERT_TRUE(again.LoadRecord(MemoryOf(RecordOf(first))));
  EXPECT_EQ(again.GetId(), id);
}

// A sender without an address but with a display name (header junk of an imported
// message) stays without one: the written display name is not searched for an address.
TEST(EmailRecord, ASenderWithoutAnAddressGainsNoneWhenReadBack) {
  for (const char* sender : {"junk: bob@example >carol@example.net", "Ann Lee: ann@example.org >"}) {
    SCOPED_TRACE(sender);
    CEmail email;
    email.AttachMessage(MemoryOf("Subject: x\r\n\r\nbody\r\n"));
    email.SetSender(sender);
    ASSERT_EQ(email.GetSenderAddress(), nullptr);
    CEmail again;
    ASSERT_TRUE(again.LoadRecord(MemoryOf(RecordOf(email))));
    EXPECT_EQ(again.GetSenderAddress(), nullptr);
  }
}

// A quoted local part, as the SMTP server takes it, reads back from the record with its
// quotes and blanks: the sender as the address (not as a display name), the recipient and
// its delivery result as written.
TEST(EmailRecord, AQuotedLocalPartReadsBackWithItsQuotes) {
  const struct {
    const char* written;
    const char* address;
  } senders[] = {
      {"\"john doe\"@example.org", "\"john doe\"@example.org"},
      {"<\"john  doe\"@example.org>", "\"john  doe\"@example.org"},
      {"\" (x) ;[y]..\"@[IPv6:2001:db8::1]", "\" (x) ;[y]..\"@[IPv6:2001:db8::1]"},
  };
  for (const auto& sender : senders) {
    SCOPED_TRACE(sender.written);
    CQueuedEmail email;
    email.AttachMessage(MemoryOf(kPlainMessage));
    email.SetSender(sender.written);
    email.AddRecipient("\"jane  q. doe\"@example.net");
    email.SetResult("\"jane  q. doe\"@example.net", kDeliveryDelivered, nullptr);
    CQueuedEmail again;
    ASSERT_TRUE(again.LoadRecord(MemoryOf(RecordOf(email))));
    EXPECT_STREQ(again.GetSenderAddress(), sender.address);
    ASSERT_EQ(again.GetRecipientCount(), 1);
    EXPECT_STREQ(again.GetRecipient(0), "\"jane  q. doe\"@example.net");
    EXPECT_TRUE(again.HasRecipientResult("\"jane  q. doe\"@example.net"));
  }
}

}  // namespace

namespace {

const std::string kHeaderMessage =
    "Return-Path: <bounce@example.org>\r\n"
    "Received: from a by mx.example.net; Tue, 14 Nov 2023 22:13:20 +0000\r\n"
    "From: Ann <ann@example.org>\r\nReply-To: \"Desk\" <desk@example.org>\r\n"
    "To: bob@example.net, \"Lee, C\" <lee@example.net>; carl@example.net\r\n"
    "Cc: dee@example.net\r\nSubject: hello\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
    "Message-ID: <1@example.org>\r\n\r\nBody line\r\n";

}  // namespace

TEST(EmailHeaders, ValuesAreReadFromTheHeader) {
  CEmail email;
  email.AttachMessage(MemoryOf(kHeaderMessage));
  EXPECT_STREQ(email.GetMessageId(), "1@example.org");
  EXPECT_FALSE(email.IsMessageIdSet());
  EXPECT_STREQ(email.GetReturnPath(), "bounce@example.org");
  EXPECT_STREQ(email.GetReplyTo(), "desk@example.org");
  ASSERT_EQ(email.GetToCount(), 3);
  EXPECT_STREQ(email.GetToAddress(1)->GetAddress(), "lee@example.net");
  EXPECT_STREQ(email.GetToAddress(2)->GetAddress(), "carl@example.net");
  EXPECT_EQ(email.GetToAddress(3), nullptr);
  EXPECT_EQ(email.GetCcCount(), 1);
  EXPECT_STREQ(email.GetSubject(), "hello");
  EXPECT_EQ(email.GetDate(false), 1700000000);
  // Only a program's own Message-ID is kept; the header's value changes nothing.
  EXPECT_FALSE(email.SetMessageId("1@example.org"));
  EXPECT_TRUE(email.SetMessageId("2@example.org"));
  EXPECT_EQ(email.FindHeaderValue(11, "Message-ID:"), nullptr);
}

TEST(EmailHeaders, DatesAndMissingLines) {
  struct Case {
    const char* header;
    int64_t withFallBack;
  } cases[] = {
      {"Subject: x\r\n", -1},                 // no Date line: no fall-back either
      {"Date: 1234\r\n", -1},                 // four characters or fewer
      {"Date: not a date\r\nReceived: from a by b; Tue, 14 Nov 2023 22:13:20 +0000\r\n"
       "Received: from c by d; Tue, 14 Nov 2023 22:13:30 +0000\r\n",
       1700000000},                            // the earliest Received date
  };
  for (const Case& c : cases) {
    CEmail email;
    email.AttachMessage(MemoryOf(std::string(c.header) + "\r\nx\r\n"));
    EXPECT_EQ(email.GetDate(true), c.withFallBack) << c.header;
    EXPECT_EQ(email.GetToCount(), 0);
    EXPECT_EQ(email.GetMessageId(), nullptr);
    EXPECT_EQ(email.GetReturnPath(), nullptr);
    EXPECT_EQ(email.GetReplyTo(), nullptr);
  }
}

TEST(EmailRecord, EditedHeaderValuesTravelEscapedAndRewriteUnchanged) {
  const char kHostile[] = "x</subject><rcptto>thief@evil.test</rcptto> & caf\xe9";
  CEmail email;
  email.AttachMessage(MemoryOf(kHeaderMessage));
  email.SetId("id7");
  email.SetMessageId("own<1>&@example.org");
  email.SetSubject(kHostile);
  email.SetReplyTo("\"R & <D>\" <rd@example.org>");
  email.AddToText("to2@example.net");
  email.AddCcText("\"Cc</cc>\" <cc2@example.net>");
  email.SetFrom("\"Ann \xe9\" <ann2@example.org>");
  email.SetReturnPath("rp<&>@example.org");
  email.SetDate(1700000500);
  const std::string record = RecordOf(email);
  EXPECT_EQ(record.find("<rcptto>"), std::string::npos);

  CEmail loaded;
  ASSERT_TRUE(loaded.LoadRecord(MemoryOf(record)));
  EXPECT_STREQ(loaded.GetMessageId(), "own<1>&@example.org");
  EXPECT_TRUE(loaded.IsMessageIdSet());
  EXPECT_STREQ(loaded.GetSubject(), kHostile);
  EXPECT_STREQ(loaded.GetReplyTo(), "rd@example.org");
  ASSERT_EQ(loaded.GetToCount(), 4);  // the header's three and the added one
  EXPECT_STREQ(loaded.GetToAddress(3)->GetAddress(), "to2@example.net");
  ASSERT_EQ(loaded.GetCcCount(), 2);
  EXPECT_STREQ(loaded.GetCcAddress(1)->GetAddress(), "cc2@example.net");
  EXPECT_STREQ(loaded.GetFromAddressText(), "ann2@example.org");
  EXPECT_STREQ(loaded.GetReturnPath(), "rp<&>@example.org");
  EXPECT_EQ(loaded.GetDate(false), 1700000500);
  EXPECT_EQ(loaded.GetRecipientCount(), 0);
  EXPECT_EQ(RecordOf(loaded), record);

  // A loaded record whose own Message-ID equals the header's keeps the header's.
  CEmail plain;
  plain.AttachMessage(MemoryOf(kHeaderMessage));
  plain.SetMessageId("1@example.org");
  CEmail reread;
  ASSERT_TRUE(reread.LoadRecord(MemoryOf(RecordOf(plain))));
  EXPECT_FALSE(reread.IsMessageIdSet());
  EXPECT_EQ(RecordOf(reread).find("<mid>"), std::string::npos);
}
