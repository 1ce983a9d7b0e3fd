// Tests of CRegistryKey and the registry path lookups over a store in a fresh program
// folder: the machine-then-user fall-back, read-only keys that never create, value texts
// and their trace lines, and the DNS servers under SYSTEM.
#include "shared/base/os/registry_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/platform/testing/registry_store_fixture.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Seeds a registry store made for the test, then reads it back through CRegistryKey and the path
// functions. Seed goes straight to the store, so reading is tested apart from the class's own
// writing. Read wraps ReadValue and checks its promise about the out pointer on each failure. The
// trace texts are compared whole, which fixes the order in which keys are opened and values
// compared.
class RegistryKeyTest : public RegistryStoreFixture {
 protected:
  // Creates hive\path and sets a value of the given type in it.
  static void Seed(RegHive hive, const char* path, const char* name, uint32_t type,
                   const std::string& data) {
    std::unique_ptr<RegKey> key;
    ASSERT_EQ(RegStoreCreateKey(RegStoreRootKey(hive), path, &key), RegStatus::kOk);
    // A null name creates the key and leaves it without a value.
    if (name != nullptr) {
      ASSERT_EQ(RegStoreSetValue(key.get(), name, type, data.data(), data.size()), RegStatus::kOk);
    }
  }
  static std::string Dword(uint32_t number) {
    // Lowest byte first, the order ValueText expects: 12 becomes 0C 00 00 00.
    return std::string{static_cast<char>(number), static_cast<char>(number >> 8),
                       static_cast<char>(number >> 16), static_cast<char>(number >> 24)};
  }
  static std::string Text(const CStr& log) { return log.GetTextOrEmpty(); }

  // ReadValue's text as a std::string ("<none>" when nothing was read).
  static std::string Read(CRegistryKey& key, const char* subKey, const char* name,
                          CStr* log = nullptr) {
    // Starts as a pointer that is neither null nor valid, so the check below proves that a failed
    // read cleared it. Without that clearing the free would be handed a bad pointer.
    char* text = reinterpret_cast<char*>(1);
    int32_t found = key.ReadValue(subKey, name, &text, log);
    std::string result = found != 0 && text != nullptr ? text : "<none>";
    if (found == 0) {
      EXPECT_EQ(text, nullptr);
    }
    free(text);
    return result;
  }
};

TEST_F(RegistryKeyTest, OpenFallsBackToTheUserAndReadOnlyNeverCreates) {
  Seed(RegHive::kCurrentUser, "Software\\Vendor\\Product", "Folder", kRegTypeString, "/opt/x");
  CRegistryKey key;
  CStr log;
  // Flag 1 does not contain the full-access bit 0x2, so the key is opened for queries only.
  EXPECT_EQ(key.Open("Vendor", "Product", 1, &log), 1);
  // The machine's attempt ends at Vendor, so Product is never tried there; the search then begins
  // again at the user's top key.
  EXPECT_EQ(Text(log),
            "OpenKey SOFTWARE:SUCCESS\nOpenKey Vendor:FAILURE\n"
            "OpenKey Software:SUCCESS\nOpenKey Vendor:SUCCESS\nOpenKey Product:SUCCESS\n");
  EXPECT_EQ(key.GetAccess(), kRegistryAccessQuery);
  EXPECT_EQ(Read(key, nullptr, "folder"), "/opt/x");
  // Read-only: no value written, no key created anywhere.
  EXPECT_EQ(key.WriteValue(nullptr, "Other", "x"), 0);
  EXPECT_EQ(key.WriteString(key.GetKey(), "New", "Other", "x"), 0);
  EXPECT_EQ(key.Open("Missing", "Product", 1, nullptr), 0);
  // The failed Open has also let go of the key held from the first one.
  EXPECT_EQ(key.GetKey(), nullptr);
  // Only the user's hive was seeded, so a file for the machine's hive would mean that a read-only
  // call had created something.
  EXPECT_FALSE(std::filesystem::exists(storeFolder + "HKEY_LOCAL_MACHINE.reg"));
  std::unique_ptr<RegKey> none;
  EXPECT_EQ(RegStoreOpenKey(RegStoreRootKey(RegHive::kCurrentUser), "Software\\Missing", &none),
            RegStatus::kNotFound);

  // A null or empty name holds nothing and succeeds.
  EXPECT_EQ(key.Open("", "Product", 2, nullptr), 1);
  EXPECT_EQ(key.GetKey(), nullptr);
  // The access follows the flags even though no key was opened.
  EXPECT_EQ(key.GetAccess(), kRegistryAccessFull);
  EXPECT_EQ(key.Close(), 1);
}

TEST_F(RegistryKeyTest, FullAccessCreatesUnderTheMachineAndWrites) {
  CRegistryKey key;
  EXPECT_EQ(key.Open("Vendor", "Product", kRegistryOpenFullAccess | kRegistryOpenView64, nullptr),
            1);
  EXPECT_EQ(key.GetAccess(), kRegistryAccessFull | kRegistryView64);
  // A null subKey means the held key, Product; the next call creates Paths below it first.
  EXPECT_EQ(key.WriteValue(nullptr, "Version", "7.1"), 1);
  EXPECT_EQ(key.WriteValue("Paths", "Data", "a \"b\" c"), 1);
  // An empty value name is the key's default value, read back further down by asking for a null
  // name.
  EXPECT_EQ(key.WriteString(key.GetKey(), nullptr, "", "default"), 1);
  EXPECT_EQ(key.WriteValue(nullptr, "Null", nullptr), 0);

  CRegistryKey reader;
  CStr log;
  // Names in other letter case reach the same keys, and the trace shows them as the caller wrote
  // them.
  ASSERT_EQ(reader.Open("VENDOR", "product", 0, &log), 1);
  EXPECT_EQ(Text(log),
            "OpenKey SOFTWARE:SUCCESS\nOpenKey VENDOR:SUCCESS\nOpenKey product:SUCCESS\n");
  EXPECT_EQ(Read(reader, nullptr, "VERSION"), "7.1");
  EXPECT_EQ(Read(reader, "paths", "data"), "a \"b\" c");
  EXPECT_EQ(Read(reader, nullptr, nullptr), "default");
  // Stored as the text's bytes, without a terminating zero.
  std::vector<RegValue> values;
  ASSERT_EQ(RegStoreReadValues(reader.GetKey(), &values), RegStatus::kOk);
  EXPECT_EQ(values[0].data, "7.1");

  // Keys of Windows itself are not made even with full access.
  CRegistryKey windows;
  // Both hives are tried, so the refusal has to hold for the user's as well as the machine's.
  EXPECT_EQ(windows.Open("Microsoft", "Exchange", kRegistryOpenFullAccess, nullptr), 0);
}

TEST_F(RegistryKeyTest, ValueTextsAndTheirTraceLines) {
  Seed(RegHive::kLocalMachine, "SOFTWARE\\Vendor", "Name", kRegTypeString, "Brindlow");
  Seed(RegHive::kLocalMachine, "SOFTWARE\\Vendor", "Five", kRegTypeDword, Dword(5));
  Seed(RegHive::kLocalMachine, "SOFTWARE\\Vendor", "AllBits", kRegTypeDword, Dword(0xFFFFFFFFu));
  Seed(RegHive::kLocalMachine, "SOFTWARE\\Vendor", "Blob", kRegTypeBinary, "\x01\x02");
  Seed(RegHive::kLocalMachine, "SOFTWARE\\Vendor", "Empty", kRegTypeString, "");
  // The length is given because the constructor would otherwise stop at the zero byte and store
  // only "ab".
  Seed(RegHive::kLocalMachine, "SOFTWARE\\Vendor", "Cut", kRegTypeString, std::string("ab\0cd", 5));
  CRegistryKey key;
  ASSERT_EQ(key.Open("Vendor", nullptr, 1, nullptr), 1);

  CStr log;
  EXPECT_EQ(Read(key, nullptr, "five", &log), "5");
  // Six values were seeded, but the comparing stops at the match, so AllBits and those after it do
  // not appear.
  EXPECT_EQ(Text(log), "ReadKey 6\nReadKey Cmp:Name\nReadKey Cmp:Five\nReadKey REG_DWORD:5\n");
  log.Empty();
  EXPECT_EQ(Read(key, nullptr, "BLOB", &log), "<none>");
  // Blob is found by name and then refused for its type, 3; Empty and Cut are not compared any
  // more.
  EXPECT_EQ(Text(log),
            "ReadKey 6\nReadKey Cmp:Name\nReadKey Cmp:Five\nReadKey Cmp:AllBits\n"
            "ReadKey Cmp:Blob\nReadKey 3: Unhandled\n");
  log.Empty();
  EXPECT_EQ(Read(key, nullptr, "name", &log), "Brindlow");
  EXPECT_EQ(Text(log), "ReadKey 6\nReadKey Cmp:Name\nReadKey REG_SZ:Brindlow\n");
  EXPECT_EQ(Read(key, nullptr, "AllBits"), "-1");
  EXPECT_EQ(Read(key, nullptr, "Empty"), "<none>");
  EXPECT_EQ(Read(key, nullptr, "Cut"), "ab");
  EXPECT_EQ(Read(key, nullptr, "Absent"), "<none>");
  log.Empty();
  EXPECT_EQ(Read(key, "NoSuchKey", "Name", &log), "<none>");
  // The subkey could not be opened, so there is no "ReadKey" line at all.
  EXPECT_EQ(Text(log), "OpenKey NoSuchKey:FAILURE\n");

  CRegistryKey closed;
  EXPECT_EQ(Read(closed, nullptr, "Name"), "<none>");
}

TEST_F(RegistryKeyTest, PathLookupsUnderSoftwareAndSystem) {
  Seed(RegHive::kLocalMachine, "SOFTWARE\\Vendor\\Product\\Setup", "MajorVersion", kRegTypeDword,
       Dword(12));
  Seed(RegHive::kLocalMachine, "SOFTWARE\\Vendor\\Product\\Setup", "Text", kRegTypeString, "42abc");
  char* text = nullptr;
  CStr log;
  // The closing backslash adds no element. The walk opens Vendor and Product, and QueryValue opens
  // Setup, which the trace shows as one unbroken chain.
  EXPECT_EQ(RegistryReadPathString(nullptr, true, "Vendor\\Product\\Setup\\", "Text", &text, &log),
            1);
  EXPECT_STREQ(text, "42abc");
  free(text);
  EXPECT_EQ(Text(log),
            "OpenKey SOFTWARE:SUCCESS\nOpenKey Vendor:SUCCESS\nOpenKey Product:SUCCESS\n"
            "OpenKey Setup:SUCCESS\nReadKey 2\nReadKey Cmp:MajorVersion\nReadKey Cmp:Text\n"
            "ReadKey REG_SZ:42abc\n");

  int32_t number = -7;
  // Leading and doubled backslashes give empty elements, which are dropped, so this is the same
  // path as before.
  EXPECT_EQ(RegistryReadPathInt(nullptr, true, "\\Vendor\\\\Product\\Setup", "MajorVersion",
                                &number, nullptr),
            1);
  EXPECT_EQ(number, 12);
  EXPECT_EQ(RegistryReadPathInt(nullptr, true, "Vendor\\Product\\Setup", "Text", &number, nullptr),
            1);
  EXPECT_EQ(number, 42);
  number = -7;
  EXPECT_EQ(RegistryReadPathInt(nullptr, true, "Vendor\\Gone\\Setup", "Text", &number, nullptr), 0);
  // The walk stops at Gone, and the number keeps the value it had.
  EXPECT_EQ(number, -7);

  EXPECT_EQ(RegistryPathExists(nullptr, true, "Vendor\\Product\\Setup", nullptr), 1);
  EXPECT_EQ(RegistryPathExists(nullptr, true, "Vendor\\Product\\Missing", nullptr), 0);
  EXPECT_EQ(RegistryPathExists(nullptr, true, "", nullptr), 0);
  EXPECT_EQ(RegistryPathExists(nullptr, false, "CurrentControlSet\\Services\\InetInfo", nullptr),
            0);

  // Other Windows software answers "not found", as the IIS and Exchange checks expect.
  log.Empty();
  EXPECT_EQ(RegistryReadPathString(nullptr, true, "Microsoft\\ExchangeServer\\v14\\Setup\\",
                                   "MsiProductMajor", &text, &log),
            0);
  // The pointer still held the text freed above; the lookup cleared it before it failed.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(Text(log), "OpenKey SOFTWARE:SUCCESS\nOpenKey Microsoft:FAILURE\n");
}

TEST_F(RegistryKeyTest, DnsServersAnswerFromTheResolverConfiguration) {
  ASSERT_TRUE(WriteTestFile(folder.Join("resolv.conf"),
                            "nameserver 192.0.2.1\n# nameserver 192.0.2.2\nnameserver ::1\n"));
  const char* parameters = "CurrentControlSet\\Services\\Tcpip\\Parameters";
  char* text = nullptr;
  // The key answers, but it has no value of this name, and a missing value is 0 just like a
  // missing key.
  EXPECT_EQ(RegistryReadPathString(nullptr, false, parameters, "DhcpNameServer", &text, nullptr),
            0);
  EXPECT_EQ(RegistryReadPathString(nullptr, false, parameters, "NameServer", &text, nullptr), 1);
  // The line commented out with '#' is skipped, and the remaining servers are joined by a blank in
  // the order of the file.
  EXPECT_STREQ(text, "192.0.2.1 ::1");
  free(text);
}

}  // namespace
