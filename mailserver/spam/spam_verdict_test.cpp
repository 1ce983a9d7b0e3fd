// Tests of what the spam blocker does with a checked e-mail, over real store folders and
// the shipped schema: a decision table of spamaction settings against the verdict the
// SMTP server's DNS list finding gives (passed on, marked, kept, moved, deleted; the
// action header; the spam store's rows), forwarding that leaves the envelope alone, the
// one alert at the exact store count, and a full spam store that keeps the blocked mail.
#include "mailserver/spam/spam_blocker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/processes/testing/process_fixture.h"
#include "shared/base/testing/thread_cpu_time.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/storage/objects/object_queue.h"
#include "shared/base/lists/sz_list.h"
#include "shared/stores/email_store_index_schema.h"
#include "shared/web/http/http_request.h"
#include "shared/app/components/service_result_codes.h"

namespace {

const char kMessage[] =
    "From: Eve <eve@outside.example>\r\nTo: bob@site.example\r\nSubject: Cheap watches\r\n"
    "Message-ID: <1@outside.example>\r\nDate: Thu, 01 Jan 2026 10:00:00 +0000\r\n\r\nBuy now.\r\n";

class SpamVerdictTest : public ProcessTestBase {
 protected:
  void SetUp() override {
    ProcessTestBase::SetUp();
    errors = OpenStore("error", "Error", 0);
    processor.SetErrorStore(errors.get());
  }

  // A blocker from the settings (spamblocker section) with a new spam store of its own
  // on the test's index (none from the settings).
  void Configure(const std::string& settings) {
    blocker = std::make_unique<CSpamBlocker>();
    ProcessTestBase::Configure(*blocker,
                               "[Directories]\njunkmail=\n[SpamBlocker]\npatternmatchenable=no\n" + settings + "\n");
    blocker->SetSpamStore(OpenStore("spam", ("Spam" + std::to_string(++stores)).c_str(), 1));
  }

  // Runs the blocker on the message, given the DNS list finding ("mark", "block",
  // "delete" or "" for none).
  std::unique_ptr<CEmail> Run(const char* finding, const std::string& id = "m1", const char* message = kMessage) {
    auto email = std::make_unique<CEmail>();
    email->SetId(id.c_str());
    email->SetSender("eve@outside.example");
    email->AddRecipient("bob@site.example");
    email->SetClientIp("192.0.2.7");
    AttachTestMessage(*email, message);
    if (*finding != 0) {
      email->SetProperty("DNSLaction", finding);
      email->SetProperty("DNSL", "127.0.0.2");
    }
    EXPECT_EQ(process->AddEmail(email.get()), 0);
    return std::unique_ptr<CEmail>(blocker->Process(process.get(), email.release()));
  }

  int64_t SpamRows(int32_t state) {
    int64_t count = -1;
    EXPECT_EQ(blocker->GetSpamStore()->CountByState(state, nullptr, count), 0);
    return count;
  }

  static std::string Header(CEmail& email, const char* name) {
    const char* value = email.GetAddedHeader(name);
    return value != nullptr ? value : "";
  }

  // An admin verb of the blocker with the query text ("&name=value..."); its result code.
  int32_t Command(const char* action, const std::string& query, CStr& reply) {
    const std::string head = "GET /service?action=" + std::string(action) + query + " HTTP/1.1\r\nHost: x\r\n\r\n";
    requestText.AssignCString(head.c_str());
    request.Load(0, "127.0.0.1", static_cast<int32_t>(head.size()), &requestText, nullptr);
    return blocker->HandleCommand(action, 1, &request, reply);
  }

  ScopedCurrentFolder current{root.Path()};
  CStr requestText;
  CHTTPRequest request;
  std::unique_ptr<CEmailStore> errors;
  std::unique_ptr<CSpamBlocker> blocker;
  int stores = 0;
};

TEST_F(SpamVerdictTest, SpamActionDecisionTable) {
  struct Row {
    const char* settings;
    const char* finding;
    bool passes;
    const char* subject;  // of the e-mail that goes on
    int64_t active;       // rows of the spam store
    int64_t deleted;
    const char* header;   // the action header (of the e-mail that goes on, else of the stored one)
  };
  const Row rows[] = {
      {"", "", true, "Cheap watches", 0, 0, ""},
      {"", "mark", true, "Potential SPAM: Cheap watches", 1, 0, "marked"},
      {"", "block", false, "", 1, 0, "blocked"},
      // The shipped settings allow no deleting: the delete becomes a block, kept in the spam
      // store, and the header still names it.
      {"", "delete", false, "", 1, 0, "deleted"},
      // Deleted mail, where deleting is allowed, is only recorded, as deleted, in the spam store.
      {"spamaction=Store,Mark,Block,Delete", "delete", false, "", 0, 1, "deleted"},
      {"storemarked=no", "mark", true, "Potential SPAM: Cheap watches", 0, 0, "marked"},
      // Only marking allowed: a delete marks and passes; nothing is stored without Store.
      {"spamaction=Mark", "delete", true, "Potential SPAM: Cheap watches", 0, 0, "deleted"},
      {"spamaction=Mark", "block", true, "Potential SPAM: Cheap watches", 0, 0, "blocked"},
      // Nothing allowed: the verdict is cleared and the e-mail passes unmarked.
      {"spamaction=Log", "block", true, "Cheap watches", 0, 0, "blocked"},
      {"markstring=[SPAM <reason>]", "mark", true, "[SPAM DNSL IP match (127.0.0.2)] Cheap watches", 1, 0,
       "marked"},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.settings) + " | " + row.finding);
    Configure(row.settings);
    const std::string id = "r" + std::to_string(++number);
    std::unique_ptr<CEmail> passed = Run(row.finding, id);
    ASSERT_EQ(passed != nullptr, row.passes);
    if (passed != nullptr) {
      EXPECT_STREQ(passed->GetSubject(), row.subject);
      EXPECT_EQ(Header(*passed, "X-QZV-SpamAction:"), row.header);
    } else {
      EXPECT_EQ(process->FindEmail(id.c_str()), nullptr) << "left in the Process store";
      std::unique_ptr<CEmail> stored = blocker->GetSpamStore()->FindEmail(id.c_str());
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(Header(*stored, "X-QZV-SpamAction:"), row.header);
    }
    EXPECT_EQ(SpamRows(kEmailRowActive), row.active);
    EXPECT_EQ(SpamRows(kEmailRowDeleted), row.deleted);
  }
}

TEST_F(SpamVerdictTest, ForwardedCopyLeavesTheEnvelopeAlone) {
  Configure("spamaction=Forward,Store,Mark,Block,Delete\nforwardto=collect@site.example\nforwardtypes=Blocked");
  EXPECT_EQ(Run("block"), nullptr);
  std::vector<std::unique_ptr<CEmail>> sent = Emails(*queue);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Recipients(*sent[0]), "collect@site.example");
  EXPECT_STREQ(sent[0]->GetSenderAddress(), "admin@site.example");
  std::unique_ptr<CEmail> kept = blocker->GetSpamStore()->FindEmail("m1");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Recipients(*kept), "bob@site.example");
  EXPECT_STREQ(kept->GetSenderAddress(), "eve@outside.example");
  // Marked mail is not of the forwarded kinds.
  EXPECT_NE(Run("mark", "m2"), nullptr);
  EXPECT_EQ(Emails(*queue).size(), 1u);
}

TEST_F(SpamVerdictTest, AlertGoesOutAtTheExactStoreCount) {
  Configure("alert=yes\nalertafter=2");
  for (const char* id : {"a1", "a2", "a3"}) EXPECT_EQ(Run("block", id), nullptr);
  std::vector<std::unique_ptr<CEmail>> alerts = Emails(*queue);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(std::string(alerts[0]->GetSubject()).find("spam store contains more than 2 suspect emails"),
            std::string::npos);
  EXPECT_EQ(Recipients(*alerts[0]), "admin@site.example,ops@site.example");
}

TEST_F(SpamVerdictTest, FullSpamStoreKeepsBlockedMailInTheErrorStore) {
  Configure("spamaction=Store,Mark,Block,Delete");
  blocker->GetSpamStore()->GetQueue().SetLimit(0);
  EXPECT_EQ(Run("block", "b1"), nullptr);
  EXPECT_EQ(Run("block", "b2"), nullptr);
  for (const char* id : {"b1", "b2"}) {
    std::unique_ptr<CEmail> kept = errors->FindEmail(id);
    ASSERT_NE(kept, nullptr) << id;
    EXPECT_NE(std::string(kept->GetProperty("error")).find("spam store"), std::string::npos);
  }
  // One alert for the run of refusals.
  std::vector<std::unique_ptr<CEmail>> alerts = Emails(*queue);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(std::string(alerts[0]->GetSubject()).find("spam store refused"), std::string::npos);
  // A deleted verdict is still only a deletion.
  EXPECT_EQ(Run("delete", "d1"), nullptr);
  EXPECT_EQ(errors->FindEmail("d1"), nullptr);
}

TEST_F(SpamVerdictTest, ReleaseSendsOnOrOnlyRetiresTheMarkedCopy) {
  struct Row {
    const char* settings;
    const char* finding;
    bool mark;
    bool delivered;
    const char* subject;  // of the delivered e-mail
  };
  const Row rows[] = {
      {"", "block", false, true, "Cheap watches"},
      {"", "block", true, true, "Potential SPAM: Cheap watches"},
      // The recipient already has the marked copy ...
      {"webuiresendmarked=no", "mark", false, false, ""},
      // ... unless marked mail is to be sent again.
      {"webuiresendmarked=yes", "mark", false, true, "Potential SPAM: Cheap watches"},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.settings) + " | " + row.finding);
    Configure(row.settings);
    for (auto& old : Emails(*queue)) queue->Delete(old.get());
    const std::string id = "q" + std::to_string(++number);
    Run(row.finding, id);
    CSZList ids;
    ids.Add(id.c_str());
    ids.Add("no-such-mail");
    blocker->ReleaseQuarantinedList(&ids, row.mark);
    std::vector<std::unique_ptr<CEmail>> sent = Emails(*queue);
    ASSERT_EQ(sent.size(), row.delivered ? 1u : 0u);
    if (row.delivered) {
      EXPECT_STREQ(sent[0]->GetSubject(), row.subject);
      EXPECT_EQ(Recipients(*sent[0]), "bob@site.example");
      EXPECT_EQ(SpamRows(kEmailRowActive), 0);
    } else {
      EXPECT_EQ(SpamRows(kEmailRowDeleted), 1);
    }
  }
}

TEST_F(SpamVerdictTest, ReportedSpamLeavesTheQuarantine) {
  Configure("");
  Run("block", "s1");
  Run("block", "s2");
  CSZList ids;
  ids.Add("s1");
  blocker->ReportSpamList(&ids);
  EXPECT_EQ(SpamRows(kEmailRowActive), 1);
  EXPECT_EQ(SpamRows(kEmailRowDeleted), 1);
}

TEST_F(SpamVerdictTest, JunkCountAnswersTheStoreAndEachUser) {
  Configure("");
  Run("block", "j1");
  CStr reply;
  EXPECT_EQ(Command("junkcount", "", reply), kServiceResultSuccess);
  EXPECT_NE(std::string(reply.GetTextOrEmpty()).find("<quarantine count=\"1\"></quarantine>"), std::string::npos);
  reply.Empty();
  EXPECT_EQ(Command("JUNKCOUNT", "&user=nobody,<x>", reply), kServiceResultSuccess);
  EXPECT_NE(std::string(reply.GetTextOrEmpty())
                .find("<user name=\"nobody\" error=\"Not found\"/><user name=\"&lt;x&gt;\" error=\"Not found\"/>"),
            std::string::npos)
      << reply.GetTextOrEmpty();
  EXPECT_EQ(Command("OTHERVERB", "", reply), kServiceResultMethodNotFound);
}

TEST_F(SpamVerdictTest, HiveMergeReadsOnlyBelowTheHiveFolder) {
  Configure("");
  CStr reply;
  EXPECT_EQ(Command("HIVEMERGE", "&hive=incoming", reply), kServiceResultDisabled);
  Configure("honeypot=yes");
  ASSERT_NE(blocker->GetLocalHive(), nullptr);
  std::filesystem::create_directories("data/hive/incoming");
  for (const char* hive : {"../../etc", "/etc", "incoming/../..", ""}) {
    EXPECT_EQ(Command("HIVEMERGE", std::string("&hive=") + hive, reply), kServiceResultBadParameter) << hive;
  }
  EXPECT_EQ(Command("HIVEMERGE", "&hive=incoming", reply), kServiceResultSuccess);
}

// Hostile sizes at the shipped settings: a newsletter of thousands of links, and a
// subject of many "=?" behind an encoded word that is never closed. Eight times the size
// costs about eight times the processor time of the whole check, not sixty-four times,
// judged against the smaller mail in the same run (the least of three runs each).
TEST_F(SpamVerdictTest, HostileSizesCostTimeInProportion) {
  Configure("");
  const auto links = [](int count) {
    std::string body;
    char line[128];
    for (int i = 0; i < count; i++) {
      std::snprintf(line, sizeof line, "<p><a href=\"http://host-%d.example/page\">Page %d</a></p>\r\n", i, i);
      body += line;
    }
    return std::string("From: Eve <eve@outside.example>\r\nTo: bob@site.example\r\nSubject: News\r\n"
                       "MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<html><body>") +
           body + "</body></html>\r\n";
  };
  const auto subject = [](int count) {
    std::string text = "=?utf-8?B?";
    for (int i = 0; i < count; i++) text += "QUJD=?utf-8?B?";
    return "From: Eve <eve@outside.example>\r\nTo: bob@site.example\r\nSubject: " + text +
           "\r\n\r\nSee the text.\r\n";
  };
  int number = 0;
  const auto seconds = [&](const std::string& message) {
    double least = 1e9;
    for (int round = 0; round < 3; round++) {
      const double start = ThreadCpuSeconds();
      Run("", "h" + std::to_string(++number), message.c_str());
      least = std::min(least, ThreadCpuSeconds() - start);
    }
    return least;
  };
  const struct {
    const char* name;
    std::string small;
    std::string large;
  } cases[] = {{"links", links(475), links(3800)}, {"unclosed encoded word", subject(1600), subject(12800)}};
  for (const auto& test : cases) {
    const double small = seconds(test.small);
    const double large = seconds(test.large);
    std::printf("%s: %zu bytes %.4f s, %zu bytes %.4f s\n", test.name, test.small.size(), small, test.large.size(),
                large);
    EXPECT_LT(large, small * 24) << test.name;
  }
}

}  // namespace
