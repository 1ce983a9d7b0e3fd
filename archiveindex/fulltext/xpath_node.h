// CXPathToken and CXPathNode: what the XML query parser (CXPathQuery) makes of a query:
// one query group per union member, each with the path it selects and its conditions
// as a postfix list of tokens for the query evaluator.
//
// Token kinds: 'F' a full-text term, 'p' a phrase (a case-insensitive substring test on
// the stored document), '=' equal, 'N' not equal, and the operators '&' (and), '|' (or),
// '^' (exclusive or, binary) and '!' (not, unary). Operands carry the id and type of the
// field they test (a phrase carries the field id and type 0) and whether a match adds
// to the record's score; operators carry only their kind.
//
// Invariant of a group the parser answered 0 for: its postfix list is well formed (every
// binary operator finds two values, '!' one, and one value is left at the end).
#ifndef ARCHIVEINDEX_FULLTEXT_XPATH_NODE_H
#define ARCHIVEINDEX_FULLTEXT_XPATH_NODE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"

struct CXPathToken {
  char kind = 0;
  int32_t fieldId = 0;
  CStr text;              // the term, phrase or value; empty for operators
  void* spare = nullptr;
  int32_t fieldType = 0;  // the field's type; the evaluator keeps a cursor index here
  int32_t scoring = 0;    // 1: a match adds to the score; 0: it only filters
};

class CXPathNode {
 public:
  // The invariant above, replayed: every operator finds its values and one is left.
  bool IsWellFormed() const {
    int32_t depth = 0;
    for (const CXPathToken& token : tokens) {
      switch (token.kind) {
        case '&':
        case '|':
        case '^':
          if (depth < 2) return false;
          depth--;
          break;
        case '!':
          if (depth < 1) return false;
          break;
        case 'F':
        case 'p':
        case '=':
        case 'N':
          depth++;
          break;
        default:
          return false;
      }
    }
    return depth == 1;
  }

  CStr path;                         // what the group selects
  std::vector<CXPathToken> tokens;   // the conditions, postfix
  std::vector<CXPathToken> scratch;  // the evaluator's
  int32_t flag = 1;
};

using CXPathGroups = std::vector<std::unique_ptr<CXPathNode>>;

#endif  // ARCHIVEINDEX_FULLTEXT_XPATH_NODE_H
