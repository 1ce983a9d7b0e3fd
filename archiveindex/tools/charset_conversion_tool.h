// The character-set converter's test tool (the archive index service's "-textxmldecode"):
// converts the XML files of a test folder to UTF-8 by their declared encoding, so that a
// person can compare the results, or turns the UTF-8 results back.
//
// Interface: TestCharsetConversion(reverse) -> the number of files written, or -1 when
// the input folder cannot be read. Forward: every "*.xml" file of "testdata/xmlencoded/"
// is converted from the character set its declaration names to UTF-8, the declaration
// rewritten, and written under the same name to "testdata/xmlutf8/" (created when
// missing). Reverse: every file of "testdata/xmlutf8/" is converted back to the character
// set of the same-named file in "testdata/xmlencoded/" (Windows-1252 when there is none)
// and written to "testdata/xmlreencoded/". A file whose declaration names no known
// character set, or that does not convert, is left out.
#ifndef ARCHIVEINDEX_TOOLS_CHARSET_CONVERSION_TOOL_H
#define ARCHIVEINDEX_TOOLS_CHARSET_CONVERSION_TOOL_H

#include <cstdint>

inline constexpr char kXmlEncodedFolder[] = "testdata/xmlencoded/";
inline constexpr char kXmlUtf8Folder[] = "testdata/xmlutf8/";
inline constexpr char kXmlReencodedFolder[] = "testdata/xmlreencoded/";

int32_t TestCharsetConversion(bool reverse);

#endif  // ARCHIVEINDEX_TOOLS_CHARSET_CONVERSION_TOOL_H
