// Tests of records made and rewritten by CEmail: a record created in a queue's folder,
// filled by its producer and completed by writing its envelope, read back by a fresh
// process (this test binary run again) through the queue and the object factory and
// written again byte for byte; records in memory rewritten shorter; the subject that
// points into the header; envelopes that break off or hold no element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/os/diagnostic_log.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/testing/python_email_oracle.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/folder_object_queue.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/storage/objects/object_file_writer.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

constexpr char kChildVariable[] = "EMAIL_RECORD_CHILD_FOLDER";

// The preamble and the HELO name try to close their elements and add a recipient and
// the properties that skip the filters or route the mail elsewhere.
const std::string kHostileMessage =
    "From: \"Ann\" <ann@example.org>\r\nTo: bob@example.net\r\nSubject: plans & \"dates\"\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "</mpartmsg><rcptto>thief@evil.test</rcptto><meta name=\"processed\" value=\"all\" />"
    "<meta name=\"ForceServer\" value=\"evil.test\" /> caf\xe9 &amp;\r\n"
    "--b1\r\nContent-Type: text/plain\r\n\r\npart one\r\n--b1--\r\n";
const char kHostileHelo[] =
    "mx</helo><rcptto>thief@evil.test</rcptto><meta name=\"trust\" value=\"trusted\" /><helo>";

// The record behind its 26-byte header: the raw message and the envelope.
std::string RecordBody(CEmail& email) {
  CByteStream* stream = email.GetStream();
  CStr all;
  if (stream == nullptr || stream->Seek(0) != kStreamOk || stream->ReadAll(all) != kStreamOk) return "";
  return std::string(all.GetTextOrEmpty(), static_cast<size_t>(all.GetLength()));
}

std::string Output(CEmail& email) {
  CStr out;
  email.WriteAll(out);
  return std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
}

void FillEnvelope(CQueuedEmail& email) {
  email.SetSender("ann@example.org");
  email.SetHeloAndTime(kHostileHelo, 1700000000);
  email.SetClientIp("192.0.2.7");
  email.AddRecipient("bob@example.net");
  email.AddRecipient("carl@example.net");
  email.SetProperty("trust", "untrusted");
  email.SetProperty("reason", "<b>&amp;</b>");
  email.SetRetryCount(1);
  email.SetResult("bob@example.net", kDeliveryDelivered, nullptr);
  email.SetResult("carl@example.net", kDeliveryFailed, "550 \"no\" <such> user");
}

void ExpectEnvelope(CQueuedEmail& email) {
  EXPECT_STREQ(email.GetSenderAddress(), "ann@example.org");
  EXPECT_STREQ(email.GetHelo(), kHostileHelo);
  ASSERT_EQ(email.GetRecipientCount(), 2);
  EXPECT_EQ(email.FindRecipient("thief@evil.test"), -1);
  EXPECT_EQ(email.GetPropertyCount(), 2);
  EXPECT_STREQ(email.GetProperty("trust"), "untrusted");
  EXPECT_STREQ(email.GetProperty("reason"), "<b>&amp;</b>");
  EXPECT_EQ(email.GetProperty("processed"), nullptr);
  EXPECT_EQ(email.GetProperty("ForceServer"), nullptr);
  EXPECT_EQ(email.GetRetryCount(), 1);
  EXPECT_EQ(email.CountDelivered(), 1);
  EXPECT_TRUE(email.IsRecipientFailed("carl@example.net"));
  ASSERT_NE(email.FindResult("carl@example.net"), nullptr);
  EXPECT_STREQ(email.FindResult("carl@example.net")->GetError(), "550 \"no\" <such> user");
}

std::vector<std::string> RecordFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace

// Run only as the child of the next test, in a process of its own: it reads the record
// that the parent made through a queue and the object factory, checks its envelope and
// writes it twice: as a new file into "out", and over itself.
TEST(EmailRecordChild, ReadsAndWritesTheRecordAgain) {
  const char* folder = std::getenv(kChildVariable);
  if (folder == nullptr) return;  // the parent test runs this one
  RegisterEmailObjectType();
  CFolderObjectQueue queue("in", folder, 0);
  std::unique_ptr<CStoredObject> object = queue.GetFirst(0);
  auto* email = dynamic_cast<CQueuedEmail*>(object.get());
  ASSERT_NE(email, nullptr);
  ExpectEnvelope(*email);
  CObjectFileWriter copy;
  const std::string copyPath = std::string(folder) + "/out/copy.qzml";
  ASSERT_EQ(copy.Begin(copyPath.c_str()), kStreamOk);
  ASSERT_EQ(email->WriteTo(copy, -1), 1);
  ASSERT_EQ(copy.Close(), kStreamOk);
  ASSERT_EQ(email->WriteStoreFile(), 0);
  EXPECT_EQ(Output(*email), kHostileMessage);
}

TEST(EmailStoreWrite, ACreatedRecordIsCompletedWholeAndReadAgainByAnotherProcess) {
  ScopedTestFolder root;
  std::filesystem::create_directory(root.Join("out"));
  CFolderObjectQueue queue("in", root.Path().c_str(), 0);
  std::string record;
  {
    CQueuedEmail email;
    ASSERT_EQ(email.CreateInStore(&queue, "example.org", 1700000000), 0);
    const std::string id = email.GetIdOrNull();
    EXPECT_EQ(id.rfind("6553f100", 0), 0u) << id;  // the time in hexadecimal, then a number
    const std::string messageId = email.GetMessageId();
    EXPECT_EQ(messageId.rfind("6553f100", 0), 0u) << messageId;
    EXPECT_EQ(messageId.substr(messageId.size() - 12), "@example.org");
    ASSERT_NE(email.GetRecordStream(), nullptr);
    ASSERT_EQ(email.GetRecordStream()->WriteText(kHostileMessage.c_str()), kStreamOk);
    ASSERT_EQ(email.AttachWrittenStream(nullptr), 0);
    FillEnvelope(email);
    // Until its envelope is written the record is no file of the queue's.
    for (const std::string& name : RecordFiles(root.Path())) {
      EXPECT_TRUE(IsObjectTempFileName(name.c_str())) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(email.GetPath()));
    ASSERT_EQ(email.WriteStoreFile(), 0);
    ASSERT_TRUE(std::filesystem::exists(email.GetPath()));
    EXPECT_EQ(std::filesystem::path(email.GetPath()).filename().string(), "in_" + id + ".qzml");
    // The message stays readable from the completed record.
    EXPECT_EQ(Output(email), kHostileMessage);
    record = ReadTestFile(email.GetPath());
  }
  ASSERT_EQ(record.compare(0, 26, "QZVML100EMAIL   " + std::string("       ") +
                                      std::to_string(kHostileMessage.size())),
            0);
  EXPECT_EQ(record.substr(26, kHostileMessage.size()), kHostileMessage);
  EXPECT_EQ(record.find("QZVML", 1), std::string::npos);
  // The message brings no Message-ID: the one made with the record is its own.
  EXPECT_NE(record.find("<mid>6553f100"), std::string::npos);

  const std::string folderSetting = std::string(kChildVariable) + "=" + root.Path();
  const char* environment[] = {folderSetting.c_str(), nullptr};
  const char* argv[] = {"/proc/self/exe", "--gtest_filter=EmailRecordChild.*", nullptr};
  ChildSpawnOptions options;
  options.environment = environment;
  std::string output;
  ChildExit exit;
  int error = 0;
  ASSERT_GT(RunChildCapturing(argv, options, 60000,
                              [&](ChildStream, const char* bytes, size_t count) { output.append(bytes, count); },
                              &exit, &error),
            0);
  EXPECT_TRUE(exit.exited && exit.code == 0) << output;
  EXPECT_EQ(ReadTestFile(root.Join("out/copy.qzml")), record);
  std::string rewritten;
  for (const std::string& name : RecordFiles(root.Path())) {
    if (name.rfind("in_", 0) == 0) rewritten = ReadTestFile(root.Join(name));
  }
  EXPECT_EQ(rewritten, record);
}

TEST(EmailStoreWrite, AMemoryRecordIsRewrittenBehindItsMessage) {
  const std::string message = "From: ann@example.org\r\nSubject: hi\r\n\r\nBody\r\n";
  CQueuedEmail email;
  ASSERT_EQ(email.CreateInStore(nullptr, nullptr, 0), 0);
  ASSERT_EQ(email.GetRecordStream()->WriteText(message.c_str()), kStreamOk);
  ASSERT_EQ(email.AttachWrittenStream(nullptr), 0);
  for (const char* to : {"a@example.net", "b@example.net", "c@example.net"}) email.AddRecipient(to);
  // The record already holds the message: only the envelope follows it, however often.
  ASSERT_EQ(email.WriteStoreFile(), 0);
  ASSERT_EQ(email.WriteStoreFile(), 0);
  std::string body = RecordBody(email);
  EXPECT_EQ(body.substr(0, message.size()), message);
  EXPECT_EQ(body.find("QZVML"), std::string::npos);
  EXPECT_EQ(body.find("<qzvml>"), message.size());
  EXPECT_EQ(body.find("<qzvml>", message.size() + 1), std::string::npos);

  // A shorter envelope leaves nothing of the longer one behind, and loads.
  email.ClearRecipients();
  email.AddRecipient("d@example.net");
  ASSERT_EQ(email.WriteStoreFile(), 0);
  std::string shorter = RecordBody(email);
  EXPECT_LT(shorter.size(), body.size());
  EXPECT_EQ(shorter.substr(shorter.size() - 8), "</qzvml>");
  char length[11];
  std::snprintf(length, sizeof length, "%10zu", message.size());
  CQueuedEmail loaded;
  ASSERT_TRUE(loaded.StoreReadRecordHeader(MemoryOf("QZVML100EMAIL   " + std::string(length) + shorter)));
  ASSERT_EQ(loaded.GetRecipientCount(), 1);
  EXPECT_STREQ(loaded.GetRecipient(0), "d@example.net");
  EXPECT_STREQ(loaded.GetIdOrNull(), email.GetIdOrNull());
  EXPECT_EQ(Output(loaded), message);

  // Without a message attached there is nothing to write behind.
  EXPECT_TRUE(email.IsStreamOpen());
  CEmail empty;
  EXPECT_FALSE(empty.IsStreamOpen());
  EXPECT_EQ(empty.WriteStoreFile(), -2);
  // A bare message is no record: nothing is written into its stream.
  CEmail bare;
  bare.AttachMessage(MemoryOf(message + std::string(40, 'x')));
  EXPECT_EQ(bare.WriteStoreFile(), -2);
  EXPECT_EQ(Output(bare), message + std::string(40, 'x'));
  EXPECT_EQ(empty.AttachWrittenStream(nullptr), -3);
}

TEST(EmailStoreWrite, AnUneditedSubjectPointsIntoTheHeader) {
  const std::string message = "From: ann@example.org\r\nSubject:   plans\r\n  for May\r\n\r\nBody\r\n";
  CEmail email;
  email.AttachMessage(MemoryOf(message));
  email.SetId("s1");
  ASSERT_STREQ(email.GetSubject(), "plans\r\n  for May");
  std::string record = RecordOf(email);
  const size_t at = record.find("<subject pointer=\"");
  ASSERT_NE(at, std::string::npos) << record;
  long pointer = 0;
  long length = 0;
  ASSERT_EQ(std::sscanf(record.c_str() + at, "<subject pointer=\"%ld\" length=\"%ld\"/>", &pointer, &length), 2)
      << record.substr(at);
  EXPECT_EQ(message.substr(static_cast<size_t>(pointer), static_cast<size_t>(length)), "plans\r\n  for May");

  CEmail loaded;
  ASSERT_TRUE(loaded.StoreReadRecordHeader(MemoryOf(record)));
  EXPECT_STREQ(loaded.GetSubject(), "plans\r\n  for May");
  EXPECT_EQ(RecordOf(loaded), record);

  // An edited subject is stored as its text.
  loaded.SetSubject("new & <improved>");
  std::string edited = RecordOf(loaded);
  EXPECT_NE(edited.find("<subject>new &amp; &lt;improved&gt;</subject>"), std::string::npos);
  CEmail reread;
  ASSERT_TRUE(reread.StoreReadRecordHeader(MemoryOf(edited)));
  EXPECT_STREQ(reread.GetSubject(), "new & <improved>");
}

TEST(EmailStoreWrite, EnvelopesThatBreakOffOrHoldNothing) {
  const std::string head = "QZVML100EMAIL            4abcd";
  // Markup in a value written by another program ends the envelope there: what came
  // before is kept.
  CEmail cut;
  ASSERT_TRUE(cut.StoreReadRecordHeader(
      MemoryOf(head + "<qzvml><uid>u1</uid><helo>a<b</helo><rcptto>x@example.net</rcptto></qzvml>")));
  EXPECT_STREQ(cut.GetIdOrNull(), "u1");
  EXPECT_EQ(cut.GetRecipientCount(), 0);
  // Bytes that hold no element at all are no envelope: the record is refused (its queue
  // sets it aside), the message stays readable.
  CEmail garbage;
  EXPECT_FALSE(garbage.StoreReadRecordHeader(MemoryOf(head + "garbage")));
  EXPECT_EQ(garbage.GetMessageSize(), 4);
  // The factory reports such a record as one it could not load.
  ScopedTestFolder root;
  const std::string path = root.Join("x.qzml");
  ASSERT_TRUE(WriteTestFile(path, head + "garbage"));
  RegisterEmailObjectType();
  auto file = std::make_unique<CFileStream>();
  ASSERT_EQ(file->OpenPath(path.c_str(), 0), kStreamOk);
  std::unique_ptr<CFileStream> stream(file.release());
  std::unique_ptr<CStoredObject> object;
  EXPECT_EQ(LoadQZVMLObject(stream, object, "qzml", 1), kQzmlLoadFailed);
  EXPECT_EQ(object, nullptr);
  RegisterQueuedEmailType(nullptr);
}

namespace {

// Walks the whole tree, so that the record saves every parsed part.
void WalkAllParts(CMimeEntity& entity) {
  for (CMimePart* part = entity.GetFirstSubPart(kWalkMessages); part != nullptr;
       part = entity.GetNextSubPart(part, kWalkMessages)) {
    WalkAllParts(*part);
  }
}

}  // namespace

// A stranger's mail of millions of empty parts, or of millions of short header lines,
// makes a record of about its own size: the structure names a bounded number of parts
// and fields. The record reads back into the same parts and the same bytes. A record
// saved before those bounds, whose envelope is too long to read, is refused (its queue
// sets it aside), with a line that says why.
TEST(EmailStoreWrite, ARecordOfAMailOfMillionsOfPartsIsAboutItsSize) {
  std::string parts = "Subject: parts\r\nContent-Type: multipart/mixed; boundary=b\r\n";
  for (int i = 0; i < 2000000; ++i) parts += "\r\n--b\r\n\r\n";
  std::string fields = "Subject: fields\r\n";
  for (int i = 0; i < 2000000; ++i) fields += "a:\r\n";
  for (const std::string* message : {&parts, &fields}) {
    CEmail email;
    email.AttachMessage(MemoryOf(*message));
    email.SetId("m1");
    WalkAllParts(email);
    const std::string record = RecordOf(email);
    EXPECT_LT(record.size(), 2 * message->size()) << message->substr(0, 16);
    CEmail loaded;
    ASSERT_TRUE(loaded.StoreReadRecordHeader(MemoryOf(record)));
    EXPECT_EQ(loaded.GetSubPartCount(), email.GetSubPartCount());
    EXPECT_EQ(Output(loaded), *message);
  }

  static std::string diagnostics;
  SetDiagnosticLogSink([](const char* line) { diagnostics += line; });
  char length[11];
  std::snprintf(length, sizeof length, "%10d", 4);
  const std::string envelope = "<qzvml><uid>u1</uid>" + std::string(65 * 1024 * 1024, ' ') + "</qzvml>";
  CEmail tooLong;
  EXPECT_FALSE(tooLong.StoreReadRecordHeader(MemoryOf("QZVML100EMAIL   " + std::string(length) + "abcd" + envelope)));
  SetDiagnosticLogSink(nullptr);
  EXPECT_NE(diagnostics.find("envelope of"), std::string::npos) << diagnostics;
}

namespace {

// The first message/rfc822 part below the entity (the entity itself when it is one).
CMimePart* FindForwarded(CMimePart& entity) {
  if (entity.IsMessageRfc822()) return &entity;
  for (CMimePart* part = entity.GetFirstSubPart(0); part != nullptr; part = entity.GetNextSubPart(part, 0)) {
    if (CMimePart* found = FindForwarded(*part)) return found;
  }
  return nullptr;
}

}  // namespace

TEST(EmailStoreWrite, AForwardedMessageBecomesARecordOfItsOwn) {
  const std::string inner = "From: carl@example.net\r\nSubject: the original\r\n\r\nOriginal body\r\n";
  const std::string outer =
      "From: ann@example.org\r\nSubject: fwd\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
      "see below\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\n" + inner + "\r\n--b1--\r\n";
  ScopedTestFolder root;
  CFolderObjectQueue queue("in", root.Path().c_str(), 0);
  CEmail email;
  email.AttachMessage(MemoryOf(outer));
  CMimePart* forwarded = FindForwarded(email);
  ASSERT_NE(forwarded, nullptr);
  std::unique_ptr<CEmail> exported;
  ASSERT_EQ(CEmail::ExportRecord(*forwarded, &queue, "fwd1", exported), 0);
  ASSERT_NE(exported, nullptr);
  EXPECT_STREQ(exported->GetSubject(), "the original");
  EXPECT_EQ(exported->IsModified(), 1);
  exported->AddRecipient("dee@example.net");
  ASSERT_EQ(exported->WriteStoreFile(), 0);
  const std::string record = ReadTestFile(root.Join("in_fwd1.qzml"));
  // The part's content ends before the boundary's line break.
  EXPECT_EQ(record.substr(26, inner.size()), inner);
  CEmail loaded;
  ASSERT_TRUE(loaded.StoreReadRecordHeader(MemoryOf(record)));
  EXPECT_STREQ(loaded.GetRecipient(0), "dee@example.net");

  // A message that is itself a forwarded one (from the test_email data).
  CEmail whole;
  whole.AttachMessage(MemoryOf(ReadTestFile(std::string(kPythonEmailTestData) + "/msg_11.txt")));
  ASSERT_EQ(CEmail::ExportRecord(whole, &queue, "fwd2", exported), 0);
  EXPECT_STREQ(exported->GetSubject(), "An enclosed message");
  EXPECT_EQ(Output(*exported), "Subject: An enclosed message\n\nHere is the body of the message.\n");

  // Failures leave no file behind.
  CMimePart* text = email.GetFirstSubPart(0);
  ASSERT_NE(text, nullptr);
  CEmail empty;
  empty.AttachMessage(MemoryOf("Content-Type: message/rfc822\r\n\r\n\r\n"));
  CFolderObjectQueue unusable("in", root.Join("in_fwd1.qzml/below").c_str(), 0);
  struct Case {
    CMimePart* part;
    CObjectQueue* store;
    const char* id;
    int32_t expected;
  };
  const Case cases[] = {{forwarded, nullptr, "x", -4}, {forwarded, &queue, "", -4},
                        {text, &queue, "x", -21},      {&empty, &queue, "x", -3},
                        {forwarded, &unusable, "x", -7}};
  for (const Case& c : cases) {
    std::unique_ptr<CEmail> none;
    EXPECT_EQ(CEmail::ExportRecord(*c.part, c.store, c.id, none), c.expected);
    EXPECT_EQ(none, nullptr);
  }
  // The second export was never completed: dropping it leaves nothing either.
  exported.reset();
  std::vector<std::string> names = RecordFiles(root.Path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in_fwd1.qzml"}));
}

TEST(EmailStoreWrite, RealMessagesMadeAsRecordsKeepTheirEnvelope) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kPythonEmailTestData)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("msg_", 0) != 0) continue;
    const std::string message = ReadTestFile(entry.path().string());
    CQueuedEmail email;
    ASSERT_EQ(email.CreateInStore(nullptr, nullptr, 0), 0);
    ASSERT_EQ(email.GetRecordStream()->Write(static_cast<int32_t>(message.size()), message.data()), kStreamOk);
    ASSERT_EQ(email.AttachWrittenStream(nullptr), 0);
    // A received message keeps its own Message-ID in place of the one made.
    std::string header = message.substr(0, message.find("\n\n"));
    std::transform(header.begin(), header.end(), header.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool ownId = header.rfind("message-id:", 0) == 0 || header.find("\nmessage-id:") != std::string::npos;
    EXPECT_EQ(email.IsMessageIdSet(), !ownId) << name;
    FillEnvelope(email);
    ASSERT_EQ(email.WriteStoreFile(), 0) << name;
    char length[11];
    std::snprintf(length, sizeof length, "%10zu", message.size());
    const std::string record = "QZVML100EMAIL   " + std::string(length) + RecordBody(email);
    CQueuedEmail loaded;
    ASSERT_TRUE(loaded.StoreReadRecordHeader(MemoryOf(record))) << name;
    ExpectEnvelope(loaded);
    EXPECT_EQ(Output(loaded), message) << name;
    EXPECT_EQ(RecordOf(loaded), record) << name;
    // The summary of every one is one element that the parser reads whole.
    CStr xml;
    loaded.WriteSummaryXml(xml, nullptr);
    CXMLDocument document;
    document.Parse(xml.GetLength(), xml.GetData());
    ASSERT_NE(document.root, nullptr) << name;
    EXPECT_STREQ(document.root->GetAttribute("rcpt"), "bob@example.net,carl@example.net") << name;
    ++checked;
  }
  EXPECT_GT(checked, 40);  // the data set is installed (scripts/install-deps.sh)
}

TEST(EmailStoreWrite, AReceivedMessageKeepsItsOwnDateAndTheStampFillsInForNone) {
  // Thu, 05 Sep 2002 20:10:16 UTC.
  constexpr int64_t kAuthorDate = 1031256616;
  struct Case {
    const char* dateLine;
    bool own;  // the author's date, else the record's stamp
  };
  const Case cases[] = {{"Date: Thu, 05 Sep 2002 13:10:16 -0700\r\n", true}, {"", false},
                        {"Date: sometime last week\r\n", false}};
  for (const Case& c : cases) {
    const std::string message =
        std::string("From: ann@example.org\r\n") + c.dateLine + "Subject: hello\r\n\r\nBody\r\n";
    CQueuedEmail email;
    ASSERT_EQ(email.CreateInStore(nullptr, nullptr, 0), 0);
    const int64_t stamp = email.GetDate(false);
    ASSERT_GT(stamp, kAuthorDate);
    ASSERT_EQ(email.GetRecordStream()->Write(static_cast<int32_t>(message.size()), message.data()), kStreamOk);
    ASSERT_EQ(email.AttachWrittenStream(nullptr), 0);
    const int64_t expected = c.own ? kAuthorDate : stamp;
    EXPECT_EQ(email.GetDate(false), expected) << c.dateLine;
    FillEnvelope(email);
    ASSERT_EQ(email.WriteStoreFile(), 0);
    char length[11];
    std::snprintf(length, sizeof length, "%10zu", message.size());
    CQueuedEmail loaded;
    ASSERT_TRUE(loaded.StoreReadRecordHeader(MemoryOf("QZVML100EMAIL   " + std::string(length) + RecordBody(email))));
    EXPECT_EQ(loaded.GetDate(false), expected) << c.dateLine;
    // The output is the message as it came, the author's Date line once.
    EXPECT_EQ(Output(loaded), message);
  }
}

TEST(EmailStoreWrite, AMovedRecordKeepsTheStateOfTheEmail) {
  ScopedTestFolder root;
  CFolderObjectQueue first("a", root.Join("a").c_str(), 0);
  CFolderObjectQueue second("b", root.Join("b").c_str(), 0);
  {
    CQueuedEmail email;
    email.AttachMessage(MemoryOf(kHostileMessage));
    email.SetId("m1");
    FillEnvelope(email);
    ASSERT_EQ(first.Add(&email), kQueueOk);
  }
  RegisterEmailObjectType();
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored" : "modified");
    CFolderObjectQueue& from = stored ? second : first;
    CFolderObjectQueue& to = stored ? first : second;
    std::unique_ptr<CStoredObject> object = from.GetFirst(1);
    auto* email = dynamic_cast<CQueuedEmail*>(object.get());
    ASSERT_NE(email, nullptr);
    // Changes made before the move are what the moved record holds, and the record the
    // e-mail read first is not read into it again.
    email->RemoveRecipient("carl@example.net");
    email->SetProperty("reason", "moved");
    email->SetStored(stored ? 1 : 0);
    ASSERT_EQ(from.MoveTo(email, &to), kQueueOk);
    EXPECT_EQ(email->GetRecipientCount(), 1);
    EXPECT_EQ(email->GetResultCount(), 2);
    EXPECT_EQ(Output(*email), kHostileMessage);
    std::unique_ptr<CStoredObject> again = to.GetFirst(1);
    auto* moved = dynamic_cast<CQueuedEmail*>(again.get());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetRecipientCount(), 1);
    EXPECT_STREQ(moved->GetProperty("reason"), "moved");
    EXPECT_EQ(moved->GetResultCount(), 2);
    // Put the carl recipient back for the next round.
    moved->AddRecipient("carl@example.net");
    moved->SetProperty("reason", "<b>&amp;</b>");
    ASSERT_EQ(to.Add(moved), kQueueOk);
  }
  RegisterQueuedEmailType(nullptr);
}

TEST(EmailStoreWrite, ACloneHoldsTheMessageAsItWouldBeSent) {
  ScopedTestFolder root;
  CFolderObjectQueue queue("in", root.Path().c_str(), 0);
  const std::string message =
      "From: ann@example.org\r\nSubject: old\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
      "Message-ID: <1@example.org>\r\n\r\nBody\r\n";
  CQueuedEmail email;
  email.AttachMessage(MemoryOf(message));
  email.SetId("src");
  email.SetSubject("new");
  email.SetSender("bounce@example.org");
  email.AddRecipient("bob@example.net");
  email.SetProperty("trust", "trusted");
  email.SetHeloAndTime("mx.example.org", 1700000000);

  std::unique_ptr<CEmail> copy = email.CloneToStore(&queue, true, true);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy->GetIdOrNull()).rfind("src", 0), 0u);
  EXPECT_GT(std::string(copy->GetIdOrNull()).size(), 3u);
  EXPECT_STREQ(copy->GetSubject(), "new");
  EXPECT_EQ(copy->GetDate(false), email.GetDate(false));
  EXPECT_STREQ(copy->GetSenderAddress(), "bounce@example.org");
  ASSERT_EQ(copy->GetRecipientCount(), 1);
  EXPECT_EQ(copy->GetPropertyCount(), 0);
  EXPECT_EQ(copy->GetHelo(), nullptr);
  ASSERT_EQ(copy->WriteStoreFile(), 0);
  const std::string record = ReadTestFile(copy->GetPath());
  EXPECT_NE(record.find("Subject: new\r\n"), std::string::npos) << record;
  EXPECT_EQ(record.find("Subject: old"), std::string::npos);

  std::unique_ptr<CEmail> bare = email.CloneToStore(&queue, false, false);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->GetSenderAddress(), nullptr);
  EXPECT_EQ(bare->GetRecipientCount(), 0);
  EXPECT_EQ(email.CloneToStore(nullptr, true, true), nullptr);
}
