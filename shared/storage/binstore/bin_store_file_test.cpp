// Tests of CBinStoreFile: the layout and ".meta" files (checked with xmllint), item keys
// and the keys that must be refused, removal that keeps handed-out keys valid, and
// fragments that are not XML.
#include "shared/storage/binstore/bin_store_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/base/checksum/crc.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/binstore/bin_store.h"
#include "shared/storage/stored_formats.h"

namespace {

namespace fs = std::filesystem;

std::string TextOf(const CXStr& text) { return text.GetTextOrEmpty(); }

// A key made the way BuildKey makes one, from any text: for forging.
std::string EncodeKeyText(const std::string& text) {
  // The length is passed explicitly, so a null byte inside the forged text reaches the key instead
  // of ending it.
  CStr key(static_cast<int32_t>(text.size()), text.data());
  // The XOR comes before base64, as it works on the raw text; DecodeKey undoes the two steps in
  // the opposite order.
  key.XorBytes(static_cast<char>(kBinStoreKeyXorByte));
  key.ToBase64(false);
  return key.GetTextOrEmpty();
}

// Appends "_" and the Crc16 of all the text before it in hexadecimal. A forged key built this way
// has a matching check, so ParseKey has to refuse it for the form of its parts.
std::string KeyTextWithCheck(const std::string& text) {
  char check[16];
  snprintf(check, sizeof check, "_%x", Crc16(static_cast<int32_t>(text.size()), text.data()));
  return text + check;
}

std::string DecodeKey(const std::string& key) {
  CStr text(key.c_str());
  text.FromBase64();
  text.XorBytes(static_cast<char>(kBinStoreKeyXorByte));
  return std::string(text.GetTextOrEmpty(), text.GetLength());
}

// With --noout xmllint prints nothing for a well-formed file, and the shell echoes "valid" only on
// exit code 0. Error output is merged in, so a warning also makes the comparison fail. The path
// stands between single quotes and must contain none itself.
bool PassesXmllint(const std::string& path) {
  return RunCommand("xmllint --noout '" + path + "' 2>&1 && echo valid") == "valid\n";
}

class BinStoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // folder.
    ASSERT_TRUE(folder.IsValid());
    data = folder.Join("data/");
    fs::create_directories(data);
  }
  std::string Source(const std::string& name, const std::string& content) {
    const std::string path = folder.Join(name);
    WriteTestFile(path, content);
    return path;
  }
  ScopedTestFolder folder;
  std::string data;
};

TEST_F(BinStoreFileTest, SmallFileIsStoredAsItCameWithAWellFormedMeta) {
  CBinStoreFile file;
  const std::string source = Source("note.txt", std::string(100, 'n'));
  // The item name carries a Windows folder, and only its last part may remain as the name.
  ASSERT_EQ(file.Prepare(data.c_str(), "C:\\mail\\note.txt", "text/plain", source.c_str()), 0);
  EXPECT_EQ(TextOf(file.name), "note.txt");
  EXPECT_EQ(TextOf(file.ext), "txt");
  EXPECT_TRUE(file.flags & kBinStoreFileStoredAsIs);
  CStr key;
  CXStr name;
  int64_t size = 0;
  // Compression is asked for, yet the 100 bytes lie below kBinStoreSmallContent (1024), so the
  // data file must still hold the plain bytes.
  ASSERT_EQ(file.StoreCopy("<info a=\"1\"/>", &key, &name, &size, true, nullptr), 0);
  EXPECT_EQ(size, 100);
  char base[64];
  // The size 100 is 64 in hexadecimal. The checksum is cast to unsigned so that a negative one
  // prints as its 32-bit pattern, as in the base name.
  snprintf(base, sizeof base, "64_%x_txt", static_cast<uint32_t>(file.crc));
  EXPECT_EQ(TextOf(file.baseName), base);
  EXPECT_EQ(TextOf(file.dataPath), TextOf(file.folder) + "/" + base + ".txt");
  EXPECT_EQ(ReadTestFile(TextOf(file.dataPath)), std::string(100, 'n'));
  EXPECT_TRUE(PassesXmllint(TextOf(file.metaPath)));
  const std::string meta = ReadTestFile(TextOf(file.metaPath));
  EXPECT_NE(meta.find("<inst name=\"note.txt\" ctype=\"text/plain\""), std::string::npos) << meta;
  EXPECT_NE(meta.find("<info a=\"1\"/>"), std::string::npos);

  // The key leads back to instance 0 and its fragment.
  EXPECT_EQ(DecodeKey(key.GetTextOrEmpty()), KeyTextWithCheck(std::string(base) + "_0"));
  // A second object does the lookup, so what it returns comes from the files on disk and not from
  // the memory of the object that stored them.
  CBinStoreFile found;
  int32_t index = 0;
  ASSERT_EQ(found.ParseKey(data.c_str(), key.GetTextOrEmpty(), index, nullptr), 0);
  EXPECT_EQ(index, 0);
  EXPECT_STREQ(found.GetInstanceName(index), "note.txt");
  EXPECT_STREQ(found.GetInstanceXml(index), "<info a=\"1\"/>\n");
  EXPECT_EQ(found.GetInstanceFlags(index), 0);
  EXPECT_EQ(TextOf(found.dataPath), TextOf(file.dataPath));
}

// The folder numbers are remainders by 1024, and the checksum's is signed: it truncates toward
// zero, so -1 and -1025 both give -1 (ffffffff), while -2048 gives 0. Size 5000 gives 904, which
// is 388 in hexadecimal. Masking the low ten bits would give 3ff for -1 and move existing contents
// to other folders.
TEST_F(BinStoreFileTest, NegativeChecksumsNameTheirFolderByTheirBitPattern) {
  CXStr folderPath;
  CXStr baseName;
  BuildBinStorePath("/store", 0x12345, -1, "pdf", folderPath, baseName);
  EXPECT_EQ(TextOf(folderPath), "/store/345/ffffffff");
  EXPECT_EQ(TextOf(baseName), "12345_ffffffff_pdf");
  // This data folder ends in a slash and the first does not; both must give a single separator.
  // The empty extension also drops its underscore from the base name.
  BuildBinStorePath("/store/", 5000, -2048, "", folderPath, baseName);
  EXPECT_EQ(TextOf(folderPath), "/store/388/0");
  EXPECT_EQ(TextOf(baseName), "1388_fffff800");
  BuildBinStorePath("/store", 1, -1025, "x", folderPath, baseName);
  EXPECT_EQ(TextOf(folderPath), "/store/1/ffffffff");
}

TEST_F(BinStoreFileTest, ForgedAndDamagedKeysAreRefused) {
  CBinStoreFile file;
  // The 3000 bytes are bb8 in hexadecimal, the size the forged keys below also begin with.
  const std::string source = Source("a.doc", std::string(3000, 'a'));
  ASSERT_EQ(file.Prepare(data.c_str(), "a.doc", "", source.c_str()), 0);
  CStr key;
  ASSERT_EQ(file.StoreCopy("", &key, nullptr, nullptr, false, nullptr), 0);
  const std::string text = DecodeKey(key.GetTextOrEmpty());
  std::string changed = text;
  // Swaps in a different hexadecimal digit, so the text before the check stays intact and only the
  // check is wrong.
  changed.back() = changed.back() == '0' ? '1' : '0';  // the check's last digit

  // The check counts as a part: "bb8_1_doc" plus its check makes four, where five are required.
  // The last entry gives its length, 13, because a plain C string would end at the null byte after
  // "d".
  const std::string forged[] = {
      "",
      "not base64 at all !!",
      EncodeKeyText(changed),
      EncodeKeyText(KeyTextWithCheck("bb8_1_doc")),               // four parts
      EncodeKeyText(KeyTextWithCheck("bb8_1_doc_0_1")),           // six parts
      EncodeKeyText(KeyTextWithCheck("bb8_1_../../../etc_0")),    // a path in the extension
      EncodeKeyText(KeyTextWithCheck("bb8_1_d/c_0")),
      EncodeKeyText(KeyTextWithCheck("bb8_1_d.c_0")),
      EncodeKeyText(KeyTextWithCheck("bb8_1_averyveryverylongextension_0")),
      EncodeKeyText(KeyTextWithCheck("zz_1_doc_0")),              // not hexadecimal
      EncodeKeyText(KeyTextWithCheck("bb8_-1_doc_0")),
      EncodeKeyText(KeyTextWithCheck("bb8_1_doc_x")),             // not a number
      EncodeKeyText(KeyTextWithCheck("bb8__doc_0")),
      EncodeKeyText(std::string("bb8_1_d\0c_0_0", 13)),
  };
  for (const std::string& bad : forged) {
    SCOPED_TRACE(bad);
    CBinStoreFile probe;
    int32_t index = 0;
    EXPECT_EQ(probe.ParseKey(data.c_str(), bad.c_str(), index, nullptr), kBinStoreBadKey);
  }
  // A well-formed key of content that is not there.
  CBinStoreFile probe;
  int32_t index = 0;
  // Every part has the right form and the check matches, so the refusal must come from the absent
  // ".meta" file and carry a different code than a bad key.
  EXPECT_EQ(probe.ParseKey(data.c_str(), EncodeKeyText(KeyTextWithCheck("bb8_1_doc_0")).c_str(),
                           index, nullptr),
            kBinStoreMissing);
}

TEST_F(BinStoreFileTest, RemovingAnInstanceKeepsTheOthersKeys) {
  CBinStore store;
  ASSERT_EQ(store.Init(data.c_str(), folder.Join("temp").c_str()), 0);
  // One content under three names gives three instances of a single ".meta" file, so the keys
  // differ in instance number (0, 1, 2) and check.
  const std::string content(5000, 'r');
  std::vector<std::string> keys;
  for (const char* name : {"first.bin", "second.bin", "third.bin"}) {
    CStr key;
    const std::string source = Source(name, content);
    // A result of 1 (kBinStoreAlreadyStored) is also a success, hence the comparison with >= 0.
    ASSERT_GE(store.AddFileCopy(name, source.c_str(), "", "", &key, nullptr, nullptr, false), 0);
    keys.push_back(key.GetTextOrEmpty());
  }
  // Deletion is requested, but the first and third instances are still live, so the shared files
  // must stay.
  EXPECT_EQ(store.RemoveItem(keys[1].c_str(), nullptr, true), 0);
  CXStr name;
  EXPECT_EQ(store.GetItem(keys[0].c_str(), &name, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
            0);
  EXPECT_EQ(TextOf(name), "first.bin");
  EXPECT_EQ(store.GetItem(keys[2].c_str(), &name, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
            0);
  EXPECT_EQ(TextOf(name), "third.bin");
  EXPECT_EQ(store.GetItem(keys[1].c_str(), &name, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
            kBinStoreNothing);
  EXPECT_EQ(store.RemoveItem(keys[1].c_str(), nullptr, true), kBinStoreNothing);

  // The last live instance takes the content with it; without delete the files stay and
  // the content is marked.
  CXStr dataPath;
  // The path is fetched while the instance is live, because GetDataPath refuses the key once it is
  // removed.
  ASSERT_EQ(store.GetDataPath(keys[0].c_str(), &dataPath), 0);
  EXPECT_EQ(store.RemoveItem(keys[0].c_str(), nullptr, false), 0);
  EXPECT_EQ(store.RemoveItem(keys[2].c_str(), nullptr, false), 0);
  EXPECT_TRUE(fs::exists(TextOf(dataPath)));
  CBinStoreFile marked;
  int32_t index = -1;
  // ParseKey still resolves a key of marked content; it is the store's own calls that answer
  // kBinStoreNothing for it.
  ASSERT_EQ(marked.ParseKey(data.c_str(), keys[0].c_str(), index, nullptr), 0);
  EXPECT_TRUE(marked.flags & kBinStoreFileDeleted);
  // Removed instances keep their places in the list, which is what keeps the numbers in the other
  // keys right.
  EXPECT_EQ(marked.GetInstanceCount(), 3);
  EXPECT_EQ(store.GetDataPath(keys[2].c_str(), &dataPath), kBinStoreNothing);
  EXPECT_TRUE(PassesXmllint(TextOf(marked.metaPath)));

  // With delete both files go.
  CStr key;
  const std::string other = Source("other.bin", std::string(4000, 'o'));
  ASSERT_EQ(store.AddFileCopy("other.bin", other.c_str(), "", "", &key, nullptr, nullptr, false),
            0);
  ASSERT_EQ(store.GetDataPath(key.GetTextOrEmpty(), &dataPath), 0);
  EXPECT_EQ(store.RemoveItem(key.GetTextOrEmpty(), nullptr, true), 0);
  EXPECT_FALSE(fs::exists(TextOf(dataPath)));
  // With the ".meta" file gone too, the result is kBinStoreMissing, not the kBinStoreNothing of a
  // marked content.
  EXPECT_EQ(store.GetDataPath(key.GetTextOrEmpty(), &dataPath), kBinStoreMissing);
}

TEST_F(BinStoreFileTest, FragmentsAndNamesOfAnyTextKeepTheMetaWellFormed) {
  CBinStore store;
  ASSERT_EQ(store.Init(data.c_str(), folder.Join("temp").c_str()), 0);
  // The fragment comes back as the XML writer writes it (a line end after each element);
  // a double quote in a name comes back as an apostrophe.
  struct Case {
    const char* name;
    const char* fragment;
    const char* nameBack;
    const char* readBack;
  };
  // The second fragment has unclosed elements and the third a lone E9 byte, which is not UTF-8;
  // both come back as escaped text in a "text" element.
  const Case cases[] = {
      {"good.txt", "<mail id=\"7\"><from>a@b</from></mail>", "good.txt",
       "<mail id=\"7\"><from>a@b</from>\n</mail>\n"},
      {"broken.txt", "<mail id=\"7\"><from>", "broken.txt",
       "<text>&lt;mail id=&quot;7&quot;&gt;&lt;from&gt;</text>\n"},
      {"latin.txt", "<n>caf\xE9</n>", "latin.txt", "<text>&lt;n&gt;caf&#233;&lt;/n&gt;</text>\n"},
      {"r\xE9sum\xE9 \"q\" <&>.txt", "", "r\xE9sum\xE9 'q' <&>.txt", ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CStr key;
    // Each case gets its own length (2000, 2001 and so on), so each makes a separate content and
    // ".meta" file instead of another instance of the first.
    const std::string source = Source("source" + std::to_string(i), std::string(2000 + i, 'f'));
    ++i;
    ASSERT_EQ(store.AddFileCopy(c.name, source.c_str(), "text/plain", c.fragment, &key, nullptr,
                                nullptr, false),
              0);
    CXStr name;
    CStr xml;
    CXStr dataPath;
    ASSERT_EQ(store.GetItem(key.GetTextOrEmpty(), &name, nullptr, nullptr, nullptr, nullptr, &xml,
                            &dataPath),
              0);
    EXPECT_EQ(TextOf(name), c.nameBack);
    EXPECT_STREQ(xml.GetTextOrEmpty(), c.readBack);
    // The data and ".meta" files share folder and base name, so replacing what follows the last
    // dot gives the ".meta" path.
    EXPECT_TRUE(PassesXmllint(TextOf(dataPath).substr(0, TextOf(dataPath).rfind('.')) + ".meta"));
  }
}

}  // namespace
