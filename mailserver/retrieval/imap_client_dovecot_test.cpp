// The IMAP client against a real Dovecot: listing with special use, fetching whole
// mailboxes (compared with doveadm), the UID cache across checks, flagging and
// expunging, appending with APPENDUID, IDLE woken by new mail, non-ASCII folders by
// their wire names, and the TLS and login rules (implicit TLS, STARTTLS, LOGINDISABLED).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/eml_uid_cache.h"
#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/imap_connection.h"
#include "mailserver/retrieval/imap_text.h"
#include "mailserver/retrieval/testing/dovecot_server.h"
#include "mailserver/retrieval/testing/run_client.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"

namespace {

// Runs the IMAP client against a live Dovecot process and checks the outcome from both ends: what
// the manager was told, and what doveadm reports from the mail store. Each test builds a job op by
// op, queues it and drives the client until no job is left. The test manager collects folder
// lists, deliveries and errors, and hands out record streams that copy what is fetched, so message
// bytes can be compared later. For IDLE it also steers the job, saving new mail once the wait
// begins and ending the wait when the message count rises.
struct Delivery {
  std::string folder;
  std::string uid;
  std::string bytes;
  std::string flags;
  std::string date;
};

// A memory record that also leaves what is written to it with the test.
class RecordingStream : public CMemoryStream {
 public:
  // The target string belongs to the caller and must outlive the stream.
  explicit RecordingStream(std::string* target) : sink(target) { Open(3); }
  int32_t Write(int32_t n, const void* data) override {
    // Bytes add up over many writes, so a message that arrives in pieces is whole in the sink.
    sink->append(static_cast<const char*>(data), static_cast<size_t>(n));
    return CMemoryStream::Write(n, data);
  }
  using CMemoryStream::Write;

 private:
  std::string* sink;
};

class TestManager : public CEmailProtClientManager {
 public:
  std::unique_ptr<CByteStream> GetStoreRecord(const char* recordName) override {
    // Indexing creates the record's string. A std::map never moves its elements, so the pointer
    // stays valid while further records are added.
    return std::make_unique<RecordingStream>(&records[recordName]);
  }
  int32_t OnFolderList(const char*, const char*, CEmailFolderList* list, int32_t) override {
    for (int32_t index = 0; index < list->count; ++index) {
      folders[list->items[index]->name.GetTextOrEmpty()] = list->items[index]->attributes;
    }
    // A return of 0 would make the connection empty the job's folder list; 1 keeps it.
    return 1;
  }
  int32_t OnFolderStatus(const char*, const char*, const char*, int32_t exists, int32_t, int32_t) override {
    // -1 means that the reply named no message count, so the last known one stands.
    if (exists >= 0) lastExists = exists;
    // With one message at the start of IDLE, existsAtIdle is 1; an EXISTS of 2 then wakes the job.
    // Clearing idleJob makes this happen once.
    if (idling != nullptr && exists > existsAtIdle && idleJob != nullptr) {
      woken = true;
      idleJob->ReplaceIdleOps();
      idleJob = nullptr;
    }
    return 0;
  }
  int32_t DeliverMessage(const char*, const char*, const char* folder, CEmlUIDMsg* entry,
                         std::unique_ptr<CEmail>& email, const char* flags, const char* date) override {
    Delivery delivery;
    delivery.folder = folder != nullptr ? folder : "";
    delivery.uid = entry != nullptr && entry->GetUid() != nullptr ? entry->GetUid() : "";
    // The email's id is the record name that GetStoreRecord was given, which leads back to the
    // recorded bytes.
    delivery.bytes = records[email->GetId()];
    delivery.flags = flags != nullptr ? flags : "";
    delivery.date = date != nullptr ? date : "";
    deliveries.push_back(delivery);
    // 0 reports success; another value would send the op down its failure step.
    return 0;
  }
  CEmlUIDCache* GetUidCache(const char*, const char*, const char*) override { return cache; }
  int32_t ReconcileUidList(const char*, const char*, const char*, TimeValue now, CEmlUIDList* jobList, bool expire,
                           CEmlUIDList* outList) override {
    // Without a cache the list stays as the server gave it, so the whole folder counts as new.
    return cache != nullptr ? cache->Reconcile(now, jobList, expire, outList) : 0;
  }
  void ReportJobError(const char*, const char*, CEmlJob* job) override {
    // Code and text in one string, so a test can search it for the reason.
    errors.push_back(std::to_string(job->error) + " " + job->errorText.GetTextOrEmpty());
  }
  void MarkAccountChecked(const char*, const char*, CEmlJob* job) override {
    (void)job;
    ++checked;
  }
  void OnIdleStarted(const char*, const char*, CEmlJob* job) override {
    idleJob = dynamic_cast<CIMAPJob*>(job);
    // Noted before the callback runs, because that callback saves the mail whose arrival must
    // exceed this count.
    existsAtIdle = lastExists;
    if (idling) idling();
  }

  CEmlUIDCache* cache = nullptr;
  std::map<std::string, std::string> records;
  std::map<std::string, int32_t> folders;
  std::vector<Delivery> deliveries;
  std::vector<std::string> errors;
  int32_t checked = 0;
  int32_t lastExists = -1;
  int32_t existsAtIdle = -1;
  std::function<void()> idling;
  CIMAPJob* idleJob = nullptr;
  bool woken = false;
};

class ImapDovecotTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(StartTLSLayer(), 0); }
  void TearDown() override {
    // One test sets the provider's anchors. They are reset while the TLS layer still runs, so the
    // next test starts without them.
    GetTLSProvider()->SetTrustAnchors(nullptr, nullptr);
    StopTLSLayer();
  }

  void StartServer(const DovecotOptions& options = DovecotOptions()) {
    ASSERT_TRUE(server.Start(options)) << server.Failure();
  }

  // A job for the test user on the server's plain port (or its TLS port).
  CIMAPJob* NewJob(bool tls = false) {
    auto* job = new CIMAPJob(&manager, "alice@test", nullptr);
    job->endpoint.Set(server.Address().c_str(), tls ? server.TlsPort() : server.Port(), tls ? 1 : 0);
    job->login.Set(0, server.User(), server.Password(), 0, nullptr);
    // The plain port has no TLS by default, and without this permission the connection would
    // refuse to send LOGIN.
    job->allowPlainLogin = 1;
    return job;
  }

  // Queues the job and runs the client until it has no jobs left.
  bool Run(CIMAPJob* job, int seconds = 20) {
    // The client takes the job over. A job that ends in an error also leaves the queue, so a true
    // result says only that the run ended; tests look at the manager's errors as well.
    CEmlJob* queued = job;
    client.QueueJob(&queued);
    return RunClient(client, seconds * 1000);
  }

  std::string Fetched(const std::string& mailbox, const std::string& uid) {
    std::string text = server.Doveadm("fetch -u alice text mailbox '" + mailbox + "' uid " + uid);
    // doveadm prints the field name on a line of its own; these 6 characters are not part of the
    // message.
    if (text.rfind("text:\n", 0) == 0) text.erase(0, 6);
    return text;
  }
  static std::string WithoutCr(std::string text) {
    std::string out;
    for (char c : text) {
      // Messages travel with CR LF, while the doveadm text they are compared with has bare LF.
      if (c != '\r') out += c;
    }
    return out;
  }
  static std::string Message(int number) {
    return "From: a@example.test\r\nSubject: message " + std::to_string(number) + "\r\n\r\nbody " +
           std::to_string(number) + "\r\n";
  }

  DovecotServer server;
  ScopedTestFolder folder;
  TestManager manager;
  // Declared after the manager it points to, so it is destroyed first.
  CIMAPClient client{&manager, nullptr};
};

const char kCyrillic[] = "\xD0\x92\xD1\x85\xD0\xBE\xD0\xB4\xD1\x8F\xD1\x89\xD0\xB8\xD0\xB5";
const char kJapanese[] = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";

TEST_F(ImapDovecotTest, ListsFetchesFlagsExpungesAndAppends) {
  StartServer();
  for (int number = 1; number <= 3; ++number) server.Save("INBOX", Message(number));
  // A larger message crosses many reads.
  std::string big = "Subject: big\r\n\r\n";
  while (big.size() < 300000) big += "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
  server.Save("INBOX", big);
  for (const char* name : {kCyrillic, kJapanese, "A&B"}) server.Doveadm("mailbox create -u alice '" + std::string(name) + "'");

  CEmlUIDCache cache;
  cache.SetPaths(folder.Join("alice.uid").c_str());
  // Download-all at the first check; otherwise the four messages would only be recorded and no
  // delivery would follow.
  cache.Configure(0, 1, 0);
  manager.cache = &cache;

  CIMAPJob* job = NewJob();
  // The RETURN option asks the server to mark folders such as Sent and Trash with their special
  // use.
  job->AddListOps(false, "LIST", "\"\" \"*\" RETURN (SPECIAL-USE)", kNotifyNone);
  job->AddFolderFetchOps("INBOX", nullptr, kActionKeep, true, true);
  job->AddClosingOp();
  ASSERT_TRUE(Run(job));
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
  // The folder kind sits in the bits above kFolderKindShift, with the plain attributes below.
  EXPECT_EQ(manager.folders["Sent"] >> kFolderKindShift, kFolderKindSent);
  EXPECT_EQ(manager.folders["Trash"] >> kFolderKindShift, kFolderKindTrash);
  EXPECT_EQ(manager.folders["INBOX"] >> kFolderKindShift, kFolderKindInbox);
  // Listed names keep their wire form and decode to the names they were made with.
  for (const char* name : {kCyrillic, kJapanese, "A&B"}) {
    CStr wire;
    EncodeMailboxName(name, wire);
    // The manager keeps names as the server sent them, so the lookup uses the encoded form: "A&B"
    // is listed as "A&-B".
    ASSERT_EQ(manager.folders.count(wire.GetTextOrEmpty()), 1u) << name;
    CStr decoded;
    DecodeMailboxName(wire.GetTextOrEmpty(), decoded);
    EXPECT_STREQ(decoded.GetTextOrEmpty(), name);
  }
  ASSERT_EQ(manager.deliveries.size(), 4u);
  for (const Delivery& delivery : manager.deliveries) {
    // A plain comparison, so a mismatch prints the UID and not 300,000 bytes of text.
    EXPECT_TRUE(WithoutCr(delivery.bytes) == Fetched("INBOX", delivery.uid)) << delivery.uid;
    EXPECT_NE(ParseInternalDate(delivery.date.c_str()), 0) << delivery.date;
  }

  // The next check fetches only what is new.
  server.Save("INBOX", Message(5));
  // The manager collects over all jobs, so each check begins with an empty list.
  manager.deliveries.clear();
  job = NewJob();
  job->AddFolderFetchOps("INBOX", nullptr, kActionKeep, false, false);
  job->AddClosingOp();
  ASSERT_TRUE(Run(job));
  // The cache knows the first four UIDs by now, which leaves message 5.
  ASSERT_EQ(manager.deliveries.size(), 1u);
  EXPECT_NE(manager.deliveries[0].bytes.find("message 5"), std::string::npos);

  // Fetch and delete from a folder selected by its wire name.
  server.Save("A&B", Message(6));
  manager.deliveries.clear();
  job = NewJob();
  job->AddFolderFetchOps("A&-B", nullptr, kActionDelete, false, false);
  job->AddClosingOp();
  ASSERT_TRUE(Run(job));
  ASSERT_EQ(manager.deliveries.size(), 1u);
  EXPECT_EQ(manager.deliveries[0].folder, "A&-B");
  // doveadm takes the readable name, the job the wire name. An empty search shows that the
  // delivered message was also removed.
  EXPECT_EQ(server.Doveadm("search -u alice mailbox 'A&B' all"), "");

  // Append to each non-ASCII folder by its wire name; the server names the new UID.
  for (const char* name : {kCyrillic, kJapanese}) {
    CStr wire;
    EncodeMailboxName(name, wire);
    const std::string body = Message(7);
    // The job gets this local stream by address, so it has to live until the run is over.
    CMemoryStream stream;
    stream.Open(3);
    stream.Write(static_cast<int32_t>(body.size()), body.data());
    stream.Rewind();
    job = NewJob();
    // The size is announced to the server before the bytes, so it must be the exact length of the
    // stream.
    job->AddAppendOp(wire.GetTextOrEmpty(), "\\Seen", "14-Dec-2026 05:08:11 +0000", static_cast<int64_t>(body.size()),
                     &stream, kNotifyNone);
    job->AddClosingOp();
    manager.errors.clear();
    ASSERT_TRUE(Run(job));
    EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
    const std::string listed = server.Doveadm("search -u alice mailbox '" + std::string(name) + "' all");
    // doveadm prints the mailbox id and then the UID; the first message of a new folder has UID 1.
    ASSERT_NE(listed.find(" 1"), std::string::npos) << listed;
    EXPECT_EQ(Fetched(name, "1"), WithoutCr(body));
  }
}

TEST_F(ImapDovecotTest, AppendReportsTheNewUid) {
  StartServer();
  server.Save("INBOX", Message(1));
  const std::string body = Message(2);
  CMemoryStream stream;
  stream.Open(3);
  stream.Write(static_cast<int32_t>(body.size()), body.data());
  stream.Rewind();
  class UidManager : public TestManager {
   public:
    void MarkAccountChecked(const char*, const char*, CEmlJob* job) override {
      const char* uid = job->GetOpResult(kImapAppend);
      // Copied out here, while the client still holds the job.
      if (uid != nullptr) appendUid = uid;
    }
    std::string appendUid;
  } uidManager;
  // The fixture's client reports to the fixture's manager, so this manager needs a client of its
  // own.
  CIMAPClient uidClient(&uidManager, nullptr);
  auto* job = new CIMAPJob(&uidManager, "alice@test", nullptr);
  job->endpoint.Set(server.Address().c_str(), server.Port(), 0);
  job->login.Set(0, server.User(), server.Password(), 0, nullptr);
  job->allowPlainLogin = 1;
  job->AddAppendOp("INBOX", nullptr, nullptr, static_cast<int64_t>(body.size()), &stream, kNotifyNone);
  job->AddClosingOp();
  CEmlJob* queued = job;
  uidClient.QueueJob(&queued);
  RunClient(uidClient, 20000);
  // The saved message holds UID 1, so the appended one gets 2.
  EXPECT_EQ(uidManager.appendUid, "2");
  EXPECT_EQ(Fetched("INBOX", "2"), WithoutCr(body));
}

TEST_F(ImapDovecotTest, IdleIsWokenByNewMail) {
  StartServer();
  server.Save("INBOX", Message(1));
  // Runs once the job reports that it idles, so the second message arrives during the wait.
  manager.idling = [this] { server.Save("INBOX", Message(2)); };
  CIMAPJob* job = NewJob();
  job->AddIdleOps("INBOX", kNotifyNone);
  job->AddClosingOp();
  ASSERT_TRUE(Run(job, 30));
  // Set only when a message count above the one at the start of IDLE was reported.
  EXPECT_TRUE(manager.woken);
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
}

TEST_F(ImapDovecotTest, TlsPeerMustVerifyUnlessTheAccountOptsOut) {
  DovecotOptions options;
  options.tls = true;
  StartServer(options);
  CIMAPJob* job = NewJob(true);
  job->AddFolderFetchOps("INBOX", nullptr, kActionKeep, false, false);
  job->AddClosingOp();
  // The test authority is not among the trust anchors here, so the handshake fails and the job
  // ends with an error before any check is marked.
  ASSERT_TRUE(Run(job));
  ASSERT_FALSE(manager.errors.empty());
  EXPECT_EQ(manager.checked, 0);

  manager.errors.clear();
  job = NewJob(true);
  // The same server and certificate; this setting on the job's endpoint is the only difference.
  job->endpoint.SetAllowUnverifiedPeer(1);
  job->AddFolderFetchOps("INBOX", nullptr, kActionKeep, false, false);
  job->AddClosingOp();
  ASSERT_TRUE(Run(job));
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
  EXPECT_GT(manager.checked, 0);
}

TEST_F(ImapDovecotTest, StartTlsBeforeThePasswordGoesOut) {
  DovecotOptions options;
  options.tls = true;
  StartServer(options);
  // STARTTLS verifies the peer too, so the authority that signed the server's certificate has to
  // be known.
  ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(GetTestPki().caCertificate.c_str(), nullptr), 0);
  CIMAPJob* job = NewJob();
  // With plain login forbidden, LOGIN goes out only after TLS has started; a finished check
  // therefore shows the order.
  job->allowPlainLogin = 0;
  job->AddFolderFetchOps("INBOX", nullptr, kActionKeep, false, false);
  job->AddClosingOp();
  ASSERT_TRUE(Run(job));
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
  EXPECT_GT(manager.checked, 0);
  EXPECT_NE(server.Log().find("TLS"), std::string::npos);  // Dovecot's login line names it
}

TEST_F(ImapDovecotTest, PasswordStaysHomeWithoutTlsOrUnderLoginDisabled) {
  DovecotOptions options;
  options.address = "127.0.0.2";  // not the client's address: Dovecot sees an insecure client
  options.plaintextAuthOnlyOverTls = true;
  StartServer(options);
  struct Case {
    int32_t allowPlain;
    const char* reason;
  };
  // Both obstacles exist on this server. With 0 the missing TLS is the reason reported, as the
  // connection tests it last; with 1 only LOGINDISABLED is left.
  const Case cases[] = {{0, "plain text"}, {1, "LOGINDISABLED"}};
  for (const Case& item : cases) {
    manager.errors.clear();
    CIMAPJob* job = NewJob();
    job->allowPlainLogin = item.allowPlain;
    job->AddFolderFetchOps("INBOX", nullptr, kActionKeep, false, false);
    job->AddClosingOp();
    ASSERT_TRUE(Run(job));
    ASSERT_FALSE(manager.errors.empty());
    EXPECT_NE(manager.errors[0].find(item.reason), std::string::npos) << manager.errors[0];
  }
}

}  // namespace
