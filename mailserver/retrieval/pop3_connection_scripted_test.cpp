// The POP3 client against a scripted server, for what a real one does not do on demand:
// the APOP vector of RFC 1939, message data and terminators split across reads, "-ERR"
// at chosen commands, a store that fails, an account that goes away mid-job, and the
// rule that a password never goes out in plain text without the account's consent.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/eml_uid_cache.h"
#include "mailserver/retrieval/pop3_client.h"
#include "mailserver/retrieval/pop3_connection.h"
#include "mailserver/retrieval/testing/run_client.h"
#include "mailserver/retrieval/testing/scripted_mail_peer.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

class Pop3TestManager : public CEmailProtClientManager {
 public:
  int32_t DeliverMessage(const char*, const char*, const char*, CEmlUIDMsg* entry, std::unique_ptr<CEmail>& email,
                         const char*, const char*) override {
    const std::string uid = entry != nullptr && entry->GetUid() != nullptr ? entry->GetUid() : "";
    CStr raw;
    if (CByteStream* stream = email->GetStream()) {
      stream->Rewind();
      stream->ReadAll(raw);
    }
    messages[uid] = std::string(raw.GetTextOrEmpty(), static_cast<size_t>(raw.GetLength()));
    if (++delivered == deactivateAfter) active = false;
    const auto result = results.find(uid);
    return result != results.end() ? result->second : 0;
  }
  CEmlUIDCache* GetUidCache(const char*, const char*, const char*) override { return &cache; }
  int32_t ReconcileUidList(const char*, const char*, const char*, TimeValue now, CEmlUIDList* jobList, bool expire,
                           CEmlUIDList* outList) override {
    return cache.Reconcile(now, jobList, expire, outList);
  }
  void ReportJobError(const char*, const char*, CEmlJob* job) override {
    errors.push_back(std::to_string(job->error) + " " + job->errorText.GetTextOrEmpty());
  }
  bool IsAccountActive(const char*, const char*) override { return active; }
  // The record of the failRecord-th message cannot be written (a full disk).
  std::unique_ptr<CByteStream> GetStoreRecord(const char*) override {
    class FailingStream : public CMemoryStream {
     public:
      int32_t Write(int32_t, const void*) override { return kStreamWriteFailed; }
      using CMemoryStream::Write;
    };
    auto stream = ++records == failRecord ? std::make_unique<FailingStream>() : std::make_unique<CMemoryStream>();
    stream->Open(3);
    return stream;
  }

  CEmlUIDCache cache;
  std::map<std::string, std::string> messages;
  std::map<std::string, int32_t> results;  // delivery results by UID (0 when absent)
  std::vector<std::string> errors;
  bool active = true;
  int delivered = 0;
  int deactivateAfter = -1;
  int records = 0;
  int failRecord = -1;
};

class Pop3ScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager.cache.SetPaths(folder.Join("alice@pop.uid").c_str());
    manager.cache.Configure(1, 1, 0);
  }

  void StartPeer(const std::string& script) { ASSERT_TRUE(peer.Start(script)) << peer.Failure(); }

  // Queues a job for the peer with the given action and login and runs the client until
  // it has no jobs; the seconds it took.
  double RunJob(int32_t action, int32_t loginMechanisms = 0, int32_t allowPlain = 1, const char* user = "alice",
                const char* password = "pw", int port = 0) {
    auto* job = new CPOP3Job(&manager, "acct", nullptr);
    job->endpoint.Set("127.0.0.1", port != 0 ? port : peer.Port(), 0);
    job->login.Set(loginMechanisms, user, password, 0, nullptr);
    job->allowPlainLogin = allowPlain;
    job->AddMessageOps(action);
    job->AddClosingOps();
    CEmlJob* queued = job;
    client.QueueJob(&queued);
    const auto start = std::chrono::steady_clock::now();
    RunClient(client, 30000);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  std::string Commands() const { return peer.Commands(); }

  ScopedTestFolder folder;
  ScriptedMailPeer peer;
  Pop3TestManager manager;
  CPOP3Client client{&manager, nullptr};
};

TEST_F(Pop3ScriptedTest, ApopUsesTheGreetingStampAndSendsNoPassword) {
  // RFC 1939 section 7: the stamp, the secret "tanstaaf" and the digest it gives.
  StartPeer(
      "greeting=+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\n"
      "CAPA=-ERR no capabilities\n"
      "UIDL=+OK\\n.\n");
  RunJob(kActionKeep, kPop3LoginApop, 0, "mrose", "tanstaaf");
  EXPECT_EQ(Commands(), "CAPA\nAPOP mrose c4c9334bac560ecc979e58001b3e22fb\nUIDL\nQUIT\n");
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
}

TEST_F(Pop3ScriptedTest, MessageDataInPiecesAreStoredAsSentWithStuffingUndone) {
  StartPeer(
      "UIDL=+OK\\n1 first\\n2 second.\\n.\n"
      "RETR 1=+OK 200 octets\\nReceived: some long line with no linebreak|\\n\tanother long line with no break| and "
      "another long line with a break\\nSubject: dots\\n\\n..ends of lines.\\n..\\n.test\\n|another\\n.|\n"
      "RETR 2=+OK\\nSubject: two\\n\\nbody\\n|.|\n");
  RunJob(kActionKeep);
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
  ASSERT_EQ(manager.messages.size(), 2u);
  EXPECT_EQ(manager.messages["first"],
            "Received: some long line with no linebreak\r\n\tanother long line with no break and another long line "
            "with a break\r\nSubject: dots\r\n\r\n.ends of lines.\r\n.\r\n.test\r\nanother\r\n");
  // The last UID keeps its final dot.
  EXPECT_EQ(manager.messages["second."], "Subject: two\r\n\r\nbody\r\n");
  EXPECT_EQ(Commands(), "CAPA\nUSER alice\nPASS pw\nUIDL\nRETR 1\nRETR 2\nQUIT\n");

  // Both are known now: the next check fetches nothing.
  manager.messages.clear();
  RunJob(kActionKeep);
  EXPECT_TRUE(manager.messages.empty());
}

TEST_F(Pop3ScriptedTest, OnlyStoredMessagesAreDeleted) {
  StartPeer(
      "UIDL=+OK\\n1 gone\\n2 good\\n3 nostore\\n4 nobody\\n5 diskfull\\n.\n"
      "RETR 1=-ERR no such message\n"
      "RETR=+OK\\nSubject: x\\n\\n.\n");
  manager.results["nostore"] = -7;
  manager.results["nobody"] = kEmlNoLocalRecipient;
  manager.failRecord = 4;  // the record of message 5
  RunJob(kActionDelete);
  // 1 failed on the server, 3 was refused by the store, 5 could not be written: none is
  // deleted. 4 is given up for want of a recipient and is not deleted either; it counts
  // as seen.
  EXPECT_EQ(Commands(),
            "CAPA\nUSER alice\nPASS pw\nUIDL\nRETR 1\nRETR 2\nDELE 2\nRETR 3\nRETR 4\nRETR 5\nQUIT\n");
  EXPECT_EQ(manager.messages.count("diskfull"), 0u);
  ASSERT_EQ(manager.errors.size(), 1u);
  EXPECT_EQ(manager.errors[0], "-28 no such message");
  const std::string journal = ReadTestFile(folder.Join("alice@pop.uid"));
  EXPECT_EQ(journal.find("gone:"), std::string::npos);
  EXPECT_EQ(journal.find("nostore:"), std::string::npos);
  EXPECT_EQ(journal.find("diskfull:"), std::string::npos);
  EXPECT_NE(journal.find("nobody:"), std::string::npos) << journal;
}

TEST_F(Pop3ScriptedTest, ErrToUidlEndsTheJobAtOnce) {
  StartPeer("UIDL=-ERR mailbox locked\n");
  EXPECT_LT(RunJob(kActionKeep), 10.0);
  ASSERT_EQ(manager.errors.size(), 2u);  // the op, then the failed job
  EXPECT_EQ(manager.errors[0], "-28 mailbox locked");
  EXPECT_EQ(Commands(), "CAPA\nUSER alice\nPASS pw\nUIDL\nQUIT\n");
}

TEST_F(Pop3ScriptedTest, LoginFailuresEndTheSession) {
  struct Case {
    const char* script;
    const char* commands;
    const char* error;
  };
  const Case cases[] = {
      {"PASS=-ERR wrong password\n", "CAPA\nUSER alice\nPASS pw\nQUIT\n", "-27 wrong password"},
      {"USER=-ERR\n", "CAPA\nUSER alice\n", "-27 Protocol Failure"},
      {"greeting=-ERR go away\n", "", "-28 go away"},
  };
  for (const Case& item : cases) {
    ScriptedMailPeer casePeer;
    ASSERT_TRUE(casePeer.Start(item.script)) << casePeer.Failure();
    manager.errors.clear();
    RunJob(kActionKeep, 0, 1, "alice", "pw", casePeer.Port());
    EXPECT_FALSE(client.HasJobs()) << item.script;
    EXPECT_EQ(casePeer.Commands(), item.commands) << item.script;
    ASSERT_FALSE(manager.errors.empty()) << item.script;
    EXPECT_EQ(manager.errors[0], item.error) << item.script;
  }
}

TEST_F(Pop3ScriptedTest, PasswordStaysHomeWithoutTlsUnlessAllowed) {
  // The server offers no STLS.
  StartPeer("CAPA=+OK\\nUSER\\nUIDL\\n.\n");
  RunJob(kActionKeep, 0, 0);
  EXPECT_EQ(Commands().find("PASS"), std::string::npos) << Commands();
  EXPECT_EQ(Commands().find("USER"), std::string::npos) << Commands();
  ASSERT_FALSE(manager.errors.empty());
  EXPECT_NE(manager.errors[0].find("plain text"), std::string::npos) << manager.errors[0];
}

TEST_F(Pop3ScriptedTest, RemovedAccountQuitsAtItsNextStep) {
  StartPeer(
      "UIDL=+OK\\n1 a\\n2 b\\n3 c\\n.\n"
      "RETR=+OK\\nSubject: x\\n\\n.\n");
  manager.deactivateAfter = 1;
  RunJob(kActionKeep);
  EXPECT_EQ(manager.messages.size(), 1u);
  EXPECT_EQ(Commands(), "CAPA\nUSER alice\nPASS pw\nUIDL\nRETR 1\nQUIT\n");
}

}  // namespace
