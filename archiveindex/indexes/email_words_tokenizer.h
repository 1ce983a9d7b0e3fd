// The words of the e-mail index's full-text table: the SQLite tokenizer "emailwords" that
// cuts the stored subject and body text and the search words alike.
//
// Words: a word is a run of letters, digits and combining marks (any other character ends
// it), in Unicode NFC, its case folded (the Turkish dotted capital I to a plain "i"), so
// that a decomposed "é" and a composed one, "İstanbul" and "istanbul" are the same word.
// Scripts written without spaces are cut further inside such a run: Han, Hiragana,
// Katakana, Hangul and Bopomofo into overlapping pairs of characters (a lone character
// stays a word of its own), Thai, Lao, Khmer and Burmese at ICU's dictionary word breaks.
// Every other script keeps the whole run as one word, as the table's earlier tokenizer
// (unicode61 with the combining marks as word characters) did.
//
// Seams: where two runs cut in different ways touch, with no separator between them
// (the digit and the ideograph of "3시", the Latin letters and the ideograph of
// "iPhone用"), a table whose definition gives the tokenizer the argument
// kEmailWordsSeamsArgument keeps a seam word (kEmailWordSeam) between their words, so that
// a search for "3시" asks for the seam and does not find "3 시간", where a blank stands
// between them. A table made without the argument has no seams (its words stay as they
// were stored); a search asks for seams only in a table that has them.
//
// Interface:
//   kEmailWordsTokenizer: the tokenizer's name in the table's definition;
//   RegisterEmailWordsTokenizer(connection) -> true once the connection knows the tokenizer;
//     every connection must call it before its first statement on a table that names it;
//   CutEmailWords(text, length, seams) -> the words of the UTF-8 text, in order, each with
//     the byte range of the text it was made of (a seam: the empty range where the runs
//     touch);
//   ToNfc(text) -> the UTF-8 text in NFC (unchanged when ICU refuses it);
//   IsCutInsideRuns(word) -> whether a blank-free text holds characters of the scripts
//     written without spaces, so that the tokenizer makes several words of it (a search
//     asks for them as a phrase);
//   IsLoneIdeograph(word) -> whether the text is one character of the scripts cut into
//     pairs (found as the first of a pair).
//
// Offsets: a word's byte range is exact, except within a run that NFC changes, whose
// pieces each carry the range of the whole run.
#ifndef ARCHIVEINDEX_INDEXES_EMAIL_WORDS_TOKENIZER_H
#define ARCHIVEINDEX_INDEXES_EMAIL_WORDS_TOKENIZER_H

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

inline constexpr char kEmailWordsTokenizer[] = "emailwords";
inline constexpr char kEmailWordsSeamsArgument[] = "seams";
// The seam word: U+E000, a private-use character, which a text holds alone (between
// separators) practically never; a search writes it alone between the words it joins.
inline constexpr char kEmailWordSeam[] = "\xEE\x80\x80";

struct EmailWord {
  std::string text;
  int32_t start = 0;  // byte offsets in the cut text
  int32_t end = 0;
};

bool RegisterEmailWordsTokenizer(sqlite3* connection);
std::vector<EmailWord> CutEmailWords(const char* text, int32_t length, bool seams = false);
std::string ToNfc(const std::string& text);
bool IsCutInsideRuns(const std::string& word);
bool IsLoneIdeograph(const std::string& word);

#endif  // ARCHIVEINDEX_INDEXES_EMAIL_WORDS_TOKENIZER_H
