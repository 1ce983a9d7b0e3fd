// CXPathQuery: the parser of the XML document index's query language, an XPath-like
// path language with predicates and a full-text operator "ftcontains". A query comes
// from the query port's "xpath" action, so every byte of it is a stranger's.
//
// Interface:
//   SetFieldTable(table): the fields that condition paths are resolved against (the
//     index's read copy of its field table; may be null);
//   Parse(text, groups) -> 0, or an error code with GetErrorText() and GetErrorOffset()
//     (the byte offset in the query) set; groups are appended to `groups`, one per union
//     member (on an error the caller discards them); an empty or null text adds nothing;
//   SelfTest() -> the number of sample queries that did not parse;
//   MatchFieldPath(fieldPath, queryPath) and NormalisePath(path), the path rules.
//
// The language: members joined by a "|" that stands alone between blanks; a member is a
// path with one or more predicates in square brackets (the text outside the brackets,
// joined and trimmed, is the group's path; the predicates of one member are joined by
// "and"). A predicate holds conditions joined by "and", "or", "xor" (one precedence,
// left to right), each optionally preceded by "not", grouped with parentheses (a
// condition that follows a closed group directly is joined to it by "and"). A
// condition is a relative path, an operator ("ftcontains", "=", "!=") and an operand;
// its path is the member's path so far, '/' and the relative path, normalised ("..",
// "parent::", "self::", a trailing "/."), and compiled once for every field of the table
// it matches ("//" descendant steps and "*" steps), those sequences joined by "or". The
// operand of "=" and "!=" is a value; that of "ftcontains" is one or more quoted phrases
// or braced item lists ({a, "b c"} with a mode: "any", "any word", "all", "all word",
// "phrase") joined by "&&", "||", "^^" and grouped with parentheses.
//
// Errors (code, text):
//   -4 ""                            a predicate or a group without any condition
//   -4 "Bad format operand"          a quoted operand without its closing quote, an
//                                    operand without any word, or one nested deeper than
//                                    64 parentheses
//   -5 "Unknown Operator: <token>"   a condition without a known operator
//   -5 "Mismatched brace:<text>"     a ')' without '(' (the predicate's or the operand's
//                                    text up to it), or a '(' never closed (the
//                                    predicate's or the operand's text)
//   -6 "Missing Operand"             a member without any predicate
//   -6 "Missing operand"             an ftcontains operand not quoted or braced
//   -7 "Mismatched predicate brace:<text>"  a ']' outside a predicate
//   -7 "Mismatched brace }"          a '{' without '}'
//   -13 "Unknown node: <path>"       no field matches the condition's path
//   -13 "No nodes indexed: <path>"   there is no field table
//
// Bounds: the parser never reads outside the query, recursion follows only parentheses
// inside an operand and goes 64 deep at the most, and every group it answers 0 for has a well-formed postfix
// list (see xpath_node.h), so an evaluator never pops an empty stack.
#ifndef ARCHIVEINDEX_FULLTEXT_XPATH_QUERY_H
#define ARCHIVEINDEX_FULLTEXT_XPATH_QUERY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archiveindex/fulltext/xpath_node.h"
#include "shared/base/strings/str.h"

class CFieldRefTable;
class CFieldRef;

inline constexpr int32_t kXPathEmpty = -4;
inline constexpr int32_t kXPathOperator = -5;
inline constexpr int32_t kXPathOperand = -6;
inline constexpr int32_t kXPathBrace = -7;
inline constexpr int32_t kXPathNode = -13;

class CXPathQuery {
 public:
  CXPathQuery() = default;

  int32_t Parse(const char* text, CXPathGroups& groups);
  void SetFieldTable(const CFieldRefTable* table) { fieldTable = table; }
  int32_t GetResult() const { return result; }
  const char* GetErrorText() const { return errorText.GetTextOrEmpty(); }
  int32_t GetErrorOffset() const { return errorOffset; }

  static int32_t SelfTest();
  static bool MatchFieldPath(const char* fieldPath, const char* queryPath);
  static void NormalisePath(std::string& path);

 private:
  // A pending operator or a '(' marker, with where it was written.
  struct Pending {
    char kind;
    size_t position;
  };
  using Stack = std::vector<Pending>;

  void SetError(int32_t code, const std::string& text, size_t position);
  void Output(char kind, const CFieldRef* field, const std::string& text, int32_t type, int32_t scoring);
  void OutputOperator(char kind);
  // Moves the operators above the topmost marker out, then pushes the new one.
  void PushOperator(Stack& stack, char kind, size_t position);
  // Moves the operators above the topmost marker out and drops the marker.
  void PopToMarker(Stack& stack);
  // The index of the first marker at or above `from`, or npos.
  size_t FindMarker(const Stack& stack, size_t from) const;
  bool IsTokenStart(size_t at, size_t begin) const;
  size_t TokenEnd(size_t at, size_t end) const;
  bool IsBlank(size_t begin, size_t end) const;
  void EndMember(CXPathNode* group, const std::string& path, bool hadPredicate, size_t position);
  void ParseExpression(size_t begin, size_t end, const std::string& pathSoFar);
  // The text [begin, end) as a condition where one is needed (operandPending) or allowed.
  void ConditionAt(size_t begin, size_t end, const std::string& pathSoFar, bool& operandPending);
  void ParseComparison(size_t begin, size_t end, const std::string& pathSoFar);
  // `level`: the parenthesised groups around this list.
  void ParseOperandList(size_t begin, size_t end, const CFieldRef& field, char op, int32_t level);
  void CompileOperand(size_t begin, size_t end, const CFieldRef& field, char op);
  void CompileQuoted(size_t begin, size_t end, const CFieldRef& field);
  void CompileBraced(size_t begin, size_t end, const CFieldRef& field);
  // The words as terms that only filter, joined by '&', then (when given) '&' the phrase,
  // which scores.
  void OutputPhrase(const CFieldRef& field, const std::vector<std::string>& words, const std::string* phrase);

  std::string query;
  const CFieldRefTable* fieldTable = nullptr;  // borrowed
  CXPathNode* group = nullptr;                 // the group being built
  Stack logicalStack;
  Stack fullTextStack;
  int32_t result = 0;
  CStr errorText;
  int32_t errorOffset = 0;
};

#endif  // ARCHIVEINDEX_FULLTEXT_XPATH_QUERY_H
