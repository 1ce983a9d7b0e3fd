// The category tree of the pattern matcher: classification by descent and training of
// each node against its siblings.
#include "mailserver/spam/category_pattern_agent.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "mailserver/spam/spam_blocker.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/threads/single_lock.h"
#include "shared/storage/logs/log_file.h"

namespace {

// The document adjustment that favours small categories: 1.025 without documents, 1.0
// at 500, 0.975 at 1000 or more.
double DocumentFactor(int32_t documents) {
  return 1.0 + (500 - std::min(documents, 1000)) * 0.00005;
}

}  // namespace

CCategoryPatternAgent::CCategoryPatternAgent(CSpamBlocker* owner, const char* filePath,
                                             const char* uid, const char* name,
                                             const char* trainingFolder)
    : CPatternAgent(filePath, uid, name, trainingFolder), blocker(owner) {
  maximumTokenLength = kCategoryMaximumTokenLength;
  minimumSavedCount = kCategoryMinimumSavedCount;
  maxTextLength = kCategoryMaxTextLength;
}

CCategoryPatternAgent::CCategoryPatternAgent(CSpamBlocker* owner, const char* filePath)
    : CPatternAgent(filePath), blocker(owner) {
  // Sets the token length alone; the saved count and text limits stay as the base constructor left
  // them.
  maximumTokenLength = kCategoryMaximumTokenLength;
}

CCategoryPatternAgent::~CCategoryPatternAgent() = default;

void CCategoryPatternAgent::AddChild(std::unique_ptr<CCategoryPatternAgent> child) {
  if (child != nullptr) children.push_back(std::move(child));
}

CCategoryPatternAgent* CCategoryPatternAgent::FindCategory(const char* categoryName) {
  if (categoryName == nullptr || children.empty()) return nullptr;
  const size_t ownLength = std::strlen(GetName());
  // Prunes whole branches: "Spam/Loans/Payday" is never searched for below "Spam/Pills". A node
  // compares only its children, so it never returns itself.
  if (std::strncmp(categoryName, GetName(), ownLength) != 0) return nullptr;
  for (const auto& child : children) {
    if (strcasecmp(child->GetName(), categoryName) == 0 || strcasecmp(child->GetUid(), categoryName) == 0) {
      return child.get();
    }
    if (CCategoryPatternAgent* found = child->FindCategory(categoryName)) return found;
  }
  return nullptr;
}

float CCategoryPatternAgent::Classify(CPatternAgent* otherA, CPatternAgent* otherB, int32_t maxTokens,
                                      const CTokenTable* tokens, float threshold, CStr& categoryName,
                                      int32_t& resultAction) {
  if (GetWeights() == nullptr) return 100;
  // An agent whose word counts cannot be provided is left out of the scoring instead of making it
  // fail.
  if (otherA != nullptr && !otherA->EnsureWordCounts(-1, -1)) otherA = nullptr;
  if (otherB != nullptr && !otherB->EnsureWordCounts(-1, -1)) otherB = nullptr;
  const auto percentage = static_cast<float>(Score(otherA, otherB, maxTokens, tokens) * 100);
  // Leaves categoryName and resultAction untouched, so the caller's initial values stand.
  if (percentage < threshold) return percentage;
  CCategoryPatternAgent* winner = nullptr;
  double best = 0;
  for (const auto& child : children) {
    if (child->GetWeights() == nullptr || child->action <= 0) continue;
    // With equal raw scores of 0.99, 50 documents give 0.99 * 1.0225 = 1.012 and 2000 give 0.99 *
    // 0.975 = 0.965, so the smaller category wins.
    const double adjusted = child->Score(nullptr, nullptr, maxTokens, tokens) * DocumentFactor(child->GetDocuments());
    // The strict comparison gives a tie to the earlier child and never picks a score of 0.
    if (adjusted > best) {
      best = adjusted;
      winner = child.get();
    }
  }
  if (winner != nullptr && best * 100 > threshold && std::strstr(winner->GetName(), "/Other") == nullptr) {
    winner->Classify(nullptr, nullptr, maxTokens, tokens, threshold, categoryName, resultAction);
    // The deepest call writes first and outer calls fill only an empty name, so "Spam/Loans" does
    // not overwrite "Spam/Loans/Payday". The caller must therefore pass an empty name. The
    // percentage returned stays this node's own, not the child's.
    if (categoryName.GetLength() == 0) categoryName.AssignCString(winner->GetName());
    return percentage;
  }
  resultAction = action;
  return percentage;
}

void CCategoryPatternAgent::SaveUnder(CCriticalSection* lock) {
  // Without a lock the count is 0 and nothing is acquired.
  CSingleLock hold(lock, lock != nullptr ? 1 : 0);
  if (SaveFile(false)) return;
  CLogFile* log = blocker != nullptr ? blocker->GetLog() : nullptr;
  if (log != nullptr) {
    log->Printf(kLogKindError, kLogLevelCritical, "Failed to write patternmatcher %s", GetFilePath());
  }
}

int32_t CCategoryPatternAgent::TrainTree(CCriticalSection* lock, bool retrain, int32_t otherCount,
                                         CPatternAgent* const* otherAgents, CThread* thread) {
  Train(retrain, otherCount, otherAgents, thread);
  // Training itself runs before the lock is taken here, so other users of the lock wait only for
  // the save.
  SaveUnder(lock);
  // A single child has no sibling to be compared with, so it and everything below it stay
  // untrained.
  if (children.size() < 2) return 1;
  std::vector<CPatternAgent*> siblings;
  for (size_t i = 0; i < children.size(); i++) {
    siblings.clear();
    for (size_t j = 0; j < children.size(); j++) {
      if (j != i) siblings.push_back(children[j].get());
    }
    // The recursion trains the child against its siblings only, not against the agents given to
    // this node. The pointers are borrowed from children, which must not change during the loop.
    children[i]->TrainTree(lock, retrain, static_cast<int32_t>(siblings.size()), siblings.data(), nullptr);
  }
  return 1;
}
