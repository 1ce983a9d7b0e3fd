// The word lists of the spam filter's shared word sets, compiled in.
//
// Interface: kKnownHeaderNames (349 header names with their colon, used by the header
// tests) and kMarkupWords (208 markup words, used by the bad-HTML test), each a span of
// zero-terminated words in the order the sets add them.
#ifndef MAILSERVER_SPAM_SPAM_WORD_LISTS_H
#define MAILSERVER_SPAM_SPAM_WORD_LISTS_H

#include "shared/email/text/builtin_word_lists.h"

extern const CWordList kKnownHeaderNames;
extern const CWordList kMarkupWords;

#endif  // MAILSERVER_SPAM_SPAM_WORD_LISTS_H
