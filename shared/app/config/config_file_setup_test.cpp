// Tests of loading the settings file at start: an existing file is read, a missing one is
// made from the generated header and the defaults file, an unusable one is left alone,
// and a protected one is neither read nor replaced.
#include "shared/app/config/config_file_setup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/app/config/config.h"
#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Each test sets up files in its own folder, runs LoadOrCreateConfigFile on them and checks three
// things: the result code, the settings then readable from memory, and the bytes left on disk. The
// fixture shares the paths and one configuration. The folder is declared before the paths because
// they are built from it during construction. Read answers "none" for a missing key, which keeps
// it apart from a stored value.
class ConfigFileSetup : public ::testing::Test {
 protected:
  std::string Read(const char* section, const char* key) {
    CStr out;
    config.ReadString(section, key, out, "none");
    return out.GetTextOrEmpty();
  }
  ScopedTestFolder folder;
  const std::string path = folder.Join("prog.cfg");
  const std::string defaults = folder.Join("prog.cfgdefault");
  CConfig config;
};

TEST_F(ConfigFileSetup, AnExistingFileIsRead) {
  ASSERT_TRUE(WriteTestFile(path, "[A]\nx=1\n"));
  EXPECT_EQ(LoadOrCreateConfigFile(config, path.c_str(), defaults.c_str(), 1), kConfigFileLoaded);
  EXPECT_EQ(Read("A", "x"), "1");
}

TEST_F(ConfigFileSetup, AMissingFileIsMadeFromTheHeaderAndTheDefaultsFile) {
  ASSERT_TRUE(WriteTestFile(defaults, "\xEF\xBB\xBF[SMTP]\r\nport=2525\r\n"));
  // This time falls in mid-November 2023, so the year checked below is the same in every time
  // zone.
  EXPECT_EQ(LoadOrCreateConfigFile(config, path.c_str(), defaults.c_str(), 1700000000),
            kConfigFileCreated);
  const std::string file = ReadTestFile(path);
  // Searching backwards from position 0 can match only at the very start, so this requires the
  // file to begin with the header.
  EXPECT_EQ(file.rfind("[Application]\n// This configuration file was automatically generated "
                       "on ",
                       0),
            0u)
      << file;
  EXPECT_NE(file.find("2023"), std::string::npos);
  // The generated text has CRLF line ends and no blank line before the defaults, while the saved
  // file is expected with LF and one blank line: the comparison is with the form Save writes.
  // Finding "[SMTP]" right after that blank line also shows that the byte-order mark is gone.
  EXPECT_NE(file.find("\n// Application built-in default settings will be used unless other "
                      "settings are present below to override them\n\n[SMTP]\nport=2525\n"),
            std::string::npos)
      << file;
  EXPECT_EQ(Read("SMTP", "port"), "2525");
  EXPECT_STREQ(config.GetPath(), path.c_str());

  // Without a defaults file only the header is written.
  CConfig bare;
  const std::string other = folder.Join("other.cfg");
  EXPECT_EQ(LoadOrCreateConfigFile(bare, other.c_str(), folder.Join("none").c_str(), 1),
            kConfigFileCreated);
  EXPECT_EQ(ReadTestFile(other).find("[SMTP]"), std::string::npos);
}

TEST_F(ConfigFileSetup, AnUnusableFileIsNotOverwritten) {
  ASSERT_TRUE(WriteTestFile(defaults, "[SMTP]\nport=2525\n"));
  // The file has a key but no section header, which makes the load fail although the file exists.
  ASSERT_TRUE(WriteTestFile(path, "port=26\nhand written, no section\n"));
  EXPECT_EQ(LoadOrCreateConfigFile(config, path.c_str(), defaults.c_str(), 1),
            kConfigFileDefaultsOnly);
  EXPECT_EQ(ReadTestFile(path), "port=26\nhand written, no section\n");
  EXPECT_EQ(Read("SMTP", "port"), "2525");  // the program runs on the generated text
}

TEST_F(ConfigFileSetup, AProtectedFileIsNeitherReadNorReplaced) {
  CEncryptedFile file(path.c_str(), std::make_unique<CXorCipher>());
  ASSERT_GT(file.Write(CStr("[A]\nx=1\n"), "wb"), 0);
  // Taken after the encrypted write, so the comparison below covers the stored bytes and not the
  // plain text.
  const std::string before = ReadTestFile(path);
  EXPECT_EQ(LoadOrCreateConfigFile(config, path.c_str(), defaults.c_str(), 1),
            kConfigFileProtected);
  EXPECT_EQ(ReadTestFile(path), before);
}

TEST_F(ConfigFileSetup, AnUnwritableFolderLeavesTheDefaultsInMemory) {
  // The parent folders do not exist, so the file counts as missing and Save is tried, but it
  // cannot create the file. The null defaults path leaves the header as the whole generated text.
  const std::string nowhere = folder.Join("no/such/folder/prog.cfg");
  EXPECT_EQ(LoadOrCreateConfigFile(config, nowhere.c_str(), nullptr, 1),
            kConfigFileDefaultsOnly);
  EXPECT_NE(config.FindSectionOrDefault("Application"), nullptr);
}

}  // namespace
