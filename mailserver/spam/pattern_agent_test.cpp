// Tests of the pattern agent: weights from counts, scoring, the agent file and the
// counting of training folders with their caches.
#include "mailserver/spam/pattern_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "shared/base/files/whole_files.h"
#include "shared/base/stored_formats.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// An agent whose word counts are given as "token:count;" text.
std::unique_ptr<CPatternAgent> AgentWithCounts(const char* counts, int32_t documents, const char* path = "") {
  auto agent = std::make_unique<CPatternAgent>(path, "uid", "Test", "");
  // The counts go in through the agent file form, as a loaded agent gets them.
  CStr file("<qzvml><training><documents>");
  file.AppendInt(documents);
  file.Append("</documents><wordcounts>");
  file.Append(counts);
  file.Append("</wordcounts></training></qzvml>");
  if (*path != 0) WriteFileData(path, file.GetLength(), file.GetTextOrEmpty(), "wb", 1, 0);
  agent->LoadFile(true, false);
  agent->EnsureWordCounts(-1, -1);
  return agent;
}

TEST(PatternAgentTest, TrainingTurnsCountsIntoWeightsOutsideTheBand) {
  ScopedTestFolder folder;
  auto spam = AgentWithCounts("rare:3;even:1;once:1;", 300, folder.Join("spam.qzml").c_str());
  auto ham = AgentWithCounts("even:1;common:40;", 700, folder.Join("ham.qzml").c_str());
  ASSERT_EQ(spam->GetDocuments(), 300);
  CPatternAgent* others[] = {ham.get()};
  EXPECT_EQ(spam->Train(false, 1, others, nullptr), 1);
  CTokenTable* weights = spam->GetWeights();
  ASSERT_NE(weights, nullptr);
  // 3 of 300 here and never there: the top clamp 0.99 -> 990.
  EXPECT_EQ(weights->GetCountOrMinus("rare"), 990);
  // Once on each side (the other side counted twice): p ~ 0.538, inside the band.
  EXPECT_EQ(weights->GetCountOrMinus("even"), -1);
  // Below the minimum total count: no weight.
  EXPECT_EQ(weights->GetCountOrMinus("once"), -1);
  EXPECT_TRUE(spam->IsModified());
  // The other side's weights come from its own training: "common" never occurs here.
  CPatternAgent* reverse[] = {spam.get()};
  ham->Train(false, 1, reverse, nullptr);
  EXPECT_EQ(ham->GetWeights()->GetCountOrMinus("common"), 990);
  // Without other agents there are no weights.
  spam->Train(true, 0, nullptr, nullptr);
  EXPECT_EQ(spam->GetWeights(), nullptr);
}

// A table of tokens with counts.
std::unique_ptr<CTokenTable> Tokens(std::initializer_list<std::pair<const char*, int32_t>> items) {
  auto table = std::make_unique<CTokenTable>(100);
  for (const auto& item : items) table->AddCount(item.first, item.second);
  return table;
}

// The combined score written out from its definition: the geometric means of the slot
// weights toward and against the class, 0.01 off for each supporting token short of six,
// times the factor, capped at 1.
double ExpectedScore(std::initializer_list<int> slots, int supporting, float factor) {
  double against = 1, toward = 1;
  for (int w : slots) {
    against *= 1 - w * 0.001;
    toward *= w * 0.001;
  }
  const double p = 1 - std::pow(against, 1.0 / slots.size());
  const double q = 1 - std::pow(toward, 1.0 / slots.size());
  const double s = (1 + (p - q) / (p + q)) * 0.5 + 0.01 * std::min(supporting - 6, 0);
  return std::min(s * static_cast<double>(factor), 1.0);
}

TEST(PatternAgentTest, ScoreCombinesTheMostInterestingWeights) {
  CPatternAgent agent("", "uid", "Test", "");
  agent.minimumDocuments = 300;
  auto weights = std::make_unique<CTokenTable>(100);
  weights->AddWord("cash", 990);
  weights->AddWord("xqzvxdnsbl", 900);
  weights->AddWord("meeting", 20);
  agent.SetWeights(std::move(weights));
  auto tokens = Tokens({{"cash", 1}, {"xqzvxdnsbl", 5}, {"meeting", 1}});
  // Too few documents: 0 whatever the tokens.
  EXPECT_EQ(agent.Score(nullptr, nullptr, 45, tokens.get()), 0);
  // Documents come from a file or counting; a trained agent with 299 still scores 0.
  ScopedTestFolder folder;
  const std::string path = folder.Join("a.qzml");
  const std::string file = "<qzvml><training><documents>299</documents><weights>cash:990;meeting:20;"
                           "xqzvxdnsbl:900;</weights></training></qzvml>";
  WriteFileData(path.c_str(), static_cast<int32_t>(file.size()), file.data(), "wb", 1, 0);
  CPatternAgent loaded(path.c_str());
  ASSERT_EQ(loaded.LoadFile(false, true), 1);
  EXPECT_EQ(loaded.Score(nullptr, nullptr, 45, tokens.get()), 0);
  loaded.minimumDocuments = 299;
  // The rule id fills five slots: k = 7; two supporting tokens (cash, xqzvxdnsbl).
  EXPECT_NEAR(loaded.Score(nullptr, nullptr, 45, tokens.get()),
              ExpectedScore({990, 900, 900, 900, 900, 900, 20}, 2, kAgentScoreFactor), 1e-12);
  // With two slots only the most interesting stay: 990 and 20 beat 900.
  EXPECT_NEAR(loaded.Score(nullptr, nullptr, 2, tokens.get()), ExpectedScore({990, 20}, 2, kAgentScoreFactor),
              1e-12);
  // Enough strong tokens and the factor caps the score at 1.
  auto strong = Tokens({{"cash", 1}, {"xqzvxdnsbl", 6}});
  EXPECT_EQ(loaded.Score(nullptr, nullptr, 45, strong.get()), 1.0);
}

TEST(PatternAgentTest, UnknownTokensWeighByWhatTheOtherAgentsKnow) {
  ScopedTestFolder folder;
  auto other = AgentWithCounts("known:3;spam:4;", 10, folder.Join("o.qzml").c_str());
  CPatternAgent agent("", "uid", "Test", "");
  agent.minimumDocuments = 0;
  agent.SetWeights(std::make_unique<CTokenTable>(10));
  // One token each: unknown 400, known elsewhere 100, known and excluded 300.
  const struct {
    const char* token;
    int32_t weight;
  } rows[] = {{"novel", 400}, {"known", 100}, {"spam", 300}};
  for (const auto& row : rows) {
    auto tokens = Tokens({{row.token, 1}});
    EXPECT_NEAR(agent.Score(nullptr, other.get(), 45, tokens.get()),
                ExpectedScore({row.weight}, 0, kAgentScoreFactor), 1e-12)
        << row.token;
  }
}

TEST(PatternAgentTest, AgentFileRoundTripsThroughContainerAndCompression) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("spam.qzml");
  auto agent = AgentWithCounts("alpha:7;beta:1;caf\xE9:3;", 400, path.c_str());
  auto other = AgentWithCounts("beta:9;", 500, folder.Join("o.qzml").c_str());
  CPatternAgent* others[] = {other.get()};
  agent->Train(false, 1, others, nullptr);
  agent->SaveFile(true);
  auto raw = ReadFileToStr(path.c_str(), nullptr, nullptr, "rb");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(std::string(raw->GetTextOrEmpty(), 17), "ENCRYPTED.V001.03");

  CPatternAgent reread(path.c_str());
  ASSERT_EQ(reread.LoadFile(true, true), 1);
  EXPECT_STREQ(reread.GetName(), "Test");
  EXPECT_STREQ(reread.GetUid(), "uid");
  EXPECT_EQ(reread.GetDocuments(), 400);
  EXPECT_EQ(reread.GetWordCount("alpha"), 7);
  EXPECT_EQ(reread.GetWordCount("caf\xE9"), 3);
  // Counts below the minimum saved count are not written.
  EXPECT_EQ(reread.GetWordCount("beta"), -1);
  EXPECT_EQ(reread.GetWeights()->GetCountOrMinus("alpha"), agent->GetWeights()->GetCountOrMinus("alpha"));
  // An unchanged file is not read again.
  EXPECT_EQ(reread.LoadFile(true, true), 0);
}

// The file as another reader sees it: Python takes the header and the XOR off, inflates
// the zlib stream behind the compression header and parses the XML; and a copy read back
// and rewritten is byte for byte the same file.
TEST(PatternAgentTest, AgentFileIsReadableElsewhereAndRewritesIdentically) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("spam.qzml");
  auto agent = AgentWithCounts("alpha:7;gamma:5;", 400, path.c_str());
  auto other = AgentWithCounts("gamma:9;", 500, folder.Join("o.qzml").c_str());
  CPatternAgent* others[] = {other.get()};
  agent->Train(false, 1, others, nullptr);
  ASSERT_TRUE(agent->SaveFile(true));
  char key[8];
  std::snprintf(key, sizeof(key), "%d", static_cast<int>(kXorCipherKeyByte));
  const std::string script =
      "import sys, zlib, xml.etree.ElementTree as ET\n"
      "data = open(sys.argv[1], 'rb').read()[17:]\n"
      "plain = bytes(b ^ " + std::string(key) + " for b in data)\n"
      "text = zlib.decompress(plain[19:])\n"
      "root = ET.fromstring(text)\n"
      "t = root.find('training')\n"
      "print(root.find('name').text, t.find('documents').text, sorted(t.find('weights').text.strip().split(';')))\n";
  const std::string scriptPath = folder.Join("read.py");
  WriteFileData(scriptPath.c_str(), static_cast<int32_t>(script.size()), script.data(), "wb", 1, 0);
  EXPECT_EQ(RunCommand("python3 " + scriptPath + " " + path),
            "Test 400 ['', 'alpha:990', 'gamma:257']\n");

  // Read back and rewritten (the weights now in a loaded table's order), then once more
  // from a copy: the same bytes.
  CPatternAgent reread(path.c_str());
  ASSERT_EQ(reread.LoadFile(true, true), 1);
  reread.EnsureWordCounts(-1, -1);
  ASSERT_TRUE(reread.SaveFile(true));
  const std::string copyPath = folder.Join("copy.qzml");
  ASSERT_TRUE(WriteTestFile(copyPath, ReadTestFile(path)));
  CPatternAgent copy(copyPath.c_str());
  ASSERT_EQ(copy.LoadFile(true, true), 1);
  copy.EnsureWordCounts(-1, -1);
  ASSERT_TRUE(copy.SaveFile(true));
  EXPECT_EQ(ReadTestFile(copyPath), ReadTestFile(path));
}

}  // namespace

namespace {

// Writes count small mails into the folder, each with the words given.
void WriteMails(const std::string& folder, int count, const std::string& words) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; i++) {
    const std::string mail = "From: a" + std::to_string(i) + "@example.org\r\nSubject: note " + std::to_string(i) +
                             "\r\n\r\n" + words + "\r\n";
    WriteTestFile(folder + "/m" + std::to_string(i) + ".eml", mail);
  }
}

// Counting a training tree: every record is a document, its words are counted once even
// when a folder without caches follows one with them, and recounting from the caches
// gives the same counts.
TEST(PatternAgentTest, TrainingFoldersAreCountedOnceThroughTheirCaches) {
  RegisterEmailObjectType();
  ScopedTestFolder folder;
  const std::string root = folder.Join("training");
  WriteMails(root + "/first", 3, "lottery winnings");
  WriteMails(root + "/second", 2, "lottery claim");
  WriteMails(root, 1, "lottery");
  CPatternAgent agent(folder.Join("a.qzml").c_str(), "spam", "Spam", root.c_str());
  EXPECT_EQ(agent.BuildFromTrainingFolder(false), 6);
  EXPECT_EQ(agent.GetWordCount("lottery"), 6);
  EXPECT_EQ(agent.GetWordCount("winnings"), 3);
  EXPECT_EQ(agent.GetWordCount("claim"), 2);
  EXPECT_TRUE(std::filesystem::exists(root + "/first/wordcounttext.dat"));

  CPatternAgent again(folder.Join("b.qzml").c_str(), "spam", "Spam", root.c_str());
  EXPECT_EQ(again.BuildFromTrainingFolder(false), 6);
  EXPECT_EQ(again.GetWordCount("lottery"), 6);
  EXPECT_EQ(again.GetWordCount("winnings"), 3);

  // Added records are taken in and deleted; the weights must be trained anew.
  const std::string inbox = folder.Join("retrain");
  WriteMails(inbox, 2, "lottery prize");
  again.SetWeights(std::make_unique<CTokenTable>(10));
  again.AddFolder(inbox.c_str(), 0, nullptr);
  EXPECT_EQ(again.GetDocuments(), 8);
  EXPECT_EQ(again.GetWordCount("prize"), 2);
  EXPECT_EQ(again.GetWeights(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(inbox + "/m0.eml"));
  RegisterQueuedEmailType(nullptr);
}

// A built agent keeps every count of its folders (training weighs them all); once it has
// been trained, KeepSavedWordCounts leaves it the counts its file gives back, so that it
// scores alike before and after a restart.
TEST(PatternAgentTest, BuiltAgentKeepsEveryCountUntilItKeepsWhatItsFileGivesBack) {
  RegisterEmailObjectType();
  ScopedTestFolder folder;
  const std::string root = folder.Join("training");
  WriteMails(root, 3, "meeting agenda");
  WriteMails(root + "/late", 1, "quarterly");
  const std::string path = folder.Join("nonspam.qzml");
  CPatternAgent built(path.c_str(), "nonspam", "NonSpam", root.c_str());
  ASSERT_EQ(built.BuildFromTrainingFolder(false), 4);
  EXPECT_EQ(built.GetWordCount("quarterly"), 1);
  ASSERT_TRUE(built.SaveFile(true));
  built.KeepSavedWordCounts();
  CPatternAgent reread(path.c_str());
  ASSERT_EQ(reread.LoadFile(true, false), 1);
  for (const char* word : {"meeting", "agenda", "quarterly"}) {
    EXPECT_EQ(built.GetWordCount(word), reread.GetWordCount(word)) << word;
  }
  EXPECT_EQ(built.GetWordCount("meeting"), 3);
  EXPECT_EQ(built.GetWordCount("quarterly"), -1);
  RegisterQueuedEmailType(nullptr);
}

}  // namespace
