// The parts of a subject that are neither words nor a spammer's run of symbols: common
// emoticons, Western (":-)", ";)", "<3") and Eastern ("^_^", "(^_^)/~~", "m(_ _)m"), and
// rules of one repeated line character ("-------", "=====", "~~~~", "———"). The subject
// test of symbol runs reads them as it reads a blank.
//
// Interface: WordNeutralLengthAt(text, at) -> the UTF-16 length of the emoticon or rule
// that begins at `at`, 0 when none does. The look-ahead of an emoticon is a few characters
// and a rule is read once from its start, so a caller that skips what it is told walks a
// subject in linear time.
//
// Security: the subject comes from mail; it is only read, within its length.
#ifndef MAILSERVER_SPAM_SUBJECT_WORD_NEUTRAL_H
#define MAILSERVER_SPAM_SUBJECT_WORD_NEUTRAL_H

#include <unicode/unistr.h>

#include <cstdint>

int32_t WordNeutralLengthAt(const icu::UnicodeString& text, int32_t at);

#endif  // MAILSERVER_SPAM_SUBJECT_WORD_NEUTRAL_H
