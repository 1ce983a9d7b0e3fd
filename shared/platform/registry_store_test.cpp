// Tests of the registry store: every value type survives the file, keys of Windows and
// outside the store answer "not found", the DNS servers come from the resolver
// configuration, and a crashed or corrupt write never costs the stored keys.
#include "shared/platform/registry_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "shared/platform/iis_object_store.h"
#include "shared/platform/testing/registry_store_fixture.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Helpers around the public interface. Create and Values check the status themselves, while Open
// and Set return it, because tests also expect failures from those two. The folders in use, folder
// and storeFolder, come from the base fixture.
class RegistryStore : public RegistryStoreFixture {
 protected:
  // A failed creation is recorded but does not stop the test, and the result is then null; a test
  // that cannot go on without the key asserts on it.
  std::unique_ptr<RegKey> Create(RegHive hive, const char* path) {
    std::unique_ptr<RegKey> key;
    EXPECT_EQ(RegStoreCreateKey(RegStoreRootKey(hive), path, &key), RegStatus::kOk) << path;
    return key;
  }
  RegStatus Open(RegHive hive, const char* path, std::unique_ptr<RegKey>* key = nullptr) {
    std::unique_ptr<RegKey> opened;
    // Without a key argument the handle goes into a local and is dropped, for tests that only want
    // the status.
    return RegStoreOpenKey(RegStoreRootKey(hive), path, key != nullptr ? key : &opened);
  }
  static RegStatus Set(const RegKey* key, const char* name, uint32_t type,
                       const std::string& data) {
    // Passes pointer and size, so zero bytes inside the data are kept.
    return RegStoreSetValue(key, name, type, data.data(), data.size());
  }
  static std::vector<RegValue> Values(const RegKey* key) {
    std::vector<RegValue> values;
    EXPECT_EQ(RegStoreReadValues(key, &values), RegStatus::kOk);
    return values;
  }
  std::string MachineFile() const { return storeFolder + "HKEY_LOCAL_MACHINE.reg"; }
};

// Builds the expected bytes apart from the store's own conversion, lowest byte first: Bytes(1, 4)
// is 01 00 00 00.
std::string Bytes(uint64_t number, size_t count) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(number >> (8 * i)));
  return bytes;
}

TEST_F(RegistryStore, EveryValueTypeSurvivesTheFile) {
  std::string allBytes;
  // All 256 byte values, among them tab, line feed and '%', which the file's text form uses for
  // itself.
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
  // The length is given because the text contains zeros, at which a plain conversion would stop.
  // The 20 bytes are the 19 written ones and the literal's own ending zero.
  const std::string kMulti("first\0second line\0\0", 20);
  // The order counts: values come back in the order they were set, and check compares them by
  // position. The cases include the default value with its empty name, empty data, both ends of
  // the REG_DWORD range and a type number without a constant.
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
  } cases[] = {
      {"Text", kRegTypeString, "tab\there %41 100% line\nfeed\r\xE9\x7F end"},
      {"", kRegTypeString, "the default value"},
      {"Empty", kRegTypeString, ""},
      {"Zero", kRegTypeDword, Bytes(0, 4)},
      {"Largest", kRegTypeDword, Bytes(0xFFFFFFFFu, 4)},
      {"Big", kRegTypeQword, Bytes(0xFFFFFFFFFFFFFFFFull, 8)},
      {"Some", kRegTypeQword, Bytes(0x0102030405060708ull, 8)},
      {"Blob", kRegTypeBinary, allBytes},
      {"List", kRegTypeMultiString, kMulti},
      {"odd\tname%\x01\xFF", 2, "a type the store does not know"},
  };
  std::unique_ptr<RegKey> key = Create(RegHive::kLocalMachine, "SOFTWARE\\Vendor\\Product");
  ASSERT_NE(key, nullptr);
  for (const Case& c : cases) EXPECT_EQ(Set(key.get(), c.name, c.type, c.data), RegStatus::kOk);

  auto check = [&cases](const std::vector<RegValue>& values) {
    // An ASSERT leaves only this lambda, which is enough to keep the loop from indexing past the
    // shorter list.
    ASSERT_EQ(values.size(), std::size(cases));
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ(values[i].name, cases[i].name);
      EXPECT_EQ(values[i].type, cases[i].type);
      EXPECT_EQ(values[i].data, cases[i].data);
    }
  };
  // Reading parses the file each time, so this is already a full round trip and not a look at
  // cached values.
  check(Values(key.get()));
  std::string text = ReadTestFile(MachineFile());
  // rfind with position 0 can match only at the very start of the text.
  EXPECT_EQ(text.rfind("Ver1.0\n", 0), 0u);
  // Pins the file format itself: a REG_DWORD stands there as a decimal number.
  EXPECT_NE(text.find("V\t4\tLargest\t4294967295\n"), std::string::npos);

  // A store elsewhere with the same file reads the same keys.
  ScopedTestFolder other;
  std::filesystem::copy_file(MachineFile(), other.Join("HKEY_LOCAL_MACHINE.reg"));
  RegStoreSetFolder(other.Path().c_str());
  std::unique_ptr<RegKey> reopened;
  // Opened in another case than it was created with, so the copied file also has to give a match
  // ignoring case.
  ASSERT_EQ(Open(RegHive::kLocalMachine, "software\\VENDOR\\product", &reopened), RegStatus::kOk);
  check(Values(reopened.get()));
}

TEST_F(RegistryStore, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  // The leading, doubled and trailing backslashes yield empty elements, which are skipped; what
  // remains is SOFTWARE\Vendor\Product.
  std::unique_ptr<RegKey> key = Create(RegHive::kLocalMachine, "\\SOFTWARE\\\\Vendor\\Product\\");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(Set(key.get(), "Path", kRegTypeString, "one"), RegStatus::kOk);
  EXPECT_EQ(Set(key.get(), "Count", kRegTypeDword, Bytes(1, 4)), RegStatus::kOk);
  // Replaces "Path" and adds nothing: two values remain, the first still in front of "Count" and
  // still spelled as it was first set.
  EXPECT_EQ(Set(key.get(), "PATH", kRegTypeString, "two"), RegStatus::kOk);
  std::vector<RegValue> values = Values(key.get());
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "Path");
  EXPECT_EQ(values[0].data, "two");
  EXPECT_EQ(values[1].name, "Count");

  // Only Sub is new here. The file must go on spelling its parents Vendor\Product, although this
  // path says VENDOR.
  std::unique_ptr<RegKey> again = Create(RegHive::kLocalMachine, "software\\VENDOR\\Product\\Sub");
  EXPECT_EQ(Open(RegHive::kLocalMachine, "SOFTWARE\\Vendor\\Product\\sub"), RegStatus::kOk);
  EXPECT_NE(ReadTestFile(MachineFile()).find("K\tVendor\\Product\\Sub\n"), std::string::npos);
  EXPECT_EQ(Open(RegHive::kLocalMachine, "SOFTWARE\\Vendor\\Other"), RegStatus::kNotFound);
}

TEST_F(RegistryStore, BadNamesAndDataAreRefused) {
  std::unique_ptr<RegKey> key = Create(RegHive::kLocalMachine, "SOFTWARE\\Vendor");
  // Three bytes where REG_DWORD needs four; the next line gives REG_QWORD four instead of eight.
  EXPECT_EQ(Set(key.get(), "Short", kRegTypeDword, "abc"), RegStatus::kInvalid);
  EXPECT_EQ(Set(key.get(), "Short", kRegTypeQword, "abcd"), RegStatus::kInvalid);
  EXPECT_EQ(Set(nullptr, "x", kRegTypeString, "x"), RegStatus::kInvalid);
  // 256 bytes, one more than a key name may have.
  std::string longName = "SOFTWARE\\" + std::string(kRegMaxKeyNameLength + 1, 'k');
  std::unique_ptr<RegKey> none;
  EXPECT_EQ(RegStoreCreateKey(RegStoreRootKey(RegHive::kLocalMachine), longName.c_str(), &none),
            RegStatus::kInvalid);
  EXPECT_EQ(RegStoreOpenKey(nullptr, "SOFTWARE", &none), RegStatus::kInvalid);
  // Neither of the two failed calls may have touched the caller's pointer.
  EXPECT_EQ(none, nullptr);
  // The refused values must not have reached the store in part either.
  EXPECT_TRUE(Values(key.get()).empty());
}

TEST_F(RegistryStore, KeysOutsideTheStoreAreNeverFoundOrMade) {
  std::unique_ptr<RegKey> none;
  const RegKey* machine = RegStoreRootKey(RegHive::kLocalMachine);
  // For each path, opening answers kNotFound and creating kDenied. Mixed case and deeper keys are
  // included because the first name below SOFTWARE decides for the whole branch. InetInfo belongs
  // here as long as there is no IIS store file.
  for (const char* path :
       {"SOFTWARE\\Microsoft\\Exchange", "SOFTWARE\\microsoft", "SOFTWARE\\Wow6432Node\\Vendor",
        "SOFTWARE\\Classes\\.txt", "HARDWARE\\Description",
        "SYSTEM\\CurrentControlSet\\Services\\InetInfo", "SYSTEM\\Setup"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(RegStoreOpenKey(machine, path, &none), RegStatus::kNotFound);
    EXPECT_EQ(RegStoreCreateKey(machine, path, &none), RegStatus::kDenied);
  }
  // The SYSTEM branch exists in the machine hive only.
  EXPECT_EQ(Open(RegHive::kCurrentUser, "SYSTEM"), RegStatus::kNotFound);
  // Windows' own values, and the hive roots, cannot be written either.
  std::unique_ptr<RegKey> parameters;
  ASSERT_EQ(Open(RegHive::kLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                 &parameters),
            RegStatus::kOk);
  // This key exists, so the refusal has to be kDenied and not kNotFound.
  EXPECT_EQ(Set(parameters.get(), "NameServer", kRegTypeString, "10.6.6.6"), RegStatus::kDenied);
  EXPECT_EQ(Set(machine, "x", kRegTypeString, "x"), RegStatus::kDenied);
  // Refused calls return before the locked change begins, so not even an empty store file appears.
  EXPECT_FALSE(std::filesystem::exists(MachineFile()));
}

TEST_F(RegistryStore, TheHivesAreSeparate) {
  std::unique_ptr<RegKey> user = Create(RegHive::kCurrentUser, "Software\\Vendor\\Product");
  EXPECT_EQ(Set(user.get(), "Mine", kRegTypeString, "user"), RegStatus::kOk);
  // The machine hive has no file yet; that reads as an empty tree and not as an error.
  EXPECT_EQ(Open(RegHive::kLocalMachine, "SOFTWARE\\Vendor"), RegStatus::kNotFound);
  EXPECT_EQ(Open(RegHive::kCurrentUser, "SOFTWARE\\Vendor\\Product"), RegStatus::kOk);
  EXPECT_TRUE(std::filesystem::exists(storeFolder + "HKEY_CURRENT_USER.reg"));
  // A change writes the file of its own hive and leaves the other one uncreated.
  EXPECT_FALSE(std::filesystem::exists(MachineFile()));
}

// IIS counts as installed exactly while its object store's file exists.
TEST_F(RegistryStore, IISServiceKeyFollowsTheIISStoreFile) {
  const char* inetInfo = "SYSTEM\\CurrentControlSet\\Services\\InetInfo";
  // Points the IIS store at a file in the test's folder that does not exist yet, so the test
  // decides when IIS appears.
  IISStoreSetPath(folder.Join("metabase.iis").c_str());
  EXPECT_EQ(Open(RegHive::kLocalMachine, inetInfo), RegStatus::kNotFound);
  ASSERT_TRUE(WriteTestFile(folder.Join("metabase.iis"), "IIS1.0\n"));
  std::unique_ptr<RegKey> key;
  ASSERT_EQ(Open(RegHive::kLocalMachine, inetInfo, &key), RegStatus::kOk);
  EXPECT_TRUE(Values(key.get()).empty());
  // One element beyond InetInfo is longer than the known path and is not found, although its
  // parent exists.
  EXPECT_EQ(Open(RegHive::kLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\InetInfo\\x"),
            RegStatus::kNotFound);
  IISStoreSetPath(nullptr);
}

TEST_F(RegistryStore, NameServersComeFromTheResolverConfiguration) {
  const char* parametersPath = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
  ASSERT_TRUE(WriteTestFile(folder.Join("resolv.conf"),
                            "# test\nnameserver 192.0.2.53\nnameserver 2001:db8::35\n"));
  // The keys on the way to the parameters open as well, in any case, though no store file holds
  // them.
  for (const char* path :
       {"SYSTEM", "system\\currentcontrolset", "SYSTEM\\CurrentControlSet\\Services",
        "SYSTEM\\CurrentControlSet\\Services\\Tcpip"}) {
    EXPECT_EQ(Open(RegHive::kLocalMachine, path), RegStatus::kOk) << path;
  }
  std::unique_ptr<RegKey> parameters;
  ASSERT_EQ(Open(RegHive::kLocalMachine, parametersPath, &parameters), RegStatus::kOk);
  std::vector<RegValue> values = Values(parameters.get());
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "NameServer");
  EXPECT_EQ(values[0].type, kRegTypeString);
  // Both addresses, in the order of the file, with one blank between them and none at the end.
  EXPECT_EQ(values[0].data, "192.0.2.53 2001:db8::35");

  ASSERT_TRUE(WriteTestFile(folder.Join("resolv.conf"), "search example.org\n"));
  // The handle opened earlier sees the new content, since the configuration is read at each call.
  // A file that names no server gives no value, and so does a missing file below.
  EXPECT_TRUE(Values(parameters.get()).empty());
  std::filesystem::remove(folder.Join("resolv.conf"));
  EXPECT_TRUE(Values(parameters.get()).empty());
}

TEST_F(RegistryStore, ALeftoverTemporaryFileNeverReplacesTheStore) {
  std::unique_ptr<RegKey> key = Create(RegHive::kLocalMachine, "SOFTWARE\\Vendor");
  ASSERT_EQ(Set(key.get(), "Kept", kRegTypeString, "yes"), RegStatus::kOk);
  std::string before = ReadTestFile(MachineFile());
  // What a writer that crashed half-way leaves behind.
  std::string leftover = storeFolder + "qz0123456789abcdef.tmp";
  // Differs from the real store on purpose: if it were ever taken for the store, Kept would read
  // "no" or the unfinished key Half would appear.
  ASSERT_TRUE(WriteTestFile(leftover, "Ver1.0\nK\tVendor\nV\t1\tKept\tno\nK\tHalf"));

  // Reading leaves the store alone; only a writer clears leftovers away.
  EXPECT_EQ(ReadTestFile(MachineFile()), before);
  std::vector<RegValue> values = Values(key.get());
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].data, "yes");
  EXPECT_EQ(Open(RegHive::kLocalMachine, "SOFTWARE\\Half"), RegStatus::kNotFound);

  // The next writer clears it away and keeps both values.
  ASSERT_EQ(Set(key.get(), "Added", kRegTypeString, "too"), RegStatus::kOk);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_EQ(Values(key.get()).size(), 2u);
  // Looks at the whole folder, so a temporary file left by the successful write itself would be
  // noticed too.
  for (const auto& entry : std::filesystem::directory_iterator(storeFolder)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST_F(RegistryStore, ACorruptStoreIsNeitherReadNorOverwritten) {
  // Made while the store is still good. The handle holds only a path, so it serves for each of the
  // corrupt texts below.
  std::unique_ptr<RegKey> key = Create(RegHive::kLocalMachine, "SOFTWARE\\Vendor");
  // Each text breaks one rule: an unknown line letter, another main version, a number one above
  // the REG_DWORD range, a bad escape, one name twice in different case, an empty path element,
  // and no version line.
  const char* corruptTexts[] = {
      "Ver1.0\nK\tVendor\nX\tunknown line\n",
      "Ver2.0\nK\tVendor\n",
      "Ver1.0\nK\tVendor\nV\t4\tCount\t4294967296\n",
      "Ver1.0\nK\tVendor\nV\t1\tName\tbad %G1 escape\n",
      "Ver1.0\nK\tVendor\nV\t1\tTwice\ta\nV\t1\ttwice\tb\n",
      "Ver1.0\nK\tVendor\\\\Empty\n",
      "no version line\n",
  };
  for (const char* text : corruptTexts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(WriteTestFile(MachineFile(), text));
    std::vector<RegValue> values;
    EXPECT_EQ(RegStoreReadValues(key.get(), &values), RegStatus::kCorrupt);
    EXPECT_EQ(Set(key.get(), "New", kRegTypeString, "value"), RegStatus::kCorrupt);
    std::unique_ptr<RegKey> none;
    // Creation looks the key up first, and that look must report kCorrupt. Taking it for "not
    // found" would lead on to a write.
    EXPECT_EQ(RegStoreCreateKey(RegStoreRootKey(RegHive::kLocalMachine), "SOFTWARE\\Other", &none),
              RegStatus::kCorrupt);
    // Compared byte for byte after a read, a refused value and a refused key.
    EXPECT_EQ(ReadTestFile(MachineFile()), text);
  }
}

TEST_F(RegistryStore, ConcurrentWritersLoseNothing) {
  // The key has to be there first: the writers only open it, and setting a value does not create a
  // key.
  Create(RegHive::kLocalMachine, "SOFTWARE\\Vendor");
  const int kWriters = 4;
  const int kValuesEach = 25;
  // Reports by its return value, because a failed expectation inside a forked child would not
  // reach the parent's test result.
  auto write = [](int writer) {
    std::unique_ptr<RegKey> key;
    if (RegStoreOpenKey(RegStoreRootKey(RegHive::kLocalMachine), "SOFTWARE\\Vendor", &key) !=
        RegStatus::kOk) {
      return false;
    }
    for (int i = 0; i < kValuesEach; ++i) {
      // Each name is used once, such as "w2v7" for writer 2 and value 7, so a lost change shows as
      // a missing value in the final count.
      std::string name = "w" + std::to_string(writer) + "v" + std::to_string(i);
      if (RegStoreSetValue(key.get(), name.c_str(), kRegTypeString, name.data(), name.size()) !=
          RegStatus::kOk) {
        return false;
      }
    }
    return true;
  };
  // Processes (the lock file) and threads (the process lock) at once.
  std::vector<pid_t> children;
  // The children are forked before the threads start. A child gets a copy of the mutexes but only
  // the forking thread, so a mutex held by another thread at that moment would stay locked in it.
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit ends the child at once, without the exit handlers and static destructors it inherited
    // from the test program.
    if (child == 0) _exit(write(writer) ? 0 : 1);
    children.push_back(child);
  }
  std::vector<std::thread> threads;
  // char and not bool: the threads write neighbouring elements at the same time, and
  // std::vector<bool> packs several of them into one byte.
  std::vector<char> threadOk(kWriters, 0);
  for (int writer = 0; writer < kWriters; ++writer) {
    // writer is captured by value, as the loop goes on changing it. Threads take the numbers 4 to
    // 7, so their names do not collide with those of children 0 to 3.
    threads.emplace_back([&, writer] { threadOk[writer] = write(kWriters + writer) ? 1 : 0; });
  }
  for (std::thread& thread : threads) thread.join();
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal fails here too, not only one that returned 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (char ok : threadOk) EXPECT_TRUE(ok);
  std::unique_ptr<RegKey> key;
  ASSERT_EQ(Open(RegHive::kLocalMachine, "SOFTWARE\\Vendor", &key), RegStatus::kOk);
  // Four processes and four threads with 25 values each make 200.
  EXPECT_EQ(Values(key.get()).size(), static_cast<size_t>(2 * kWriters * kValuesEach));
}

}  // namespace
