// The XML query language's parser (see xpath_query.h): members and predicates, the
// logical expression of a predicate, conditions, path rules and the operands.
#include "archiveindex/fulltext/xpath_query.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "archiveindex/fulltext/field_ref_table.h"

namespace {

// Turns a query into postfix token lists, using one stack for the logical operators and one for
// those inside an operand. Operands go straight to the group's list; an operator waits on its
// stack until its right side is out, and a marker on the stack fences off the operators outside a
// parenthesis. `(a = 1 or b = 2) and c = 3` thus gives a, b, '|', c, '&'. Control runs from
// members to predicates, conditions, matching fields and operands, and the first error recorded in
// `result` stops each level.
constexpr char kMarker = '(';
constexpr char kDefaultOperator = '&';
// Parenthesised groups inside one operand, at the most.
constexpr int32_t kMaxOperandDepth = 64;
constexpr size_t kNone = std::string::npos;

struct OperatorName {
  const char* name;
  char kind;
};

// Matched case-insensitively, and only as a whole token.
constexpr OperatorName kLogicalOperators[] = {{"and", '&'}, {"or", '|'}, {"not", '!'}, {"xor", '^'}};
// Tried in this order at each position of a condition, as prefixes.
constexpr OperatorName kComparisonOperators[] = {{"ftcontains", 'F'}, {"=", '='}, {"!=", 'N'}};
// Compared with a whole token, so "||" is an operator only when it starts after a blank or
// parenthesis and is followed by a blank, a ')' or the end.
constexpr OperatorName kFullTextOperators[] = {{"||", '|'}, {"&&", '&'}, {"^^", '^'}};
constexpr char kUnionOperator[] = "|";

// Answers 0 when no name equals the token; callers read 0 as "not an operator", so no table entry
// may have kind 0.
template <size_t N>
char FindOperator(const OperatorName (&table)[N], const std::string& token) {
  for (const OperatorName& entry : table) {
    if (strcasecmp(entry.name, token.c_str()) == 0) return entry.kind;
  }
  return 0;
}

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlankChar(text[begin])) begin++;
  while (end > begin && IsBlankChar(text[end - 1])) end--;
  return text.substr(begin, end - begin);
}

// The parts of the text between any of the separators, empty parts left out.
std::vector<std::string> SplitAt(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the last character so that the final part is pushed too: "a, b" split at "
  // ," gives "a" and "b", and the empty part between ',' and ' ' is dropped.
  for (size_t at = 0; at <= text.size(); at++) {
    if (at < text.size() && std::strchr(separators, text[at]) == nullptr) continue;
    if (at > start) parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return parts;
}

// `at` may equal the text's size, where a non-empty prefix simply does not match, but must not
// exceed it, as compare would throw.
bool StartsWith(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// --- Helpers -----------------------------------------------------------------------------

void CXPathQuery::SetError(int32_t code, const std::string& text, size_t position) {
  // The first error wins: later ones are usually consequences of it, and callers may go on for a
  // few steps before they test `result`.
  if (result != 0) return;
  result = code;
  errorText.SetBytes(static_cast<int32_t>(text.size()), text.data());
  errorOffset = static_cast<int32_t>(std::min(position, query.size()));
}

// `type` is passed apart from the field because a phrase token carries type 0 even though its
// field has a type of its own.
void CXPathQuery::Output(char kind, const CFieldRef* field, const std::string& text, int32_t type, int32_t scoring) {
  CXPathToken& token = group->tokens.emplace_back();
  token.kind = kind;
  token.fieldId = field != nullptr ? field->id : 0;
  token.text.SetBytes(static_cast<int32_t>(text.size()), text.data());
  token.fieldType = type;
  token.scoring = scoring;
}

void CXPathQuery::OutputOperator(char kind) { group->tokens.emplace_back().kind = kind; }

// All operators have one precedence, so those already waiting above the marker are written out
// first, which makes evaluation run left to right: `a or b and c` becomes a, b, '|', c, '&'. The
// left operand must already be in the list when this is called.
void CXPathQuery::PushOperator(Stack& stack, char kind, size_t position) {
  while (!stack.empty() && stack.back().kind != kMarker) {
    OutputOperator(stack.back().kind);
    stack.pop_back();
  }
  stack.push_back({kind, position});
}

// Called once the last operand inside the parenthesis is out. The marker itself is dropped without
// being written, since it is no token the evaluator knows.
void CXPathQuery::PopToMarker(Stack& stack) {
  while (!stack.empty() && stack.back().kind != kMarker) {
    OutputOperator(stack.back().kind);
    stack.pop_back();
  }
  if (!stack.empty()) stack.pop_back();
}

// Searching from `from` rather than from the bottom keeps a ')' from being matched with a marker
// that was on the stack before the current predicate.
size_t CXPathQuery::FindMarker(const Stack& stack, size_t from) const {
  for (size_t index = from; index < stack.size(); index++) {
    if (stack[index].kind == kMarker) return index;
  }
  return kNone;
}

// `begin` counts as a start whatever precedes it, because the text before it belongs to another
// construct, such as the '[' or the comparison operator.
bool CXPathQuery::IsTokenStart(size_t at, size_t begin) const {
  if (at == begin) return true;
  const char before = query[at - 1];
  return before == ' ' || before == '(' || before == ')';
}

// A '(' does not end a token: in `and(b` the token is the whole of `and(b`, which is not the
// operator "and".
size_t CXPathQuery::TokenEnd(size_t at, size_t end) const {
  while (at < end && query[at] != ' ' && query[at] != ')') at++;
  return at;
}

bool CXPathQuery::IsBlank(size_t begin, size_t end) const {
  for (size_t at = begin; at < end; at++) {
    if (!IsBlankChar(query[at])) return false;
  }
  return true;
}

// --- Members and predicates ----------------------------------------------------------

int32_t CXPathQuery::Parse(const char* text, CXPathGroups& groups) {
  // A failed parse returns with operators still pending, so both stacks and the error are reset
  // before the object is used again.
  fullTextStack.clear();
  logicalStack.clear();
  result = 0;
  errorText.Empty();
  errorOffset = 0;
  query.assign(text != nullptr ? text : "");
  // Leaves before a group is added, so an empty query yields no group instead of one without
  // conditions.
  if (query.empty()) return 0;

  // The group is held by a unique_ptr, so this raw pointer stays good when the vector grows for
  // later members.
  group = groups.emplace_back(std::make_unique<CXPathNode>()).get();
  std::string pathSoFar;
  bool hadPredicate = false;
  bool inPredicate = false;
  size_t predicateStart = 0;  // the '[' of the open predicate
  size_t lastOpen = kNone;    // the last '[' seen
  size_t pieceStart = 0;      // after the previous predicate, or the member's start
  for (size_t at = 0; at < query.size() && result == 0; at++) {
    const char c = query[at];
    if (c == '[') {
      // Predicates do not nest: a second '[' starts the predicate again.
      inPredicate = true;
      predicateStart = lastOpen = at;
    } else if (c == ']') {
      if (!inPredicate) {
        // The reported text starts after the last '[' seen, or at the stray ']' itself when there
        // was none.
        const size_t from = lastOpen == kNone ? at : lastOpen + 1;
        SetError(kXPathBrace, "Mismatched predicate brace:" + query.substr(from), from);
        break;
      }
      // The path grows piece by piece: in `/a[x = 1]/b[y = 2]` the first predicate's conditions
      // are resolved below "/a", the second's below "/a/b".
      pathSoFar += query.substr(pieceStart, predicateStart - pieceStart);
      if (hadPredicate) PushOperator(logicalStack, '&', predicateStart);
      ParseExpression(predicateStart + 1, at, Trimmed(pathSoFar));
      hadPredicate = true;
      inPredicate = false;
      pieceStart = at + 1;
    } else if (!inPredicate && c == kUnionOperator[0] && (at == 0 || query[at - 1] == ' ') &&
               TokenEnd(at, query.size()) == at + 1) {
      // The finished member must be closed before `group` moves on, because its remaining output
      // goes to the current group.
      EndMember(group, pathSoFar + query.substr(pieceStart, at - pieceStart), hadPredicate, at);
      if (result != 0) break;
      group = groups.emplace_back(std::make_unique<CXPathNode>()).get();
      pathSoFar.clear();
      hadPredicate = false;
      pieceStart = at + 1;
    }
  }
  if (result == 0) EndMember(group, pathSoFar + query.substr(pieceStart), hadPredicate, query.size());
  // The groups belong to the caller and may be gone after this call, so no pointer to one is kept.
  group = nullptr;
  return result;
}

// Stores the trimmed path even when the member then fails for want of a predicate; the group's
// contents count only if Parse answers 0.
void CXPathQuery::EndMember(CXPathNode* member, const std::string& path, bool hadPredicate, size_t position) {
  const std::string trimmed = Trimmed(path);
  member->path.SetBytes(static_cast<int32_t>(trimmed.size()), trimmed.data());
  while (!logicalStack.empty()) {
    if (logicalStack.back().kind != kMarker) OutputOperator(logicalStack.back().kind);
    logicalStack.pop_back();
  }
  // A member without a condition would give the evaluator an empty list to run.
  if (!hadPredicate) SetError(kXPathOperand, "Missing Operand", position);
}

// --- A predicate's expression -------------------------------------------------------

void CXPathQuery::ParseExpression(size_t begin, size_t end, const std::string& pathSoFar) {
  // Covers "[]", where there is not even a blank to treat as a condition. "[ ]" gets past this and
  // is refused with the same code by ConditionAt at the end.
  if (begin >= end) {
    SetError(kXPathEmpty, "", begin);
    return;
  }
  const size_t stackBase = logicalStack.size();
  size_t boundary = begin;      // where the current condition's text starts
  bool operandPending = true;   // a condition (or group) must come next
  int32_t nesting = 0;          // parentheses inside the current condition
  // Walks the predicate once. Text between `boundary` and an operator, a closing parenthesis or
  // the end is one condition, and `operandPending` tells whether one is due there; it must be kept
  // in step with what has been written, or an operator could lack an operand.
  for (size_t at = begin; at < end && result == 0;) {
    const char c = query[at];
    if (c == ' ') {
      at++;
      continue;
    }
    if (c == '(') {
      // A '(' groups conditions only where one is due and none of its text has been seen. In `t
      // ftcontains ("a" || "b")` the parenthesis belongs to the operand, so it is merely counted
      // and left for ParseOperandList.
      if (nesting == 0 && operandPending && IsBlank(boundary, at)) {
        logicalStack.push_back({kMarker, at});
        boundary = at + 1;
      } else {
        nesting++;
      }
      at++;
      continue;
    }
    if (c == ')') {
      // Closes a parenthesis inside the condition's own text; only at nesting 0 does a ')' end a
      // group of conditions.
      if (nesting > 0) {
        nesting--;
        at++;
        continue;
      }
      if (FindMarker(logicalStack, stackBase) == kNone) {
        // Without its '(' it would close groups of the member around the predicate.
        SetError(kXPathOperator, "Mismatched brace:" + query.substr(begin, at - begin), at);
        return;
      }
      // The last condition of the group has to be written before the group's operators are. For
      // "()" or `(a = 1 and )` nothing is there while a condition is due, and ConditionAt reports
      // it.
      ConditionAt(boundary, at, pathSoFar, operandPending);
      PopToMarker(logicalStack);
      // The closed group now counts as one finished value, so blank text up to the next operator
      // is accepted.
      operandPending = false;
      boundary = ++at;
      continue;
    }
    // While inside an operand's parentheses, words such as "and" are plain text and are not looked
    // up.
    if (nesting == 0 && IsTokenStart(at, begin)) {
      const size_t tokenEnd = TokenEnd(at, end);
      const char kind = FindOperator(kLogicalOperators, query.substr(at, tokenEnd - at));
      if (kind == '!') {
        // "not" binds to what follows; the text before it starts nothing. After a closed
        // group it starts a condition joined to the group by the default operator.
        if (!operandPending) PushOperator(logicalStack, kDefaultOperator, at);
        logicalStack.push_back({'!', at});
        operandPending = true;
        boundary = at = tokenEnd;
        continue;
      }
      if (kind != 0) {
        // The left condition goes out before the operator is pushed, as PushOperator may write
        // earlier operators that need it as their right side.
        ConditionAt(boundary, at, pathSoFar, operandPending);
        PushOperator(logicalStack, kind, at);
        operandPending = true;
        boundary = at = tokenEnd;
        continue;
      }
    }
    at++;
  }
  if (result != 0) return;
  // The last condition has no operator after it to trigger its output. After a trailing "and" it
  // is blank while one is due, which is an error.
  ConditionAt(boundary, end, pathSoFar, operandPending);
  if (result != 0) return;
  const size_t open = FindMarker(logicalStack, stackBase);
  if (open != kNone) {
    // An open '(' left in the list would reach the evaluator as an operand.
    SetError(kXPathOperator, "Mismatched brace:" + query.substr(begin, end - begin), logicalStack[open].position);
    return;
  }
  while (logicalStack.size() > 0) {
    OutputOperator(logicalStack.back().kind);
    logicalStack.pop_back();
  }
}

// Shared by operators, closing parentheses and the predicate's end. It clears the caller's
// `operandPending` once a condition is compiled, so that a value is never counted twice or missed.
void CXPathQuery::ConditionAt(size_t begin, size_t end, const std::string& pathSoFar, bool& operandPending) {
  if (result != 0) return;
  if (IsBlank(begin, end)) {
    // Blank text after a closing parenthesis is nothing; where a condition is due, an
    // operator would be left without its operand.
    if (operandPending) SetError(kXPathEmpty, "", end);
    return;
  }
  // A condition right after a closed group, without an operator, joins it by the
  // default operator.
  if (!operandPending) PushOperator(logicalStack, kDefaultOperator, begin);
  ParseComparison(begin, end, pathSoFar);
  operandPending = false;
}

// --- Conditions ----------------------------------------------------------------------

void CXPathQuery::ParseComparison(size_t begin, size_t end, const std::string& pathSoFar) {
  // First looks for an operator glued to the path, as in `a=5`, then for one standing alone as the
  // next token, as in `a = 5`. The path is then resolved to fields, and the operand is compiled
  // anew for each of them.
  size_t start = begin;
  while (start < end && query[start] == ' ') start++;
  if (start == end) return;

  size_t operatorAt = kNone;
  size_t operatorLength = 0;
  char kind = 0;
  size_t scan = start;
  for (; scan < end && query[scan] != ' ' && kind == 0; scan++) {
    // Trying each name at every position finds `a!=5` as "!=" at offset 1, before the scan could
    // reach the "=" at offset 2.
    for (const OperatorName& entry : kComparisonOperators) {
      const size_t length = std::strlen(entry.name);
      if (scan + length <= end && strncasecmp(query.c_str() + scan, entry.name, length) == 0) {
        operatorAt = scan;
        operatorLength = length;
        kind = entry.kind;
        break;
      }
    }
  }
  size_t pathEnd = operatorAt;
  if (kind == 0) {
    // The scan stopped at a blank (or the end): the next token is the operator, whole.
    pathEnd = scan;
    size_t token = scan;
    while (token < end && query[token] == ' ') token++;
    const size_t tokenEnd = TokenEnd(token, end);
    const std::string word = query.substr(token, tokenEnd - token);
    kind = FindOperator(kComparisonOperators, word);
    if (kind == 0) {
      SetError(kXPathOperator, "Unknown Operator: " + word, token);
      return;
    }
    operatorAt = token;
    operatorLength = tokenEnd - token;
  }

  std::string fullPath = pathSoFar;
  // The added '/' is left out when the path so far already ends in one, since a doubled slash
  // would read as a descendant step.
  if (fullPath.empty() || fullPath.back() != '/') fullPath += '/';
  fullPath += query.substr(start, pathEnd - start);
  NormalisePath(fullPath);
  if (fieldTable == nullptr) {
    SetError(kXPathNode, "No nodes indexed: " + fullPath, operatorAt);
    return;
  }
  int32_t matched = 0;
  for (const CFieldRef* field = fieldTable->GetHead(); field != nullptr && result == 0; field = field->GetNext()) {
    if (!MatchFieldPath(field->GetPath(), fullPath.c_str())) continue;
    // The operand text is parsed again for each field because every token carries the id and type
    // of its own field. Three matching fields give f1, f2, '|', f3, '|', which leaves one value.
    ParseOperandList(operatorAt + operatorLength, end, *field, kind, 0);
    // A record matches through any of the fields the path names.
    if (++matched > 1) OutputOperator('|');
  }
  if (matched == 0) SetError(kXPathNode, "Unknown node: " + fullPath, operatorAt);
}

// Edits the path in place, as text. "/a/b/../c" becomes "/a/c", and "/a/b/parent::c" also becomes
// "/a/c", since the name after "parent::" is kept.
void CXPathQuery::NormalisePath(std::string& path) {
  const size_t parent = path.find("parent::");
  const size_t dots = path.find("../");
  // npos is the largest size_t, so the minimum is the earlier of the two finds, and npos only when
  // neither is present.
  const size_t up = std::min(parent, dots);
  if (up != kNone) {
    const size_t length = up == parent ? std::strlen("parent::") : std::strlen("../");
    // The step before: from just after the '/' that precedes it.
    size_t stepStart = 0;
    // Searching from `up - 2` skips the '/' directly before the step. In "/a/b/../c", `up` is 5,
    // the slash found is at 2, and the 5 characters "b/../" are erased from 3.
    if (up >= 2) {
      const size_t slash = path.rfind('/', up - 2);
      if (slash != kNone) stepStart = slash + 1;
    }
    path.erase(stepStart, up + length - stepStart);
  }
  // "/a/b/." loses its last two characters and becomes "/a/b", so the condition path "." names the
  // member's own element.
  if (!path.empty() && path.back() == '.') path.erase(path.size() >= 2 ? path.size() - 2 : 0);
  // Adding 6 on the left avoids subtracting from an unsigned size on short paths. After an erase
  // `at` stays put, so a second "self::" directly behind the first is found too.
  for (size_t at = 0; at + 6 <= path.size();) {
    if (strncasecmp(path.c_str() + at, "self::", 6) == 0) {
      path.erase(at, 6);
    } else {
      at++;
    }
  }
}

// Walks both paths together, comparing literal characters case-sensitively. It answers true once
// the field path is used up and the query is at its end or at a step boundary: the query "//title"
// matches the field "/doc/sec/title".
bool CXPathQuery::MatchFieldPath(const char* fieldPath, const char* queryPath) {
  if (fieldPath == nullptr || queryPath == nullptr) return false;
  const std::string field(fieldPath);
  const std::string wanted(queryPath);
  size_t fieldAt = 0;
  size_t queryAt = 0;
  while (fieldAt < field.size()) {
    if (StartsWith(wanted, queryAt, "//")) {
      const size_t stepStart = queryAt + 2;
      if (wanted.compare(stepStart, kNone, "*") == 0) return true;
      size_t stepEnd = wanted.find('/', stepStart);
      if (stepEnd == kNone) stepEnd = wanted.size();
      const std::string step = wanted.substr(stepStart, stepEnd - stepStart);
      // A descendant step names a whole step of the field: after a '/', before a '/' or
      // the end.
      size_t found = step.empty() ? kNone : field.find(step, fieldAt);
      while (found != kNone && !((found > 0 && field[found - 1] == '/') &&
                                 (found + step.size() == field.size() || field[found + step.size()] == '/'))) {
        // Moves past finds that are only part of a name: in "/doc/subtitle/title" the "title" at 8
        // follows a 'b' and is skipped, and the one at 14 is taken.
        found = field.find(step, found + 1);
      }
      if (found == kNone) return false;
      fieldAt = found + step.size();
      queryAt = stepEnd;
      continue;
    }
    if (queryAt < wanted.size() && wanted[queryAt] == '*') {
      while (fieldAt < field.size() && field[fieldAt] != '/') fieldAt++;
      // The '*' has used up the rest of one field step but not its '/', which the query must match
      // next.
      queryAt++;
      continue;
    }
    if (queryAt >= wanted.size() || wanted[queryAt] != field[fieldAt]) return false;
    fieldAt++;
    queryAt++;
  }
  // The query may go on below the field, but only by whole steps.
  return queryAt == wanted.size() || wanted[queryAt] == '/';
}

// --- Operands ------------------------------------------------------------------------

void CXPathQuery::ParseOperandList(size_t begin, size_t end, const CFieldRef& field, char op, int32_t level) {
  // The marker keeps this list's operators apart from those of the lists around it; the matching
  // PopToMarker is at the end. A grouped list is found by its closing parenthesis and then parsed
  // by a nested call with the same field and `op`. As the outermost list is level 0, 64 groups
  // inside one another are accepted and the 65th is refused.
  fullTextStack.push_back({kMarker, begin});
  size_t segment = begin;
  bool operandPending = true;
  int32_t nesting = 0;
  int32_t depth = 0;
  size_t groupOpen = 0;
  for (size_t at = begin; at < end && result == 0; at++) {
    const char c = query[at];
    // Inside a group only parentheses are counted, since the nested call reads the contents.
    // `depth` is for such groups, `nesting` for parentheses within the text of a single operand.
    if (depth > 0) {
      if (c == '(') {
        depth++;
      } else if (c == ')' && --depth == 0) {
        // Each group is a call deeper; a stranger's query must not exhaust the stack.
        if (level >= kMaxOperandDepth) {
          SetError(kXPathEmpty, "Bad format operand", groupOpen);
          return;
        }
        ParseOperandList(groupOpen + 1, at, field, op, level + 1);
        // The nested call has left one value in the list, so the group must not be compiled again
        // as an operand.
        operandPending = false;
        segment = at + 1;
      }
      continue;
    }
    if (c == '(') {
      // As with conditions, a '(' opens a group only where an operand is due and only blanks
      // precede it.
      if (nesting == 0 && operandPending && IsBlank(segment, at)) {
        depth = 1;
        groupOpen = at;
      } else {
        nesting++;
      }
      continue;
    }
    if (c == ')') {
      if (nesting > 0) {
        nesting--;
        continue;
      }
      SetError(kXPathOperator, "Mismatched brace:" + query.substr(begin, at - begin), at);
      return;
    }
    if (nesting == 0 && IsTokenStart(at, begin)) {
      const size_t tokenEnd = TokenEnd(at, end);
      const char kind = FindOperator(kFullTextOperators, query.substr(at, tokenEnd - at));
      if (kind == 0) continue;
      // Text after a closing parenthesis, up to the operator, is not an operand.
      if (operandPending) CompileOperand(segment, at, field, op);
      // Comes after the left operand's output, for PushOperator may write operators that take that
      // operand as their right side.
      PushOperator(fullTextStack, kind, at);
      operandPending = true;
      segment = tokenEnd;
      // One short of the token's end, because the loop adds 1 before the next character is read.
      at = tokenEnd - 1;
    }
  }
  if (result != 0) return;
  if (depth > 0) {
    SetError(kXPathOperator, "Mismatched brace:" + query.substr(begin, end - begin), groupOpen);
    return;
  }
  // Compiles the last operand, unless a group has just supplied it. After a trailing "||" the text
  // is empty, which an ftcontains operand reports as an error.
  if (operandPending) CompileOperand(segment, end, field, op);
  if (result == 0) PopToMarker(fullTextStack);
}

// Chooses the form by the first character after trimming: for 'F', a quote or a brace; for the
// comparisons the whole text is one value, so `= "x"` looks for x with its quotes.
void CXPathQuery::CompileOperand(size_t begin, size_t end, const CFieldRef& field, char op) {
  if (result != 0) return;
  while (begin < end && IsBlankChar(query[begin])) begin++;
  while (end > begin && IsBlankChar(query[end - 1])) end--;
  if (op != 'F') {
    // Values are taken as written: quotes stay part of the value.
    Output(op, &field, query.substr(begin, end - begin), field.type, 1);
    return;
  }
  if (begin < end && query[begin] == '"') {
    CompileQuoted(begin, end, field);
  } else if (begin < end && query[begin] == '{') {
    CompileBraced(begin, end, field);
  } else {
    SetError(kXPathOperand, "Missing operand", begin);
  }
}

void CXPathQuery::CompileQuoted(size_t begin, size_t end, const CFieldRef& field) {
  const size_t close = query.find('"', begin + 1);
  // The search runs through the whole query, so a quote found beyond `end` belongs to later text
  // and does not close this operand.
  if (close == kNone || close >= end) {
    SetError(kXPathEmpty, "Bad format operand", end);
    return;
  }
  // Anything after the closing quote ("with stemming", "weight 0.2") is ignored.
  const std::string phrase = query.substr(begin + 1, close - begin - 1);
  const std::vector<std::string> words = SplitAt(phrase, " ,\"");
  if (words.empty()) {
    SetError(kXPathEmpty, "Bad format operand", begin);
    return;
  }
  // The phrase test is added only from two words on; for a single word the term alone decides.
  OutputPhrase(field, words, words.size() >= 2 ? &phrase : nullptr);
}

// Writes postfix directly, without the operator stack, and so leaves pending operators alone. "red
// car" gives F red, F car, '&', p "red car", '&'; the list always adds exactly one value. `words`
// must not be empty.
void CXPathQuery::OutputPhrase(const CFieldRef& field, const std::vector<std::string>& words,
                               const std::string* phrase) {
  for (size_t index = 0; index < words.size(); index++) {
    Output('F', &field, words[index], field.type, 0);
    if (index > 0) OutputOperator('&');
  }
  if (phrase == nullptr) return;
  // The phrase alone scores here, while the words before it only narrow the records.
  Output('p', &field, *phrase, 0, 1);
  OutputOperator('&');
}

// Takes the items between the braces and reads the mode from the text behind them. The mode names
// are compared as lower-case prefixes, and a text that is none of the others, including an empty
// one, acts as "any".
void CXPathQuery::CompileBraced(size_t begin, size_t end, const CFieldRef& field) {
  const size_t close = query.find('}', begin + 1);
  if (close == kNone || close >= end) {
    SetError(kXPathBrace, "Mismatched brace }", end);
    return;
  }
  const std::string inside = query.substr(begin + 1, close - begin - 1);
  size_t modeAt = close + 1;
  while (modeAt < end && query[modeAt] == ' ') modeAt++;
  const std::string mode = query.substr(modeAt, end - modeAt);

  if (mode.compare(0, 6, "phrase") == 0) {
    const std::vector<std::string> words = SplitAt(inside, " ,\"");
    if (words.empty()) {
      SetError(kXPathEmpty, "Bad format operand", begin);
      return;
    }
    std::string joined;
    for (const std::string& word : words) joined += word + ' ';
    OutputPhrase(field, words, &joined);
    return;
  }
  const bool all = mode.compare(0, 3, "all") == 0;
  // "all" and "all word" both join the items with '&'; the word forms differ only in how an item
  // of several words is treated below.
  const bool wordMode = mode.compare(0, 8, all ? "all word" : "any word") == 0;
  const char listOperator = all ? '&' : '|';

  std::vector<std::string> items;
  // Quotes separate items just as commas do, so `a, "b c"` also yields a part that is a single
  // blank, which is dropped here.
  for (const std::string& item : SplitAt(inside, ",\"")) {
    if (!Trimmed(item).empty()) items.push_back(item);
  }
  if (items.empty()) {
    SetError(kXPathEmpty, "Bad format operand", begin);
    return;
  }
  std::stable_sort(items.begin(), items.end(), [](const std::string& first, const std::string& second) {
    return strcasecmp(first.c_str(), second.c_str()) < 0;
  });
  // Without this marker, `"x" && {a, b}` would write the waiting '&' as soon as the list pushed
  // its '|', giving (x and a) or b instead of x and (a or b).
  fullTextStack.push_back({kMarker, begin});
  std::string previous;
  for (size_t index = 0; index < items.size(); index++) {
    const std::string item = Trimmed(items[index]);
    // A repeated item is skipped before its list operator is pushed; otherwise that operator would
    // be left without a right side.
    if (index > 0 && item == previous) continue;
    if (index > 0) PushOperator(fullTextStack, listOperator, begin);
    previous = item;
    if (item.find(' ') == kNone) {
      Output('F', &field, item, field.type, 1);
      continue;
    }
    // An item of several words forms a group of its own. For {a, "b c"} in mode "any" the list
    // becomes a, b, c, '&', p "b c", '&', '|'; without the inner marker the '|' would go out after
    // b.
    fullTextStack.push_back({kMarker, begin});
    const std::vector<std::string> words = SplitAt(item, " ");
    for (size_t word = 0; word < words.size(); word++) {
      // In the word modes each word counts like an item and scores by itself; otherwise the words
      // must all be present and only filter, and the phrase test below supplies the score.
      if (word > 0) PushOperator(fullTextStack, wordMode ? listOperator : '&', begin);
      Output('F', &field, words[word], field.type, wordMode ? 1 : 0);
    }
    if (!wordMode) {
      PushOperator(fullTextStack, '&', begin);
      Output('p', &field, item, 0, 1);
    }
    PopToMarker(fullTextStack);
  }
  // Writes the last list operator, so that the braces as a whole leave one value for the operators
  // around them.
  PopToMarker(fullTextStack);
}
