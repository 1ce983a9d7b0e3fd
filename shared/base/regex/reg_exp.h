// CRegExp: the system's own regular expressions, compiled into a small node program and
// searched with a recursive backtracking matcher.
//
// Interface:
//   RegComp(pattern)        compile (null on failure), replacing any earlier program;
//   RegFind(text)           offset of the leftmost match or -1; fills the groups and the
//                           copy of the matched text;
//   RegFindFrom(text, n)    the same, searching from n bytes into the text;
//   GetReplaceString(tmpl)  expand '&', "\0".."\9", "\\" and "\&" for the last match;
//   TestRegexStockPatterns  self-test: compiles the stock patterns of the spam lists.
//
// Syntax: alternation '|', groups '(...)' (at most 9, numbered by their '('), repeats
// '*', '+', '?', anchors '^' and '$', '.', bracket classes with ranges and '^' negation,
// and '\' quoting the next character. There are no class escapes, no {m,n}, and among
// alternatives the first that leads to a match wins (not the longest).
//
// Case-insensitive mode folds ASCII letters in literal sequences only: bracket classes
// and the counting of a repeated single character stay exact.
//
// Security: patterns come from administrators' lists and texts from mail, so both are
// untrusted. The compiler rejects programs that do not fit its 16-bit links. The matcher
// keeps its backtracking stack on the heap (never deeper on the thread's stack however
// long the text), remembers which (node, position) pairs it has explored so that a
// search stays linear in the text, and bounds its choices and steps; a search that passes
// a bound answers -1 and reports itself aborted (WasSearchAborted).
//
// An object is compiled once and searched by one thread at a time; it holds no global
// state. The group pointers point into the text of the last search and are valid only as
// long as that text is.
#ifndef SHARED_BASE_REGEX_REG_EXP_H
#define SHARED_BASE_REGEX_REG_EXP_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "shared/base/strings/str.h"

class CRegExp {
 public:
  // Group 0 is the whole match, 1 to 9 the numbered groups.
  static constexpr int kGroupCount = 10;
  // Node links are signed 16-bit offsets, so a longer program cannot be linked.
  static constexpr int32_t kMaxProgramSize = 32767;
  // Pending choices of one search (alternatives and repeats still to give back); one
  // loop pass of a non-simple repeat holds one or two. They live on the heap, so the
  // thread's stack does not bound them.
  static constexpr int32_t kMaxBacktrackEntries = 1 << 21;
  // Step allowance of each start position: this base plus this many steps per byte of the
  // text behind it. A step is one node executed or one repeat count tried. The whole
  // search has kSearchStepFactor times the allowance of its first position.
  static constexpr int64_t kStepBudgetBase = 10'000'000;
  static constexpr int64_t kStepsPerTextByte = 1000;
  static constexpr int64_t kSearchStepFactor = 8;

  CRegExp() = default;
  virtual ~CRegExp();
  CRegExp(const CRegExp&) = delete;
  CRegExp& operator=(const CRegExp&) = delete;

  // Stores the pattern and compiles it; this object on success, null for a null pattern
  // or one that does not compile (the object is then left without a program).
  CRegExp* RegComp(const char* patternText);
  // Offset of the leftmost match from the start of text, or -1 (null text, nothing
  // compiled, no match, or a search bound passed: WasSearchAborted tells the last apart).
  int32_t RegFind(const char* text);
  // As RegFind, but the search begins `startOffset` bytes into the text; '^' still means
  // the start of the text, and the answer counts from there. -1 also for an offset outside
  // the text.
  int32_t RegFindFrom(const char* text, int32_t startOffset);
  // A malloc'ed zero-terminated expansion of the template for the last match (the caller
  // frees it); null for a null template, when the last search found nothing, or when
  // memory runs out.
  char* GetReplaceString(const char* replaceTemplate) const;

  // True when the last search gave up at a bound instead of answering; its -1 then says
  // nothing about whether the text matches.
  bool WasSearchAborted() const { return searchAborted; }

  // Takes effect for the next search.
  void SetCaseSensitive(bool sensitive) { caseSensitive = sensitive ? 1 : 0; }
  bool IsCaseSensitive() const { return caseSensitive != 0; }
  bool IsCompiled() const { return compiled != 0; }
  const CStr& GetPattern() const { return pattern; }

  // Positions in the text of the last search; null for a group that took no part.
  const char* GetGroupStart(int group) const {
    return IsGroup(group) ? groupStarts[group] : nullptr;
  }
  const char* GetGroupEnd(int group) const {
    return IsGroup(group) ? groupEnds[group] : nullptr;
  }
  int32_t GetMatchLength() const {
    return groupStarts[0] ? static_cast<int32_t>(groupEnds[0] - groupStarts[0]) : 0;
  }
  // The matched text of the last successful search, or null.
  const char* GetMatchCopy() const { return matchCopy.get(); }

 private:
  static bool IsGroup(int group) { return group >= 0 && group < kGroupCount; }

  // --- Compiler: one parse, run as a sizing pass and then as an emitting pass --------
  // Nodes are addressed by their offset in the program; kNoNode reports a failure.
  int32_t ParseAlternation(bool inGroup, int* flags);
  int32_t ParseBranch(int* flags);
  int32_t ParsePiece(int* flags);
  int32_t ParseAtom(int* flags);
  int32_t ParseClass(int* flags);
  int32_t ParseLiteralRun(int* flags);
  int32_t EmitNode(uint8_t opcode);
  void EmitByte(uint8_t byte);
  void InsertNode(uint8_t opcode, int32_t operand);
  void LinkTail(int32_t node, int32_t target);
  void LinkOperandTail(int32_t node, int32_t target);
  int32_t NextNodeAt(int32_t node) const;
  void FindSearchHints(int flags);
  void DropProgram();

  // --- Matcher -----------------------------------------------------------------------
  struct Choice {
    int32_t node;         // program offset: an alternative's first node, or a repeat
    int32_t position;     // text offset to resume at (a repeat: where its run starts)
    int32_t trailLength;  // group marks that belong to the path before the choice
    int32_t count;        // a repeat: the largest count still to try
    int32_t runEnd;       // a repeat: text offset where its run ends
  };
  struct GroupMark {
    int32_t position;
    uint8_t group;
    bool isOpen;
  };
  void NumberNodes();
  bool TryAt(const char* position);
  const char* Run(const char* position);
  bool Backtrack(const uint8_t** node);
  bool PushChoice(const uint8_t* node, const char* position, int64_t count, int64_t runEnd);
  bool TakeStep();
  bool PlanRepeat(const uint8_t* node, int64_t offset, int64_t minimum, int64_t* count,
                  int64_t* runEnd);
  bool RunReaches(const uint8_t* operand, const char* from, const char* limit) const;
  bool FirstVisit(const uint8_t* node, const char* position);
  bool SameCharacter(char textCharacter, char literalCharacter) const;
  ptrdiff_t CountRepeat(const uint8_t* operand) const;
  bool MatchLiteral(const char* literal) const;
  bool ContainsRequiredLiteral(const char* text) const;
  const char* FindStartCharacter(const char* from) const;
  void ClearGroups();
  size_t ExpandTemplate(const char* replaceTemplate, char* output) const;

  // The text last given to RegComp.
  CStr pattern;
  int32_t caseSensitive = 1;
  // 0 while the compiler only counts bytes, 1 while it writes the program.
  int32_t emitSwitch = 0;
  int32_t compiled = 0;
  // Copy of the text of the last match; null before the first match and during a search.
  std::unique_ptr<char[]> matchCopy;
  // Invariant after a successful search: groupStarts[0] <= every recorded group position
  // <= groupEnds[0], and a group has both positions or neither.
  const char* groupStarts[kGroupCount] = {};
  const char* groupEnds[kGroupCount] = {};
  // First byte of every match when the program begins with a literal sequence, else 0.
  char startCharacter = 0;
  // The program begins with '^': only the start of the text can match.
  int32_t anchored = 0;
  // A literal sequence inside the program that every match contains, or null.
  const char* requiredLiteral = nullptr;
  int32_t requiredLiteralLength = 0;
  // Exactly programSize bytes of nodes; null when nothing is compiled.
  std::unique_ptr<uint8_t[]> program;

  // Working fields of the compiler and the matcher.
  const char* parsePosition = nullptr;
  int32_t nextGroup = 1;
  int32_t emitPosition = 0;
  // Counted in 64 bits: the sizing pass may run far past the limit before it is checked.
  int64_t programSize = 0;
  const char* matchPosition = nullptr;
  const char* textStart = nullptr;
  int64_t textLength = 0;
  int64_t stepsLeft = 0;
  int64_t totalStepsLeft = 0;
  int64_t stepsTaken = 0;
  // Set when a search passed a bound; the search then ends with -1.
  bool searchAborted = false;
  // Row of each node in the visited bitmap, by program offset (-1 inside operands).
  std::vector<int32_t> nodeSlots;
  int32_t nodeCount = 0;
  std::vector<Choice> choices;
  std::vector<GroupMark> trail;
  // One bit per (node, text position) explored in this search; empty until taken.
  std::vector<uint64_t> visited;
  // Per node: the start and end (text offsets) of the run of a repeat's last completed
  // visit, whose every count was tried; (-1, -1) for none.
  std::vector<std::pair<int64_t, int64_t>> repeatRanges;
};

// Compiles the stock patterns of the spam lists one after the other in one object and
// returns how many of them failed to compile (0 when all is well).
int32_t TestRegexStockPatterns();

#endif  // SHARED_BASE_REGEX_REG_EXP_H
