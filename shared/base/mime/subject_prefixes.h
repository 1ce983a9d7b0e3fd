// StripSubjectPrefixes: skips the reply and forward prefixes at the start of a subject
// line, so that messages of one conversation can be grouped by what remains.
//
// Interface: StripSubjectPrefixes(&position) -> 1 when the position moved, else 0.
//
// Reply prefixes are the two letters RE, AW, SV, WG, VB, VS, FS or RV (any case) and one
// separator; any number of them is skipped ("Re: AW: x" gives "x"). A forward prefix, FW
// and a separator or FWD and a separator, is skipped too but ends the stripping, so that
// "FW: RE: x" keeps "RE: x". Separators are blank, ':', '_', CR, LF, TAB and 0xA0 (the
// no-break space); runs of them after a prefix go with it. "Reply" and "Re[2]: x" have no
// prefix.
//
// Security: subjects come from mail. The position only moves forward and never past the
// text's terminating zero: the end of the text is no separator.
#ifndef SHARED_BASE_MIME_SUBJECT_PREFIXES_H
#define SHARED_BASE_MIME_SUBJECT_PREFIXES_H

#include <cstdint>

// *position points into a zero-terminated subject; a null pointer or null *position
// does nothing and answers 0.
int32_t StripSubjectPrefixes(const char** position);

#endif  // SHARED_BASE_MIME_SUBJECT_PREFIXES_H
