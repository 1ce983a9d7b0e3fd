// The built-in word lists that the word sets (word_set.h) are filled from, compiled in
// as Windows-1252 bytes.
//
// Interface: each list is a span of zero-terminated words, in the order the sets add
// them.
//   kStopWords               161 English stop words, upper case (the ordinals 1ST to
//                            31ST among them)
//   kHtmlWords               101 tag, attribute and style words of HTML mail
//   kEmailWords              21 words of e-mail greetings, headers and quoting
//   kEnglishDictionaryWords  common English words of four and five letters, lower case
//   kEnglishExtraWords       further four- and five-letter words of mail: abbreviations,
//                            computing terms, interjections, a few foreign words
//   kEnglishAcronyms         45 technical acronyms
//   kBrandAcronyms           19 brand and company short names
//   kEnglishPersonNames      English first and family names, upper case
//   kScandinavianPersonNames Scandinavian first and family names, initial capital
//
// The dictionary, extra-word and person-name lists are made by
// tools/wordlists/generate_word_lists.py (english_word_list.cpp, person_name_list.cpp);
// the others are written in builtin_word_lists.cpp. The day and month names come from
// the date names of shared/base/time.
#ifndef SHARED_EMAIL_TEXT_BUILTIN_WORD_LISTS_H
#define SHARED_EMAIL_TEXT_BUILTIN_WORD_LISTS_H

#include <span>

using CWordList = std::span<const char* const>;

extern const CWordList kStopWords;
extern const CWordList kHtmlWords;
extern const CWordList kEmailWords;
extern const CWordList kEnglishDictionaryWords;
extern const CWordList kEnglishExtraWords;
extern const CWordList kEnglishAcronyms;
extern const CWordList kBrandAcronyms;
extern const CWordList kEnglishPersonNames;
extern const CWordList kScandinavianPersonNames;

#endif  // SHARED_EMAIL_TEXT_BUILTIN_WORD_LISTS_H
