// Tests of the blocker over real store folders and the shipped schema: a decision table
// of policies (each row: settings, message, what happens and why), the allowed
// recipient that keeps a blocked e-mail going, phrases across the content window
// border, attachments removed or blocking, the notice and the one alert at the exact
// Blocked store count.
#include "mailserver/app/processes/blocker_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/processes/testing/process_fixture.h"

namespace {

// Builds mail as text, runs it through a blocker and then checks what is left: the e-mail that
// goes on, the copy in the Blocked store and the notices in the queue. The message builder adds
// the Date header and the blank line that ends the headers, so header text passed in has to end in
// CRLF. A test must call Configure before Run, because Configure makes the blocker that Run
// dereferences. A null result means the e-mail was blocked, and the stored reason tells which rule
// decided.
std::string Message(const std::string& headers, const std::string& body = "Hello.\r\n") {
  return headers + "Date: Thu, 01 Jan 2026 10:00:00 +0000\r\n\r\n" + body;
}

class BlockerProcessTest : public ProcessTestBase {
 protected:
  void Configure(const std::string& blockerSettings, const std::string& other = "") {
    // The blocker is made once and then configured again by later calls in the same test, so state
    // that outlives a configuration, such as the content overlap, can be observed. A test that
    // needs a fresh one resets the pointer first.
    if (blocker == nullptr) blocker = std::make_unique<CBlockerProcess>(&index);
    // The text in other lands right after the blockedmail line, so it continues the [Directories]
    // section unless it opens one of its own. It has to end in a newline, or the [Blocker] header
    // would be glued to its last line.
    ProcessTestBase::Configure(*blocker, "[Directories]\nblockedmail=" + root.Join("Blocked") + "\n" + other +
                                             "[Blocker]\n" + blockerSettings + "\n");
  }

  // Runs the blocker on a message in the Process store; the e-mail when it goes on.
  std::unique_ptr<CEmail> Run(const std::string& message, std::vector<const char*> recipients,
                              const std::string& id = "m1") {
    return ProcessTestBase::Run(*blocker, message, "env@outside.example", recipients, id);
  }

  // A missing property and an empty one both come back as "", which lets the tests compare without
  // a null check but means they can't tell the two apart.
  static std::string Property(CEmail& email, const char* name) {
    const char* value = email.GetProperty(name);
    return value != nullptr ? value : "";
  }

  // As a member of the derived fixture it is destroyed before the members of the base class, so it
  // does not outlive what it was given from there.
  std::unique_ptr<CBlockerProcess> blocker;
};

TEST_F(BlockerProcessTest, PolicyDecisionTable) {
  // 40 * 1024 is 40960 characters, which is above the 32 * 1024 = 32768 of the checkmaxsize=32 row
  // even before the headers are counted.
  const std::string padded(40 * 1024, 'x');
  struct Row {
    std::string settings;
    std::string headers;
    std::string body;
    std::vector<const char*> recipients;
    bool passes;
    std::string recipientsAfter;  // of the e-mail that goes on
    // Compared as a prefix, so a row may leave out the "(Blocked for recipients: ...)" tail that
    // follows the rule's own text.
    std::string reason;           // the copy in the Blocked store: its reason begins so ("" none)
  };
  // The \\r\\n in a quoted phrase list reaches the settings as backslash escapes, not as a line
  // break, and separates two phrases: the reason names 'free money' alone. In the mailer list the
  // quotes keep "Bulk, Mailer" together as one entry despite its comma, while the unquoted comma
  // after it starts the next entry.
  const std::vector<Row> rows = {
      {"", "From: a@outside.example\r\nTo: bob@site.example\r\nSubject: hi\r\n", "Hello.\r\n",
       {"bob@site.example"}, true, "bob@site.example", ""},
      {"disallowedfrom=*@spam.example", "From: x@spam.example\r\nTo: bob@site.example\r\nSubject: hi\r\n", "Hi\r\n",
       {"bob@site.example"}, false, "",
       "the sender 'x@spam.example' is disallowed, it matched '*@spam.example' (Blocked for recipients: "
       "<bob@site.example>, )"},
      // Padding past 32 KB does not walk around the policy with the shipped size limit ...
      {"disallowedfrom=*@spam.example", "From: x@spam.example\r\nTo: bob@site.example\r\nSubject: hi\r\n",
       padded + "\r\n", {"bob@site.example"}, false, "",
       "the sender 'x@spam.example' is disallowed, it matched '*@spam.example'"},
      // ... while a limit set lower lets larger mail pass unchecked.
      {"disallowedfrom=*@spam.example\ncheckmaxsize=32",
       "From: x@spam.example\r\nTo: bob@site.example\r\nSubject: hi\r\n", padded + "\r\n", {"bob@site.example"},
       true, "bob@site.example", ""},
      {"allowedfrom=x@spam.example\ndisallowedfrom=*@spam.example",
       "From: x@spam.example\r\nTo: bob@site.example\r\nSubject: hi\r\n", "Hi\r\n", {"bob@site.example"}, true,
       "bob@site.example", ""},
      // Recipients all on the allowed list: no other check runs.
      {"allowedrecipients=boss@site.example\ndisallowedfrom=*@spam.example",
       "From: x@spam.example\r\nTo: boss@site.example\r\nSubject: hi\r\n", "Hi\r\n", {"boss@site.example"}, true,
       "boss@site.example", ""},
      // An allowed subject phrase beats a disallowed sender ...
      {"disallowedfrom=*@spam.example\nallowphrasessubject=urgent",
       "From: x@spam.example\r\nTo: bob@site.example\r\nSubject: Urgent: call\r\n", "Hi\r\n",
       {"bob@site.example"}, true, "bob@site.example", ""},
      // ... but not a recipient list that was disallowed as a whole.
      {"disallowedrecipients=bob@site.example\nallowphrasessubject=urgent",
       "From: a@outside.example\r\nTo: Bob <bob@site.example>\r\nSubject: Urgent: call\r\n", "Hi\r\n",
       {"bob@site.example"}, false, "",
       "no recipients after removing disallowed recipients (Disallowed recipients: <bob@site.example>, )"},
      // Empty against missing Subject with a required phrase.
      {"musthavephrasessubject=order", "From: a@outside.example\r\nTo: bob@site.example\r\nSubject:\r\n", "Hi\r\n",
       {"bob@site.example"}, false, "", "no required phrase was found in the subject"},
      {"musthavephrasessubject=order", "From: a@outside.example\r\nTo: bob@site.example\r\n", "Hi\r\n",
       {"bob@site.example"}, true, "bob@site.example", ""},
      {"disallowphrasessubject=\"free money\\r\\nlottery\"",
       "From: a@outside.example\r\nTo: bob@site.example\r\nSubject: Get FREE MONEY now\r\n", "Hi\r\n",
       {"bob@site.example"}, false, "", "the disallowed phrase 'free money' was found in the subject"},
      {"disallowphrasescontent=lottery\nallowphrasescontent=newsletter",
       "From: a@outside.example\r\nTo: bob@site.example\r\nSubject: hi\r\n", "Our newsletter on the lottery\r\n",
       {"bob@site.example"}, true, "bob@site.example", ""},
      {"musthavephrasescontent=invoice", "From: a@outside.example\r\nTo: bob@site.example\r\nSubject: hi\r\n",
       "Hi\r\n", {"bob@site.example"}, false, "", "no required phrase was found in the contents"},
      {"senderaddressvalid=On", "To: bob@site.example\r\nSubject: hi\r\n", "Hi\r\n", {"bob@site.example"}, false,
       "", "the sender was invalid, missing or undisclosed"},
      {"disallowphrasessender=casino", "From: \"Big Casino\" <a@outside.example>\r\nTo: bob@site.example\r\n",
       "Hi\r\n", {"bob@site.example"}, false, "", "the disallowed phrase 'casino' was found in the sender display name"},
      {"validrecipients=On", "From: a@outside.example\r\nSubject: hi\r\n", "Hi\r\n", {"bob@site.example"}, false, "",
       "no valid recipients"},
      {"undisclosedrecipients=On", "From: a@outside.example\r\nTo: \"Undisclosed Recipients\" <recipients@site.example>\r\nSubject: hi\r\n",
       "Hi\r\n", {"bob@site.example"}, false, "", "undisclosed recipients detected"},
      {"blockmultiplerecipients=On\nmultiplerecipients=1",
       "From: a@outside.example\r\nTo: bob@site.example\r\nCc: carol@site.example\r\nSubject: hi\r\n", "Hi\r\n",
       {"bob@site.example", "carol@site.example"}, false, "", "too many recipients, 2 recipients, 1 allowed"},
      {"mailers=On\ndisallowedmailers=\"Bulk, Mailer\",Spammer",
       "From: a@outside.example\r\nTo: bob@site.example\r\nX-Mailer: Bulk, Mailer 2.0\r\n", "Hi\r\n",
       {"bob@site.example"}, false, "", "the mailer 'Bulk, Mailer 2.0' is disallowed"},
      {"mailers=On\nallowedmailers=Thunderbird,Outlook",
       "From: a@outside.example\r\nTo: bob@site.example\r\nX-Mailer: MassSend 1\r\n", "Hi\r\n",
       {"bob@site.example"}, false, "", "the mailer 'MassSend 1' is not allowed"},
      {"mailers=On\nallowedmailers=Thunderbird,Outlook",
       "From: a@outside.example\r\nTo: bob@site.example\r\nX-Mailer: Mozilla Thunderbird 115\r\n", "Hi\r\n",
       {"bob@site.example"}, true, "bob@site.example", ""},
  };
  int32_t number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings + " | " + row.headers);
    // Configure would keep an existing blocker, and settings of the row before could then leak
    // into this one. The new blocker opens the same Blocked folder again.
    blocker.reset();
    Configure(row.settings);
    // The Blocked folder is shared by the rows, so each row needs its own id (r1, r2, ...) for
    // FindEmail to return the copy of this row and not an earlier one.
    const std::string id = "r" + std::to_string(++number);
    std::unique_ptr<CEmail> result = Run(Message(row.headers, row.body), row.recipients, id);
    EXPECT_EQ(result != nullptr, row.passes);
    if (result != nullptr) {
      EXPECT_EQ(Recipients(*result), row.recipientsAfter);
    }
    // Looked up for passing rows too: a row with an empty reason fails if its e-mail left a copy
    // with a reason behind.
    std::unique_ptr<CEmail> filed = blocker->GetStore(0)->FindEmail(id.c_str());
    const std::string reason = filed != nullptr ? Property(*filed, "reason") : "";
    EXPECT_EQ(reason.substr(0, row.reason.size()), row.reason);
    // The prefix comparison above holds for any text when the expected reason is "", so this line
    // is what makes an unexpected reason fail.
    EXPECT_EQ(reason.empty(), row.reason.empty());
    if (!row.passes) {
      EXPECT_TRUE(process->FindEmail(id.c_str()) == nullptr) << "left in the Process store";
    }
  }
}

// A blocked e-mail goes on to its allowed recipient; the other one is named in the
// Blocked store copy and in the notice to the administrators.
TEST_F(BlockerProcessTest, AllowedRecipientKeepsBlockedEmailGoing) {
  Configure("allowedrecipients=boss@site.example\ndisallowedfrom=*@spam.example\n"
            "action=BlockedStore,NotifyAdministrators\nadviseuser=yes");
  std::unique_ptr<CEmail> result =
      Run(Message("From: x@spam.example\r\nTo: boss@site.example, Carol <carol@site.example>\r\nSubject: hi\r\n"),
          {"boss@site.example", "carol@site.example"});
  // An assertion that ends the test, because the lines after it dereference the result.
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Recipients(*result), "boss@site.example");
  // The e-mail that goes on is labelled as blocked as well, so the property alone does not mean
  // that it was stopped.
  EXPECT_EQ(Property(*result, "blocker"), "blocked");

  std::vector<std::unique_ptr<CEmail>> filed = Emails(*blocker->GetStore(0));
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(Recipients(*filed[0]), "carol@site.example");
  EXPECT_EQ(Property(*filed[0], "reason"),
            "the sender 'x@spam.example' is disallowed, it matched '*@spam.example' (Blocked for recipients: "
            "<carol@site.example>, )");

  std::vector<std::unique_ptr<CEmail>> notices = Emails(*queue);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(Recipients(*notices[0]), "admin@site.example,ops@site.example");
  EXPECT_EQ(Property(*notices[0], "systype"), "blockedalert");
  // Null and empty both count as no sender. An empty return path is the usual way to keep an
  // automatic notice from causing bounces of its own.
  EXPECT_STREQ(notices[0]->GetSenderAddress() != nullptr ? notices[0]->GetSenderAddress() : "", "");
  CStr text;
  notices[0]->WriteAll(text);
  const std::string output(text.GetTextOrEmpty());
  EXPECT_NE(output.find("carol@site.example"), std::string::npos);
  EXPECT_NE(output.find("is disallowed, it matched"), std::string::npos) << "adviseuser fills <reason>";
}

TEST_F(BlockerProcessTest, ReasonStaysOutOfTheNoticeWithoutAdviseUser) {
  Configure("disallowedfrom=*@spam.example\naction=NotifySender");
  EXPECT_EQ(Run(Message("From: x@spam.example\r\nTo: bob@site.example\r\nSubject: hi\r\n"), {"bob@site.example"}),
            nullptr);
  std::vector<std::unique_ptr<CEmail>> notices = Emails(*queue);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(Recipients(*notices[0]), "x@spam.example");
  CStr text;
  notices[0]->WriteAll(text);
  EXPECT_EQ(std::string(text.GetTextOrEmpty()).find("is disallowed"), std::string::npos);
  // Without BlockedStore the blocked e-mail is deleted.
  EXPECT_TRUE(StoreFolderFiles(root.Join("Process")).empty());
}

// A phrase across the border of two content windows is found when it is not longer than
// the overlap; the overlap follows the longest phrase and never shrinks.
TEST_F(BlockerProcessTest, ContentPhraseAcrossWindows) {
  const std::string longPhrase(300, 'q');
  // The list holds two phrases, one of 16 characters and one of 300, and the longer one sets the
  // overlap.
  Configure("disallowphrasescontent=\"forbidden phrase\\r\\n" + longPhrase + "\"");
  EXPECT_EQ(blocker->GetContentOverlap(), 300);
  // The same blocker is configured again with only the 16-character phrase. The windows below are
  // therefore searched with an overlap of 300, which is more than that phrase needs.
  Configure("disallowphrasescontent=\"forbidden phrase\"");
  EXPECT_EQ(blocker->GetContentOverlap(), 300);

  // The phrase starts at window - 8 + shift in the body. With -8 its 16 characters end exactly at
  // the border, with 0 it has 8 characters on either side, and with 5000 it starts 4992 characters
  // past the border, so a later window has to find it.
  for (int32_t shift : {-8, 0, 5000}) {
    SCOPED_TRACE(shift);
    std::string body;
    while (static_cast<int32_t>(body.size()) < kBlockerContentWindow - 8 + shift - 80) body += std::string(78, 'a') + "\r\n";
    // The loop adds lines of 80 characters and stops when the body is 1 to 80 short of the wanted
    // start. The rest is filled with 'b', so the count here does not go below zero and the phrase
    // starts exactly where intended.
    body += std::string(kBlockerContentWindow - 8 + shift - body.size(), 'b');
    body += "forbidden phrase and more text\r\n";
    // Adding 10 keeps the minus sign out of the id: the shifts give w2, w10 and w5010.
    const std::string id = "w" + std::to_string(shift + 10);
    EXPECT_EQ(Run(Message("From: a@outside.example\r\nTo: bob@site.example\r\nSubject: hi\r\n", body),
                  {"bob@site.example"}, id),
              nullptr);
    std::unique_ptr<CEmail> filed = blocker->GetStore(0)->FindEmail(id.c_str());
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(Property(*filed, "reason"),
              "the disallowed phrase 'forbidden phrase' was found in the contents (Blocked for recipients: "
              "<bob@site.example>, )");
  }
}

// One text part and three attachments: a plain .exe name, a name in the extended filename* form
// with percent escapes and an upper-case .EXE, and a .txt that no test matches. The encoded bodies
// and KEEPME serve as markers that the tests look for in the written message.
std::string WithAttachments() {
  return Message(
      "From: a@outside.example\r\nTo: bob@site.example\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n",
      "--b1\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n"
      "--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"setup.exe\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nRklSU1RFWEU=\r\n"
      "--b1\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.EXE\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nU0VDT05ERVhF\r\n"
      "--b1\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n"
      "KEEPME\r\n--b1--\r\n");
}

TEST_F(BlockerProcessTest, AttachmentsRemovedOnePerAdvice) {
  // The single lower-case entry has to match both setup.exe and the extended name that ends in
  // .EXE, since both bodies are expected to be gone.
  Configure("attachments=Remove\nattachmentmatches=.exe");
  std::unique_ptr<CEmail> result = Run(WithAttachments(), {"bob@site.example"});
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Property(*result, "blocker"), "removed attachment");
  CStr text;
  result->WriteAll(text);
  const std::string output(text.GetTextOrEmpty());
  EXPECT_EQ(output.find("RklSU1RFWEU="), std::string::npos);
  EXPECT_EQ(output.find("U0VDT05ERVhF"), std::string::npos);
  EXPECT_NE(output.find("KEEPME"), std::string::npos);
  EXPECT_NE(output.find("The attachment 'setup.exe' was removed"), std::string::npos) << output;
  EXPECT_NE(output.find("was removed", output.find("The attachment 'setup.exe' was removed") + 10), std::string::npos)
      << "one advice per removed file";
  // The copy in the Blocked store shows what was taken out.
  ASSERT_EQ(Emails(*blocker->GetStore(0)).size(), 1u);
}

// In Block mode the first matching file decides. The second .EXE matches too, but the reason names
// only setup.exe, and the whole e-mail is filed for its recipient.
TEST_F(BlockerProcessTest, AttachmentBlocksTheEmail) {
  Configure("attachments=Block\nattachmentmatches=.exe,.scr");
  EXPECT_EQ(Run(WithAttachments(), {"bob@site.example"}), nullptr);
  std::unique_ptr<CEmail> filed = blocker->GetStore(0)->FindEmail("m1");
  ASSERT_NE(filed, nullptr);
  EXPECT_EQ(Property(*filed, "reason"), "the file 'setup.exe' was attached (Blocked for recipients: <bob@site.example>, )");
  EXPECT_EQ(Recipients(*filed), "bob@site.example");
}

// A file nested deeper than the parser reads is no file name read: the mail is blocked
// in both modes, as the same file one level less deep is, and passes when attachments
// are not checked.
TEST_F(BlockerProcessTest, AFileBehindTheDepthBoundBlocksTheEmail) {
  // Wraps one attachment in the given number of multiparts. The top headers open n0 and the loop
  // adds levels - 1 more, so levels = 2 gives n0 around n1 around the file. The boundaries are not
  // closed, so the message simply ends after the file.
  const auto nested = [](int levels) {
    std::string headers = "From: a@outside.example\r\nTo: bob@site.example\r\nSubject: deep\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=n0\r\n";
    std::string body = "--n0\r\n";
    for (int i = 1; i < levels; ++i) {
      body += "Content-Type: multipart/mixed; boundary=n" + std::to_string(i) + "\r\n\r\n--n" + std::to_string(i) + "\r\n";
    }
    return Message(headers, body + "Content-Type: application/octet-stream\r\n"
                                   "Content-Disposition: attachment; filename=\"tail.exe\"\r\n\r\nMZ\r\n");
  };
  const std::string unread = "the email has more parts or levels than can be read, so its files were not all checked";
  // The rows sit on both sides of the bound: at kMaxMimeDepth the file name is still read and
  // named in the reason, one level more gives the unread reason. Remove mode can't strip a file it
  // has not seen, so it blocks as well.
  struct Row {
    std::string settings;
    int levels;
    std::string reason;  // "" passes
  } rows[] = {
      {"attachments=Block\nattachmentmatches=.exe", kMaxMimeDepth, "the file 'tail.exe' was attached"},
      {"attachments=Block\nattachmentmatches=.exe", kMaxMimeDepth + 1, unread},
      {"attachments=Remove\nattachmentmatches=.exe", kMaxMimeDepth + 6, unread},
      {"attachments=Off\nattachmentmatches=.exe", kMaxMimeDepth + 6, ""},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings + " " + std::to_string(row.levels));
    // The blocker is kept between rows. That works here because each row sets both attachment
    // settings again.
    Configure(row.settings);
    const std::string id = "d" + std::to_string(++number);
    std::unique_ptr<CEmail> result = Run(nested(row.levels), {"bob@site.example"}, id);
    EXPECT_EQ(result == nullptr, !row.reason.empty());
    std::unique_ptr<CEmail> filed = blocker->GetStore(0)->FindEmail(id.c_str());
    EXPECT_EQ(filed != nullptr ? Property(*filed, "reason") : "",
              row.reason.empty() ? "" : row.reason + " (Blocked for recipients: <bob@site.example>, )");
  }
}

// The alert goes once, when the Blocked store count equals alertafter.
TEST_F(BlockerProcessTest, AlertOnceAtTheExactCount) {
  Configure("disallowedfrom=*@spam.example\nalert=yes\nalertafter=2");
  // With alertafter=2 the store count is 1, 2 and 3 after the three e-mails. The queue must
  // therefore hold no alert, then one, and still one, because a count of 3 no longer equals 2.
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Run(Message("From: x@spam.example\r\nTo: bob@site.example\r\nSubject: hi\r\n"), {"bob@site.example"},
                  "a" + std::to_string(i)),
              nullptr);
    EXPECT_EQ(Emails(*queue).size(), i < 1 ? 0u : 1u) << "after e-mail " << i;
  }
  std::vector<std::unique_ptr<CEmail>> alerts = Emails(*queue);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(Recipients(*alerts[0]), "admin@site.example,ops@site.example");
  EXPECT_EQ(Property(*alerts[0], "systype"), "blockedalert");
  EXPECT_NE(std::string(alerts[0]->GetSubject()).find("Alert: Blocked store contains more than 2 blocked emails."),
            std::string::npos);
}

}  // namespace
