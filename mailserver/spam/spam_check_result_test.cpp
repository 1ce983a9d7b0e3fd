// Tests of the spam verdict: precedence of findings, rule-hit counting and the texts.
#include "mailserver/spam/spam_check_result.h"

#include <gtest/gtest.h>

#include "shared/base/tokens/token_table.h"

namespace {

// Each row: the state before, then whether kinds 0..5 (and -1) may still apply.
TEST(SpamCheckResultTest, PrecedenceOfFindings) {
  struct Row {
    int32_t state;
    bool applies[6];  // kinds 0..5
  };
  const Row rows[] = {
      {0, {false, true, true, true, true, true}},
      {kSpamStateMarked, {false, false, false, true, true, true}},
      {kSpamStateBlocked, {false, false, false, false, true, true}},
      {kSpamStateDeleted, {false, false, false, false, false, true}},
      {kSpamStateMarked | kSpamStateBlocked, {false, false, false, false, true, true}},
      {kSpamStateAllowed, {false, false, false, false, false, false}},
      {kSpamStateAllowed | kSpamStateDeleted, {false, false, false, false, false, false}},
  };
  for (const Row& row : rows) {
    for (int32_t kind = 0; kind <= 5; kind++) {
      EXPECT_EQ(SpamActionOverrides(kind, row.state), row.applies[kind])
          << "state " << row.state << " kind " << kind;
    }
    EXPECT_FALSE(SpamActionOverrides(-1, row.state));
  }
}

TEST(SpamCheckResultTest, FindingsFollowPrecedenceAndWeightsOnlyCountRules) {
  CSpamCheckResult result;
  CSpamTestSlot slots[3];
  EXPECT_EQ(result.AddHit(&slots[0], kSpamActionDelete, "xqzvxa", "Deleted", "d"), 1);
  EXPECT_EQ(slots[0].fired, 1);
  // Nothing weaker than delete changes it any more, but the slot still fires.
  EXPECT_EQ(result.AddHit(&slots[1], kSpamActionBlock, "xqzvxb", "Blocked", "b"), 0);
  EXPECT_EQ(slots[1].fired, 1);
  EXPECT_STREQ(result.GetReason()->GetTextOrEmpty(), "Deleted");
  EXPECT_TRUE(result.IsDeleted());
  EXPECT_FALSE(result.CanContinue());
  // Weight findings count their rule and leave the verdict and its texts alone.
  for (int i = 0; i < 3; i++) EXPECT_EQ(result.AddHit(&slots[2], kSpamActionWeight, "xqzvxw", "W", "w"), 0);
  EXPECT_EQ(result.GetRuleHitList()->GetCount("xqzvxw"), 3);
  EXPECT_EQ(result.GetRuleHitList()->GetEntryCount(), 1);
  EXPECT_STREQ(result.GetDetail()->GetTextOrEmpty(), "d");
  // Allow still wins over delete; afterwards nothing applies.
  EXPECT_EQ(result.AddHitNumber(&slots[0], kSpamActionAllow, "xqzvxok", "Allowed", 42), 1);
  EXPECT_TRUE(result.IsAllowed());
  EXPECT_FALSE(result.IsDeleted());
  EXPECT_TRUE(result.CanContinue());
  EXPECT_STREQ(result.GetDetail()->GetTextOrEmpty(), "42");
  EXPECT_FALSE(result.CanApply(kSpamActionAllow));

  // An allow entry of a named check empties everything, tables included.
  EXPECT_EQ(result.ClearAction(0), 0);
  EXPECT_EQ(result.GetState(), 0);
  EXPECT_FALSE(result.HasRuleHits());
  EXPECT_EQ(result.GetReason()->GetLength(), 0);
}

TEST(SpamCheckResultTest, ForcedAndClearedActions) {
  CSpamCheckResult result;
  result.Block("b", nullptr);
  EXPECT_EQ(result.ForceAction(kSpamActionMark), kSpamStateBlocked);
  EXPECT_TRUE(result.IsMarked());
  EXPECT_FALSE(result.IsBlocked());
  result.Delete("d", nullptr);
  EXPECT_EQ(result.ForceAction(kSpamActionBlock), kSpamStateMarked | kSpamStateDeleted);
  EXPECT_TRUE(result.IsBlocked());
  EXPECT_FALSE(result.IsDeleted());
  EXPECT_EQ(result.ForceAction(kSpamActionAllow), 0);
  EXPECT_EQ(result.ClearAction(kSpamActionBlock), kSpamStateMarked | kSpamStateBlocked);
  EXPECT_EQ(result.GetState(), kSpamStateMarked);
  // SetReason only speaks for an allowed, blocked or deleted verdict.
  result.SetReason("ignored", "x");
  EXPECT_STREQ(result.GetReason()->GetTextOrEmpty(), "d");
  result.SetAction(kSpamActionBlock, "set", nullptr);
  EXPECT_STREQ(result.GetReason()->GetTextOrEmpty(), "set");
  // Allow clears every other bit and keeps the detail.
  result.Allow("ok");
  EXPECT_EQ(result.GetState(), kSpamStateAllowed);
  EXPECT_EQ(result.ForceAction(99), 0);
  EXPECT_EQ(result.GetState(), 0);
}

TEST(SpamCheckResultTest, ReasonTexts) {
  CSpamCheckResult result;
  CStr text;
  result.Block("DNSL IP match", "zen.example.org");
  result.FormatReason(text);
  EXPECT_STREQ(text.GetTextOrEmpty(), "DNSL IP match (zen.example.org)");
  result.Block("Honeypot email address as recipient", "");
  result.FormatReason(text);
  EXPECT_STREQ(text.GetTextOrEmpty(), "Honeypot email address as recipient");
}

TEST(SpamCheckResultTest, ActionWordsAndStateBits) {
  const struct {
    const char* word;
    int32_t kind;
  } words[] = {{"allow", 5}, {"allowed", 5}, {"Allow", 0}, {"weight", 1}, {"marked", 2},
               {"block", 3}, {"deleted", 4}, {"del", 4}, {"de", 0}, {"", 0}, {nullptr, 0}};
  for (const auto& row : words) EXPECT_EQ(ParseSpamAction(row.word), row.kind) << (row.word ? row.word : "null");
  const int32_t bits[][2] = {{1, 5}, {2, 1}, {4, 2}, {8, 3}, {16, 4}, {3, 0}, {0, 0}};
  for (const auto& row : bits) EXPECT_EQ(SpamStateToAction(row[0]), row[1]);
  for (int32_t kind = 1; kind <= 5; kind++) {
    int32_t state = 0;
    SpamActionToFlag(kind, state);
    EXPECT_EQ(state == 0 ? 0 : SpamStateToAction(state), kind == 1 ? 0 : kind);
  }
}

}  // namespace
