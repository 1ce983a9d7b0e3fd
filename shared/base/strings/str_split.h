// Splitting texts into pieces: the free splitting routines beside CStr's splitting
// members (SplitByString, SplitByStringNoCase, Tokenize, TokenizeInto, declared in str.h).
//
// Interface:
//   SplitStringInto(text, separator, list)  adds the non-empty pieces of text between
//       occurrences of separator (exact) to list; false when text, separator or list is
//       null or empty;
//   StrTokR(text, delimiters, &context)     the re-entrant tokeniser (below).
//
// Pieces are owned heap copies in CSZList's slots. Implemented in str_split.cpp.
#ifndef SHARED_BASE_STRINGS_STR_SPLIT_H
#define SHARED_BASE_STRINGS_STR_SPLIT_H

#include <cstdint>

class CSZList;

bool SplitStringInto(const char* text, const char* separator, CSZList* list);

// Starts at *context when it is set, else at text (so a caller sets context to null
// before the first call); skips delimiter bytes, cuts the text at the next one by
// writing a zero there, and leaves *context behind it. Answers the token, or null when
// only delimiters are left. An empty or null delimiter set makes the rest one token.
char* StrTokR(char* text, const char* delimiters, char** context);

#endif  // SHARED_BASE_STRINGS_STR_SPLIT_H
