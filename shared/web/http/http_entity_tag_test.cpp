// Tests of entity tags: a file's tag follows its size and modification time, and the
// If-Match / If-None-Match lists compare strongly or weakly as asked.
#include "shared/web/http/http_entity_tag.h"

#include <gtest/gtest.h>

namespace {

TEST(HTTPEntityTag, AFilesTagChangesWithItsSizeAndTime) {
  FileStatus status;
  status.size = 1000;
  status.modifiedTime = 1700000000;
  status.modifiedNanoseconds = 5;
  CStr tag;
  AppendFileEntityTag(status, tag);
  EXPECT_STREQ(tag.GetTextOrEmpty(), "\"3e8-6553f100.5\"");
  FileStatus bigger = status;
  bigger.size += 1;
  FileStatus later = status;
  later.modifiedTime += 1;
  FileStatus laterInTheSecond = status;
  laterInTheSecond.modifiedNanoseconds += 1;
  for (const FileStatus& other : {bigger, later, laterInTheSecond}) {
    CStr otherTag;
    AppendFileEntityTag(other, otherTag);
    EXPECT_STRNE(otherTag.GetTextOrEmpty(), tag.GetTextOrEmpty());
  }
}

TEST(HTTPEntityTag, ListsMatchStronglyOrWeakly) {
  const struct {
    const char* list;
    const char* tag;
    bool strong;
    bool weak;
  } cases[] = {
      {"\"a\"", "\"a\"", true, true},
      {"\"b\", \"a\"", "\"a\"", true, true},
      {"\"b\",\"c\"", "\"a\"", false, false},
      {"W/\"a\"", "\"a\"", false, true},
      {"\"a\"", "W/\"a\"", false, true},
      {"*", "\"a\"", true, true},
      {"*", "", false, false},  // nothing there to match
      {" \"a\" ", "\"a\"", true, true},
      {"a", "a", false, false},  // no list of tags
      {"\"a", "\"a\"", false, false},
      {"", "\"a\"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EntityTagListMatches(c.list, c.tag, false), c.strong) << c.list << " " << c.tag;
    EXPECT_EQ(EntityTagListMatches(c.list, c.tag, true), c.weak) << c.list << " " << c.tag;
  }
  EXPECT_FALSE(EntityTagListMatches(nullptr, "\"a\"", true));
}

}  // namespace
