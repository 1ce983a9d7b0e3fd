// The verdict of the spam check of one e-mail: precedence of findings and their texts.
#include "mailserver/spam/spam_check_result.h"

#include <cstring>

#include "shared/base/tokens/token_table.h"

// Findings of one e-mail are folded into a bit mask. AddHit checks a finding against the current
// mask with SpamActionOverrides, turns its kind into a bit here and passes that to AddState, which
// ORs it in and replaces both texts. Bits accumulate, so a mark followed by a block leaves 4 | 8 =
// 12. SetAction, Mark, Block and Delete skip the precedence check, while ForceAction and
// ClearAction rework bits already set. State, texts and tables persist until Reset, so it has to
// run between e-mails.
void SpamActionToFlag(int32_t kind, int32_t& state) {
  switch (kind) {
    case kSpamActionMark: state |= kSpamStateMarked; break;
    case kSpamActionBlock: state |= kSpamStateBlocked; break;
    case kSpamActionDelete: state |= kSpamStateDeleted; break;
    case kSpamActionAllow: state |= kSpamStateAllowed; break;
    default: break;
  }
}

// Matches one bit exactly: a combined mask such as 12 falls through to kSpamActionNone, so callers
// must pass a single bit.
int32_t SpamStateToAction(int32_t bit) {
  switch (bit) {
    case kSpamStateAllowed: return kSpamActionAllow;
    case kSpamStateWeighted: return kSpamActionWeight;
    case kSpamStateMarked: return kSpamActionMark;
    case kSpamStateBlocked: return kSpamActionBlock;
    case kSpamStateDeleted: return kSpamActionDelete;
    default: return kSpamActionNone;
  }
}

// Tests the strongest bit first, so a combined mask is judged by its strongest finding: state 12
// stops at the blocked test and lets only delete or allow through. A kind equal to the current
// verdict is refused, which keeps the texts of the first finding.
bool SpamActionOverrides(int32_t kind, int32_t state) {
  if (kind <= 0) return false;
  if ((state & kSpamStateAllowed) != 0) return false;
  // Has to precede the deleted test, because allow still overrides a delete.
  if (kind == kSpamActionAllow) return true;
  if ((state & kSpamStateDeleted) != 0) return false;
  if ((state & kSpamStateBlocked) != 0) return kind == kSpamActionDelete;
  if ((state & kSpamStateMarked) != 0) return kind == kSpamActionBlock || kind == kSpamActionDelete;
  return true;
}

int32_t ParseSpamAction(const char* word) {
  if (word == nullptr) return kSpamActionNone;
  if (std::strncmp(word, "allow", 5) == 0) return kSpamActionAllow;
  if (std::strncmp(word, "weight", 6) == 0) return kSpamActionWeight;
  if (std::strncmp(word, "mark", 4) == 0) return kSpamActionMark;
  if (std::strncmp(word, "block", 5) == 0) return kSpamActionBlock;
  if (std::strncmp(word, "del", 3) == 0) return kSpamActionDelete;
  return kSpamActionNone;
}

CSpamCheckResult::CSpamCheckResult() = default;
CSpamCheckResult::~CSpamCheckResult() = default;

int64_t CSpamCheckResult::GetMemoryUsage() const {
  int64_t bytes = static_cast<int64_t>(sizeof(*this)) + reason.GetLength() + detail.GetLength();
  for (const auto* table : {tokens.get(), ruleHits.get()}) {
    if (table != nullptr) bytes += table->GetMemoryUsage();
  }
  return bytes;
}

// The tables are emptied rather than released, so pointers handed out by GetTokenList and
// GetRuleHitList stay valid.
void CSpamCheckResult::Reset() {
  if (tokens) tokens->Clear();
  if (ruleHits) ruleHits->Clear();
  reason.Empty();
  detail.Empty();
  state = 0;
}

// The result keeps ownership; callers must not delete the table.
CTokenTable* CSpamCheckResult::GetTokenList() {
  if (!tokens) tokens = std::make_unique<CTokenTable>(kSpamResultTableBuckets);
  return tokens.get();
}

CTokenTable* CSpamCheckResult::GetRuleHitList() {
  if (!ruleHits) ruleHits = std::make_unique<CTokenTable>(kSpamResultTableBuckets);
  return ruleHits.get();
}

void CSpamCheckResult::CountRuleHit(const char* token, uint32_t count) { GetRuleHitList()->AddCount(token, count); }

// Tests the pointer instead of calling GetRuleHitList, so a mere query creates no table.
bool CSpamCheckResult::HasRuleHits() const { return ruleHits && ruleHits->GetEntryCount() > 0; }

void CSpamCheckResult::ClearRuleHits() {
  if (ruleHits) ruleHits->Clear();
}

int32_t CSpamCheckResult::AddHit(CSpamTestSlot* slot, int32_t kind, const char* rule,
                                 const char* newReason, const char* newDetail) {
  // Set before any decision, so the slot records the match even when precedence refuses the
  // finding.
  if (slot != nullptr) slot->fired = 1;
  // Handled ahead of the precedence check, so rules are still counted once the e-mail is allowed
  // or deleted.
  if (kind == kSpamActionWeight) {
    if (rule != nullptr && *rule != 0) GetRuleHitList()->AddCount(rule, 1);
    return 0;
  }
  if (!SpamActionOverrides(kind, state)) return 0;
  int32_t bit = 0;
  SpamActionToFlag(kind, bit);
  AddState(bit, newReason, newDetail);
  return 1;
}

int32_t CSpamCheckResult::AddHitNumber(CSpamTestSlot* slot, int32_t kind, const char* rule,
                                       const char* newReason, long number) {
  CStr text;
  text.AppendLong(number);
  return AddHit(slot, kind, rule, newReason, text.GetTextOrEmpty());
}

// The bit goes in first because SetReason looks at the state: block on an empty state gives 8 and
// the texts are taken, whereas mark gives 4 and they stay as they were.
void CSpamCheckResult::SetAction(int32_t kind, const char* newReason, const char* newDetail) {
  SpamActionToFlag(kind, state);
  if (newReason != nullptr) SetReason(newReason, newDetail);
}

void CSpamCheckResult::SetReason(const char* newReason, const char* newDetail) {
  if ((state & (kSpamStateAllowed | kSpamStateBlocked | kSpamStateDeleted)) == 0) return;
  reason.AssignCString(newReason != nullptr ? newReason : "");
  detail.AssignCString(newDetail != nullptr ? newDetail : "");
}

void CSpamCheckResult::Allow(const char* newReason) {
  state = kSpamStateAllowed;
  reason.AssignCString(newReason != nullptr ? newReason : "");
}

// Null texts become empty, so nothing from an earlier finding lingers beside the new verdict.
void CSpamCheckResult::AddState(int32_t bit, const char* newReason, const char* newDetail) {
  state |= bit;
  reason.AssignCString(newReason != nullptr ? newReason : "");
  detail.AssignCString(newDetail != nullptr ? newDetail : "");
}

// Unlike Allow, this keeps the other bits: 8 becomes 9, yet IsBlocked answers false because it
// tests the allowed bit first.
void CSpamCheckResult::AllowWithDetail(const char* newReason, const char* newDetail) {
  AddState(kSpamStateAllowed, newReason, newDetail);
}

void CSpamCheckResult::Mark(const char* newReason, const char* newDetail) {
  AddState(kSpamStateMarked, newReason, newDetail);
}

void CSpamCheckResult::Block(const char* newReason, const char* newDetail) {
  AddState(kSpamStateBlocked, newReason, newDetail);
}

void CSpamCheckResult::Delete(const char* newReason, const char* newDetail) {
  AddState(kSpamStateDeleted, newReason, newDetail);
}

int32_t CSpamCheckResult::ForceAction(int32_t kind) {
  const int32_t previous = state;
  switch (kind) {
    case kSpamActionMark:
      state = (state & ~kSpamStateBlocked) | kSpamStateMarked;
      return previous;
    case kSpamActionBlock:
      // A marked bit survives: 20 (marked and deleted) becomes 12, and 20 is returned. The texts
      // are untouched.
      state = (state & ~kSpamStateDeleted) | kSpamStateBlocked;
      return previous;
    case kSpamActionWeight:
    case kSpamActionDelete:
    case kSpamActionAllow:
      return 0;
    default:
      Reset();
      return 0;
  }
}

// Answers the whole former mask, not the cleared bit: clearing block from 12 returns 12 and leaves
// 4, so the weaker mark becomes the verdict.
int32_t CSpamCheckResult::ClearAction(int32_t kind) {
  const int32_t previous = state;
  switch (kind) {
    case kSpamActionMark: state &= ~kSpamStateMarked; return previous;
    case kSpamActionBlock: state &= ~kSpamStateBlocked; return previous;
    case kSpamActionDelete: state &= ~kSpamStateDeleted; return previous;
    case kSpamActionWeight:
    case kSpamActionAllow:
      return 0;
    default:
      Reset();
      return 0;
  }
}

void CSpamCheckResult::FormatReason(CStr& out) const {
  // Assign replaces earlier content, so one buffer can serve several calls.
  out.Assign(reason);
  if (detail.GetLength() > 0) {
    out.Append(" (");
    out.AppendCStr(detail);
    out.AppendChar(')');
  }
}
