// Tests of the sender and content n-gram agents: cleaning, n-gram positions and list
// training.
#include "mailserver/spam/ngram_pattern_agents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mailserver/spam/spam_sender_tests.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/tokens/token_table.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// The table's tokens, each with its count, in no particular order but as one sorted text.
std::string Grams(const CTokenTable& table) {
  std::string all;
  std::vector<std::string> words;
  table.ForEachEntry([&](const CTokenEntry& entry) {
    words.push_back(std::string(table.GetWord(entry)) + ":" + std::to_string(entry.GetCount()));
    return true;
  });
  std::sort(words.begin(), words.end());
  for (const auto& word : words) all += word + ";";
  return all;
}

TEST(NgramPatternAgentsTest, AddressNgramsSplitAtTheAtSign) {
  CTokenTable table(100);
  // Local part of 10 characters once digits are gone, 12 from the "@": 4 + 6 n-grams.
  AddAddressNgrams(6, "jo4hnsmith99:x@example.com", &table);
  EXPECT_EQ(Grams(table),
            "@examp:1;ample.:1;exampl:1;hnsmit:1;johnsm:1;mple.c:1;nsmith:1;ohnsmi:1;ple.co:1;xample:1;")
      << "with the ':' removed the local part is johnsmithx";
  CTokenTable none(10);
  AddAddressNgrams(6, "ab@cdef", &none);  // six characters: no n-grams at all
  EXPECT_EQ(none.GetEntryCount(), 0);
}

TEST(NgramPatternAgentsTest, BoundaryNgramsFoldHexRuns) {
  CTokenTable table(100);
  AddBoundaryNgrams(7, "----=_NextPart_000_0012_01CA1234.56789ABC", &table);
  // The cleaned boundary is "----=_N9xtP9rt_9_9_9.9" (22 characters): 15 n-grams.
  EXPECT_EQ(table.GetEntryCount(), 15);
  EXPECT_EQ(table.GetCount("----=_n"), 1);
  EXPECT_EQ(table.GetCount("_9_9_9."), 1);
  EXPECT_EQ(table.GetCount("9_9_9.9"), 0);  // the n-gram that ends the text is not made
  CTokenTable quoted(100);
  AddBoundaryNgrams(7, " \"=_Part_1234\"; charset=x", &quoted);
  EXPECT_EQ(Grams(quoted), "=_p9rt_:1;");
}

TEST(NgramPatternAgentsTest, ListTrainingCountsEachDistinctItemOnce) {
  ScopedTestFolder folder;
  const std::string list = folder.Join("senders.dat");
  const std::string text = "alice@example.org;ALICE@example.org\r\n12345:bob@example.net\n";
  WriteFileData(list.c_str(), static_cast<int32_t>(text.size()), text.data(), "wb", 1, 0);
  CSenderPatternAgent agent(folder.Join("s.qzml").c_str(), "senderspam", "SPAMSender", folder.Join("").c_str());
  agent.AddSenderList(list.c_str(), false);
  EXPECT_EQ(agent.GetDocuments(), 2);
  EXPECT_EQ(agent.GetWordCount("@examp"), 2);
  EXPECT_TRUE(agent.IsModified());
  // Counts exist now: without force nothing is rebuilt.
  agent.AddSenderList(folder.Join("missing.dat").c_str(), false);
  EXPECT_EQ(agent.GetDocuments(), 2);
  agent.AddSenderList(folder.Join("missing.dat").c_str(), true);
  EXPECT_EQ(agent.GetDocuments(), 0);
}

TEST(NgramPatternAgentsTest, SpamSideScoresItsOwnSendersHigh) {
  ScopedTestFolder folder;
  std::string spamList, hamList;
  for (int i = 0; i < 400; i++) {
    spamList += "winner" + std::string(1, static_cast<char>('a' + i % 26)) + std::string(1, static_cast<char>('a' + i / 26)) +
                "@lottery-prize.biz;";
    hamList += "colleague" + std::string(1, static_cast<char>('a' + i % 26)) + std::string(1, static_cast<char>('a' + i / 26)) +
               "@university.edu;";
  }
  WriteFileData(folder.Join("spam.dat").c_str(), static_cast<int32_t>(spamList.size()), spamList.data(), "wb", 1, 0);
  WriteFileData(folder.Join("ham.dat").c_str(), static_cast<int32_t>(hamList.size()), hamList.data(), "wb", 1, 0);
  CSenderPatternAgent spam("", "senderspam", "SPAMSender", folder.Join("").c_str());
  CSenderPatternAgent ham("", "sendernonspam", "NonSPAMSender", folder.Join("").c_str());
  spam.AddSenderList(folder.Join("spam.dat").c_str(), false);
  ham.AddSenderList(folder.Join("ham.dat").c_str(), false);
  CPatternAgent* others[] = {&ham};
  spam.Train(false, 1, others, nullptr);
  EXPECT_GT(spam.ScoreText("winnerzz@lottery-prize.biz", &ham), 0.9f);
  EXPECT_LT(spam.ScoreText("colleaguezz@university.edu", &ham), 0.2f);

  // The sender-pattern test on these agents: above the threshold only, never for the
  // excluded senders or with a threshold of 100.
  struct Row {
    const char* address;
    int32_t threshold;
    bool fires;
  } rows[] = {{"winnerzz@lottery-prize.biz", 80, true},   {"colleaguezz@university.edu", 80, false},
              {"winnerzz@lottery-prize.biz", 100, false}, {"winnerzz@paypal.com", 0, false},
              {"notifications@GitHub.com", 0, false},      {"", 0, false}};
  for (const Row& row : rows) {
    CSpamCheckResult result;
    CSpamTestSlot slot;
    SpamTestSenderPattern(&slot, kSpamActionMark, row.address, row.threshold, &spam, &ham, &result);
    EXPECT_EQ(result.IsMarked(), row.fires) << row.address << " " << row.threshold;
  }
}

}  // namespace
