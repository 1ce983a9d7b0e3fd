// Small forward scans over HTML text: is it HTML, find a tag, read an attribute, read the
// title, and remove sections (scripts, styles, comments, frames, input fields, all tags).
//
// Interface:
//   IsHtmlText(text, length, flags)           -> flag bit 0 (HTML); sets bits 2, 3, 4
//   FindHtmlTag(data, length, nameLength, name, endLength, endText, tagStart, tagEnd)
//                                             -> 1 with the tag's inside, or 0
//   GetHtmlAttributeValue(tag, tagLength, nameLength, name, separator, quotes, delimiters)
//                                             -> the value, or null
//   GetHtmlTitle(text, length, title)         -> 1 when "<title>" and "</title>" were found
//   RemoveScripts, RemoveStyleBlocks, RemoveComments, RemoveFrames, RemoveInputTags,
//   RemoveTags (a CStr, in place)             -> 0
//
// None of this is an HTML parser: tag, attribute and marker names match in any case
// (ASCII folding), and every scan stays inside the length it is given.
#ifndef SHARED_EMAIL_HTML_HTML_SCAN_H
#define SHARED_EMAIL_HTML_HTML_SCAN_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

// Flag bits of IsHtmlText (and of CHtmlDocument).
inline constexpr uint32_t kHtmlFlagIsHtml = 1;
inline constexpr uint32_t kHtmlFlagMetaCharset = 2;
inline constexpr uint32_t kHtmlFlagExamined = 4;
inline constexpr uint32_t kHtmlFlagHasHtmlTag = 8;
inline constexpr uint32_t kHtmlFlagHasBodyTag = 0x10;

// For a non-empty text sets bit 2, and bits 3 and 0 when it holds "<html", bits 4 and 0
// when it holds "<body" (anywhere); answers bit 0 of the flags.
uint32_t IsHtmlText(const char* text, int32_t length, uint32_t* flags);

// Finds the name (any case) followed by a space, CR, LF, tab, '"', '\'', '`', 0x92 or '>'
// with the end text within the next 512 bytes. On a hit *tagStart is just after the name,
// *tagEnd at the end text, and the answer is 1; else both are null and the answer 0.
int32_t FindHtmlTag(const char* data, int32_t length, int32_t nameLength, const char* name,
                    int32_t endLength, const char* endText, const char** tagStart,
                    const char** tagEnd);

// The value of the attribute `name` inside a tag (the bytes after the tag name up to its
// end): the first token is the rest of the tag name; a later token matches when it
// begins with the name (any case) and the separator. A quoted value loses its quotes.
std::unique_ptr<CStr> GetHtmlAttributeValue(const char* tag, int32_t tagLength,
                                            int32_t nameLength, const char* name,
                                            char separator, const char* quotes,
                                            const char* delimiters);

// The trimmed text between the first "<title>" and the following "</title>".
int32_t GetHtmlTitle(const char* text, int32_t length, CStr& title);

// Scripts are overwritten with spaces (offsets into the text stay valid); the other
// sections are removed, markers included. RemoveTags keeps an unclosed "<".
int32_t RemoveScripts(CStr& text);
int32_t RemoveStyleBlocks(CStr& text);
int32_t RemoveComments(CStr& text);
int32_t RemoveFrames(CStr& text);
int32_t RemoveInputTags(CStr& text);
int32_t RemoveTags(CStr& text);

#endif  // SHARED_EMAIL_HTML_HTML_SCAN_H
