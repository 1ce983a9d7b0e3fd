// CCategoryPatternAgent: a node of the pattern matcher's category tree ("Spam",
// "Spam/Adult", "Spam/Adult/Dating", ...). Every e-mail's tokens are scored at the root
// against the non-spam agents; above the threshold the descent follows the child that
// scores highest, so the answer is the spam percentage, the deepest category reached and
// the action of the node where the descent stopped.
//
// Interface:
//   CCategoryPatternAgent(blocker, filePath, uid, name, trainingFolder) (minimum saved
//     count 5, 1024 bytes of e-mail text), CCategoryPatternAgent(blocker, filePath);
//     token lengths 2..13 either way;
//   AddChild(child) (owned), GetChildCount, GetChild, FindCategory(name);
//   Classify(otherA, otherB, maxTokens, tokens, threshold, &categoryName, &action) ->
//     the percentage of this node (100 for a node without weights);
//   TrainTree(lock, retrain, otherCount, otherAgents, thread) -> 1: this node against the
//     others, then each child (of two or more) against its siblings; every trained node
//     is saved under the lock, and a failed save is logged to the blocker's log.
//
// FindCategory matches this node's own name as a case-sensitive prefix and the
// children's names and uids without regard to case.
#ifndef MAILSERVER_SPAM_CATEGORY_PATTERN_AGENT_H
#define MAILSERVER_SPAM_CATEGORY_PATTERN_AGENT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/spam/pattern_agent.h"

class CCriticalSection;
class CSpamBlocker;

inline constexpr int32_t kCategoryMaximumTokenLength = 13;
inline constexpr int32_t kCategoryMinimumSavedCount = 5;
inline constexpr int32_t kCategoryMaxTextLength = 1024;

class CCategoryPatternAgent : public CPatternAgent {
 public:
  CCategoryPatternAgent(CSpamBlocker* blocker, const char* filePath, const char* uid,
                        const char* name, const char* trainingFolder);
  CCategoryPatternAgent(CSpamBlocker* blocker, const char* filePath);
  ~CCategoryPatternAgent() override;

  virtual int32_t TrainTree(CCriticalSection* lock, bool retrain, int32_t otherCount,
                            CPatternAgent* const* otherAgents, CThread* thread);

  // The e-mail's words into words; its words, rule identifiers and feature tokens of
  // every heuristic test into rules (category_email_tokens.cpp). Without a blocker: the
  // plain agent's tokens.
  void AddEmailTokens(CEmail* email, CTokenTable* words, CTokenTable* rules) override;

  void AddChild(std::unique_ptr<CCategoryPatternAgent> child);
  int32_t GetChildCount() const { return static_cast<int32_t>(children.size()); }
  CCategoryPatternAgent* GetChild(int32_t index) const { return children[index].get(); }
  CCategoryPatternAgent* FindCategory(const char* categoryName);
  float Classify(CPatternAgent* otherA, CPatternAgent* otherB, int32_t maxTokens,
                 const CTokenTable* tokens, float threshold, CStr& categoryName, int32_t& resultAction);

  // SaveFile under the lock (when given); a failed write goes to the blocker's log.
  void SaveUnder(CCriticalSection* lock);
  CSpamBlocker* GetBlocker() const { return blocker; }

 private:
  CSpamBlocker* blocker;  // the owner; may be null outside the program
  std::vector<std::unique_ptr<CCategoryPatternAgent>> children;
};

#endif  // MAILSERVER_SPAM_CATEGORY_PATTERN_AGENT_H
