// Tests of the folder access-control list: rights changes with the combined letters kept
// consistent, lookups without regard to case, and the file's form on disk.
#include "shared/stores/folders/data_acl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

std::string RightsOf(CDataACL& acl, const char* user) {
  CStr rights;
  return acl.GetRights(user, rights) == 0 ? rights.GetTextOrEmpty() : "<none>";
}

TEST(DataAclTest, UpdatesKeepCombinedRightsConsistent) {
  struct Case {
    const char* before;  // rights of the user before, or null for no line
    const char* change;
    int32_t result;
    const char* after;
  };
  const Case cases[] = {
      {nullptr, "d", 0, "det"},
      {nullptr, "+lr", 0, "lr"},
      {"lr", "+c", 0, "lrckx"},
      {"lrckx", "-x", 0, "lrck"},  // removal is not normalised: "c" stays
      {"lrdet", "-e", 0, "lrdt"},
      {"lr", "kw", 0, "kwc"},      // replacing normalises too
      {"lr", "+t", 0, "lrtd"},
      {"lr", "+", 0, "lr"},
      {nullptr, "-l", -1, "<none>"},
      {"lr", "", -1, "lr"},
  };
  ScopedTestFolder folder;
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.before ? test.before : "(none)") + " " + test.change);
    CDataACL acl(folder.Path().c_str());
    // The line as it stands on disk, not normalised.
    if (test.before != nullptr) {
      CSZList line;
      line.Add((std::string("bob ") + test.before).c_str());
      acl.SetEntries(line);
    }
    EXPECT_EQ(acl.Update("bob", test.change), test.result);
    EXPECT_EQ(RightsOf(acl, "bob"), test.after);
  }
}

TEST(DataAclTest, LookupsIgnoreCaseAndUnknownUsersFail) {
  ScopedTestFolder folder;
  WriteTestFile(folder.Join(kAclFileName), "Bob lr\r\nbobby a");
  CDataACL acl(folder.Path().c_str());
  EXPECT_EQ(RightsOf(acl, "bob"), "lr");
  EXPECT_EQ(RightsOf(acl, "BOBBY"), "a");
  EXPECT_EQ(acl.HasRight("bob", 'r'), 1);
  EXPECT_EQ(acl.HasRight("bob", 'a'), 0);
  EXPECT_EQ(acl.HasRight("carol", 'l'), 0);
  EXPECT_EQ(RightsOf(acl, "bo"), "<none>");
  EXPECT_EQ(acl.RemoveUser("carol"), -1);
  EXPECT_EQ(acl.RemoveUser("BOB"), 0);
  EXPECT_EQ(RightsOf(acl, "bob"), "<none>");
  EXPECT_TRUE(acl.IsChanged());
}

TEST(DataAclTest, SaveSortsWithoutCaseAndWritesCrLfBetweenLines) {
  ScopedTestFolder folder;
  {
    CDataACL acl(folder.Path().c_str());
    ASSERT_EQ(acl.Update("bob", "lr"), 0);
    ASSERT_EQ(acl.Update("Alice", "l"), 0);
    ASSERT_TRUE(acl.Save());
    EXPECT_FALSE(acl.IsChanged());
  }
  EXPECT_EQ(ReadTestFile(folder.Join(kAclFileName)), "Alice l\r\nbob lr");

  // A file with LF line ends and empty lines reads the same and is written back with CR LF.
  WriteTestFile(folder.Join(kAclFileName), "zed l\n\nAnn r\n");
  CDataACL acl(folder.Path().c_str());
  EXPECT_EQ(RightsOf(acl, "ann"), "r");
  acl.Save();  // unchanged: nothing written
  EXPECT_EQ(ReadTestFile(folder.Join(kAclFileName)), "zed l\n\nAnn r\n");
  CSZList lines;
  lines.Add("Ann r");  // present: not added again
  lines.Add("bea w");
  acl.SetEntries(lines);
  ASSERT_TRUE(acl.Save());
  EXPECT_EQ(ReadTestFile(folder.Join(kAclFileName)), "Ann r\r\nbea w\r\nzed l");
}

TEST(DataAclTest, MissingFileIsAnEmptyListAndNothingIsWrittenUntilChanged) {
  ScopedTestFolder folder;
  CDataACL acl(folder.Path().c_str());
  EXPECT_EQ(RightsOf(acl, "bob"), "<none>");
  EXPECT_TRUE(acl.Save());
  EXPECT_FALSE(std::ifstream(folder.Join(kAclFileName)).good());
}

TEST(DataAclTest, NamedFileAndMemoryForms) {
  ScopedTestFolder folder;
  const std::string named = folder.Join("folder.dat.acl");
  WriteTestFile(named, "alice lr");
  {
    std::unique_ptr<CDataACL> acl = CDataACL::ForFile(named.c_str());
    EXPECT_EQ(acl->HasRight("alice", 'r'), 1);
    ASSERT_EQ(acl->Update("bob", "w"), 0);
    ASSERT_TRUE(acl->Save());
  }
  EXPECT_EQ(ReadTestFile(named), "alice lr\r\nbob w");
  EXPECT_FALSE(std::ifstream(folder.Join(kAclFileName)).good());

  // In memory: an "acl.dat" in the current folder is never read, and Save writes nothing.
  std::unique_ptr<CDataACL> holders = CDataACL::InMemory();
  EXPECT_TRUE(holders->IsInMemory());
  EXPECT_EQ(RightsOf(*holders, "alice"), "<none>");
  ASSERT_EQ(holders->Update("alice", "wiptelrs"), 0);
  EXPECT_EQ(holders->HasRight("ALICE", 'w'), 1);
  EXPECT_TRUE(holders->Save());
  EXPECT_FALSE(holders->IsChanged());
  EXPECT_EQ(holders->RemoveUser("alice"), 0);
  EXPECT_EQ(holders->GetEntries()->GetCount(), 0);
  EXPECT_EQ(CountTestFolderEntries(folder.Path()), 1);
}

TEST(DataAclTest, RightsHelpers) {
  EXPECT_EQ(RightsContainAll("lrs", "rl"), 1);
  EXPECT_EQ(RightsContainAll("lrs", "rw"), 0);
  EXPECT_EQ(RightsContainAll("", ""), 1);
  CStr rights("lr");
  RightsAddLetters(rights, "rwlw");
  EXPECT_STREQ(rights.GetTextOrEmpty(), "lrw");
}

}  // namespace
