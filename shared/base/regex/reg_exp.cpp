// CRegExp: compiler, backtracking matcher and replacement expansion.
//
// Interface: see reg_exp.h.
//
// Program layout: a sequence of 3-byte nodes, each the opcode and a signed 16-bit offset
// (machine byte order) to the next node, followed by the node's operand. The offset is 0
// for "no next node"; it counts backwards for BACK and forwards for every other opcode.
// The program begins with the BRANCH of the first top-level alternative.
//
// Security: the matcher walks untrusted text with untrusted patterns; it reads the text
// only up to its terminating zero; it does not recurse, and its backtracking stack and work
// are bounded (see the limits in reg_exp.h). The compiler's sizing and emitting passes are the same parse of the
// same text, so the emitting pass fills the buffer exactly and never writes past it.
#include "shared/base/regex/reg_exp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"

namespace {

enum Opcode : uint8_t {
  kEnd = 0,       // end of the program: match found
  kBol = 1,       // start of the searched text
  kEol = 2,       // end of the searched text
  kAny = 3,       // any one character
  kAnyOf = 4,     // zero-terminated set: one character of the set
  kAnyBut = 5,    // zero-terminated set: one character not in the set
  kBranch = 6,    // operand sequence is one alternative; next is the following BRANCH
  kBack = 7,      // next points backwards (loops)
  kExactly = 8,   // zero-terminated literal sequence
  kNothing = 9,   // the empty string
  kStar = 10,     // operand: one simple node, 0 or more times
  kPlus = 11,     // operand: one simple node, 1 or more times
  kOpen = 20,     // kOpen + n: start of group n
  kClose = 30,    // kClose + n: end of group n
};

constexpr int32_t kNodeSize = 3;
constexpr int32_t kNoNode = -1;

// Flags that atoms, pieces, branches and alternations report while parsing.
constexpr int kWorst = 0;
constexpr int kHasWidth = 1;          // never matches the empty string
constexpr int kSimple = 2;            // one node that always consumes one character
constexpr int kStartsWithRepeat = 4;  // begins with a repeat: worth a required literal

constexpr char kSpecialCharacters[] = "^$.[()|?+*\\";

bool IsRepeat(char c) { return c == '*' || c == '+' || c == '?'; }

int16_t ReadOffset(const uint8_t* node) {
  int16_t offset;
  memcpy(&offset, node + 1, sizeof offset);
  return offset;
}

void WriteOffset(uint8_t* node, int16_t offset) { memcpy(node + 1, &offset, sizeof offset); }

const uint8_t* NextNode(const uint8_t* node) {
  int16_t offset = ReadOffset(node);
  if (offset == 0) return nullptr;
  return *node == kBack ? node - offset : node + offset;
}

const uint8_t* OperandNode(const uint8_t* node) { return node + kNodeSize; }

const char* OperandText(const uint8_t* node) {
  return reinterpret_cast<const char*>(node + kNodeSize);
}

bool IsOpenGroup(uint8_t opcode) { return opcode > kOpen && opcode < kOpen + 10; }
bool IsCloseGroup(uint8_t opcode) { return opcode > kClose && opcode < kClose + 10; }

}  // namespace

CRegExp::~CRegExp() = default;

// --- Compiling -------------------------------------------------------------------------

CRegExp* CRegExp::RegComp(const char* patternText) {
  DropProgram();
  compiled = 0;
  if (patternText == nullptr) {
    pattern.Empty();
    return nullptr;
  }
  // Parsed from the caller's text and stored only afterwards: the text may be our own
  // pattern's buffer.
  CStr newPattern(patternText);

  emitSwitch = 0;
  parsePosition = patternText;
  nextGroup = 1;
  emitPosition = 0;
  programSize = 0;
  int flags = kWorst;
  bool sized = ParseAlternation(false, &flags) != kNoNode && programSize <= kMaxProgramSize;

  if (sized) program.reset(new (std::nothrow) uint8_t[programSize]());
  // The same parse of the same text: it fits the buffer exactly and cannot fail now.
  if (program) {
    emitSwitch = 1;
    parsePosition = patternText;
    nextGroup = 1;
    emitPosition = 0;
    if (ParseAlternation(false, &flags) == kNoNode) program.reset();
  }
  emitSwitch = 0;
  parsePosition = nullptr;
  pattern = std::move(newPattern);
  if (!program) return nullptr;

  FindSearchHints(flags);
  NumberNodes();
  compiled = 1;
  return this;
}

void CRegExp::DropProgram() {
  program.reset();
  programSize = 0;
  startCharacter = 0;
  anchored = 0;
  requiredLiteral = nullptr;
  requiredLiteralLength = 0;
}

// The start character, the anchor and the required literal spare the matcher most
// positions; they are only known when there is a single top-level alternative.
void CRegExp::FindSearchHints(int flags) {
  const uint8_t* first = program.get();
  const uint8_t* afterFirst = NextNode(first);
  if (afterFirst == nullptr || *afterFirst != kEnd) return;

  const uint8_t* scan = OperandNode(first);
  if (*scan == kExactly) {
    startCharacter = OperandText(scan)[0];
  } else if (*scan == kBol) {
    anchored = 1;
  }
  if ((flags & kStartsWithRepeat) == 0) return;
  // Ties go to the later literal: the start character already checks the front.
  for (; scan != nullptr; scan = NextNode(scan)) {
    if (*scan != kExactly) continue;
    size_t literalLength = strlen(OperandText(scan));
    if (literalLength >= static_cast<size_t>(requiredLiteralLength)) {
      requiredLiteral = OperandText(scan);
      requiredLiteralLength = static_cast<int32_t>(literalLength);
    }
  }
}

// alternation: branch ('|' branch)*, as the whole pattern (ending in END) or inside a
// group (bracketed by OPEN+n and CLOSE+n).
int32_t CRegExp::ParseAlternation(bool inGroup, int* flags) {
  *flags = kHasWidth;
  int32_t result = kNoNode;
  int group = 0;
  if (inGroup) {
    if (nextGroup >= kGroupCount) return kNoNode;
    group = nextGroup++;
    result = EmitNode(static_cast<uint8_t>(kOpen + group));
  }

  int branchFlags = kWorst;
  int32_t branch = ParseBranch(&branchFlags);
  if (branch == kNoNode) return kNoNode;
  if (result != kNoNode) {
    LinkTail(result, branch);
  } else {
    result = branch;
  }
  if ((branchFlags & kHasWidth) == 0) *flags &= ~kHasWidth;
  *flags |= branchFlags & kStartsWithRepeat;
  while (*parsePosition == '|') {
    ++parsePosition;
    branch = ParseBranch(&branchFlags);
    if (branch == kNoNode) return kNoNode;
    LinkTail(result, branch);
    if ((branchFlags & kHasWidth) == 0) *flags &= ~kHasWidth;
    *flags |= branchFlags & kStartsWithRepeat;
  }

  int32_t ender = EmitNode(static_cast<uint8_t>(inGroup ? kClose + group : kEnd));
  LinkTail(result, ender);
  // Every alternative continues at the closing node.
  if (emitSwitch) {
    for (int32_t node = result; node != kNoNode; node = NextNodeAt(node)) {
      LinkOperandTail(node, ender);
    }
  }

  if (inGroup) {
    if (*parsePosition != ')') return kNoNode;
    ++parsePosition;
  } else if (*parsePosition != 0) {
    return kNoNode;  // a ')' without its '('
  }
  return result;
}

// branch: piece*, introduced by a BRANCH node; an empty branch holds NOTHING.
int32_t CRegExp::ParseBranch(int* flags) {
  *flags = kWorst;
  int32_t result = EmitNode(kBranch);
  int32_t chain = kNoNode;
  while (*parsePosition != 0 && *parsePosition != '|' && *parsePosition != ')') {
    int pieceFlags = kWorst;
    int32_t latest = ParsePiece(&pieceFlags);
    if (latest == kNoNode) return kNoNode;
    *flags |= pieceFlags & kHasWidth;
    if (chain == kNoNode) {
      *flags |= pieceFlags & kStartsWithRepeat;
    } else {
      LinkTail(chain, latest);
    }
    chain = latest;
  }
  if (chain == kNoNode) EmitNode(kNothing);
  return result;
}

// piece: atom, optionally followed by '*', '+' or '?'.
int32_t CRegExp::ParsePiece(int* flags) {
  int atomFlags = kWorst;
  int32_t result = ParseAtom(&atomFlags);
  if (result == kNoNode) return kNoNode;

  char op = *parsePosition;
  if (!IsRepeat(op)) {
    *flags = atomFlags;
    return result;
  }
  // A loop over something that can match nothing would never advance.
  if ((atomFlags & kHasWidth) == 0 && op != '?') return kNoNode;

  if (op == '*') {
    *flags = kStartsWithRepeat;
  } else if (op == '+') {
    *flags = kHasWidth | kStartsWithRepeat;
  } else {
    *flags = kWorst;
  }

  if (op == '*' && (atomFlags & kSimple)) {
    InsertNode(kStar, result);
  } else if (op == '*') {
    // x* as BRANCH(x, BACK to the BRANCH) BRANCH(NOTHING).
    InsertNode(kBranch, result);
    LinkOperandTail(result, EmitNode(kBack));
    LinkOperandTail(result, result);
    LinkTail(result, EmitNode(kBranch));
    LinkTail(result, EmitNode(kNothing));
  } else if (op == '+' && (atomFlags & kSimple)) {
    InsertNode(kPlus, result);
  } else if (op == '+') {
    // x+ as x BRANCH(BACK to x) BRANCH(NOTHING).
    int32_t loop = EmitNode(kBranch);
    LinkTail(result, loop);
    LinkTail(EmitNode(kBack), result);
    LinkTail(loop, EmitNode(kBranch));
    LinkTail(result, EmitNode(kNothing));
  } else {
    // x? as BRANCH(x) BRANCH(NOTHING).
    InsertNode(kBranch, result);
    LinkTail(result, EmitNode(kBranch));
    int32_t nothing = EmitNode(kNothing);
    LinkTail(result, nothing);
    LinkOperandTail(result, nothing);
  }
  ++parsePosition;
  if (IsRepeat(*parsePosition)) return kNoNode;  // 'a**', 'a+?'
  return result;
}

int32_t CRegExp::ParseAtom(int* flags) {
  *flags = kWorst;
  char c = *parsePosition++;
  switch (c) {
    case '^':
      return EmitNode(kBol);
    case '$':
      return EmitNode(kEol);
    case '.':
      *flags |= kHasWidth | kSimple;
      return EmitNode(kAny);
    case '[':
      return ParseClass(flags);
    case '(': {
      int groupFlags = kWorst;
      int32_t result = ParseAlternation(true, &groupFlags);
      if (result == kNoNode) return kNoNode;
      *flags |= groupFlags & (kHasWidth | kStartsWithRepeat);
      return result;
    }
    case 0:
    case '|':
    case ')':
      return kNoNode;  // the branch loop stops before these
    case '?':
    case '+':
    case '*':
      return kNoNode;  // a repeat with nothing before it
    case '\\': {
      if (*parsePosition == 0) return kNoNode;
      int32_t result = EmitNode(kExactly);
      EmitByte(static_cast<uint8_t>(*parsePosition++));
      EmitByte(0);
      *flags |= kHasWidth | kSimple;
      return result;
    }
    default:
      --parsePosition;
      return ParseLiteralRun(flags);
  }
}

// '[' has been read: an optional '^', the members, ']'.
int32_t CRegExp::ParseClass(int* flags) {
  int32_t result;
  if (*parsePosition == '^') {
    result = EmitNode(kAnyBut);
    ++parsePosition;
  } else {
    result = EmitNode(kAnyOf);
  }
  if (*parsePosition == ']' || *parsePosition == '-') {
    EmitByte(static_cast<uint8_t>(*parsePosition++));
  }
  while (*parsePosition != 0 && *parsePosition != ']') {
    if (*parsePosition != '-') {
      EmitByte(static_cast<uint8_t>(*parsePosition++));
      continue;
    }
    ++parsePosition;
    if (*parsePosition == ']' || *parsePosition == 0) {
      EmitByte('-');
      continue;
    }
    // The range's first character is already a member; the bounds compare as signed
    // bytes, so a range from below 0x80 to above it is reversed and fails.
    int from = static_cast<signed char>(parsePosition[-2]) + 1;
    int to = static_cast<signed char>(*parsePosition);
    if (from > to + 1) return kNoNode;
    for (int member = from; member <= to; ++member) {
      // A range from above 0x80 to below it passes zero, which would end the set early
      // and can never match a character anyway.
      if (member != 0) EmitByte(static_cast<uint8_t>(member));
    }
    ++parsePosition;
  }
  EmitByte(0);
  if (*parsePosition != ']') return kNoNode;
  ++parsePosition;
  *flags |= kHasWidth | kSimple;
  return result;
}

// A run of ordinary characters becomes one EXACTLY node; a repeat after the run applies
// to its last character alone, so that character is left for the next atom.
int32_t CRegExp::ParseLiteralRun(int* flags) {
  size_t runLength = strcspn(parsePosition, kSpecialCharacters);
  if (runLength == 0) return kNoNode;
  if (runLength > 1 && IsRepeat(parsePosition[runLength])) --runLength;
  *flags |= kHasWidth;
  if (runLength == 1) *flags |= kSimple;
  int32_t result = EmitNode(kExactly);
  for (; runLength > 0; --runLength) EmitByte(static_cast<uint8_t>(*parsePosition++));
  EmitByte(0);
  return result;
}

int32_t CRegExp::EmitNode(uint8_t opcode) {
  int32_t node = emitPosition;
  if (!emitSwitch) {
    programSize += kNodeSize;
    return node;
  }
  uint8_t* bytes = program.get() + emitPosition;
  bytes[0] = opcode;
  WriteOffset(bytes, 0);
  emitPosition += kNodeSize;
  return node;
}

void CRegExp::EmitByte(uint8_t byte) {
  if (!emitSwitch) {
    ++programSize;
  } else {
    program[emitPosition++] = byte;
  }
}

// Moves the code from `operand` on up by one node and puts a new node in front of it.
void CRegExp::InsertNode(uint8_t opcode, int32_t operand) {
  if (!emitSwitch) {
    programSize += kNodeSize;
    return;
  }
  uint8_t* bytes = program.get() + operand;
  memmove(bytes + kNodeSize, bytes, static_cast<size_t>(emitPosition - operand));
  bytes[0] = opcode;
  WriteOffset(bytes, 0);
  emitPosition += kNodeSize;
}

int32_t CRegExp::NextNodeAt(int32_t node) const {
  const uint8_t* next = NextNode(program.get() + node);
  return next ? static_cast<int32_t>(next - program.get()) : kNoNode;
}

// Links the last node of the chain that starts at `node` to `target`.
void CRegExp::LinkTail(int32_t node, int32_t target) {
  if (!emitSwitch) return;
  int32_t last = node;
  for (int32_t next = NextNodeAt(last); next != kNoNode; next = NextNodeAt(last)) last = next;
  int32_t offset = program[last] == kBack ? last - target : target - last;
  WriteOffset(program.get() + last, static_cast<int16_t>(offset));
}

// LinkTail on the operand of a BRANCH; nothing for any other node.
void CRegExp::LinkOperandTail(int32_t node, int32_t target) {
  if (!emitSwitch || node == kNoNode || program[node] != kBranch) return;
  LinkTail(node + kNodeSize, target);
}

// --- Searching -------------------------------------------------------------------------
//
// The matcher is a backtracking machine with its stack on the heap: a choice is either a
// pending alternative (a node and a position to resume at) or a repeat that still has
// smaller counts to give back. Depth therefore costs heap, not thread stack.
//
// Whether the program matches from a node at a position depends on nothing else (there
// are no back-references, and groups are recorded only once a match is complete), so a
// (node, position) pair explored once never needs exploring again: the visited bitmap
// makes a search linear in the text for a given pattern. It is taken only once a search
// has done some real backtracking, so that the many quick searches stay cheap.

namespace {

// Bitmaps larger than this (bits) are not taken; the step bounds alone then apply.
constexpr int64_t kMaxVisitedBits = int64_t{64} * 1024 * 1024;
// Steps of one search after which the visited bitmap is taken.
constexpr int64_t kStepsBeforeMemo = 2048;

}  // namespace

// Numbers every node of the program, so that the visited bitmap has one row per node.
void CRegExp::NumberNodes() {
  nodeSlots.assign(static_cast<size_t>(programSize), -1);
  nodeCount = 0;
  for (int64_t offset = 0; offset + kNodeSize <= programSize;) {
    nodeSlots[static_cast<size_t>(offset)] = nodeCount++;
    uint8_t opcode = program[static_cast<size_t>(offset)];
    offset += kNodeSize;
    if (opcode == kExactly || opcode == kAnyOf || opcode == kAnyBut) {
      while (offset < programSize && program[static_cast<size_t>(offset)] != 0) ++offset;
      ++offset;
    }
  }
}

int32_t CRegExp::RegFind(const char* text) { return RegFindFrom(text, 0); }

int32_t CRegExp::RegFindFrom(const char* text, int32_t startOffset) {
  matchCopy.reset();
  ClearGroups();
  searchAborted = false;
  if (text == nullptr || !compiled || !program || startOffset < 0) return -1;
  if (strnlen(text, static_cast<size_t>(startOffset)) < static_cast<size_t>(startOffset)) {
    return -1;
  }
  const char* from = text + startOffset;
  if (requiredLiteral != nullptr && !ContainsRequiredLiteral(from)) return -1;

  textStart = text;
  textLength = static_cast<int64_t>(strlen(text));
  int64_t searchedLength = textLength - startOffset;
  totalStepsLeft = kSearchStepFactor * (kStepBudgetBase + kStepsPerTextByte * searchedLength);
  stepsTaken = 0;
  visited.clear();
  repeatRanges.clear();

  const char* found = nullptr;
  if (anchored) {
    // '^' holds only at the start of the text, which lies before `from` when it is not 0.
    if (from == text && TryAt(from)) found = from;
  } else if (startCharacter != 0) {
    if (TryAt(from)) found = from;
    for (const char* position = *from ? FindStartCharacter(from + 1) : nullptr;
         found == nullptr && position != nullptr && !searchAborted;
         position = FindStartCharacter(position + 1)) {
      if (TryAt(position)) found = position;
    }
  } else {
    const char* position = from;
    do {
      if (TryAt(position)) found = position;
    } while (found == nullptr && !searchAborted && *position++ != 0);
  }
  textStart = nullptr;
  choices.clear();
  trail.clear();
  // The bitmap of a long text is large: keep none of it between searches.
  if (visited.capacity() > 4096) std::vector<uint64_t>().swap(visited);

  if (found == nullptr || searchAborted) {
    ClearGroups();
    return -1;
  }
  size_t matchLength = static_cast<size_t>(groupEnds[0] - groupStarts[0]);
  matchCopy.reset(new (std::nothrow) char[matchLength + 1]);
  if (!matchCopy) {
    ClearGroups();
    return -1;
  }
  memcpy(matchCopy.get(), groupStarts[0], matchLength);
  matchCopy[matchLength] = 0;
  return static_cast<int32_t>(found - text);
}

void CRegExp::ClearGroups() {
  for (int group = 0; group < kGroupCount; ++group) {
    groupStarts[group] = nullptr;
    groupEnds[group] = nullptr;
  }
}

bool CRegExp::ContainsRequiredLiteral(const char* text) const {
  if (caseSensitive) return strstr(text, requiredLiteral) != nullptr;
  return StrFindNoCaseN(text, requiredLiteral, requiredLiteralLength) != nullptr;
}

const char* CRegExp::FindStartCharacter(const char* from) const {
  if (caseSensitive) return strchr(from, startCharacter);
  return StrChrNoCase(from, startCharacter);
}

bool CRegExp::TryAt(const char* position) {
  ClearGroups();
  // Each start position has its own allowance, so a long run that fails at one position
  // does not use up the search for the positions behind it.
  stepsLeft = kStepBudgetBase + kStepsPerTextByte * (textLength - (position - textStart));
  const char* end = Run(position);
  if (end == nullptr) return false;
  groupStarts[0] = position;
  groupEnds[0] = end;
  return true;
}

// One unit of work; false (and the search aborted) once a bound is passed.
bool CRegExp::TakeStep() {
  ++stepsTaken;
  if (--stepsLeft < 0 || --totalStepsLeft < 0) {
    searchAborted = true;
    return false;
  }
  if (stepsTaken == kStepsBeforeMemo && visited.empty()) {
    int64_t bits = static_cast<int64_t>(nodeCount) * (textLength + 1);
    if (bits <= kMaxVisitedBits) visited.assign(static_cast<size_t>((bits + 63) / 64), 0);
  }
  return true;
}

// Marks (node, position) explored; false when it already was.
bool CRegExp::FirstVisit(const uint8_t* node, const char* position) {
  if (visited.empty()) return true;
  int32_t slot = nodeSlots[static_cast<size_t>(node - program.get())];
  if (slot < 0) return true;
  int64_t bit = static_cast<int64_t>(slot) * (textLength + 1) + (position - textStart);
  uint64_t& word = visited[static_cast<size_t>(bit / 64)];
  uint64_t mask = uint64_t{1} << (bit % 64);
  if (word & mask) return false;
  word |= mask;
  return true;
}

bool CRegExp::PushChoice(const uint8_t* node, const char* position, int64_t count,
                         int64_t runEnd) {
  if (choices.size() >= static_cast<size_t>(kMaxBacktrackEntries)) {
    searchAborted = true;
    return false;
  }
  choices.push_back(Choice{static_cast<int32_t>(node - program.get()),
                           static_cast<int32_t>(position - textStart),
                           static_cast<int32_t>(trail.size()), static_cast<int32_t>(count),
                           static_cast<int32_t>(runEnd)});
  return true;
}

// Resumes at the most recent choice: sets `node` and the match position and answers true,
// or false when no choice is left (or a bound was passed).
bool CRegExp::Backtrack(const uint8_t** node) {
  while (!choices.empty() && !searchAborted) {
    Choice& choice = choices.back();
    const uint8_t* choiceNode = program.get() + choice.node;
    trail.resize(static_cast<size_t>(choice.trailLength));
    const char* base = textStart + choice.position;
    if (*choiceNode != kStar && *choiceNode != kPlus) {
      matchPosition = base;
      *node = choiceNode;
      choices.pop_back();
      return true;
    }
    // A repeat gives back one character at a time; when the rest begins with a literal,
    // only counts followed by its first character are worth a try.
    const uint8_t* next = NextNode(choiceNode);
    char nextCharacter = next != nullptr && *next == kExactly ? OperandText(next)[0] : 0;
    int64_t minimum = *choiceNode == kStar ? 0 : 1;
    int64_t count = choice.count;
    while (count >= minimum) {
      if (!TakeStep()) return false;
      if (nextCharacter == 0 || SameCharacter(base[count], nextCharacter)) break;
      --count;
    }
    if (count < minimum || next == nullptr) {
      // Every count failed: the rest was tried at every position from the run's start
      // (plus the minimum) to its end; PlanRepeat spares later visits of the same run.
      if (repeatRanges.empty()) repeatRanges.assign(static_cast<size_t>(nodeCount), {-1, -1});
      repeatRanges[static_cast<size_t>(nodeSlots[static_cast<size_t>(choice.node)])] = {
          choice.position, choice.runEnd};
      choices.pop_back();
      continue;
    }
    choice.count = static_cast<int32_t>(count - 1);
    matchPosition = base + count;
    *node = next;
    return true;
  }
  return false;
}

// Plans a visit of a repeat at `offset`: the largest count to try and where the run of
// its operand ends; false when nothing is left to try. A completed earlier visit of the
// same repeat in the same run has tried the rest of the program at every position from
// its start (plus the minimum) to the run's end, so a visit inside that stretch has
// nothing new, and one before it needs only the positions in front of it. Without this,
// a repeat behind another repeat (".*.*x") is visited at every position of a long run and
// each visit would count the whole run again.
bool CRegExp::PlanRepeat(const uint8_t* node, int64_t offset, int64_t minimum, int64_t* count,
                         int64_t* runEnd) {
  const std::pair<int64_t, int64_t>* done = nullptr;
  if (!repeatRanges.empty()) {
    done = &repeatRanges[static_cast<size_t>(nodeSlots[static_cast<size_t>(node - program.get())])];
    if (done->first < 0) done = nullptr;
  }
  if (done != nullptr && offset >= done->first && offset <= done->second) return false;
  if (done != nullptr && offset < done->first &&
      RunReaches(OperandNode(node), textStart + offset, textStart + done->first)) {
    *runEnd = done->second;
    *count = done->first + minimum - 1 - offset;
    return *count >= minimum;
  }
  *count = CountRepeat(OperandNode(node));
  *runEnd = offset + *count;
  return true;
}

// Whether the simple node matches every character from `from` up to `limit`.
bool CRegExp::RunReaches(const uint8_t* operand, const char* from, const char* limit) const {
  const char* argument = OperandText(operand);
  for (const char* at = from; at < limit; ++at) {
    if (*at == 0) return false;
    switch (*operand) {
      case kAny:
        break;
      case kExactly:
        if (*at != argument[0]) return false;
        break;
      case kAnyOf:
        if (strchr(argument, *at) == nullptr) return false;
        break;
      case kAnyBut:
        if (strchr(argument, *at) != nullptr) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

// Runs the program from `position`: the end of the match, or null. Groups are recorded
// from the trail of the successful path; the last pass through a group wins, as in a
// recursive matcher that records while unwinding.
const char* CRegExp::Run(const char* position) {
  choices.clear();
  trail.clear();
  matchPosition = position;
  const uint8_t* scan = program.get();
  bool resumed = true;  // `scan` starts a path: a (node, position) pair worth remembering
  for (;;) {
    bool failed = searchAborted || scan == nullptr || !TakeStep();
    // Paths begin at resumed choices; BRANCH and repeats fan out. Either way a pair that
    // was explored before cannot lead to a match now.
    if (!failed && (resumed || *scan == kBranch || *scan == kStar || *scan == kPlus)) {
      failed = !FirstVisit(scan, matchPosition);
    }
    resumed = false;
    const uint8_t* next = failed ? nullptr : NextNode(scan);
    if (!failed) {
      switch (*scan) {
        case kBol:
          failed = matchPosition != textStart;
          break;
        case kEol:
          failed = *matchPosition != 0;
          break;
        case kAny:
          failed = *matchPosition == 0;
          if (!failed) ++matchPosition;
          break;
        case kExactly:
          failed = !MatchLiteral(OperandText(scan));
          if (!failed) matchPosition += strlen(OperandText(scan));
          break;
        case kAnyOf:
          failed = *matchPosition == 0 || strchr(OperandText(scan), *matchPosition) == nullptr;
          if (!failed) ++matchPosition;
          break;
        case kAnyBut:
          failed = *matchPosition == 0 || strchr(OperandText(scan), *matchPosition) != nullptr;
          if (!failed) ++matchPosition;
          break;
        case kNothing:
        case kBack:
          break;
        case kBranch: {
          if (next == nullptr || *next != kBranch) {
            next = OperandNode(scan);  // a single alternative: no choice to remember
            break;
          }
          // Later alternatives wait on the stack, the second on top.
          size_t first = choices.size();
          for (const uint8_t* other = next; other != nullptr && *other == kBranch;
               other = NextNode(other)) {
            if (!PushChoice(OperandNode(other), matchPosition, -1, 0)) break;
          }
          std::reverse(choices.begin() + static_cast<ptrdiff_t>(first), choices.end());
          next = OperandNode(scan);
          break;
        }
        case kStar:
        case kPlus: {
          const int64_t offset = matchPosition - textStart;
          const int64_t minimum = *scan == kStar ? 0 : 1;
          int64_t count = 0;
          int64_t runEnd = 0;
          if (!PlanRepeat(scan, offset, minimum, &count, &runEnd)) {
            failed = true;
            break;
          }
          failed = !PushChoice(scan, matchPosition, count, runEnd);
          // The counts are tried by backtracking into the choice just pushed.
          if (!failed) {
            failed = true;
            next = nullptr;
          }
          break;
        }
        case kEnd: {
          for (size_t i = trail.size(); i-- > 0;) {
            const char* at = textStart + trail[i].position;
            const char*& slot = trail[i].isOpen ? groupStarts[trail[i].group]
                                                : groupEnds[trail[i].group];
            if (slot == nullptr) slot = at;
          }
          return matchPosition;
        }
        default:
          if (IsOpenGroup(*scan) || IsCloseGroup(*scan)) {
            bool isOpen = IsOpenGroup(*scan);
            trail.push_back(GroupMark{static_cast<int32_t>(matchPosition - textStart),
                                      static_cast<uint8_t>(*scan - (isOpen ? kOpen : kClose)),
                                      isOpen});
          } else {
            failed = true;  // not an opcode of ours
          }
          break;
      }
    }
    if (!failed) {
      scan = next;
      if (scan == nullptr) failed = true;  // a chain that ends without END matches nothing
    }
    if (failed) {
      if (!Backtrack(&scan)) return nullptr;
      resumed = true;
    }
  }
}

bool CRegExp::SameCharacter(char textCharacter, char literalCharacter) const {
  return caseSensitive ? textCharacter == literalCharacter
                       : AsciiEqualNoCase(textCharacter, literalCharacter);
}

// How many characters from the match position the simple node `operand` takes in a row.
// A single literal character counts exactly, even when the search ignores case.
ptrdiff_t CRegExp::CountRepeat(const uint8_t* operand) const {
  const char* argument = OperandText(operand);
  switch (*operand) {
    case kAny:
      return static_cast<ptrdiff_t>(strlen(matchPosition));
    case kExactly: {
      const char* end = matchPosition;
      while (*end == argument[0]) ++end;
      return end - matchPosition;
    }
    case kAnyOf:
      return static_cast<ptrdiff_t>(strspn(matchPosition, argument));
    case kAnyBut:
      return static_cast<ptrdiff_t>(strcspn(matchPosition, argument));
    default:
      return 0;
  }
}

// The literal at the match position; compared by upper-cased ASCII letters when the
// search ignores case. The comparison stops at the first difference, so it never reads
// past the text's terminating zero.
bool CRegExp::MatchLiteral(const char* literal) const {
  if (caseSensitive) {
    if (*literal != *matchPosition) return false;
    return strncmp(literal, matchPosition, strlen(literal)) == 0;
  }
  return AsciiStrEqualNoCaseN(literal, matchPosition, static_cast<int32_t>(strlen(literal)));
}

// --- Replacement -----------------------------------------------------------------------

char* CRegExp::GetReplaceString(const char* replaceTemplate) const {
  if (replaceTemplate == nullptr || !matchCopy) return nullptr;
  size_t length = ExpandTemplate(replaceTemplate, nullptr);
  char* result = static_cast<char*>(malloc(length + 1));
  if (result == nullptr) return nullptr;
  ExpandTemplate(replaceTemplate, result);
  result[length] = 0;
  return result;
}

// Expands the template into `output` (null: only counts) and returns the length. Group
// texts come from the match copy, since the searched text may have changed meanwhile.
size_t CRegExp::ExpandTemplate(const char* replaceTemplate, char* output) const {
  size_t length = 0;
  for (const char* source = replaceTemplate; *source != 0;) {
    char c = *source++;
    int group = -1;
    if (c == '&') {
      group = 0;
    } else if (c == '\\' && *source >= '0' && *source <= '9') {
      group = *source++ - '0';
    }
    if (group < 0) {
      if (c == '\\' && (*source == '\\' || *source == '&')) c = *source++;
      if (output) output[length] = c;
      ++length;
      continue;
    }
    const char* start = groupStarts[group];
    const char* end = groupEnds[group];
    if (start == nullptr || end == nullptr || end <= start) continue;
    size_t groupLength = static_cast<size_t>(end - start);
    if (output) memcpy(output + length, matchCopy.get() + (start - groupStarts[0]), groupLength);
    length += groupLength;
  }
  return length;
}

// --- Self-test -------------------------------------------------------------------------

int32_t TestRegexStockPatterns() {
  static const char* const kStockPatterns[] = {
      "T[il1]cker[ :]+[ ]+[A-Z ][A-Z ][A-Z ][A-Z ]",
      "St[0o]ck[ :]+[ ]+[A-Z ][A-Z ][A-Z ][A-Z ]",
      "Price Today: [$0-9][0-9\\.][0-9]",
      "Sym[: ]+[ A-Z][ A-Z][ A-Z][ A-Z]",
      "Symbol: [A-Z][A-Z][A-Z][A-Z]",
      "http://[0-9]+.[0-9]+.[0-9]+.[0-9]+/",
      "8[0O][0O][ \\-][o0-9][O0-9]+[ \\-]",
      "8[0O][0O][ \\-][O0-9][O0-9]+[ \\-][O0-9]",
      "v[jl1]agra",
      "Symb[o0O]l[ :]+[ ]+[A-Z ][A-Z ][A-Z ][A-Z ]",
  };
  CRegExp expression;
  int32_t failures = 0;
  for (const char* stockPattern : kStockPatterns) {
    if (expression.RegComp(stockPattern) == nullptr) ++failures;
  }
  return failures;
}
