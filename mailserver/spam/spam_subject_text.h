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
// Unfolding (RFC 5322 2.2.3): a line break and the blanks and tabs that indent the next
// line become one blank. Encoded words (RFC 2047): "=?charset?B?...?=" and
// "=?charset?Q?...?=" are decoded (CStr::DecodeMimeWords) and converted from their own
// character set with ICU's converters (an unknown name is read as raw text is); white
// space between two adjacent encoded words is dropped (RFC 2047 6.2). Text outside encoded
// words is read as UTF-8 when it is valid UTF-8 (plain ASCII is), else in the fallback
// character set (a client that sends a raw 8-bit subject writes it in the body's), else
// as Windows-1252. A byte that its character set cannot map becomes U+FFFD.
//
// RFCs: 5322 (folding), 2047 (encoded words).
#ifndef MAILSERVER_SPAM_SPAM_SUBJECT_TEXT_H
#define MAILSERVER_SPAM_SPAM_SUBJECT_TEXT_H

#include <string>

class CEmail;

std::string SpamSubjectText(const char* raw, const char* fallbackCharset);

std::string SpamSubjectText(CEmail* email);

#endif  // MAILSERVER_SPAM_SPAM_SUBJECT_TEXT_H
