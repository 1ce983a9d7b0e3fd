// Tests of reading the schema file: where it is looked for, protected forms, includes
// (read inside the program folder, refused outside it), and malformed files, which give
// an error text and leave the schema empty.
#include "shared/app/config/config_schema_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shared/app/config/config.h"
#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Writes schema files into a temporary folder, reads them through ReadConfigSchema and judges the
// result by the default value of one setting. That value passes through the whole chain of path
// choice, decryption, includes and parsing, so it shows which text was really loaded. Each fresh
// read needs a new CXMLDocument, since one that has a root is reported as loaded without looking
// at the files.
constexpr char kSchemaText[] =
    "<configdescriptor><config><section uid=\"s\" name=\"S\">"
    "<parameter uid=\"p\" name=\"p\"><default>from file</default></parameter>"
    "</section></config></configdescriptor>";

class ConfigSchemaFile : public ::testing::Test {
 protected:
  std::string Folder() const { return folder.Path(); }
  int32_t Read(CXMLDocument& schema, CStr* error = nullptr) {
    return ReadConfigSchema(schema, Folder().c_str(), "prog", nullptr, error);
  }
  std::string DefaultOf(CXMLDocument& schema, const char* name = "s:p") {
    CConfig config;
    // The section is there but holds no key, so the answer can only come from the schema's
    // default. A setting the schema lacks leaves out empty.
    config.SetText("[S]\n");
    CStr out;
    config.GetString(schema.root.get(), name, out, nullptr, -1, -1);
    return out.GetTextOrEmpty();
  }
  ScopedTestFolder folder;
};

TEST_F(ConfigSchemaFile, ReadsTheProgramFileThenTheCfgmlFolder) {
  std::filesystem::create_directory(folder.Join("cfgml"));
  ASSERT_TRUE(WriteTestFile(folder.Join("cfgml/prog.cfgml"), kSchemaText));
  CXMLDocument schema;
  CStr path;
  // Only the subfolder file exists at this point, so the returned path must be the second
  // candidate.
  ASSERT_EQ(ReadConfigSchema(schema, Folder().c_str(), "prog", &path, nullptr), 1);
  EXPECT_EQ(std::string(path.GetTextOrEmpty()), folder.Join("cfgml/prog.cfgml"));
  EXPECT_EQ(DefaultOf(schema), "from file");
  EXPECT_EQ(Read(schema), 1);  // loaded already

  std::string besideProgram = kSchemaText;
  // The 9 is the length of "from file". From here on both files exist with different defaults, and
  // the value read tells which one won.
  besideProgram.replace(besideProgram.find("from file"), 9, "beside it");
  ASSERT_TRUE(WriteTestFile(folder.Join("prog.cfgml"), besideProgram));
  CXMLDocument second;
  ASSERT_EQ(Read(second), 1);
  EXPECT_EQ(DefaultOf(second), "beside it");
}

TEST_F(ConfigSchemaFile, ReadsTheProtectedForm) {
  // The reader makes its own default-constructed CXorCipher, so the file must be written with one
  // made the same way.
  CEncryptedFile file(folder.Join("prog.cfgml").c_str(), std::make_unique<CXorCipher>());
  ASSERT_GT(file.Write(CStr(kSchemaText), "wb"), 0);
  CXMLDocument schema;
  ASSERT_EQ(Read(schema), 1);
  EXPECT_EQ(DefaultOf(schema), "from file");
}

TEST_F(ConfigSchemaFile, IncludesWorkInsideTheProgramFolderOnly) {
  ScopedTestFolder outside;
  const char part[] = "<parts><parameter uid=\"q\" name=\"q\"><default>included</default>"
                      "</parameter></parts>";
  ASSERT_TRUE(WriteTestFile(folder.Join("part.xml"), part));
  ASSERT_TRUE(WriteTestFile(outside.Join("part.xml"), part));
  // The link itself lies inside the program folder and only its target is outside, so a check of
  // the written path alone would let it through.
  std::filesystem::create_symlink(outside.Join("part.xml"), folder.Join("link.xml"));
  for (const char* file : {"part.xml", "link.xml", "../part.xml"}) {
    std::string text = std::string("<configdescriptor><config><section uid=\"s\" name=\"S\">") +
                       "<xmlinclude file=\"" + file + "\" type=\"xml\" node=\"parameter\"/>" +
                       "</section></config></configdescriptor>";
    ASSERT_TRUE(WriteTestFile(folder.Join("prog.cfgml"), text));
    CXMLDocument schema;
    // A refused include does not fail the read: the result is still 1, and the setting is merely
    // absent, which DefaultOf shows as an empty string.
    ASSERT_EQ(Read(schema), 1) << file;
    EXPECT_EQ(DefaultOf(schema, "s:q"), std::string(file) == "part.xml" ? "included" : "")
        << file;
  }
}

TEST_F(ConfigSchemaFile, MalformedOrMissingSchemasGiveAnErrorAndNoTree) {
  struct Case {
    const char* text;  // null: no file
    // A fragment to be found in the error text. An empty file shares the message of a missing one,
    // because it is turned away before parsing.
    const char* error;
  } cases[] = {
      {nullptr, "missing or cannot be read"},
      {"", "missing or cannot be read"},
      {"<configdescriptor><config><section uid=\"s\"></config>", "mismatched tag"},
      {"<other/>", "not configdescriptor"},
      {"\x01\x02 not xml", "error"},
  };
  for (const Case& c : cases) {
    // Clears the file of the previous case. Removing a file that does not exist is no error, so
    // the first pass works too.
    std::filesystem::remove(folder.Join("prog.cfgml"));
    if (c.text != nullptr) {
      ASSERT_TRUE(WriteTestFile(folder.Join("prog.cfgml"), c.text));
    }
    CXMLDocument schema;
    CStr error;
    EXPECT_EQ(Read(schema, &error), 0) << c.error;
    EXPECT_EQ(schema.root, nullptr) << c.error;
    EXPECT_NE(std::string(error.GetTextOrEmpty()).find(c.error), std::string::npos)
        << error.GetTextOrEmpty();
    EXPECT_NE(std::string(error.GetTextOrEmpty()).find("prog.cfgml"), std::string::npos);
    // Reads against the empty schema give the caller's values, never a crash.
    CConfig config;
    config.SetText("[S]\np=1\n");
    int32_t value = 12;
    // The root is null, so "s:p" cannot be resolved to a section and key. The p=1 in the text is
    // therefore not used, and value keeps its 12.
    config.GetInt(schema.root.get(), "s:p", value, nullptr, -1, -1);
    EXPECT_EQ(value, 12);
  }
}

}  // namespace
