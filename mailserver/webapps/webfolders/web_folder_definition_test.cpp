// Tests of a web folder's definition: the written element read back (by the program and
// by Python's xml.etree), the fields that are recomputed rather than read, the uid and
// definition file of folders made in the same second, and the access list beside the
// definition that the request layer enforces.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "mailserver/webapps/webfolders/web_folder.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/folders/data_acl.h"
#include "shared/web/interface/testing/python_script.h"

namespace {

namespace fs = std::filesystem;

// The definition read from its text; null when it does not parse.
std::unique_ptr<CWebFolder> ReadBack(const std::string& text, const std::string& definitionFile = "") {
  CXMLDocument document(1);
  if (document.Parse(static_cast<int32_t>(text.size()), text.c_str()) != 0 || document.root == nullptr) {
    return nullptr;
  }
  auto folder = std::make_unique<CWebFolder>();
  folder->definitionFile.AssignCString(definitionFile.c_str());
  if (folder->ReadDefinition(document.root.get()) != 0) return nullptr;
  return folder;
}

class WebFolderDefinitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root.Join("defs"));
    fs::create_directories(root.Join("share"));
  }
  ScopedTestFolder root;
};

TEST_F(WebFolderDefinitionTest, AWrittenDefinitionReadsBackWithEveryKeptField) {
  WriteTestFile(root.Join("share/a.txt"), std::string(3000, 'a'));
  CWebFolder folder;
  const std::string path = root.Join("share") + "/R&D \"north\" <x> K\xc3\xb6ln";
  fs::create_directories(path);
  folder.SetLocation(root.Join("defs").c_str(), path.c_str(), "team/docs/", "Docs & \"more\" <b>");
  folder.SetOwner("Administrator");
  folder.login = 0;
  folder.enable = 1;
  folder.browse = 0;
  folder.quota = 2048;
  folder.modutc = 1700000000;
  folder.SetSubmit(1, "docs@example.test, *@team.example.test");
  folder.SetNotify(1, "ann@example.test,bob@example.test");
  CStr text;
  ASSERT_EQ(folder.WriteDefinition(text), 0);
  const std::string written = text.GetTextOrEmpty();
  // The element's form: no declaration, attributes in order, the children, CR LF at the end.
  EXPECT_EQ(written.rfind("<webfolder uid=\"", 0), 0u) << written;
  EXPECT_NE(written.find("\" login=\"0\" enable=\"1\" browse=\"0\" uri=\"/team/docs\" name=\"Docs &amp; &quot;more&quot; &lt;b&gt;\" owner=\"Administrator\""),
            std::string::npos)
      << written;
  // Marked plain: the address is never decoded again when the definition is read.
  EXPECT_NE(written.find(" quota=\"2097152\" quotapc=\"0\" submit=\"1\" notify=\"1\" plainuri=\"1\">\n\t<path>"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("</path>\r\n<alias>docs@example.test,*@team.example.test</alias>\r\n<notifyto>"), std::string::npos)
      << written;
  EXPECT_EQ(written.substr(written.size() - 14), "</webfolder>\r\n");

  std::unique_ptr<CWebFolder> read = ReadBack(written);
  ASSERT_NE(read, nullptr) << written;
  EXPECT_STREQ(read->uid.GetTextOrEmpty(), folder.uid.GetTextOrEmpty());
  EXPECT_EQ(read->login, 0);
  EXPECT_EQ(read->enable, 1);
  EXPECT_EQ(read->browse, 0);
  EXPECT_STREQ(read->GetURI().GetTextOrEmpty(), "/team/docs");
  EXPECT_STREQ(read->name.GetTextOrEmpty(), "Docs & \"more\" <b>");
  EXPECT_STREQ(read->owner.GetTextOrEmpty(), "Administrator");
  EXPECT_EQ(read->quota, 2048);
  EXPECT_EQ(read->modutc, folder.modutc);
  EXPECT_EQ(read->createutc, folder.createutc);
  EXPECT_STREQ(read->GetFolderPath().GetTextOrEmpty(), (path + "/").c_str());
  CStr list;
  read->GetAliases(list);
  EXPECT_STREQ(list.GetTextOrEmpty(), "docs@example.test,*@team.example.test");
  read->GetNotifyTo(list);
  EXPECT_STREQ(list.GetTextOrEmpty(), "ann@example.test,bob@example.test");
  EXPECT_EQ(read->submit, 1);
  EXPECT_EQ(read->notify, 1);
  EXPECT_TRUE(read->uriPlain);
  EXPECT_EQ(read->modified, 0);

  // Python reads the same file: the names and the path as they were given.
  const std::string file = root.Join("def.xml");
  ASSERT_TRUE(WriteTestFile(file, written));
  std::string output;
  EXPECT_TRUE(RunPythonScript("import sys, xml.etree.ElementTree as E\n"
                              "e = E.parse(sys.argv[1]).getroot()\n"
                              "print(e.tag, e.get('name'), e.get('quota'), e.find('path').text, sep='|')\n",
                              {file}, &output));
  EXPECT_EQ(output, "webfolder|Docs & \"more\" <b>|2097152|" + path + "\n");
}

TEST_F(WebFolderDefinitionTest, CountSizeAndShareAreRecomputedNotRead) {
  const std::string text =
      "<webfolder uid=\"u1\" login=\"1\" enable=\"1\" browse=\"1\" uri=\"/x/\" name=\"X\" owner=\"o\" "
      "modutc=\"5\" createutc=\"4\" count=\"999\" size=\"999\" quota=\"0\" quotapc=\"77\" submit=\"0\" "
      "notify=\"0\">\n\t<path></path>\r\n</webfolder>\r\n";
  std::unique_ptr<CWebFolder> read = ReadBack(text);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->count, -1);
  EXPECT_EQ(read->usedKB, -1);
  EXPECT_EQ(read->quota, 0);
  EXPECT_STREQ(read->GetURI().GetTextOrEmpty(), "/x");
  EXPECT_EQ(read->aliases, nullptr);
  EXPECT_EQ(read->notifyTo, nullptr);
  // Nothing read that is missing or not an element.
  EXPECT_EQ(read->ReadDefinition(nullptr), -4);
  // An empty path writes an empty element.
  CStr out;
  read->WriteDefinition(out);
  EXPECT_NE(std::string(out.GetTextOrEmpty()).find("<path></path>\r\n</webfolder>"), std::string::npos) << out.GetTextOrEmpty();
}

TEST_F(WebFolderDefinitionTest, FoldersMadeInTheSameSecondGetTheirOwnDefinitionFiles) {
  const std::string defs = root.Join("defs");
  CWebFolder first;
  CWebFolder second;
  first.SetLocation(defs.c_str(), root.Join("share").c_str(), "/same", "Same");
  ASSERT_TRUE(WriteTestFile(first.definitionFile.GetTextOrEmpty(), "x"));
  second.SetLocation(defs.c_str(), root.Join("share").c_str(), "/same", "Same");
  EXPECT_STRNE(first.definitionFile.GetTextOrEmpty(), second.definitionFile.GetTextOrEmpty());
  EXPECT_STRNE(first.uid.GetTextOrEmpty(), second.uid.GetTextOrEmpty());
  for (const CWebFolder* folder : {&first, &second}) {
    // The file lies in the definition folder, named by the uid.
    EXPECT_EQ(std::string(folder->definitionFile.GetTextOrEmpty()),
              defs + "/" + folder->uid.GetTextOrEmpty() + ".dat");
    EXPECT_EQ(std::string(folder->uid.GetTextOrEmpty()).find('/'), std::string::npos);
  }
  // A very long folder path still gives a name the file system takes.
  CWebFolder deep;
  const std::string longPath = root.Join(std::string(200, 'd'));
  deep.SetLocation(defs.c_str(), longPath.c_str(), "/deep", "Deep");
  EXPECT_TRUE(WriteTestFile(deep.definitionFile.GetTextOrEmpty(), "x"));
}

// The list enforced is the one beside the definition, not the "acl.dat" that any writer
// of the published folder could replace.
TEST_F(WebFolderDefinitionTest, TheAccessListIsTheOneBesideTheDefinition) {
  CWebFolder folder;
  folder.SetLocation(root.Join("defs").c_str(), root.Join("share").c_str(), "/s", "S");
  ASSERT_TRUE(WriteTestFile(root.Join("share/acl.dat"), "mallory lrwt"));
  ASSERT_TRUE(WriteTestFile(std::string(folder.definitionFile.GetTextOrEmpty()) + ".acl", "alice lr"));
  CDataACL* list = folder.GetAccessList();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->HasRight("alice", 'r'));
  EXPECT_FALSE(list->HasRight("alice", 'w'));
  EXPECT_FALSE(list->HasRight("mallory", 'r'));
  // A change is written with the definition.
  list->Update("bob", "lr");
  CStr text;
  folder.WriteDefinition(text);
  EXPECT_NE(ReadTestFile(std::string(folder.definitionFile.GetTextOrEmpty()) + ".acl").find("bob lr"),
            std::string::npos);
}

}  // namespace
