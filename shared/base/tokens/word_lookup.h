// CWordLookup: the one question the tokenizer asks of a stop or exclusion set: does it
// hold this word?
//
// Interface: Contains(word) -> true when the set holds the word.
//
// The word sets of the e-mail text layer (CWordSet and its built-in lists) implement it;
// the foundation library sees only this interface, so that the tokenizer can skip stop
// words without depending on the layers above it. A set compares ignoring ASCII letter
// case, as the word sets do: the tokenizer asks in the table's stored form, which is
// lower case in a table that ignores case.
#ifndef SHARED_BASE_TOKENS_WORD_LOOKUP_H
#define SHARED_BASE_TOKENS_WORD_LOOKUP_H

class CWordLookup {
 public:
  virtual ~CWordLookup() = default;
  // Whether the set holds the word (a zero-terminated text; never null).
  virtual bool Contains(const char* word) const = 0;
};

#endif  // SHARED_BASE_TOKENS_WORD_LOOKUP_H
