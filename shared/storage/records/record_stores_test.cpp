// Tests of the record store instances: their open parameters and files, the markers on
// disk, recovery past a damaged area, the name hash against a Python rendering of it, and
// the name records' short form and use counting.
#include "shared/storage/records/record_stores.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/storage/records/testing/record_test_support.h"

namespace {

// Checks the stores from outside as well as through their own methods: files are read raw,
// unpacked by Python or damaged on purpose, then compared with what the stores report. Each test
// works in its own scratch folder. Where a file is inspected after writing, the store that wrote
// it sits in an inner scope, so that it is destroyed before the file is opened by path. The Python
// checks need python3 on the command path.
TEST(RecordStoresTest, FolderMessageStoreOverAFreshFolder) {
  ScopedTestFolder folder;
  CMailFolderMessageStore store;
  ASSERT_EQ(store.Open(folder.Path().c_str()), 0);
  EXPECT_EQ(store.GetDataFileCount(), 5460u);
  // The last two values are the capacity 0x40000000 and the marker 0xABFABFAB in decimal.
  EXPECT_EQ(PythonStructDump(folder.Join("emaildata.bih"), {{"<QIIIIQI", 0}}),
            std::vector<std::string>{"1 0 0 512 393312 1073741824 2885337003"});
  // That is 32,257 bytes, one byte into the 64th block; 64 blocks of 512 make the 0x8000 passed to
  // Open as preallocation.
  EXPECT_EQ(std::filesystem::file_size(folder.Join("emailentrydata0000.bid")), 63u * 512 + 1);
  EXPECT_FALSE(std::filesystem::exists(folder.Join("emailentrydata0001.bid")));
}

// Integers are stored lowest byte first, so 0xFEFEFAFA must appear as FA FA FE FE. Comparing raw
// bytes catches a change of byte order that writing and reading back with the same code would
// hide.
TEST(RecordStoresTest, MarkersLieOnDiskAsTheirBytes) {
  ScopedTestFolder folder;
  uint64_t userPosition = 0;
  uint64_t messagePosition = 0;
  {
    CLegacyUserDataStore users;
    users.Open(folder.Path().c_str(), "u");
    CLegacyUserRecord* record = users.NewEntry();
    record->SetData("profile", 7);
    userPosition = users.StoreEntry(record, true, false, false);
    CMailFolderMessageStore messages;
    messages.Open(folder.Path().c_str());
    CMailFolderMessage* message = messages.NewEntry();
    message->name = "INBOX/1";
    message->data = "Subject: hi";
    messagePosition = messages.StoreEntry(message, true, false, false);
  }
  ASSERT_EQ(userPosition, 1u);
  ASSERT_EQ(messagePosition, 1u);
  EXPECT_EQ(ReadTestFile(folder.Join("udentrydata0000.bid")).substr(0, 4), "\xFA\xFA\xFE\xFE");
  EXPECT_EQ(ReadTestFile(folder.Join("emailentrydata0000.bid")).substr(0, 4), "\xAB\xBF\xFA\xAB");
  // The "<" format has no padding: marker, key 0, name length 7, the name, word 0, data length 11,
  // the data.
  EXPECT_EQ(PythonStructDump(folder.Join("emailentrydata0000.bid"), {{"<IQB7sII11s", 0}}),
            std::vector<std::string>{"2885337003 0 7 b'INBOX/1' 0 11 b'Subject: hi'"});
  // A new store object has nothing cached, so the record has to come from the file.
  CLegacyUserDataStore users;
  users.Open(folder.Path().c_str(), "u");
  CLegacyUserRecord* back = users.GetEntry(1, false);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back->data), back->length), "profile");
}

TEST(RecordStoresTest, NextValidEntryFindsTheRecordAfterADamagedArea) {
  ScopedTestFolder folder;
  {
    CMailFolderMessageStore store;
    store.Open(folder.Path().c_str());
    for (const char* name : {"a", "b"}) {
      CMailFolderMessage* message = store.NewEntry();
      message->name = name;
      // With the key, lengths and name the record passes 5,000 bytes, more than 9 blocks (4,608)
      // and less than 10 (5,120). The first record thus takes positions 1 to 10 and the second
      // starts at 11.
      message->data = std::string(5000, 'x');  // 10 blocks of 512 bytes each
      store.StoreEntry(message, true, false, false);
    }
  }
  const std::string path = folder.Join("emailentrydata0000.bid");
  std::string bytes = ReadTestFile(path);
  // 600 bytes wipe block 1 with its marker and 88 bytes of block 2; the rest of the first record
  // stays as debris that the search has to pass over.
  bytes.replace(0, 600, 600, '\0');  // the first record's start is gone
  WriteTestFile(path, bytes);
  CMailFolderMessageStore store;
  store.Open(folder.Path().c_str());
  EXPECT_EQ(store.GetEntry(1, false), nullptr);
  CMailFolderMessage* found = store.NextValidEntry(1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->position, 11u);
  EXPECT_EQ(found->name, "b");
  EXPECT_EQ(found->dirty, 0);
  store.ReleaseEntry(found);
  // The search begins after the given position, so the record at 11 itself is not found again.
  EXPECT_EQ(store.NextValidEntry(11), nullptr);
}

TEST(RecordStoresTest, MessagesRefuseImpossibleDataLengths) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("m.bid");
  // Eight zero bytes stand for the key; there is no marker, because the message's Read starts at
  // the key.
  std::string record(8, '\0');
  // A name length of 1, the name "n", four zero bytes for the word, then 00 00 80 3E. The explicit
  // count of 10 is needed because the literal contains zero bytes. The limit is exclusive, so this
  // is the smallest length it refuses.
  record += std::string("\1n\0\0\0\0\0\0\x80\x3E", 10);  // length 0x3E800000
  WriteTestFile(path, record + std::string(64, 'd'));
  CBufferedFile file(path.c_str(), 4, 100);
  ASSERT_TRUE(file.Open("rb"));
  CMailFolderMessage message;
  EXPECT_FALSE(message.Read(file));
}

TEST(RecordStoresTest, HashStringAgreesWithItsDefinition) {
  EXPECT_EQ(HashString("a"), 6363200u);
  EXPECT_EQ(HashString(""), 0u);
  // The third name holds bytes above 127, where signed and unsigned arithmetic give different
  // hashes.
  const std::vector<std::string> names = {"a", "administrator", "j\xE9r\xF4me", "user@example.com"};
  // The same two passes in Python, bytes taken as signed, arithmetic mod 2^32.
  std::string script =
      "import sys\n"
      "for t in sys.argv[1:]:\n"
      "  b=[c-256 if c>127 else c for c in bytes.fromhex(t)]; h=0\n"
      "  for c in b: h=((h*16777619)^(c & 0xFFFFFFFF)) & 0xFFFFFFFF\n"
      "  for c in b: h=(h*65599+c) & 0xFFFFFFFF\n"
      "  print(h % 268435455)\n";
  // The script goes to the shell in single quotes, so it must not contain one itself.
  std::string command = "python3 -c '" + script + "'";
  for (const std::string& name : names) {
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    // Names travel as hex, so that neither the shell nor Python's argument decoding can alter
    // their bytes.
    for (unsigned char c : name) hex += std::string{kHex[c >> 4], kHex[c & 15]};
    command += " " + hex;
  }
  std::string expected;
  for (const std::string& name : names) expected += std::to_string(HashString(name.c_str())) + "\n";
  EXPECT_EQ(RunCommand(command), expected);
}

TEST(RecordStoresTest, NameRecordsUseTheShortFormAndCountNoHits) {
  ScopedTestFolder folder;
  CLegacyUserNameStore store;
  ASSERT_EQ(store.Open(folder.Path().c_str(), "u"), 0);
  CLegacyUserName* name = store.NewEntry();
  const std::string text(200, 'n');
  name->SetText(200, text.c_str());
  // 21 + 200 = 221 bytes; 13 blocks hold only 208, so 14 are needed.
  EXPECT_EQ(store.BlocksFor(name->StoredSize()), 14u);  // 221 bytes in blocks of 16
  const uint64_t position = store.StoreEntry(name, false, true, true);
  EXPECT_EQ(store.GetNextPosition(), position + 14);
  // The key need not be the hash of the stored text, since the index only maps a number to a
  // position.
  const uint32_t key = HashString("nnnn");
  store.GetIndex().Insert(key, position);
  ASSERT_TRUE(store.Flush());
  CLegacyUserName* back = store.GetEntry(store.GetIndex().Find(key), false);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->length, 200u);
  EXPECT_EQ(back->useCount, 0u);
  // A second lookup would raise the count if this type took part in use counting.
  store.GetEntry(position, false);
  EXPECT_EQ(back->useCount, 0u);
}

}  // namespace
