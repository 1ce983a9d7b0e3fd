// Tests of the legacy user store: opening, adding, looking up and iterating users,
// rewrites in place and with continuation records, hash chains, compaction, damaged
// files, the layout on disk against a Python `struct` reader, and the directory checks
// against a real slapd.
#include "shared/users/legacy/legacy_user_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/storage/records/testing/record_test_support.h"
#include "shared/users/ldap_client.h"
#include "shared/users/testing/legacy_user_files.h"
#include "shared/users/testing/slapd_server.h"
#include "shared/users/user_database.h"

namespace {

// A Python reader of the store's files: walks the key entries in store order, follows
// each user's chain of data records and prints the login of every active user.
constexpr char kStructReader[] = R"(
import struct, sys
folder, name = sys.argv[1], sys.argv[2]
def header(prefix):
    raw = open(f"{folder}/{prefix}data.bih", "rb").read(36)
    return struct.unpack("<QIIIIQI", raw)
def block(prefix, geometry, position, size):
    _, _, _, block_size, per_file, _, _ = geometry
    number, index = divmod(position - 1, per_file)
    with open(f"{folder}/{prefix}entrydata{number:04x}.bid", "rb") as f:
        f.seek(index * block_size)
        return f.read(size)
keys, data = header(name + "i"), header(name + "d")
position = 1
while position < keys[0]:
    head = block(name + "i", keys, position, 21)
    data_position, link, word, length = struct.unpack("<QQIB", head)
    text = block(name + "i", keys, position, 21 + length)[21:].decode("latin-1")
    position += -(-(21 + length) // keys[3])
    chunks, at = [], data_position
    while at:
        marker, _, link_data, _, size = struct.unpack("<IQQII", block(name + "d", data, at, 28))
        assert marker == 0xFEFEFAFA
        chunks.append(block(name + "d", data, at, 28 + size)[28:])
        at = link_data
    fields = {}
    for line in b"".join(chunks).split(b"\0")[0].decode("latin-1").splitlines():
        if "=" in line:
            fields.setdefault(line.split("=", 1)[0].lower(), line.split("=", 1)[1])
    if fields.get("status", "active") == "active":
        print(text, fields.get("u"), fields.get("nspam", "0").strip(), len(fields.get("note", "")))
)";

// Exercises the legacy user store on real files in a scratch folder, from a plain round trip to
// hand-damaged bytes. The fixture opens a fresh store named "email" before each test, Add feeds it
// one user from "field=value" lines, and ActiveNames walks First and Next to show what a migration
// would see. Tests that reopen the files, patch their bytes or read them from another process
// close the fixture's store first. The thousand-user test compares three readers of one store:
// this process, a child process and a Python script. The directory test needs the shared slapd to
// be running.
class LegacyUserStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(store.Open(folder.Path().c_str(), "email", true), 0); }
  // The result is AddEntry's own, so a test can also expect a refusal. The store takes over the
  // entry, so nothing here may use it after the move.
  bool Add(const std::string& text) {
    auto entry = std::make_unique<CLegacyUserEntry>();
    entry->FromText(text);
    entry->SetModified();
    return store.AddEntry(std::move(entry));
  }
  std::vector<std::string> ActiveNames() {
    std::vector<std::string> names;
    // Next reads the old entry before the assignment replaces and frees it, so the walk holds one
    // entry at a time.
    for (auto entry = store.First(); entry != nullptr; entry = store.Next(*entry)) {
      names.push_back(entry->GetField("u"));
    }
    return names;
  }

  // Declared before the store on purpose: members are destroyed in reverse order, so the store
  // closes its files while the folder object still exists.
  ScopedTestFolder folder;
  CLegacyUserStore store;
};

TEST_F(LegacyUserStoreTest, AMissingStoreIsNoStore) {
  CLegacyUserStore missing;
  // With create false a failed Open must leave no trace, which the check for the folder below
  // confirms. The unopened store still answers First and Count, with null and 0.
  EXPECT_EQ(missing.Open(folder.Join("none").c_str(), "email", false), kLegacyStoreUnusable);
  EXPECT_EQ(missing.First(), nullptr);
  EXPECT_EQ(missing.Count(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder.Join("none")));
  // These two headers come from the fixture's own Open with create true, which writes the key
  // index and the data store at once, before any user is added.
  EXPECT_TRUE(std::filesystem::exists(folder.Join("emailidata.bih")));
  EXPECT_TRUE(std::filesystem::exists(folder.Join("emailddata.bih")));
}

TEST_F(LegacyUserStoreTest, AddsFindsIteratesAndMarksDeleted) {
  ASSERT_TRUE(Add("u=Ann\np=pw\ne=ann@example.com"));
  ASSERT_TRUE(Add("u=bob\nstatus=deleted"));
  ASSERT_TRUE(Add("u=carl\nstatus=active"));
  EXPECT_FALSE(Add("p=no key"));
  // A key entry stores its key length in one byte, as the Python reader's "<QQIB" shows, so 255
  // characters is the longest key and 256 must be refused.
  EXPECT_FALSE(Add("u=" + std::string(256, 'k')));
  EXPECT_EQ(ActiveNames(), (std::vector<std::string>{"Ann", "carl"}));
  // This first call counts the users; the later expectations of 3 and 2 then check that
  // reactivating and deleting bob keep the remembered count right.
  EXPECT_EQ(store.Count(), 2);

  CLegacyUserEntry read;
  EXPECT_EQ(store.ReadEntry("ANN", read, true), 0);  // keys are kept lower-cased
  EXPECT_STREQ(read.GetField("e"), "ann@example.com");
  EXPECT_EQ(store.ReadEntry("bob", read, true), kLegacyEntryNotFound);
  EXPECT_EQ(store.ReadEntry("bob", read, false), 0);
  EXPECT_EQ(store.ReadEntry("nobody", read, false), kLegacyEntryNotFound);
  EXPECT_EQ(store.GetEntry("bob", true), nullptr);

  // Adding a known key rewrites that user, active again, with the new text.
  ASSERT_TRUE(Add("u=BOB\nd=Bob again\nstatus=deleted"));
  auto bob = store.GetEntry("bob", true);
  ASSERT_NE(bob, nullptr);
  EXPECT_STREQ(bob->GetField("d"), "Bob again");
  EXPECT_EQ(store.Count(), 3);

  // MarkDeleted works on an entry fetched earlier; bob leaves both the count and the walk, while
  // his key entry stays in the store.
  ASSERT_TRUE(store.MarkDeleted(*bob));
  EXPECT_EQ(store.Count(), 2);
  EXPECT_EQ(ActiveNames(), (std::vector<std::string>{"Ann", "carl"}));
}

TEST_F(LegacyUserStoreTest, RewritesInPlaceOrWithAContinuationRecord) {
  ASSERT_TRUE(Add("u=ann\nnote=short"));
  auto ann = store.GetEntry("ann", true);
  // The first record holds 1024 bytes, since "u=ann" with its short note needs far less than that
  // minimum, so the next rewrite fits in place.
  ASSERT_NE(ann, nullptr);
  ann->SetField("note", "still short");
  ASSERT_TRUE(store.WriteEntry(*ann));
  EXPECT_FALSE(ann->NeedsWrite());
  // Setting a field to its value leaves nothing to write.
  ann->SetField("note", "still short");
  EXPECT_FALSE(ann->NeedsWrite());

  // 3000 characters cannot fit the 1024-byte first record, so this rewrite fills it and carries
  // the rest into a continuation record.
  const std::string longNote(3000, 'n');
  ann->SetField("note", longNote);
  ASSERT_TRUE(store.WriteEntry(*ann));
  EXPECT_EQ(store.GetEntry("ann", true)->GetField("note"), longNote);
  // Only the first record counts as room: a second long text takes a new continuation.
  ann->SetField("note", longNote + "+");
  ASSERT_TRUE(store.WriteEntry(*ann));
  EXPECT_EQ(store.GetEntry("ann", true)->GetField("note"), longNote + "+");
  // Going back to a short text fits the first record again. None of the old 3000 characters may
  // show up behind it, because the text ends at the first zero byte.
  ann->SetField("note", "short again");
  ASSERT_TRUE(store.WriteEntry(*ann));
  ASSERT_TRUE(store.Flush());

  CLegacyUserStore reopened;
  // The first store lets go of the files before the second one reads from them, so what follows
  // comes from disk and not from the first store's memory.
  store.Close();
  ASSERT_EQ(reopened.Open(folder.Path().c_str(), "email", false), 0);
  auto back = reopened.GetEntry("ann", true);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->GetField("note"), "short again");
  // Growing the text again after a reopen checks that a user whose chain was once longer can still
  // take a continuation record.
  ann = reopened.GetEntry("ann", true);
  ann->SetField("note", longNote);
  ASSERT_TRUE(reopened.WriteEntry(*ann));
  EXPECT_EQ(reopened.GetEntry("ann", true)->GetField("note"), longNote);
}

TEST_F(LegacyUserStoreTest, KeysWithTheSameHashShareAChain) {
  std::map<uint32_t, std::string> seen;
  std::vector<std::string> pair;
  // Searches for a real collision instead of assuming one. With evenly spread 32-bit hashes the
  // first pair is expected after roughly 80,000 keys, so the loop ends quickly.
  for (int32_t n = 0; pair.empty(); n++) {
    const std::string key = "user" + std::to_string(n);
    // emplace leaves an existing element alone and returns it, so on a collision at->second is the
    // earlier key and key the later one.
    auto [at, inserted] = seen.emplace(HashString(key.c_str()), key);
    if (!inserted) pair = {at->second, key};
  }
  for (const std::string& key : pair) ASSERT_TRUE(Add("u=" + key + "\nd=" + key));
  // Rewriting the first key must compare the key text and not only the hash; otherwise it could
  // land on the other user in the chain, or add a third entry.
  ASSERT_TRUE(Add("u=" + pair[0] + "\nd=again"));
  EXPECT_STREQ(store.GetEntry(pair[0], true)->GetField("d"), "again");
  EXPECT_STREQ(store.GetEntry(pair[1], true)->GetField("d"), pair[1].c_str());
  EXPECT_EQ(store.Count(), 2);
}

TEST_F(LegacyUserStoreTest, CompactsActiveUsersIntoASiblingFolder) {
  ASSERT_TRUE(Add("u=ann\ne=Ann@Example.com\nnote=" + std::string(2000, 'a')));
  ASSERT_TRUE(Add("u=bob\ne=bob@example.com\nstatus=deleted"));
  ASSERT_TRUE(Add("u=carl"));  // no address: nothing to file it under
  // Filing by address leaves one user out of three: bob is deleted and carl has no address.
  ASSERT_EQ(store.Compact(true), 0);
  EXPECT_EQ(store.First(), nullptr);  // released

  CLegacyUserStore compacted;
  // Compact writes beside the folder, not inside it. Dropping the last character turns a path such
  // as "/tmp/t1/" into "/tmp/t1compact".
  const std::string sibling = folder.Path().substr(0, folder.Path().size() - 1) + "compact";
  ASSERT_EQ(compacted.Open(sibling.c_str(), "email", false), 0);
  EXPECT_EQ(compacted.Count(), 1);
  auto ann = compacted.GetEntry("ann@example.com", true);
  ASSERT_NE(ann, nullptr);
  EXPECT_EQ(std::string(ann->GetField("note")).size(), 2000u);
  EXPECT_EQ(compacted.GetEntry("ann", false), nullptr);
  // The sibling lies outside the scratch folder, so the test removes it itself.
  std::filesystem::remove_all(sibling);
}

TEST_F(LegacyUserStoreTest, DamagedFilesGiveErrorsNeverHangs) {
  ASSERT_TRUE(Add("u=ann"));
  ASSERT_TRUE(Add("u=bob"));
  ASSERT_TRUE(Add("u=carl"));
  // Closing comes first so that the patch below works on complete files and no open store writes
  // over it.
  store.Close();
  // bob's data record (the second, 17 blocks of 64 bytes from the first) loses its marker,
  // and carl's record links back to itself.
  const std::string path = folder.Join("emaildentrydata0000.bid");
  std::string bytes = ReadTestFile(path);
  // A record is 28 header bytes plus 1024 data bytes, 1052 in all, which takes 17 blocks of 64.
  // Positions start at 1, so the three records sit at 1, 18 and 35, and bob's begins at byte 17 *
  // 64 = 1088.
  bytes[17 * 64] = 0;
  // The link follows the 4-byte marker and an 8-byte field, hence offset 12, and is little-endian,
  // so one byte is enough to write 35. A link must point behind its own record, so this one counts
  // as damage instead of being followed forever.
  bytes[2 * 17 * 64 + 12] = 35;  // the link: position 35, carl's own
  WriteTestFile(path, bytes);
  ASSERT_EQ(store.Open(folder.Path().c_str(), "email", false), 0);
  EXPECT_EQ(ActiveNames(), (std::vector<std::string>{"ann"}));
  CLegacyUserEntry entry;
  EXPECT_EQ(store.ReadEntry("bob", entry, false), kLegacyEntryUnreadable);
  EXPECT_EQ(store.ReadEntry("carl", entry, false), kLegacyEntryUnreadable);
}

TEST_F(LegacyUserStoreTest, AThousandUsersReadBackInAnotherProcessAndByTheLayout) {
  for (const std::string& text : LegacyUserTexts(1000)) ASSERT_TRUE(Add(text));
  // Some users grow past their first record, some are deleted afterwards.
  for (int32_t n = 0; n < 1000; n += 7) {
    // Some of these users were deleted from the start, so the lookup must not ask for active ones
    // only.
    auto entry = store.GetEntry(LegacyUserName(n), false);
    ASSERT_NE(entry, nullptr);
    // The length depends on n, so a note that ends up with the wrong user changes the listing.
    entry->SetField("note", std::string(1500 + n, 'x'));
    ASSERT_TRUE(store.WriteEntry(*entry));
    // n runs over multiples of 7, so the even ones are the multiples of 14: 72 of the 143
    // rewritten users. The expected count below excludes them with n % 14 != 0.
    if (n % 2 == 0) {
      ASSERT_TRUE(store.MarkDeleted(*entry));
    }
  }
  ASSERT_TRUE(store.Flush());
  store.Close();

  // What a reader lists: key, login, spam count and the length of the long field.
  const auto listing = [](CLegacyUserStore& reader, int32_t& active) {
    std::string text;
    for (auto entry = reader.First(); entry != nullptr; entry = reader.Next(*entry)) {
      // A user without a note yields a null pointer, which counts as length 0, as the Python
      // reader's default does.
      const char* note = entry->GetField("note");
      // The key is worked out from the login here, while the Python script prints the stored key,
      // so equal listings also prove the stored keys right.
      text += LegacyUserKeyText(entry->GetField("u")) + " " + entry->GetField("u") + " " +
              std::to_string(entry->spamCount) + " " +
              std::to_string(note != nullptr ? std::strlen(note) : 0) + "\n";
      active++;
    }
    return text;
  };
  EXPECT_TRUE(RunInChildProcess([&] {
    CLegacyUserStore reader;
    int32_t active = 0;
    if (reader.Open(folder.Path().c_str(), "email", false) != 0) return false;
    // The child cannot hand its string back through memory, so it leaves the listing in a file and
    // returns only success or failure.
    WriteTestFile(folder.Join("child.txt"), listing(reader, active));
    return true;
  }));
  CLegacyUserStore reader;
  ASSERT_EQ(reader.Open(folder.Path().c_str(), "email", false), 0);
  int32_t active = 0;
  const std::string expected = listing(reader, active);
  EXPECT_EQ(ReadTestFile(folder.Join("child.txt")), expected);
  int32_t expectedActive = 0;
  // A rewrite does not revive a user who was deleted at the start, so such users stay out whatever
  // n is.
  for (int32_t n = 0; n < 1000; n++) expectedActive += !IsLegacyUserDeleted(n) && n % 14 != 0;
  EXPECT_EQ(active, expectedActive);
  WriteTestFile(folder.Join("reader.py"), kStructReader);
  // The script shares no code with the store and knows only the byte layout, so a mistake made
  // alike in writing and reading would still show here.
  EXPECT_EQ(RunCommand("python3 '" + folder.Join("reader.py") + "' '" + folder.Path() + "' email"),
            expected);
}

// The directory checks, against the shared slapd: the LDAP users by binding, the Active
// Directory users through the ADSI client over LDAP with StartTLS.
TEST_F(LegacyUserStoreTest, DirectoryUsersAreCheckedByTheDirectoryEveryTime) {
  ASSERT_NE(SharedTestDirectory().Port(), 0) << SharedTestDirectory().Failure();
  store.directory.ldapHost = "127.0.0.1";
  store.directory.ldapPort = SharedTestDirectory().Port();
  store.directory.adServer = "127.0.0.1";
  store.directory.adPort = SharedTestDirectory().Port();
  store.directory.adAdmin = kSlapdAdminDN;
  store.directory.adPassword = kSlapdAdminPassword;
  ASSERT_TRUE(Add(std::string("u=dirk\np=$ldap$\ndn=") + kDirkDN));
  ASSERT_TRUE(Add("u=dirk.meyer\np=$activedir$"));
  auto dirk = store.GetEntry("dirk", true);
  auto meyer = store.GetEntry("dirk.meyer", true);
  CStr errorText;
  CStr detail;

  EXPECT_EQ(store.CheckLDAPPassword(*dirk, "dirk-secret", errorText), 0);
  // The text is copied because the entry behind GetField is a temporary that is freed at the end
  // of this statement.
  const std::string marked = store.GetEntry("dirk", true)->GetField("p");
  // An accepted logon completes the bare marker: "$ldap$" has 6 characters and the suffix 8, a
  // pair of parentheses around six more, which makes 14.
  EXPECT_EQ(marked.size(), 14u);
  EXPECT_EQ(marked.rfind("$ldap$(", 0), 0u);
  EXPECT_EQ(marked.back(), ')');
  struct Case {
    const char* password;
    int32_t ldap;
    int32_t ad;
  } cases[] = {
      {marked.c_str(), -4, -4},  // the stored marker is never a password
      {"$activedir$", -4, -4},
      {"", -4, -4},
      {nullptr, -4, -4},
      {"wrong", -1, -4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store.CheckLDAPPassword(*dirk, c.password, errorText), c.ldap) << c.password;
    EXPECT_EQ(store.CheckADPassword(*meyer, c.password, errorText, detail), c.ad) << c.password;
  }
  // None of the refused attempts above may have touched the stored marker.
  EXPECT_STREQ(store.GetEntry("dirk", true)->GetField("p"), marked.c_str());

  // The settings are public and may change between calls; the next check uses StartTLS without
  // reopening the store.
  store.directory.transport = kLDAPStartTLS;
  store.directory.caFile = GetTestPki().caCertificate;
  EXPECT_EQ(store.CheckADPassword(*meyer, "dirk-secret", errorText, detail), 0)
      << errorText.GetTextOrEmpty();
  // The same 8-character suffix on "$activedir$", which has 11 characters, gives 19.
  EXPECT_EQ(std::string(store.GetEntry("dirk.meyer", true)->GetField("p")).size(), 19u);
  EXPECT_EQ(store.CheckADPassword(*meyer, "wrong", errorText, detail), -4);
  EXPECT_EQ(std::string(errorText.GetTextOrEmpty()), "User logon failure for " +
                                                         std::string(detail.GetTextOrEmpty()));
  // The user's password is right this time, so -5 must come from the administrator's logon alone.
  store.directory.adPassword = "x";
  EXPECT_EQ(store.CheckADPassword(*meyer, "dirk-secret", errorText, detail), -5);
}

}  // namespace
