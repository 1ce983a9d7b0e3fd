// Tests of the category tree: lookup by name, descent by adjusted child scores and
// training of siblings against each other.
#include "mailserver/spam/category_pattern_agent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mailserver/spam/testing/training_mails.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// A category read from an agent file with the given documents and weights.
std::unique_ptr<CCategoryPatternAgent> Category(ScopedTestFolder& folder, const char* name, int32_t documents,
                                                const char* weights, int32_t action) {
  const std::string path = folder.Join(std::string("c_") + name + ".qzml");
  std::string file = "<qzvml><name>" + std::string(name) + "</name><uid>u</uid><training><documents>" +
                     std::to_string(documents) + "</documents><weights>" + weights + "</weights></training></qzvml>";
  std::string safePath = path;
  for (size_t i = folder.Join("").size(); i < safePath.size(); i++) {
    if (safePath[i] == '/') safePath[i] = '.';
  }
  WriteFileData(safePath.c_str(), static_cast<int32_t>(file.size()), file.data(), "wb", 1, 0);
  auto agent = std::make_unique<CCategoryPatternAgent>(nullptr, safePath.c_str());
  agent->minimumDocuments = 0;
  agent->bandLow = 350;
  agent->LoadFile(false, true);
  agent->action = action;
  return agent;
}

TEST(CategoryPatternAgentTest, FindCategoryMatchesOwnNameAsCaseSensitivePrefix) {
  ScopedTestFolder folder;
  auto root = Category(folder, "Spam", 100, "x:900;", 0);
  auto health = Category(folder, "Spam/Health and Beauty", 100, "x:900;", 0);
  health->AddChild(Category(folder, "Spam/Health and Beauty/Beauty", 100, "x:900;", 0));
  root->AddChild(std::move(health));
  EXPECT_NE(root->FindCategory("Spam/health and BEAUTY"), nullptr);  // children: any case
  EXPECT_NE(root->FindCategory("Spam/Health and Beauty/Beauty"), nullptr);
  EXPECT_EQ(root->FindCategory("Spam/Health And Beauty/Beauty"), nullptr);
  EXPECT_EQ(root->FindCategory("spam/health and beauty"), nullptr);  // own name: exact case
}

TEST(CategoryPatternAgentTest, ClassifyDescendsToTheBestAdjustedChild) {
  ScopedTestFolder folder;
  auto tokens = std::make_unique<CTokenTable>(10);
  for (const char* word : {"pill", "cheap", "pharmacy", "order", "now", "meds"}) tokens->AddCount(word, 1);
  const char* strong = "pill:990;cheap:990;pharmacy:990;order:990;now:990;meds:990;";
  auto root = Category(folder, "Spam", 1000, strong, 7);
  // Equal raw scores: the child with fewer documents wins the adjustment.
  root->AddChild(Category(folder, "Spam/Big", 2000, strong, 3));
  root->AddChild(Category(folder, "Spam/Small", 50, strong, 4));
  root->AddChild(Category(folder, "Spam/Off", 10, strong, 0));  // no action: never eligible
  CStr name;
  int32_t action = -1;
  const float percent = root->Classify(nullptr, nullptr, 45, tokens.get(), 80, name, action);
  EXPECT_FLOAT_EQ(percent, 100.0f);
  EXPECT_STREQ(name.GetTextOrEmpty(), "Spam/Small");
  EXPECT_EQ(action, 4);

  // Below the threshold: the root's score alone, nothing chosen.
  name.Empty();
  action = -1;
  EXPECT_EQ(root->Classify(nullptr, nullptr, 45, tokens.get(), 101, name, action), 100.0f);
  EXPECT_EQ(action, -1);

  // A winning "/Other" child ends the descent at the parent.
  auto other = Category(folder, "Spam", 1000, strong, 7);
  other->AddChild(Category(folder, "Spam/Goods/Other", 10, strong, 5));
  name.Empty();
  other->Classify(nullptr, nullptr, 45, tokens.get(), 80, name, action);
  EXPECT_STREQ(name.GetTextOrEmpty(), "");
  EXPECT_EQ(action, 7);

  // A node without weights answers 100.
  CCategoryPatternAgent empty(nullptr, "", "u", "Spam", "");
  EXPECT_EQ(empty.Classify(nullptr, nullptr, 45, tokens.get(), 80, name, action), 100.0f);
}

using spam_testing::WriteTrainingMails;

std::unique_ptr<CCategoryPatternAgent> Built(const std::string& folder, const char* name) {
  const std::string file = folder + ".qzml";
  auto agent = std::make_unique<CCategoryPatternAgent>(nullptr, file.c_str(), name, name, folder.c_str());
  agent->minimumDocuments = 10;
  agent->BuildFromTrainingFolder(false);
  return agent;
}

// TrainTree trains the root against the agents it is given and every child against its
// siblings (an only child is left untrained), saving each agent it trained: a category's
// weights say how it differs from its siblings, and read back they score alike.
TEST(CategoryPatternAgentTest, TrainTreeTrainsEachChildAgainstItsSiblings) {
  RegisterEmailObjectType();
  ScopedTestFolder folder;
  const std::string spam = folder.Join("Spam");
  WriteTrainingMails(spam + "/Pills", 20, "cheap pills pharmacy offer");
  WriteTrainingMails(spam + "/Loans", 20, "cheap loans credit offer");
  WriteTrainingMails(spam + "/Loans/Payday", 20, "payday credit");
  WriteTrainingMails(folder.Join("NonSpam"), 40, "meeting agenda offer");
  auto root = Built(spam, "Spam");
  auto loans = Built(spam + "/Loans", "Spam/Loans");
  loans->AddChild(Built(spam + "/Loans/Payday", "Spam/Loans/Payday"));
  root->AddChild(Built(spam + "/Pills", "Spam/Pills"));
  root->AddChild(std::move(loans));
  auto nonSpam = Built(folder.Join("NonSpam"), "NonSpam");
  CPatternAgent* others[] = {nonSpam.get()};
  EXPECT_EQ(root->TrainTree(nullptr, false, 1, others, nullptr), 1);

  CCategoryPatternAgent* pills = root->GetChild(0);
  CCategoryPatternAgent* loanNode = root->GetChild(1);
  ASSERT_NE(root->GetWeights(), nullptr);
  EXPECT_EQ(root->GetWeights()->GetCountOrMinus("pills"), 990);     // never in NonSpam
  EXPECT_EQ(root->GetWeights()->GetCountOrMinus("meeting"), -1);    // not its own word
  ASSERT_NE(pills->GetWeights(), nullptr);
  ASSERT_NE(loanNode->GetWeights(), nullptr);
  EXPECT_EQ(pills->GetWeights()->GetCountOrMinus("pharmacy"), 990);
  EXPECT_EQ(loanNode->GetWeights()->GetCountOrMinus("loans"), 990);
  // "cheap" is in every mail of both siblings: (20/20) / (20/20 + 2 * 20/40) -> 500, in the band.
  EXPECT_EQ(pills->GetWeights()->GetCountOrMinus("cheap"), -1);
  EXPECT_EQ(loanNode->GetWeights()->GetCountOrMinus("pharmacy"), -1);
  EXPECT_EQ(loanNode->GetChild(0)->GetWeights(), nullptr);  // an only child

  CTokenTable pillMail(10), loanMail(10);
  for (const char* word : {"cheap", "pills", "pharmacy", "offer"}) pillMail.AddCount(word, 1);
  for (const char* word : {"cheap", "loans", "credit", "offer"}) loanMail.AddCount(word, 1);
  EXPECT_GT(pills->Score(nullptr, nullptr, 45, &pillMail), loanNode->Score(nullptr, nullptr, 45, &pillMail));
  EXPECT_GT(loanNode->Score(nullptr, nullptr, 45, &loanMail), pills->Score(nullptr, nullptr, 45, &loanMail));
  for (CCategoryPatternAgent* trained : {root.get(), pills, loanNode}) {
    SCOPED_TRACE(trained->GetName());
    CCategoryPatternAgent reread(nullptr, trained->GetFilePath());
    reread.minimumDocuments = trained->minimumDocuments;
    ASSERT_EQ(reread.LoadFile(false, true), 1);
    EXPECT_EQ(reread.Score(nullptr, nullptr, 45, &pillMail), trained->Score(nullptr, nullptr, 45, &pillMail));
    EXPECT_EQ(reread.Score(nullptr, nullptr, 45, &loanMail), trained->Score(nullptr, nullptr, 45, &loanMail));
  }
  EXPECT_FALSE(std::filesystem::exists(spam + "/Loans/Payday.qzml"));
  RegisterQueuedEmailType(nullptr);
}

}  // namespace
