// The subject as the subject-run tests (SpamTestSubjectSpaces, SpamTestSubjectNonAlpha)
// read it: the header unfolded, each encoded word decoded from its own character set,
// the whole given as UTF-8, so that the tests count characters of any script rather than
// the bytes of one encoding, and never the indentation of a folded line.
//
// Interface:
//   SpamSubjectText(raw, fallbackCharset) -> the UTF-8 text of a raw Subject value;
//   SpamSubjectText(email) -> the e-mail's Subject so, with its body's character set as
//     the fallback; empty without a subject.
//
// The reading is the one every header reader uses (HeaderTextToUtf8 in
// shared/email/headers/header_words.h): the e-mail's decoded subject, so that what the
// tests judge is what webmail and the archive show.
//
// RFCs: 5322 (folding), 2047 (encoded words).
#ifndef MAILSERVER_SPAM_SPAM_SUBJECT_TEXT_H
#define MAILSERVER_SPAM_SPAM_SUBJECT_TEXT_H

#include <string>

class CEmail;

std::string SpamSubjectText(const char* raw, const char* fallbackCharset);

std::string SpamSubjectText(CEmail* email);

#endif  // MAILSERVER_SPAM_SPAM_SUBJECT_TEXT_H
