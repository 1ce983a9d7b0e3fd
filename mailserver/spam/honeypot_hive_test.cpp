// Tests of the honeypot hive: subject normalisation and the fingerprint keys (the content
// key beside CRC-16/XMODEM of Python's crcmod), counting limits, lookups stage by stage,
// table files as Python's struct reads them, folding on load, merging and failed saves.
#include "mailserver/spam/honeypot_hive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/net/socket/testing/python_script_peer.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Exercises CHoneypotHive and its key functions from outside. The key tests compare against fixed
// values or a checksum computed by Python; the fixture tests feed counts through the Add methods
// or Train, then read them back through Check, GetTable or the files that Save, Merge and Prune
// leave. The fixture makes a fresh folder the current one for each test, so relative paths such as
// data/hive stay inside it. The free key functions give the same keys the tables are searched
// with, which lets a test look up one record directly.
constexpr TimeValue kNow = 1767225600;  // 2026-01-01

std::unique_ptr<CEmail> Mail(const std::string& message) {
  auto email = std::make_unique<CEmail>();
  email->AttachMessage(MemoryOf(message));
  return email;
}

// Arguments reach the script as sys.argv[1] onwards. A non-zero exit fails the test with the
// script's error output, yet the output is still returned: ASSERT cannot be used in a function
// that returns a value, so callers carry on with whatever was printed.
std::string Python(const std::string& script, const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> command = {kPython3Program, "-c", script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const ProgramRun run = RunProgram(command, 30000);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  return run.output;
}

// Row one traced: both prefixes go, spaces and the "!" are dropped, letters become lower case and
// the digit run 12345 shrinks to one "#", giving yourinvoice#isready. Adjacent "RE:RE:" goes
// whole, but of "Re: Re: " only the first is removed.
TEST(HoneypotKeysTest, SubjectNormalisation) {
  struct Row {
    const char* subject;
    const char* local;
    const char* normalised;  // null: unusable
  } rows[] = {
      {"RE:RE:Your invoice 12345 is ready!", nullptr, "yourinvoice#isready"},
      {"Re: Fwd: Hello", nullptr, "fwd:hello"},
      {"Re: Re: Hi there", nullptr, "re:hithere"},
      {"[SPAM] Cheap   meds..now", nullptr, "cheapmeds#now"},
      {"Hello bob, your prize", "bob", "hello#yourprize"},  // the comma joins the digit runs
      {"Re: abc", nullptr, nullptr},                        // three characters left
      {"\"<<Win $$$ cash__now>>\"", nullptr, "win$cash_now"},
  };
  for (const Row& row : rows) {
    std::string out;
    const bool usable = NormaliseSubject(row.subject, row.local, out);
    EXPECT_EQ(usable, row.normalised != nullptr) << row.subject << " -> " << out;
    // An unusable row checks the answer alone; what out then holds is left open.
    if (row.normalised != nullptr) {
      EXPECT_EQ(out, row.normalised) << row.subject;
    }
  }
}

// Keys are written to the table files, so the expected numbers are literals: a changed formula
// would no longer find records saved earlier.
TEST(HoneypotKeysTest, ImageAndSubjectKeys) {
  EXPECT_EQ(ImageSizeKey(1, 2048, 100, 50), 0x11130704u);
  EXPECT_EQ(ImageShapeKey(1, 2048, 100, 50), 0x21200041u);
  EXPECT_EQ(ImageSizeKey(0, 500, 1, 1), 0x10000101u);  // below 1 KB the size byte is 0
  EXPECT_EQ(ImageShapeKey(2, 500, 40, 0), 0u);         // no shape without a height
  // h = h * 131 + c over signed bytes, plus one.
  EXPECT_EQ(SubjectKey("ab"), static_cast<uint32_t>('a' * 131 + 'b' + 1));
  // 0xE9 is 233, or -23 as a signed char; -23 + 1 = -22 becomes 0xFFFFFFEA. With unsigned bytes,
  // subjects holding such characters would get other keys.
  EXPECT_EQ(SubjectKey("\xE9"), static_cast<uint32_t>(-23 + 1));
  EXPECT_EQ(IpKey("1.2.3.4"), 0x04030201u);
}

// The content key sums the CRC-16 of the chunks after the header block, when more than
// 1 KB follows it; a one-chunk body gives its CRC-16/XMODEM.
TEST(HoneypotKeysTest, ContentKeyAgreesWithCrcmod) {
  ScopedTestFolder folder;
  // 1500 + 2 = 1502 bytes pass the 1 KB minimum and still form a single chunk, the case where the
  // sum equals one plain CRC.
  const std::string body = std::string(1500, 'x') + "\r\n";
  auto email = Mail("Subject: s\r\nFrom: a@b.example\r\n\r\n" + body);
  CStr whole;
  email->WriteAll(whole);
  const std::string text(whole.GetTextOrEmpty(), static_cast<size_t>(whole.GetLength()));
  // Cut from the message as WriteAll gives it, just past the first blank line, so that Python sums
  // the same bytes as the key.
  const std::string counted = text.substr(text.find("\r\n\r\n") + 4);
  ASSERT_TRUE(WriteTestFile(folder.Join("counted"), counted));
  const std::string expected = Python(
      "import crcmod.predefined,sys\n"
      "print(crcmod.predefined.mkCrcFun('xmodem')(open(sys.argv[1],'rb').read()))",
      {folder.Join("counted")});
  // The register is 32 bits wide; its low half is CRC-16/XMODEM for ASCII.
  EXPECT_EQ(ContentKey(email.get()) & 0xFFFF, static_cast<uint32_t>(std::stoul(expected)));
  auto small = Mail("Subject: s\r\n\r\nshort body\r\n");  // too little after the header
  EXPECT_EQ(ContentKey(small.get()), 0u);
}

class HoneypotHiveTest : public ::testing::Test {
 protected:
  void SetUp() override { hive.Configure("data/hive", -1); }

  // The order of these members matters. They are destroyed in reverse: the hive saves to its
  // relative path while the test folder is still current, then the old current folder returns, and
  // the test folder goes last.
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  CHoneypotHive hive;
};

TEST_F(HoneypotHiveTest, OnlyPublicAddressesAreCountedAndCountsStopAt254) {
  for (const char* ip : {"10.1.2.3", "127.0.0.1", "192.168.1.1", "172.16.0.1", "172.31.9.9", ""}) {
    hive.AddIp(ip, true, kNow);
  }
  EXPECT_EQ(hive.GetTable(BeeKind::kIp).GetRecordCount(), 0);
  hive.AddIp("192.0.2.1", true, kNow);  // public, though it begins "192."
  hive.AddIp("172.32.0.1", true, kNow);
  EXPECT_EQ(hive.GetTable(BeeKind::kIp).GetRecordCount(), 2);
  // Goes well past the limit: a count has one byte in the table file, so it must stop at 254
  // instead of wrapping round to a small number.
  for (int i = 0; i < 300; i++) hive.AddIp("198.51.100.7", true, kNow);
  CBee* bee = hive.GetTable(BeeKind::kIp).Find(IpKey("198.51.100.7"));
  ASSERT_NE(bee, nullptr);
  EXPECT_EQ(bee->GetSpam(), 254u);
  // The stamp counts units of 65536 seconds, about 18 hours, which lets it fit 16 bits: 1767225600
  // >> 16 = 26965.
  EXPECT_EQ(bee->GetStamp(), static_cast<uint32_t>(kNow >> 16));
}

TEST_F(HoneypotHiveTest, CheckRunsItsStagesInOrder) {
  const std::string message = "Subject: Cheap watches for you\r\nFrom: x@spam.example\r\n\r\nbuy\r\n";
  // With the default thresholds one spam count makes an IP a hit, while a subject needs two, hence
  // the two AddSubject calls.
  hive.AddIp("198.51.100.7", true, kNow);
  hive.AddSubject("Cheap watches for you", "", true, kNow);
  hive.AddSubject("Cheap watches for you", "", true, kNow);

  auto fromListedIp = Mail(message);
  fromListedIp->SetClientIp("198.51.100.7");
  int32_t stage = 0;
  uint32_t key = 0;
  EXPECT_EQ(hive.Check(kHiveCheckIp | kHiveCheckSubject, fromListedIp.get(), &stage, &key, kNow), kHiveHit);
  EXPECT_EQ(stage, kHiveCheckIp);  // the subject stage did not run
  EXPECT_EQ(key, IpKey("198.51.100.7"));

  // An excluded IP's hit does not count; the subject stage then decides.
  auto excluded = std::make_unique<CSZList>();
  excluded->Add("198.51.100.7");
  std::unique_ptr<CSZList> list = std::move(excluded);
  hive.SetExcludedIps(list);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(hive.Check(kHiveCheckIp | kHiveCheckSubject, fromListedIp.get(), &stage, &key, kNow), kHiveHit);
  EXPECT_EQ(stage, kHiveCheckSubject);

  // One spam count is below the subject threshold of 2; a non-spam count wins.
  hive.AddSubject("Quarterly report numbers", "", true, kNow);
  auto report = Mail("Subject: Quarterly report numbers\r\n\r\nx\r\n");
  EXPECT_EQ(hive.Check(kHiveCheckSubject, report.get(), &stage, &key, kNow), kHiveNoDecision);
  hive.AddSubject("Quarterly report numbers", "", false, kNow);
  // The record now has 2 spam counts and 1 non-spam. The spam count alone would reach the
  // threshold, so the answer below shows that the non-spam count decides.
  hive.AddSubject("Quarterly report numbers", "", true, kNow);
  EXPECT_EQ(hive.Check(kHiveCheckSubject, report.get(), &stage, &key, kNow), kHiveNonSpam);
}

// Each of the four messages carries one sign of machine mail: a bounce subject, a daemon sender,
// or one of two header fields. The trusted message differs from the one trained at the end by its
// property, and the single count of 0 covers all five refusals.
TEST_F(HoneypotHiveTest, TrainingSkipsMachineMailAndTrustedMail) {
  const char* messages[] = {
      "Subject: Undeliverable: hello there\r\nFrom: x@a.example\r\n\r\nx\r\n",
      "Subject: Offer of the week\r\nFrom: MAILER-DAEMON@a.example\r\n\r\nx\r\n",
      "Subject: Offer of the week\r\nFrom: x@a.example\r\nX-Failed-Recipients: y@b.example\r\n\r\nx\r\n",
      "Subject: Offer of the week\r\nFrom: x@a.example\r\nAuto-Submitted: auto-replied\r\n\r\nx\r\n",
  };
  for (const char* message : messages) {
    auto email = Mail(message);
    EXPECT_EQ(hive.Train(email.get(), false, true, kNow, false, nullptr), 1) << message;
  }
  auto trusted = Mail("Subject: Offer of the week\r\nFrom: x@a.example\r\n\r\nx\r\n");
  trusted->SetProperty("trust", "trusted");
  EXPECT_EQ(hive.Train(trusted.get(), false, true, kNow, false, nullptr), 1);
  EXPECT_EQ(hive.GetTable(BeeKind::kSubject).GetRecordCount(), 0);

  auto spam = Mail("Subject: Offer of the week\r\nFrom: x@a.example\r\n\r\nx\r\n");
  spam->SetClientIp("203.0.113.5");
  spam->AddRecipient("trap@site.example");
  EXPECT_EQ(hive.Train(spam.get(), false, true, kNow, false, nullptr), 0);
  EXPECT_EQ(hive.GetTable(BeeKind::kSubject).GetRecordCount(), 1);
  EXPECT_EQ(hive.GetTable(BeeKind::kIp).GetRecordCount(), 1);

  // Feedback: the attached message is trained, with its originating IP.
  const std::string feedback =
      "Subject: Fwd: spam\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "see attached\r\n--b\r\nContent-Type: message/rfc822\r\n\r\nReceived: from relay (relay [198.51.100.77])\r\n"
      "Subject: Lottery winnings waiting\r\nFrom: x@lottery.example\r\n\r\nclaim\r\n--b--\r\n";
  // The outer message is given no client IP. The address looked up below stands only in the
  // Received line of the attached message, so finding it shows that the attachment was trained and
  // its own header was read.
  auto forwarded = Mail(feedback);
  int32_t trained = 0;
  EXPECT_EQ(hive.Train(forwarded.get(), false, true, kNow, true, &trained), 0);
  EXPECT_EQ(trained, 1);
  std::string normalised;
  ASSERT_TRUE(NormaliseSubject("Lottery winnings waiting", "", normalised));
  EXPECT_NE(hive.GetTable(BeeKind::kSubject).Find(SubjectKey(normalised), normalised.c_str()), nullptr);
  EXPECT_NE(hive.GetTable(BeeKind::kIp).Find(IpKey("198.51.100.77")), nullptr);
}

TEST_F(HoneypotHiveTest, TableFilesAsPythonReadsThemAndFoldingOnLoad) {
  // Both calls meet in one record, which the dump shows as "1 1".
  hive.AddIp("198.51.100.7", true, kNow);
  hive.AddIp("198.51.100.7", false, kNow);
  hive.AddSubject("Cheap watches for you", "", true, kNow);
  // One image makes two records, one under its size key and one under its shape key; the dump
  // expects both, in this order.
  hive.AddImage(1, 2048, 100, 50, true, kNow);
  ASSERT_EQ(hive.Save(-1), 0);
  EXPECT_EQ(hive.Save(-1), -2);  // nothing modified since
  // A record is two little-endian 32-bit words, key and value. The value holds the spam count in
  // bits 0-7, the non-spam count in bits 8-15 and the stamp above; a subject record adds a length
  // byte and its text. One spam count at kNow gives 26965 * 65536 + 1 = 1767178241.
  const std::string dump = Python(
      "import struct,sys\n"
      "for name in ('ip','sbj','img'):\n"
      "    data=open('data/hive/bees'+name+'.dat','rb').read(); at=0\n"
      "    while at+8<=len(data):\n"
      "        key,value=struct.unpack_from('<II',data,at); at+=8; text=''\n"
      "        if name=='sbj':\n"
      "            n=data[at]; text=data[at+1:at+1+n].decode(); at+=1+n\n"
      "        print(name,hex(key),value&255,(value>>8)&255,value>>16,text)\n");
  const std::string stamp = std::to_string(kNow >> 16);
  std::string normalised;
  NormaliseSubject("Cheap watches for you", "", normalised);
  char subjectKey[16];
  // Printed as Python's hex() does, in lower case without leading zeros, or the comparison of the
  // texts would fail.
  snprintf(subjectKey, sizeof subjectKey, "0x%x", SubjectKey(normalised));
  EXPECT_EQ(dump, "ip 0x76433c6 1 1 " + stamp + " \n" + "sbj " + subjectKey + " 1 0 " + stamp + " " + normalised +
                      "\n" + "img 0x11130704 1 0 " + stamp + " \nimg 0x21200041 1 0 " + stamp + " \n");

  // Another server's file with equal keys: counts are added while they stay below 255.
  std::filesystem::create_directories("incoming");
  // Values this small have stamp 0 and no non-spam count. 100 + 50 = 150 is folded; 200 + 100 =
  // 300 is not, so 200 stays. The two closing bytes are too short for a record and must add
  // nothing.
  Python(
      "import struct\n"
      "open('incoming/beesip.dat','wb').write(struct.pack('<IIII',0x01020304,100,0x01020304,50)"
      "+struct.pack('<II',0x0A0B0C0D,200)+struct.pack('<II',0x0A0B0C0D,100)+b'\\x01\\x02')\n"
      "open('incoming/notahive.dat','wb').write(b'')\n");
  CStr report;
  // Relies on notahive.dat being merged after beesip.dat.
  EXPECT_EQ(hive.Merge("incoming", report), -3);  // the answer of the last file
  CBeeTable& ips = hive.GetTable(BeeKind::kIp);
  ASSERT_NE(ips.Find(0x01020304u), nullptr);
  EXPECT_EQ(ips.Find(0x01020304u)->GetSpam(), 150u);
  EXPECT_EQ(ips.Find(0x0A0B0C0Du)->GetSpam(), 200u);  // 300 would pass 254
  EXPECT_EQ(ips.GetRecordCount(), 3);
  // Four records under two keys count as 2 added bees.
  EXPECT_NE(std::string(report.GetTextOrEmpty()).find("beesip.dat'-> added 2 bees, "), std::string::npos)
      << report.GetTextOrEmpty();
  EXPECT_NE(std::string(report.GetTextOrEmpty()).find("Error merging '"), std::string::npos);

  // A new hive reads what was saved.
  CHoneypotHive again;
  again.Configure("data/hive", -1);
  again.Load();
  // No Save stands between the merge and this load, so finding 3 records shows that Merge itself
  // wrote the table.
  EXPECT_EQ(again.GetTable(BeeKind::kIp).GetRecordCount(), 3);
  EXPECT_EQ(again.GetTable(BeeKind::kSubject).Find(SubjectKey(normalised), normalised.c_str())->GetSpam(), 1u);
  again.WriteTextDumps();
  // 112x64 comes from the key, not from the 100x50 image: the two low bytes of 0x11130704 are 7
  // and 4, in steps of 16 pixels.
  EXPECT_NE(ReadTestFile("data/hive/beesimg.dat.txt").find("png 112x64 1kb 1 0 "), std::string::npos)
      << ReadTestFile("data/hive/beesimg.dat.txt");
}

// A plain file named "blocked" keeps the folder blocked/hive from being created, which makes the
// write fail.
TEST_F(HoneypotHiveTest, AFailedSaveKeepsTheTableDue) {
  ASSERT_TRUE(WriteTestFile(folder.Join("blocked"), "a file where the hive folder should be"));
  CHoneypotHive blocked;
  blocked.Configure("blocked/hive", -1);
  blocked.AddIp("198.51.100.7", true, kNow);
  // 0 says that a table was due, not that it was written; the failure shows in HasUnsavedTables.
  EXPECT_EQ(blocked.Save(-1), 0);
  EXPECT_TRUE(blocked.HasUnsavedTables());
  EXPECT_TRUE(blocked.GetTable(BeeKind::kIp).IsModified());
  std::filesystem::remove(folder.Join("blocked"));
  // No bee is added in between: the table is due again only because the failed write left it
  // marked modified.
  EXPECT_EQ(blocked.Save(-1), 0);  // the next save writes it
  EXPECT_FALSE(blocked.HasUnsavedTables());
  EXPECT_TRUE(std::filesystem::exists(folder.Join("blocked/hive/beesip.dat")));
}

TEST_F(HoneypotHiveTest, PruneKeepsPureSpamAboveTheMinimum) {
  // Against a minimum of 4, the first address passes with 5 spam counts, the second fails with 3,
  // and the third fails despite 6 because of its non-spam count.
  for (int i = 0; i < 5; i++) hive.AddIp("198.51.100.1", true, kNow);
  for (int i = 0; i < 3; i++) hive.AddIp("198.51.100.2", true, kNow);
  for (int i = 0; i < 6; i++) hive.AddIp("198.51.100.3", true, kNow);
  hive.AddIp("198.51.100.3", false, kNow);
  ASSERT_EQ(hive.Save(-1), 0);
  CHoneypotHive pruned;
  pruned.Configure("data/hive", -1);
  // Called without Load, so Prune reads the saved files itself. This hive is still alive when the
  // next one loads, so the result on disk is the work of Prune, not of the destructor.
  pruned.Prune(4);
  CHoneypotHive reread;
  reread.Configure("data/hive", -1);
  reread.Load();
  EXPECT_EQ(reread.GetTable(BeeKind::kIp).GetRecordCount(), 1);
  EXPECT_NE(reread.GetTable(BeeKind::kIp).Find(IpKey("198.51.100.1")), nullptr);
}

}  // namespace
