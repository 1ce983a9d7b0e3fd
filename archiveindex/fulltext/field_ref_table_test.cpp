// The field table: ids and refusals, exact and wildcard lookups in both case modes, the
// file "fieldref.tbl" written and read back (namespaced paths included), and the id
// limit a posting can carry.
#include "archiveindex/fulltext/field_ref_table.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Checks the field table from outside: each test builds a table with its own case mode and
// wildcard setting, adds paths, and looks at the returned entry, the result code and the ids.
// Paths flattens a table in list order into path, type, flags and id, so two tables can be
// compared whole, order included. CountingLog stands in for the real log to show how often a full
// table reports itself.
std::vector<std::string> Paths(const CFieldRefTable& table) {
  std::vector<std::string> paths;
  for (const CFieldRef* entry = table.GetHead(); entry != nullptr; entry = entry->GetNext()) {
    paths.push_back(std::string(entry->GetPath()) + ":" + std::to_string(entry->type) + ":" +
                    std::to_string(entry->flags) + ":" + std::to_string(entry->id));
  }
  return paths;
}

TEST(FieldRefTable, NewFieldsTakeTheNextIdAndDuplicatesAreRefused) {
  CFieldRefTable fields(true, false);
  int32_t result = 1;
  CFieldRef* sbj = fields.AddNew("/mail/sbj", kFieldTypeText, 0, &result);
  ASSERT_NE(sbj, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sbj->id, 1);
  EXPECT_EQ(fields.AddNew("/mail/from", kFieldTypeString, 1, nullptr)->id, 2);
  EXPECT_EQ(fields.AddNew("/mail/sbj", kFieldTypeText, 0, &result), nullptr);
  EXPECT_EQ(result, kFieldDuplicate);
  // Case counts in a case-sensitive table.
  EXPECT_EQ(fields.Find("/MAIL/SBJ"), nullptr);
  // The refused duplicate used up no id: after 1 and 2 the next accepted path gets 3, not 4.
  EXPECT_EQ(fields.AddNew("/MAIL/SBJ", kFieldTypeText, 0, nullptr)->id, 3);
  EXPECT_EQ(fields.Find("/mail/sbj"), sbj);
  EXPECT_TRUE(fields.IsDirty());
  EXPECT_EQ(fields.GetCount(), 3);
}

TEST(FieldRefTable, PatternsMatchPathsWithoutCaseAndExactEntriesComeFirst) {
  CFieldRefTable patterns(false, true);
  const struct {
    const char* path;
    int32_t type;
  } defaults[] = {{"*uid*", 5}, {"*sbj*", 1}, {"*rcpt*", 9}, {"*size*", 6}, {"/item/@size", 3}};
  int32_t id = 0;
  // The patterns bring their own ids, starting at 0, and pass false for markDirty, so the table
  // still counts as unchanged afterwards.
  for (const auto& pattern : defaults) ASSERT_NE(patterns.Add(pattern.path, pattern.type, 0, id++, false, nullptr), nullptr);
  EXPECT_FALSE(patterns.IsDirty());
  // "/item/@Size" also fits "*size*", which was added earlier, so that row shows the exact entry
  // winning over list order. "/file/@size" has no exact entry and falls through to the wildcard.
  const struct {
    const char* path;
    const char* matched;
  } cases[] = {{"/mail/SBJ", "*sbj*"},       {"/item/@Size", "/item/@size"}, {"/file/@size", "*size*"},
               {"/mail/rcpt/to", "*rcpt*"},  {"/x/UID", "*uid*"},           {"/mail/body", nullptr}};
  for (const auto& row : cases) {
    const CFieldRef* found = patterns.FindMatch(row.path);
    EXPECT_EQ(found != nullptr ? std::string(found->GetPath()) : std::string("none"),
              row.matched != nullptr ? std::string(row.matched) : std::string("none"))
        << row.path;
  }
  // Exact lookups never apply wildcards.
  EXPECT_EQ(patterns.Find("/mail/sbj"), nullptr);
}

TEST(FieldRefTable, TheFileKeepsEveryFieldAcrossASaveAndALoad) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("fieldref.tbl");
  CFieldRefTable fields(true, false);
  fields.SetFilePath(path.c_str());
  fields.AddNew("/mail/sbj", kFieldTypeText, 0, nullptr);
  fields.AddNew("/soap:Envelope/soap:Body/m:size", kFieldTypeLength, 0, nullptr);
  fields.AddNew("/mail/from", kFieldTypeString, 1, nullptr);
  ASSERT_EQ(fields.Save(), 0);
  EXPECT_FALSE(fields.IsDirty());
  // The second path has three colons of its own, six in its line, so a reader splitting from the
  // front would cut it at "/soap".
  EXPECT_EQ(ReadTestFile(path), "/mail/sbj:1:0:1\n/soap:Envelope/soap:Body/m:size:6:0:2\n/mail/from:5:1:3\n");
  // Nothing but the table is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()),
            1);

  CFieldRefTable reloaded(true, false);
  reloaded.SetFilePath(path.c_str());
  ASSERT_EQ(reloaded.Load(), 0);
  EXPECT_EQ(Paths(reloaded), Paths(fields));
  EXPECT_FALSE(reloaded.IsDirty());
  EXPECT_EQ(reloaded.Find("/soap:Envelope/soap:Body/m:size")->type, kFieldTypeLength);
  // The ids read back were 1 to 3, so the next one is 4: loading has to carry the highest id along
  // with the entries.
  EXPECT_EQ(reloaded.AddNew("/mail/date", kFieldTypeDate, 0, nullptr)->id, 4);

  // Short lines are skipped, but every line keeps its id from being given out again.
  WriteTestFile(path, "/a:1:0:1\nbroken:1\n\n/b:5:0:3\n");
  // This loads into a table that already holds four fields. The two expected entries show that
  // Load replaces the contents instead of adding to them.
  ASSERT_EQ(reloaded.Load(), 0);
  EXPECT_EQ(Paths(reloaded), (std::vector<std::string>{"/a:1:0:1", "/b:5:0:3"}));
  // The highest id in the file is 3, so the new field gets 4. The unused id 2 is not filled in,
  // and the id 4 given out before the reload no longer counts.
  EXPECT_EQ(reloaded.AddNew("/c", kFieldTypeText, 0, nullptr)->id, 4);

  // A missing file is an empty table, and is made.
  CFieldRefTable fresh(true, false);
  const std::string missing = folder.Join("other.tbl");
  fresh.SetFilePath(missing.c_str());
  EXPECT_EQ(fresh.Load(), 0);
  EXPECT_EQ(fresh.GetCount(), 0);
  EXPECT_TRUE(std::filesystem::exists(missing));
}

class CountingLog : public CLogFile {
 public:
  CountingLog() : CLogFile("counting", true, false, false) {}
  // Counts calls and ignores the message, so the test does not depend on its wording.
  void PrintfV(int32_t, int32_t, const char*, va_list) override { lines++; }
  int32_t lines = 0;
};

TEST(FieldRefTable, NoFieldIsGivenAnIdAPostingCannotHold) {
  CFieldRefTable fields(true, false);
  CountingLog log;
  fields.SetLog(&log);
  // Each new field takes one id, so this loop hands out 1 to 16383 and leaves none for a further
  // field.
  for (int32_t n = 1; n <= kMaxFieldId; n++) {
    ASSERT_NE(fields.AddNew(("/f" + std::to_string(n)).c_str(), kFieldTypeText, 0, nullptr), nullptr) << n;
  }
  EXPECT_EQ(fields.GetLastId(), kMaxFieldId);
  // "/beyond" never gets into the table, so each repeat is refused as full and not as a duplicate,
  // while the log still gets a single line.
  for (int32_t n = 0; n < 3; n++) {
    int32_t result = 0;
    EXPECT_EQ(fields.AddNew("/beyond", kFieldTypeText, 0, &result), nullptr);
    EXPECT_EQ(result, kFieldTableFull);
  }
  EXPECT_EQ(log.lines, 1);
  EXPECT_NE(fields.Find("/f16383"), nullptr);
}

TEST(FieldRefTable, EntriesWithIdsOfTheirOwnStopOnceTheCountPassesTheLimit) {
  CFieldRefTable patterns(false, true);
  // The loop runs up to and including 65535 and so adds 65536 entries: the limit refuses only once
  // the count is above it. The ids go past kMaxFieldId on purpose, since entries with ids of their
  // own are not held to it.
  for (int32_t n = 0; n <= kFieldTableLimit; n++) {
    ASSERT_NE(patterns.Add(("*p" + std::to_string(n) + "*").c_str(), kFieldTypeText, 0, n, false, nullptr), nullptr)
        << n;
  }
  EXPECT_EQ(patterns.GetCount(), kFieldTableLimit + 1);
  int32_t result = 0;
  EXPECT_EQ(patterns.Add("*beyond*", kFieldTypeText, 0, 1, false, &result), nullptr);
  EXPECT_EQ(result, kFieldTableFull);
}

}  // namespace
