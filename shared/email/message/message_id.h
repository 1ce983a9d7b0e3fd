// Message-IDs the system makes: a fresh one for a message that leaves without one, and a
// digest of a message's main header values that is the same every time the same message
// is seen (the stores use it to recognise a message that came without a Message-ID).
//
// Interface: GenerateMessageId(domain, time), BuildDigestMessageId(from, to, subject,
// date, size, out, brackets). Neither text carries angle brackets unless asked.
#ifndef SHARED_EMAIL_MESSAGE_MESSAGE_ID_H
#define SHARED_EMAIL_MESSAGE_MESSAGE_ID_H

#include <cstdint>

#include "shared/base/strings/str.h"

// "%x%x@%s" of the time, a pseudo-random number and the domain; without a domain the
// part after "@" is a second pseudo-random number. The time 0 stands for now. The
// numbers come from the C library generator, which the programs seed at start.
CStr GenerateMessageId(const char* domain, int64_t time);

// out becomes the upper-case hexadecimal Crc16 of the From text, of the To text and of
// the subject (each left out when 0, an empty text giving 0), ".", the date and the
// size in the same form, "@" and the domain of the From address; in angle brackets when
// brackets is set. A null subject counts as empty.
void BuildDigestMessageId(const char* from, const char* to, const char* subject, int64_t date,
                          int64_t size, CStr& out, bool brackets);

#endif  // SHARED_EMAIL_MESSAGE_MESSAGE_ID_H
