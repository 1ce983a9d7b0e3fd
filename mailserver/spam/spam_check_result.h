// CSpamCheckResult: the verdict that the spam check builds up for one e-mail. Every test
// reports its findings here; a fixed precedence (allow over delete over block over mark
// over weight) decides whether a finding may still change the verdict. The result also
// collects the rule identifiers of "weight" findings and the e-mail's words for the
// pattern matcher, and keeps the reason and detail texts that reach the logs, the
// e-mail's properties and the added headers.
//
// Interface:
//   action kinds kSpamAction... and state bits kSpamState... below;
//   SpamActionToFlag, SpamStateToAction, SpamActionOverrides, ParseSpamAction;
//   CSpamTestSlot: the hit record of one test (its fired flag);
//   CSpamCheckResult: Reset, GetTokenList / GetRuleHitList (made on first use with
//     1000 buckets), HasRuleHits, ClearRuleHits, CanApply, AddHit, AddHitNumber,
//     SetAction, SetReason, Allow, AllowWithDetail, Mark, Block, Delete, ForceAction,
//     ClearAction, FormatReason, the queries IsAllowed .. IsBlockedOrDeleted, GetReason,
//     GetDetail, GetMemoryUsage.
//
// Invariant: the state only ever holds the bits 1, 4, 8 and 16; bit 2 ("weighted") is a
// value of the bit-to-action mapping and is never set here. A weight finding changes
// neither the state nor the texts.
//
// One result belongs to the spam blocker and is reused for every e-mail, on the
// processor's thread only.
#ifndef MAILSERVER_SPAM_SPAM_CHECK_RESULT_H
#define MAILSERVER_SPAM_SPAM_CHECK_RESULT_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

class CTokenTable;

// Action kinds, as the settings and the e-mail properties carry them.
inline constexpr int32_t kSpamActionNone = 0;
inline constexpr int32_t kSpamActionWeight = 1;
inline constexpr int32_t kSpamActionMark = 2;
inline constexpr int32_t kSpamActionBlock = 3;
inline constexpr int32_t kSpamActionDelete = 4;
inline constexpr int32_t kSpamActionAllow = 5;

// State bits of a result, and the match bits of the expression checks.
inline constexpr int32_t kSpamStateAllowed = 1;
inline constexpr int32_t kSpamStateWeighted = 2;
inline constexpr int32_t kSpamStateMarked = 4;
inline constexpr int32_t kSpamStateBlocked = 8;
inline constexpr int32_t kSpamStateDeleted = 16;

// Buckets of the result's two token tables.
inline constexpr int32_t kSpamResultTableBuckets = 1000;

// ORs the bit of the kind into the state (weight and unknown kinds change nothing).
void SpamActionToFlag(int32_t kind, int32_t& state);
// One state bit to its action kind: 1->5, 2->1, 4->2, 8->3, 16->4, anything else 0.
int32_t SpamStateToAction(int32_t bit);
// Whether a finding of the kind may still change a verdict in the given state.
bool SpamActionOverrides(int32_t kind, int32_t state);
// An action word by prefix, case-sensitive: "allow" 5, "weight" 1, "mark" 2, "block" 3,
// "del" 4; anything else (null too) 0.
int32_t ParseSpamAction(const char* word);

// The hit record of one heuristic test.
struct CSpamTestSlot {
  int32_t reserved = 0;
  int32_t fired = 0;
};

class CSpamCheckResult {
 public:
  CSpamCheckResult();
  virtual ~CSpamCheckResult();
  CSpamCheckResult(const CSpamCheckResult&) = delete;
  CSpamCheckResult& operator=(const CSpamCheckResult&) = delete;

  // Empties both tables (they stay), the texts and the state.
  void Reset();
  CTokenTable* GetTokenList();
  CTokenTable* GetRuleHitList();
  bool HasRuleHits() const;
  void ClearRuleHits();
  // Counts a token of a test (a shape, header or colour token) in the rule-hit table.
  void CountRuleHit(const char* token, uint32_t count);

  bool CanApply(int32_t kind) const { return SpamActionOverrides(kind, state); }
  // Sets the slot's fired flag; a weight finding counts the rule in the rule-hit table
  // (0); any other finding that may still apply sets its bit and replaces reason and
  // detail (1), else nothing changes (0).
  int32_t AddHit(CSpamTestSlot* slot, int32_t kind, const char* rule, const char* reason,
                 const char* detail);
  int32_t AddHitNumber(CSpamTestSlot* slot, int32_t kind, const char* rule, const char* reason,
                       long number);
  // Sets the kind's bit without a precedence check, then SetReason when a reason is given.
  void SetAction(int32_t kind, const char* reason, const char* detail);
  // Replaces reason and detail only when the state is allowed, blocked or deleted.
  void SetReason(const char* reason, const char* detail);
  // State becomes exactly "allowed"; the detail stays.
  void Allow(const char* reason);
  void AllowWithDetail(const char* reason, const char* detail);
  void Mark(const char* reason, const char* detail);
  void Block(const char* reason, const char* detail);
  void Delete(const char* reason, const char* detail);
  // 2: blocked becomes marked; 3: deleted becomes blocked; 1, 4, 5: nothing; other
  // values: Reset. The previous state for 2 and 3, else 0.
  int32_t ForceAction(int32_t kind);
  // 2, 3, 4: clears that bit (the previous state is answered); 1, 5: nothing; other
  // values: Reset. 0 unless a bit was cleared.
  int32_t ClearAction(int32_t kind);
  // The reason, and " (detail)" when the detail is not empty.
  void FormatReason(CStr& out) const;

  bool IsAllowed() const { return (state & kSpamStateAllowed) != 0; }
  bool CanContinue() const { return IsAllowed() || (state & (kSpamStateBlocked | kSpamStateDeleted)) == 0; }
  bool IsMarked() const { return !IsAllowed() && (state & kSpamStateMarked) != 0; }
  bool IsBlocked() const { return !IsAllowed() && (state & kSpamStateBlocked) != 0; }
  bool IsDeleted() const { return !IsAllowed() && (state & kSpamStateDeleted) != 0; }
  bool IsBlockedOrDeleted() const { return IsBlocked() || IsDeleted(); }
  int32_t GetState() const { return state; }
  CStr* GetReason() { return &reason; }
  CStr* GetDetail() { return &detail; }
  // The object, its two token tables (those made so far) and its texts.
  int64_t GetMemoryUsage() const;

 private:
  // ORs the bit into the state and replaces reason and detail.
  void AddState(int32_t bit, const char* newReason, const char* newDetail);

  int32_t state = 0;
  std::unique_ptr<CTokenTable> tokens;
  std::unique_ptr<CTokenTable> ruleHits;
  CStr reason;
  CStr detail;
};

#endif  // MAILSERVER_SPAM_SPAM_CHECK_RESULT_H
