// Angle-bracket parts of header values (message identifiers, tokens) and the base64
// variants of such parts that a truncating mail program could have produced.
//
// Interface:
//   ExtractBracketedParts(text, list)   adds to the list, once each (byte comparison),
//                                       every text between a '<' and the next '>',
//                                       trimmed of blank, CR, LF, TAB, '<' and '>'; a later
//                                       '<' restarts a part. Answers how many parts were
//                                       found, repeats included. When the list is still
//                                       empty at the end, the text after the last '<' (or
//                                       the whole text), trimmed the same way, is added if
//                                       it is longer than 6 bytes (not counted).
//   ListEncodedPartVariants(text, list) for every part ExtractBracketedParts finds: the
//                                       part itself, then, reading it as base64 and
//                                       cutting 5 bytes at a time off the decoded bytes
//                                       while they are longer than 22, the base64 form
//                                       of each cut; each text once per part, appended
//                                       to the list last made first. Answers how many
//                                       texts were appended.
//
// A part between brackets that trims to nothing counts as found but adds no text.
//
// Security: texts are header values from mail. Extraction is linear in the text. The
// variants of one part grow with the square of its length, so cut variants are made
// only for parts whose decoded bytes stay within kMaxVariantSourceBytes (a few hundred
// variants at most); longer parts contribute only themselves.
#ifndef SHARED_BASE_MIME_BRACKETED_PARTS_H
#define SHARED_BASE_MIME_BRACKETED_PARTS_H

#include <cstdint>

class CSZList;

constexpr int32_t kMaxVariantSourceBytes = 1024;

// A null text finds nothing and answers 0.
int32_t ExtractBracketedParts(const char* text, CSZList& list);
int32_t ListEncodedPartVariants(const char* text, CSZList& list);

#endif  // SHARED_BASE_MIME_BRACKETED_PARTS_H
