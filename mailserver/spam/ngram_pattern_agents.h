// The sender and content agents of the pattern matcher: pattern agents whose tokens are
// character n-grams of one short text per document: a sender address (CSenderPatternAgent,
// n = 6) or a cleaned MIME boundary, the "content structure" of an e-mail
// (CContentPatternAgent, n = 7). They are trained from list files, one item per
// document, and score one item at a time.
//
// Interface:
//   AddAddressNgrams(n, text, table), AddBoundaryNgrams(n, text, table): the cleaned
//     item's n-grams, count 1 each (an n-gram starts at every i with i + n < length);
//   CNgramPatternAgent: AddList(listFile, force) (the list rebuild), ScoreText(text,
//     nonSpamAgent) -> 0..1, AddEmailNgrams(email, table) (virtual, the e-mail's sender
//     or boundary as it is);
//   CSenderPatternAgent::AddSenderList, CContentPatternAgent::AddBoundaryList.
//
// List file: items separated by any of ":", ";", CR and LF; items of digits only and
// repeated items (without regard to case) are left out.
//
// Security: list files and e-mail texts are only cut into n-grams and counted.
#ifndef MAILSERVER_SPAM_NGRAM_PATTERN_AGENTS_H
#define MAILSERVER_SPAM_NGRAM_PATTERN_AGENTS_H

#include <cstdint>

#include "mailserver/spam/pattern_agent.h"

inline constexpr int32_t kSenderNgramLength = 6;
inline constexpr int32_t kContentNgramLength = 7;
// The selection size with which one item is scored.
inline constexpr int32_t kItemScoreTokens = 99;

void AddAddressNgrams(int32_t n, const char* text, CTokenTable* table);
void AddBoundaryNgrams(int32_t n, const char* text, CTokenTable* table);

class CNgramPatternAgent : public CPatternAgent {
 public:
  CNgramPatternAgent(int32_t ngramLength, const char* filePath, const char* uid, const char* name,
                     const char* trainingFolder);

  virtual void AddEmailNgrams(CEmail* email, CTokenTable* table) = 0;
  void AddList(const char* listFile, bool force);
  float ScoreText(const char* text, CPatternAgent* nonSpamAgent);
  int32_t GetNgramLength() const { return ngramLength; }

 protected:
  // The n-grams of one list item, with the item's cleaning.
  virtual void AddItemNgrams(const char* item, CTokenTable* table) = 0;

  int32_t ngramLength;
};

class CSenderPatternAgent : public CNgramPatternAgent {
 public:
  CSenderPatternAgent(const char* filePath, const char* uid, const char* name,
                      const char* trainingFolder);

  void AddEmailNgrams(CEmail* email, CTokenTable* table) override;
  void AddSenderList(const char* listFile, bool force) { AddList(listFile, force); }

 protected:
  void AddItemNgrams(const char* item, CTokenTable* table) override;
};

class CContentPatternAgent : public CNgramPatternAgent {
 public:
  CContentPatternAgent(const char* filePath, const char* uid, const char* name,
                       const char* trainingFolder);

  void AddEmailNgrams(CEmail* email, CTokenTable* table) override;
  void AddBoundaryList(const char* listFile, bool force) { AddList(listFile, force); }

 protected:
  void AddItemNgrams(const char* item, CTokenTable* table) override;
};

#endif  // MAILSERVER_SPAM_NGRAM_PATTERN_AGENTS_H
