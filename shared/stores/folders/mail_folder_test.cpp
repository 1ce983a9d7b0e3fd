// Tests of the mail folder: the message map on disk (both versions, renumbering, a map
// made from the layout by Python), additions in records, flags, copies, removals and
// Expunge numbering, the summary bits, fetching and loading messages, and the repeats
// on a compaction copy.
#include "shared/stores/folders/mail_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shared/base/files/file_queries.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"

namespace {

// Folders opened under different names within one test are separate directories below the
// fixture's root, so they share nothing on disk. A test looks at what was really saved by opening
// a second CMailFolder on the same Dir, or by closing the folder and asking it again.
class MailFolderTest : public ::testing::Test {
 protected:
  std::string Dir(const char* name = "f") { return root.Join(name) + "/"; }

  // Opens with create set, so the directory need not exist yet. Tests of an existing folder call
  // Open themselves with the fourth argument false.
  std::unique_ptr<CMailFolder> OpenFolder(const char* name = "f", uint32_t options = kFolderOptionCompress) {
    auto folder = std::make_unique<CMailFolder>();
    EXPECT_EQ(folder->Open(Dir(name).c_str(), name, true, true, options), 0);
    return folder;
  }

  // Adds n small messages, saved; answers their UIDs.
  static std::vector<uint32_t> AddMessages(CMailFolder& folder, int n, const std::string& tag = "m") {
    std::vector<uint32_t> uids;
    for (int i = 0; i < n; i++) {
      auto email = EmailOver(FolderTestMessage(tag + std::to_string(i), "body " + std::to_string(i) + "\r\n"));
      EXPECT_EQ(folder.AddEmail(0, email.get(), 0, true, false), 0);
      uids.push_back(folder.GetUID(folder.GetCount()));
    }
    return uids;
  }

  ScopedTestFolder root;
};

TEST_F(MailFolderTest, NewFolderStartsEmptyAndItsFirstSaveWritesVersionTwo) {
  auto folder = OpenFolder();
  FileStatus status;
  ASSERT_EQ(StatPath(Dir().c_str(), &status), 0);
  EXPECT_EQ(folder->GetCount(), 0);
  EXPECT_EQ(folder->GetNextUID(), 1u);
  // A new folder takes its validity from the creation time of its directory; the margin of 2
  // covers a small difference between the two.
  EXPECT_NEAR(folder->GetUIDValidity(), static_cast<double>(status.creationTime), 2);
  EXPECT_EQ(folder->FindFirstNumberAtOrAboveUID(5), 1);
  EXPECT_FALSE(FileExists((Dir() + kFolderMapFileName).c_str()));

  AddMessages(*folder, 1);
  const std::string map = ReadTestFile(Dir() + kFolderMapFileName);
  // Five 32-bit words (version, UID validity, next UID, entry count, removed count) and 16 bytes
  // for the one entry make 36 bytes.
  ASSERT_EQ(map.size(), 5 * 4 + 16u);
  EXPECT_EQ(map.substr(0, 4), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(map.substr(8, 8), std::string("\x02\0\0\0\x01\0\0\0", 8));  // next UID 2, one entry

  // Opened again without create, an existing folder keeps the validity of its directory.
  CMailFolder again;
  ASSERT_EQ(again.Open(Dir().c_str(), "f", true, false, kFolderOptionCompress), 0);
  EXPECT_EQ(again.GetUIDValidity(), folder->GetUIDValidity());
  EXPECT_EQ(again.GetCount(), 1);
}

// A map written by Python's struct module from the layout loads and saves back
// byte for byte, in both versions, with removed entries and a damaged tail.
TEST_F(MailFolderTest, MapMadeFromTheLayoutLoadsAndSavesBackUnchanged) {
  struct Case {
    const char* name;
    const char* script;  // sets v (the leading words), e (entries) and r (removed entries)
  };
  // The first word of an entry carries the UID in its low 24 bits and the flags in the top 8.
  // Python shifts before it ors, so 5|0x21<<24 is UID 5 with flags 0x21. The other words are
  // record id, size and info. Version 1 has no validity word, so v=[1,12] is the version and next
  // UID 12.
  const Case cases[] = {
      {"v2", "v=[2,1234567,40];e=[(5|0x21<<24,1,100,0x25),(7|0x04<<24,9,3000,0),(39,20,5,0x40)];"
             "r=[(3,30,70000,1)]"},
      {"v1", "v=[1,12];e=[(1|0x02<<24,1,10,0),(11,2,20,0x18)];r=[]"},
      {"empty", "v=[2,99,1];e=[];r=[]"},
  };
  // One Python run writes every case's map.
  std::string script = "import struct\n";
  for (const Case& test : cases) {
    const std::string dir = Dir(test.name);
    // Python's open creates the file but not its directory, so the directory has to exist before
    // the script runs.
    std::filesystem::create_directories(dir);
    script += std::string(test.script) +
              "\no=b''.join(struct.pack('<i',x) for x in v)"
              "\no+=struct.pack('<i',len(e))+b''.join(struct.pack('<4I',*x) for x in e)"
              "\no+=struct.pack('<i',len(r))+b''.join(struct.pack('<4I',*x) for x in r)"
              "\nopen('" + dir + "refmap.dat','wb').write(o)\n";
  }
  WriteTestFile(root.Join("maps.py"), script);
  ASSERT_EQ(std::system(("python3 " + root.Join("maps.py")).c_str()), 0);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string dir = Dir(test.name);
    const std::string before = ReadTestFile(dir + kFolderMapFileName);
    ASSERT_FALSE(before.empty());
    CMailFolder folder;
    ASSERT_EQ(folder.Open(dir.c_str(), test.name, true, false, 0), 0);
    const uint32_t next = folder.GetNextUID();
    folder.SetNextUID(next + 1);
    folder.SetNextUID(next);  // changed, and back to what the file says
    ASSERT_TRUE(folder.SaveMap());
    EXPECT_EQ(ReadTestFile(dir + kFolderMapFileName), before);
  }
  CMailFolder v2;
  ASSERT_EQ(v2.Open(Dir("v2").c_str(), "v2", true, false, 0), 0);
  EXPECT_EQ(v2.GetMapVersion(), 2);
  EXPECT_EQ(v2.GetUIDValidity(), 1234567u);
  EXPECT_EQ(v2.GetCount(), 3);
  EXPECT_EQ(v2.FindNumberByUID(7), 2);
  uint8_t flags = 0;
  uint32_t info = 0;
  EXPECT_EQ(v2.GetFlagsByUID(5, flags), 0);
  EXPECT_EQ(flags, 0x21);
  EXPECT_EQ(v2.GetInfo(1, info), 0);
  EXPECT_EQ(info, 0x25u);
  EXPECT_EQ(v2.GetRemovedEntries().size(), 1u);
  // UID 7 carries flag 0x04, deleted, which leaves UIDs 5 and 39 with 100 + 5 = 105 bytes. The
  // total adds its 3000 to give 3105; the 70000 of the removed entry is in neither sum.
  EXPECT_EQ(v2.CountUndeleted(), 2);
  EXPECT_EQ(v2.GetUndeletedSize(), 105);
  EXPECT_EQ(v2.GetTotalSize(), 3105);

  // A count far beyond the file's end takes only the entries the file holds.
  const std::string damaged = Dir("damaged");
  std::filesystem::create_directories(damaged);
  // Version 2, validity 1, next UID 5 and a count of 0x7FFFFFFF, then one entry (UID 3, record 1,
  // size 9) and no removed table. Loading is more lenient than ReadKnownMap, which refuses such a
  // file because the count exceeds the (32 - 16) / 16 = 1 entry that fits.
  WriteTestFile(damaged + kFolderMapFileName, std::string("\x02\0\0\0\x01\0\0\0\x05\0\0\0\xff\xff\xff\x7f", 16) +
                                                  std::string("\x03\0\0\0\x01\0\0\0\x09\0\0\0\0\0\0\0", 16));
  CMailFolder cut;
  ASSERT_EQ(cut.Open(damaged.c_str(), "d", true, false, 0), 0);
  EXPECT_EQ(cut.GetCount(), 1);  // the one entry the file holds
  EXPECT_EQ(cut.GetUID(1), 3u);
}

TEST_F(MailFolderTest, RemapMarkerRenumbersUnderANewValidity) {
  uint32_t validity = 0;
  {
    auto folder = OpenFolder();
    AddMessages(*folder, 7);
    folder->RemoveByNumber(1);
    // Numbers close up after each removal: the first took UID 1, so number 3 is now UID 4. UIDs 2,
    // 3, 5, 6 and 7 remain.
    folder->RemoveByNumber(3);
    validity = folder->GetUIDValidity();
    EXPECT_TRUE(folder->WriteUIDRemapMarker());
  }
  CMailFolder reopened;
  ASSERT_EQ(reopened.Open(Dir().c_str(), "f", true, false, kFolderOptionCompress), 0);
  ASSERT_EQ(reopened.GetCount(), 5);
  for (int32_t n = 1; n <= 5; n++) EXPECT_EQ(reopened.GetUID(n), static_cast<uint32_t>(n));
  // Renumbering leaves a gap of one: five messages take 1 to 5 and the next UID is 7, not 6.
  EXPECT_EQ(reopened.GetNextUID(), 7u);
  EXPECT_EQ(reopened.GetUIDValidity(), validity + 1);
  // A marker left behind would ask for another renumbering at the next open.
  EXPECT_FALSE(FileExists((Dir() + kFolderRemapFileName).c_str()));
  EXPECT_EQ(ReadBack(reopened, 5), FolderTestMessage("m6", "body 6\r\n"));
}

// The envelope sender is kept whole or not at all: one longer than the record's name
// holds is left out rather than cut to an address of another (its domain lost).
TEST_F(MailFolderTest, TheSenderIsKeptWholeOrNotAtAll) {
  auto folder = OpenFolder();
  // The domain part has 10 characters, so this address has 254, which is still kept; with one more
  // letter, 255, it is left out.
  const std::string longest = std::string(254 - 10, 'l') + "@long.test";
  const struct {
    std::string sender;
    std::string kept;
  } cases[] = {
      {longest, longest},
      {"l" + longest, ""},
      {std::string(300, 'l') + "@long.test", ""},
  };
  uint32_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender.size());
    auto email = EmailOver(FolderTestMessage("sender", "body\r\n"), c.sender.c_str());
    ASSERT_EQ(folder->AddEmail(0, email.get(), 0, true, false), 0);
    CMailFolderMessage* first = nullptr;
    ASSERT_EQ(folder->GetMessageByNumber(++number, first), 0);
    EXPECT_EQ(first->name, c.kept);
    // RepairInto takes a record with neither name nor word for a continuation and skips it. With
    // the sender left out, the word alone marks the start of a message, so it must be set even
    // though the time passed in is 0.
    EXPECT_NE(first->word, 0u);  // still a first record, not a continuation
    folder->ReleaseMessage(first);
  }
}

TEST_F(MailFolderTest, UIDsRenumberBeforeTheyWouldLeaveTwentyFourBits) {
  auto folder = OpenFolder();
  AddMessages(*folder, 2);
  // The largest UID that fits beside the 8 flag bits of an entry's word; the one after it,
  // 0x1000000, would run into the flags.
  folder->SetNextUID(0xFFFFFF);
  const uint32_t validity = folder->GetUIDValidity();
  AddMessages(*folder, 1, "last");
  EXPECT_EQ(folder->GetUID(3), 0xFFFFFFu);
  AddMessages(*folder, 1, "wrapped");
  EXPECT_EQ(folder->GetUIDValidity(), validity + 1);
  std::vector<uint32_t> uids(4);
  ASSERT_EQ(folder->ListAll(true, 4, uids.data()), 4);
  // The three older messages were renumbered 1 to 3 before the new one was added. As after a remap
  // marker, the next UID is then the count plus two, 3 + 2 = 5, so 4 stays unused.
  EXPECT_EQ(uids, (std::vector<uint32_t>{1, 2, 3, 5}));
  EXPECT_EQ(ReadBack(*folder, 3), FolderTestMessage("last0", "body 0\r\n"));
}

TEST_F(MailFolderTest, LargeMessagesSpanRecordsAndReadBackWhole) {
  std::string body;
  // 100003 is prime and the loop ends long before i reaches it, so no two lines are equal: a lost,
  // doubled or misplaced record shows in the comparison.
  for (int i = 0; body.size() < 300000; i++) body += "line " + std::to_string(i * 7919 % 100003) + "\r\n";
  const std::string message = FolderTestMessage("big", body);
  for (uint32_t options : {0u, kFolderOptionCompress}) {
    SCOPED_TRACE(options);
    auto folder = OpenFolder(options != 0 ? "c" : "p", options);
    auto email = EmailOver(message, "prvs=1234abcd=ann@example.org");
    ASSERT_EQ(folder->AddEmail(1700000000, email.get(), kFlagFlagged, true, false), 0);
    uint32_t size = 0;
    ASSERT_EQ(folder->GetSize(1, size), 0);
    EXPECT_EQ(size, message.size());
    CMailFolderMessage* first = nullptr;
    ASSERT_EQ(folder->GetMessageByNumber(1, first), 0);
    // The tag in front of the address (prvs=1234abcd=) is taken off before the sender is stored.
    EXPECT_EQ(first->name, "ann@example.org");
    EXPECT_EQ(first->word, 1700000000u);
    CStr stored;
    EXPECT_EQ(first->GetTextUnchecked(stored), options != 0 ? 1 : 0);
    int records = 1;
    CMailFolderMessage* part = nullptr;
    // GetNextPart releases the part it moves on from and sets it to null at the end of the chain,
    // so the test has only the first record to release.
    while (folder->GetNextPart(first, part) == 0) {
      CStr text;
      EXPECT_GE(part->GetText(text), 0);
      EXPECT_LE(text.GetLength(), kFolderRecordText);
      // An empty name and a zero word are the pair by which RepairInto knows a continuation
      // record.
      EXPECT_EQ(part->name, "");
      EXPECT_EQ(part->word, 0u);
      records++;
    }
    folder->ReleaseMessage(first);
    EXPECT_GE(records, 3);
    EXPECT_EQ(ReadBack(*folder, 1), message);
    std::unique_ptr<CEmail> loaded = folder->LoadEmail(nullptr, "x", 1, nullptr, nullptr);
    EXPECT_EQ(loaded, nullptr);  // no record, no store: nothing to load
  }
}

// Plain text that happens to begin with a compression marker (at the start of the
// message or of a continuation record) must not read back as a damaged record.
TEST_F(MailFolderTest, TextBeginningWithACompressionMarkerReadsBackInAPlainFolder) {
  auto folder = OpenFolder("p", 0);
  const std::string head = FolderTestMessage("marker", "");
  // The filler brings the first record to exactly kFolderRecordText characters, so the marker text
  // that follows is the first thing in the second record.
  std::string body(static_cast<size_t>(kFolderRecordText) - head.size(), 'x');
  body += "59662D2T\x03 and more text\r\n";
  const std::string messages[] = {"191605D2: a field\r\nMessage-ID: <m@example.org>\r\n\r\nbody\r\n", head + body};
  for (const std::string& message : messages) {
    auto email = EmailOverBytes(message);
    ASSERT_EQ(folder->AddEmail(0, email.get(), 0, true, false), 0);
    EXPECT_EQ(ReadBack(*folder, folder->GetUID(folder->GetCount())), message);
  }
}

TEST_F(MailFolderTest, FlagsCountsAndListsFollowEachChange) {
  auto folder = OpenFolder();
  const std::vector<uint32_t> uids = AddMessages(*folder, 4);
  auto quiet = EmailOver(FolderTestMessage("quiet", "x\r\n"));
  // The last argument keeps the message from being marked recent, which is why the count below is
  // 4 of 5.
  ASSERT_EQ(folder->AddEmail(0, quiet.get(), kFlagSeen, true, true), 0);
  EXPECT_EQ(folder->CountRecent(), 4);

  struct Step {
    const char* what;
    int32_t (*change)(CMailFolder&, uint32_t);
    int32_t result;
    uint8_t flagsAfter;  // of the message changed
  };
  // The steps build on each other and act on one message that starts with recent, 0x02. Seen adds
  // 0x01 to give 0x03, answered 0x08 to give 0x0B, deleted 0x04 to give 0x0F; taking off recent
  // leaves 0x0D and taking off deleted 0x09. SetFlagsByUID replaces the whole set, so 0x10 alone
  // remains, and a UID that is not there changes nothing.
  const Step steps[] = {
      {"seen", [](CMailFolder& f, uint32_t uid) { return f.MarkSeenByUID(uid); }, 0, 0x03},
      {"answered", [](CMailFolder& f, uint32_t uid) { return f.AddFlagsByUID(uid, kFlagAnswered); }, 0, 0x0B},
      {"deleted", [](CMailFolder& f, uint32_t uid) { return f.MarkDeletedByUID(uid); }, 0, 0x0F},
      {"not recent", [](CMailFolder& f, uint32_t uid) { return f.RemoveFlagsByUID(uid, kFlagRecent); }, 0, 0x0D},
      {"undeleted", [](CMailFolder& f, uint32_t uid) { return f.UndeleteByUID(uid); }, 0, 0x09},
      {"replaced", [](CMailFolder& f, uint32_t uid) { return f.SetFlagsByUID(uid, kFlagDraft); }, 0, 0x10},
      {"absent", [](CMailFolder& f, uint32_t) { return f.MarkSeenByUID(999); }, kFolderNotFound, 0x10},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.change(*folder, uids[1]), step.result);
    uint8_t flags = 0;
    ASSERT_EQ(folder->GetFlagsByUID(uids[1], flags), 0);
    EXPECT_EQ(flags, step.flagsAfter);
  }
  EXPECT_EQ(folder->AddFlagsByNumber(3, kFlagDeleted), 0);
  EXPECT_EQ(folder->AddFlagsByNumber(9, kFlagDeleted), kFolderNotFound);
  EXPECT_EQ(folder->CountUndeleted(), 4);
  // A message counts when it has all the bits given: 1, 3 and 4 are recent, but number 3 alone is
  // deleted as well.
  EXPECT_EQ(folder->CountWithFlag(kFlagDeleted | kFlagRecent), 1);
  EXPECT_EQ(folder->CountWithoutFlag(kFlagRecent), 2);
  int32_t first = 0;
  // The result is how many messages are unseen, and the argument receives the first of them.
  // Number 2 counts again, since its flags were replaced by draft alone.
  EXPECT_EQ(folder->FirstUnseenNumber(first), 4);
  EXPECT_EQ(first, 1);
  uint32_t values[8];
  ASSERT_EQ(folder->ListUnseen(false, 8, values), 4);
  EXPECT_EQ(std::vector<uint32_t>(values, values + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(folder->ListAll(true, 2, values), 2);  // stops at the capacity
  EXPECT_EQ(folder->ListAll(true, 0, values), kFolderBadArgument);
  uint32_t size = 0;
  EXPECT_EQ(folder->GetSize(0, size), kFolderNotFound);
  EXPECT_EQ(folder->GetSize(6, size), kFolderNotFound);

  // Fetching clears the recent flag in memory only: after a reload it is back.
  ASSERT_TRUE(folder->SaveAll());
  CMailFolderMessage* record = nullptr;
  ASSERT_EQ(folder->FetchMessage(uids[0], record), 0);
  folder->ReleaseMessage(record);
  uint8_t flags = 0;
  folder->GetFlagsByUID(uids[0], flags);
  EXPECT_EQ(flags & kFlagRecent, 0);
  // Close drops the tables in memory; the next call loads the map again, and with it the flags of
  // the last save.
  folder->Close();
  folder->GetFlagsByUID(uids[0], flags);
  EXPECT_EQ(flags & kFlagRecent, kFlagRecent);
  // Clearing every recent flag reaches the disk only with the next saved change.
  folder->ClearRecentFlags();
  EXPECT_EQ(folder->CountRecent(), 0);
  folder->Close();
  EXPECT_EQ(folder->CountRecent(), 3);
  folder->ClearRecentFlags();
  // This change is saved, and the save writes the whole map, so it carries the recent flags
  // cleared just before to the disk.
  folder->MarkSeenByUID(uids[3]);
  folder->Close();
  EXPECT_EQ(folder->CountRecent(), 0);
}

TEST_F(MailFolderTest, ExpungeReportsImapNumbersAndKeepsTheDeadSpaceForCompaction) {
  auto folder = OpenFolder();
  const std::vector<uint32_t> uids = AddMessages(*folder, 5);
  // A start value other than 0 shows that Expunge writes the count even when it removes nothing;
  // the array stays null then.
  int32_t count = -1;
  std::unique_ptr<uint32_t[]> numbers;
  EXPECT_EQ(folder->Expunge(&count, &numbers), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(numbers, nullptr);
  folder->MarkDeletedByUID(uids[1]);
  folder->MarkDeletedByUID(uids[2]);
  folder->MarkDeletedByUID(uids[4]);
  ASSERT_EQ(folder->Expunge(&count, &numbers), 0);
  ASSERT_EQ(count, 3);
  // Each number is the one a message has once the earlier removals have closed up the list.
  // Messages 2, 3 and 5 go: after the first the old 3 is 2, and after the second the old 5 is 3.
  EXPECT_EQ(std::vector<uint32_t>(numbers.get(), numbers.get() + 3), (std::vector<uint32_t>{2, 2, 3}));
  EXPECT_EQ(folder->RemoveByUID(uids[1]), kFolderNotFound);
  EXPECT_EQ(folder->RemoveByUID(uids[3]), 0);
  folder->Close();
  EXPECT_EQ(folder->GetCount(), 1);
  EXPECT_EQ(folder->GetUID(1), uids[0]);
  // Three were expunged and one removed directly. Their entries survive the reload, and a repair
  // needs them to keep removed messages from coming back.
  EXPECT_EQ(folder->GetRemovedEntries().size(), 4u);
  EXPECT_FALSE(folder->NeedsCompaction());
}

TEST_F(MailFolderTest, CompactionIsNeededForTenRemovedMessagesOverAMegabyteOrADamagedRecord) {
  auto folder = OpenFolder();
  // The entries have sizes but no stored records, since the decision here rests on the tables.
  // Three removals already come to 1,500,000 bytes, so from there to the ninth it is the number of
  // messages that holds compaction back.
  for (int removed = 1; removed <= 10; removed++) {
    CMailFolderEntry entry;
    entry.word = static_cast<uint32_t>(removed);
    entry.size = 500000;
    folder->AddMessageEntry(entry);
    folder->RemoveByNumber(1);
    EXPECT_EQ(folder->NeedsCompaction(), removed >= 10) << removed;
  }
  auto damaged = OpenFolder("d");
  CMailFolderEntry entry;
  entry.word = 1;
  entry.recordId = 77;  // no record there
  damaged->AddMessageEntry(entry);
  CMailFolderMessage* record = nullptr;
  // GetMessageByNumber marks the folder damaged when a listed record cannot be loaded;
  // GetMessageByUID would give the same result but leave no mark.
  EXPECT_EQ(damaged->GetMessageByNumber(1, record), kFolderNotFound);
  EXPECT_TRUE(damaged->IsDamaged());
  EXPECT_TRUE(damaged->NeedsCompaction());
}

TEST_F(MailFolderTest, CopiesKeepOrTakeUIDs) {
  auto source = OpenFolder("s");
  AddMessages(*source, 12);
  source->AddFlagsByUID(12, kFlagFlagged);
  auto plain = OpenFolder("t", 0);
  plain->SetNextUID(10);
  ASSERT_EQ(source->CopyMessageTo(12, plain.get(), true, true), 0);
  // Keeping UID 12 moves the next UID from 10 to 13, so that a later message cannot be given the
  // same one.
  EXPECT_EQ(plain->GetNextUID(), 13u);
  uint8_t flags = 0;
  ASSERT_EQ(plain->GetFlagsByUID(12, flags), 0);
  // The fetch that the copy reads through took the recent flag off first.
  EXPECT_EQ(flags, kFlagFlagged | kFlagCopiedWithUID);
  ASSERT_EQ(source->CopyMessageTo(3, plain.get(), true, false), 0);
  EXPECT_EQ(plain->GetUID(2), 13u);
  EXPECT_EQ(source->CopyMessageTo(99, plain.get(), true, false), kFolderNotFound);
  EXPECT_EQ(ReadBack(*plain, 13), FolderTestMessage("m2", "body 2\r\n"));
  EXPECT_EQ(source->GetCount(), 12);

  // A large message copied between compressing and plain folders keeps every byte.
  std::string body(400000, 'q');
  auto big = EmailOver(FolderTestMessage("big", body));
  ASSERT_EQ(source->AddEmail(0, big.get(), 0, true, false), 0);
  // The big message has UID 13 in the source, but 13 is taken in the plain folder, so this copy
  // becomes 14, and the next copy keeps 14. The route from compressing to plain and back exercises
  // both conversions.
  ASSERT_EQ(source->CopyMessageTo(13, plain.get(), false, false), 0);
  auto back = OpenFolder("u");
  ASSERT_EQ(plain->CopyMessageTo(14, back.get(), false, true), 0);
  // The two copies were made with saving off (the third argument), so both folders are saved
  // before the text is read back.
  plain->SaveAll();
  back->SaveAll();
  EXPECT_EQ(ReadBack(*back, 14), FolderTestMessage("big", body));
  uint32_t size = 0;
  back->GetSizeByUID(14, size);
  EXPECT_EQ(size, FolderTestMessage("big", body).size());
}

TEST_F(MailFolderTest, SummaryBitsComeFromAttachmentsImportanceSensitivityAndSubject) {
  const std::string attached =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n";
  const auto withPart = [](const std::string& partHeaders) {
    return "--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n--b\r\n" + partHeaders +
           "\r\n\r\nAAAA\r\n--b--\r\n";
  };
  struct Case {
    const char* subject;
    std::string headers;
    std::string body;
    uint32_t info;
  };
  // The bits are compared as a whole, so an unexpected one fails too. A Content-Disposition of
  // attachment is not enough by itself: the WINMAIL.DAT part and the image with a Content-ID leave
  // the attachment bit clear.
  const Case cases[] = {
      {"plain", "", "x\r\n", 0},
      {"Re: answer", "Importance: high\r\n", "x\r\n", kInfoReply | kInfoHighImportance},
      {"Fwd: passed on", "Importance: low\r\nSensitivity: Private\r\n", "x\r\n", kInfoForward | kInfoLowImportance | kInfoPrivate},
      {"doc", attached,
       withPart("Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\""),
       kInfoAttachment},
      {"tnef", attached,
       withPart("Content-Type: application/ms-tnef; name=\"WINMAIL.DAT\"\r\nContent-Disposition: attachment; filename=\"WINMAIL.DAT\""),
       0},
      {"inline image", attached,
       withPart("Content-Type: image/png; name=\"i.png\"\r\nContent-ID: <i1>\r\nContent-Disposition: attachment; filename=\"i.png\""),
       0},
      {"confidential", "Sensitivity: Company-Confidential\r\n", "x\r\n", kInfoConfidential},
  };
  auto folder = OpenFolder();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.subject);
    auto email = EmailOver(FolderTestMessage(test.subject, test.body, test.headers));
    ASSERT_EQ(folder->AddEmail(0, email.get(), 0, false, false), 0);
    uint32_t info = 0;
    ASSERT_EQ(folder->GetInfo(folder->GetCount(), info), 0);
    EXPECT_EQ(info, test.info);
  }
}

TEST_F(MailFolderTest, LoadEmailReadsWholeOrUpToTheFirstTextPart) {
  // A multipart message whose text part lies in the first record and whose attachment
  // fills the next records.
  const std::string attachment(3 * kFolderRecordText, 'Z');
  const std::string message = FolderTestMessage(
      "parts",
      "--b\r\nContent-Type: text/plain\r\n\r\nthe text\r\n--b\r\nContent-Type: application/octet-stream\r\n\r\n" +
          attachment + "\r\n--b--\r\n",
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n");
  auto folder = OpenFolder("Sent Items");
  auto email = EmailOver(message);
  ASSERT_EQ(folder->AddEmail(0, email.get(), 0, true, false), 0);
  CMailFolderMessage* first = nullptr;
  ASSERT_EQ(folder->GetMessageByNumber(1, first), 0);

  // With a null store the e-mail is built in memory. All three loads share the one pinned record,
  // as LoadEmail releases the parts it fetched itself but not the first.
  std::unique_ptr<CEmail> whole = folder->LoadEmail(nullptr, "ex", 1, first, nullptr);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->GetMessageSize(), static_cast<int32_t>(message.size()));
  EXPECT_STREQ(whole->GetId(), "ex.Sent Items.1");
  std::unique_ptr<CEmail> textOnly = folder->LoadEmail(nullptr, "ex", 1, first, "text/plain");
  ASSERT_NE(textOnly, nullptr);
  // The first record holds the multipart line, the text/plain line and the line of the part after
  // it. That last one shows that the text is complete, so reading stops after exactly one record.
  EXPECT_EQ(textOnly->GetMessageSize(), kFolderRecordText);
  // No part matches, but the multipart line in the first record means that one could still follow,
  // so the whole chain is read.
  std::unique_ptr<CEmail> htmlWanted = folder->LoadEmail(nullptr, "ex", 1, first, "text/html");
  ASSERT_NE(htmlWanted, nullptr);
  EXPECT_EQ(htmlWanted->GetMessageSize(), static_cast<int32_t>(message.size()));  // multipart: read on
  folder->ReleaseMessage(first);

  CStr dotted;
  BuildDottedName("ex", "INBOX/Sub:1", dotted);
  EXPECT_STREQ(dotted.GetTextOrEmpty(), "ex.INBOX_Sub_1.");
}

TEST_F(MailFolderTest, HeaderBlockIsTheTextBeforeTheFirstBlankLine) {
  auto folder = OpenFolder("h", 0);
  // The second message has no blank line and no final line end; its whole text then serves as the
  // header block.
  const std::string messages[] = {"Subject: a\r\nX-Two: b\r\n\r\nbody\r\n", "Subject: only\r\nX-Two: b"};
  for (const std::string& message : messages) {
    auto email = EmailOverBytes(message);
    ASSERT_EQ(folder->AddEmail(0, email.get(), 0, false, false), 0);
    CMailFolderMessage* first = nullptr;
    ASSERT_EQ(folder->GetMessageByNumber(folder->GetCount(), first), 0);
    CStr buffer;
    std::unique_ptr<CHeaderLines> lines = first->GetHeaderBlock(buffer);
    EXPECT_STREQ(lines->GetValue(6, "X-Two:"), "b");
    EXPECT_NE(lines->GetValue(8, "Subject:"), nullptr);
    folder->ReleaseMessage(first);
  }
}

// While a compaction runs, every flag change and removal reaches the copy; Expunge
// cancels the compaction.
TEST_F(MailFolderTest, ChangesAreRepeatedOnTheCompactionCopy) {
  auto folder = OpenFolder();
  const std::vector<uint32_t> uids = AddMessages(*folder, 4);
  auto copy = std::make_unique<CMailFolder>();
  ASSERT_EQ(copy->Open(Dir("compact").c_str(), "f", true, true, kFolderOptionCompress), 0);
  // The copies keep their UIDs, because the UID is what names the same message in both folders
  // when a change is repeated.
  for (uint32_t uid : uids) ASSERT_EQ(folder->CopyMessageTo(uid, copy.get(), false, true), 0);
  // The folder takes ownership in the next step, so the plain pointer has to be taken before the
  // move.
  CMailFolder* linked = copy.get();
  folder->SetCompactionCopy(std::move(copy));
  ASSERT_TRUE(folder->HasLinkedFolder());

  folder->MarkDeletedByUID(uids[0]);
  folder->AddFlagsByNumber(2, kFlagFlagged);
  folder->SetInfoByUID(uids[2], kInfoReply);
  folder->RemoveByNumber(4);
  uint8_t flags = 0;
  uint32_t info = 0;
  ASSERT_EQ(linked->GetFlagsByUID(uids[0], flags), 0);
  EXPECT_NE(flags & kFlagDeleted, 0);
  ASSERT_EQ(linked->GetFlagsByUID(uids[1], flags), 0);
  EXPECT_NE(flags & kFlagFlagged, 0);
  ASSERT_EQ(linked->GetInfoByUID(uids[2], info), 0);
  EXPECT_EQ(info, kInfoReply);
  EXPECT_EQ(linked->FindNumberByUID(uids[3]), 0);
  EXPECT_EQ(folder->ReleaseTables(), 1);  // nothing is freed during a compaction

  // Both results may be left out with null. The copy is unlinked here, so `linked` must not be
  // used from this point on.
  folder->Expunge(nullptr, nullptr);
  EXPECT_FALSE(folder->HasLinkedFolder());
  EXPECT_EQ(folder->GetCount(), 2);
}

TEST_F(MailFolderTest, AccessListLivesInTheFolderDirectory) {
  auto folder = OpenFolder();
  ASSERT_EQ(folder->GetACL()->Update("bob", "lr"), 0);
  // The access list reaches its own file by the time Close returns, without an explicit save.
  folder->Close();
  EXPECT_EQ(ReadTestFile(Dir() + kAclFileName), "bob lr");
  CMailFolder again;
  ASSERT_EQ(again.Open(Dir().c_str(), "f", true, false, 0), 0);
  EXPECT_EQ(again.GetACL()->HasRight("BOB", 'r'), 1);
}

}  // namespace
