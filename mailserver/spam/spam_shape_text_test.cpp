// Tests of the shape-text training tool: the record reader on hostile counts (never past
// its twelve values, never stuck), the agent file of a record file, and the training of
// the spam shape agent against the wanted one from real record files.
#include "mailserver/spam/spam_shape_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mailserver/spam/pattern_agent.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/strings/str.h"
#include "shared/base/tokens/token_table.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

void AppendInt(std::string& out, int32_t value) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF));
}

// One record: "EML", the count, then the values (which may be fewer than the count).
std::string Record(int32_t count, const std::vector<int32_t>& values) {
  std::string out = "EML";
  AppendInt(out, count);
  for (int32_t value : values) AppendInt(out, value);
  return out;
}

std::string Record(const std::vector<int32_t>& values) {
  return Record(static_cast<int32_t>(values.size()), values);
}

// What the reader makes of a file: 'r' per record read (with its count), 's' per record
// passed over, until it answers 0.
std::string ReadAll(const std::string& bytes) {
  CMemoryStream stream;
  stream.Write(static_cast<int32_t>(bytes.size()), bytes.data());
  stream.Rewind();
  std::string trace;
  // Guard words on both sides catch a write past the twelve values.
  struct {
    int32_t before = 0x5A5A5A5A;
    int32_t values[kShapeRecordValues] = {};
    int32_t after = 0x5A5A5A5A;
  } buffer;
  int32_t n = -7;
  for (int32_t read; (read = ReadShapeRecord(stream, n, buffer.values)) != 0;) {
    trace += read > 0 ? "r" + std::to_string(n) : "s";
    if (trace.size() > 100) break;  // a reader that never ends
  }
  EXPECT_EQ(buffer.before, 0x5A5A5A5A);
  EXPECT_EQ(buffer.after, 0x5A5A5A5A);
  return trace;
}

TEST(SpamShapeTextTest, RecordReaderStaysInsideItsValues) {
  const std::vector<int32_t> twelve(12, 30);
  const std::vector<int32_t> thirteen(13, 30);
  struct Case {
    const char* name;
    std::string bytes;
    const char* trace;
  };
  const Case cases[] = {
      {"two records", Record({10, 20}) + Record({}), "r2r0"},
      {"twelve values fit", Record(twelve) + Record({5}), "r12r1"},
      {"thirteen are passed over, the next is read", Record(thirteen) + Record({5}), "sr1"},
      {"a huge count ends the file", Record(0x7FFFFFFF, {1, 2}) + Record({5}), ""},
      {"a negative count ends the file", Record(-1, {1}) + Record({5}), ""},
      {"a truncated record ends the file", Record({1}) + Record(3, {1, 2}), "r1"},
      {"a truncated long record ends the file", Record(20, {1, 2, 3}), ""},
      {"a bad magic ends the file", Record({1}) + "EMX" + Record({2}).substr(3), "r1"},
      {"a short head ends the file", Record({1}) + "EM", "r1"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(ReadAll(item.bytes), item.trace);
  }
}

TEST(SpamShapeTextTest, AgentFileCountsEveryRecordAndTokensSeenTwice) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("records.dat");
  // st_1 twice, st_2 once (below the saved minimum), twelve and thirteen values: no token.
  WriteTestFile(path, Record({5}) + Record({6}) + Record({20}) + Record(std::vector<int32_t>(12, 5)) +
                      Record(std::vector<int32_t>(13, 5)));
  EXPECT_EQ(BuildShapeTextAgentFile(path.c_str()), 4);
  const std::string text = ReadTestFile(path + ".qzml");
  EXPECT_EQ(text.rfind("<qzvml><type>agent</type><training ><documents>4</documents><wordcounts>", 0), 0u) << text;
  EXPECT_NE(text.find("st_1:2;"), std::string::npos) << text;
  EXPECT_EQ(text.find("st_2"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 32), "</wordcounts></training></qzvml>");
  std::string readable = text;
  for (char& c : readable) {
    if (c == ';') c = '\n';
  }
  EXPECT_EQ(ReadTestFile(path + ".qzml.txt"), readable);
  EXPECT_EQ(BuildShapeTextAgentFile(folder.Join("missing.dat").c_str()), -1);
}

TEST(SpamShapeTextTest, TrainingWeighsShapesThatOnlySpamHas) {
  ScopedTestFolder folder;
  std::string spam;
  std::string wanted;
  for (int i = 0; i < 60; i++) {
    spam += Record({100, 0, 100});  // st_j0j: long lines around a blank one
    wanted += Record({30, 30, 30});  // st_3
    if (i % 2 == 0) {
      spam += Record({30, 30, 30});
      wanted += Record({50});  // st_5
    }
  }
  WriteTestFile(folder.Join(kSpamShapeFile), spam);
  WriteTestFile(folder.Join(kNonSpamShapeFile), wanted);
  CStr report;
  TestSpamShapeText(folder.Path().c_str(), report);
  EXPECT_NE(std::string(report.GetTextOrEmpty()).find("spamshapetext.dat: 90 records"), std::string::npos)
      << report.GetTextOrEmpty();

  CPatternAgent agent((folder.Join(kSpamShapeFile) + ".qzml").c_str());
  ASSERT_EQ(agent.LoadFile(true, true), 1);
  ASSERT_NE(agent.GetWeights(), nullptr);
  EXPECT_GT(agent.GetWeights()->GetCount("st_j0j"), 550);
  EXPECT_LT(agent.GetWeights()->GetCount("st_3"), 450);
  EXPECT_EQ(agent.GetDocuments(), 90);
}

}  // namespace
