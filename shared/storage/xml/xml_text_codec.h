// Text conversions between the XML parser, the node tree and the writer: the parser's
// UTF-8 into the tree's 8-bit text, and the tree's texts back into XML text where the
// CStr::AppendEscaped modes alone would change them.
//
// Interface:
//   AppendUtf8As8Bit(out, bytes, count)          parser text (UTF-8, references already
//                                                resolved) as 8-bit text;
//   AppendRawTextEscaped(out, text, count)       raw-text (UTF-8) element text as XML
//                                                text, non-ASCII as character references;
//   AppendCDataSection(out, text, count, utf8)   a text as CDATA section(s).
//
// Security: the output of the two writers is well-formed XML text whatever bytes the
// text holds: "<", "&" and "]]>" can never end the element or the section early.
#ifndef SHARED_STORAGE_XML_XML_TEXT_CODEC_H
#define SHARED_STORAGE_XML_XML_TEXT_CODEC_H

#include <cstdint>

class CStr;

// Code points up to 0xFF become one byte, others vanish (the 8-bit text cannot hold
// them). Unlike AppendEscaped mode 2 nothing is unescaped a second time: the parser has
// resolved "&amp;lt;" to "&lt;", and that text stays "&lt;".
void AppendUtf8As8Bit(CStr& out, const char* bytes, int32_t count);

// "&", "<", ">" as entities; each UTF-8 sequence as one "&#N;" of its code point (a byte
// that starts no well-formed sequence as the reference of its own value). Line breaks
// and blanks stay as they are; other control bytes, which XML cannot hold, become blanks.
void AppendRawTextEscaped(CStr& out, const char* text, int32_t count);

// "<![CDATA[" text "]]>": the text literally, as UTF-8 (8-bit text is converted; in a
// UTF-8 text a byte that starts no well-formed sequence is taken as Latin-1), control
// bytes other than TAB, LF and CR as blanks, and every "]]>" split over two sections.
void AppendCDataSection(CStr& out, const char* text, int32_t count, bool utf8Text);

#endif  // SHARED_STORAGE_XML_XML_TEXT_CODEC_H
