// Tests of the state records: identifiers, tags and the owned copies of names and texts.
#include "shared/base/state/state.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

// The four-argument form leaves the tag at 0 and the five-argument form takes it first. The
// numbers 3, 4 and 9 all differ, so a constructor that mixed up id, next and fail would fail here.
TEST(StateTest, ConstructorsSetIdentifiersAndCopyTheName) {
  char name[] = "GREETING";
  CState plain(3, 4, 9, name);
  name[0] = 'X';  // the state keeps its own copy
  EXPECT_EQ(plain.tag, 0);
  EXPECT_EQ(plain.id, 3);
  EXPECT_EQ(plain.next, 4);
  EXPECT_EQ(plain.fail, 9);
  EXPECT_STREQ(plain.name.get(), "GREETING");

  // A null name must stay null rather than become an empty text, and 77 differs from the id, so
  // the tag cannot have been taken from it.
  CState tagged(77, 3, 4, 9, nullptr);
  EXPECT_EQ(tagged.tag, 77);
  EXPECT_EQ(tagged.id, 3);
  EXPECT_EQ(tagged.name, nullptr);

  // A default state has -1 in id, next and fail, while its tag is 0, the same value the
  // four-argument form leaves.
  CState blank;
  EXPECT_EQ(blank.tag, 0);
  EXPECT_EQ(blank.id, -1);
  EXPECT_EQ(blank.next, -1);
  EXPECT_EQ(blank.fail, -1);
  EXPECT_EQ(blank.name, nullptr);
}

// Without a tag argument the command state uses its id as the tag, so 12 appears in both, whereas
// a plain CState built without a tag keeps 0. The name is checked separately from the command
// because it is held as a plain C string made from the command's text.
TEST(StateTest, CommandStateTagsItselfAndIsNamedByItsCommand) {
  CStr command("HELO");
  const CStr reply("250 %s\r\n");
  const CStr help("214-Usage:  HELO domain\r\n214 End\r\n");
  CSMTPCommandState helo(12, 13, 2, command, reply, help);
  // Changing the caller's string after construction shows that both the command and the name
  // derived from it are independent of that string: both must still read HELO below.
  command.AssignCString("EHLO");  // copies, not shared buffers
  EXPECT_EQ(helo.tag, 12);
  EXPECT_EQ(helo.id, 12);
  EXPECT_EQ(helo.next, 13);
  EXPECT_EQ(helo.fail, 2);
  EXPECT_STREQ(helo.name.get(), "HELO");
  EXPECT_STREQ(helo.command.GetTextOrEmpty(), "HELO");
  EXPECT_STREQ(helo.replyFormat.GetTextOrEmpty(), "250 %s\r\n");
  EXPECT_STREQ(helo.help.GetTextOrEmpty(), help.GetTextOrEmpty());

  // An explicit tag comes first and overrides the default taken from the id: 5 here, with the id
  // still 12. The CStr holding QUIT is a temporary that is gone after this statement, so the name
  // checked below must be the state's own copy.
  CSMTPCommandState tagged(5, 12, 13, 2, CStr("QUIT"), reply, help);
  EXPECT_EQ(tagged.tag, 5);
  EXPECT_EQ(tagged.id, 12);
  EXPECT_STREQ(tagged.name.get(), "QUIT");

  // With no command there is no name either: the pointer is null, not an empty text, while the
  // three strings exist with length 0.
  CSMTPCommandState blank;
  EXPECT_EQ(blank.tag, 0);
  EXPECT_EQ(blank.next, -1);
  EXPECT_EQ(blank.name, nullptr);
  EXPECT_EQ(blank.command.GetLength(), 0);
  EXPECT_EQ(blank.replyFormat.GetLength(), 0);
  EXPECT_EQ(blank.help.GetLength(), 0);
}

}  // namespace
