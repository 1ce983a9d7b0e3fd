// Tests of the category tree: lookup by name, descent by adjusted child scores and
// training of siblings against each other.
#include "mailserver/spam/category_pattern_agent.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/files/whole_files.h"
#include "shared/base/tokens/token_table.h"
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

}  // namespace
