// WriteTextWithCodeTable: a text written into a page in the page's charset, HTML-escaped,
// shortened and with its line breaks kept, as its flags ask.
//
// Interface: WriteTextWithCodeTable(toCharset, fromCharset, length, text, out, flags,
// maxLength, ellipsis), charsets as ids (charset_ids.h). In this order:
//   kTextConvert   with different charsets, the text is converted from fromCharset to
//                  toCharset (charset_converter.h; what the target cannot hold is
//                  dropped; a conversion that fails leaves the text as it was);
//   maxLength > 0  a longer text is cut to maxLength bytes (in UTF-8 at the start of the
//                  character that does not fit) and ellipsis (the caller's text, written
//                  as it is) goes behind it;
//   kTextEscape    the text is HTML-escaped: '&' (unless an entity follows), '<', '>',
//                  '"' and "'"; with kTextSpacesAsNbsp blanks become "&nbsp;"; outside
//                  UTF-8 bytes from 160 up become their named entity;
//   kTextLineBreaks  every CR LF becomes "<BR>".
// The result is appended to out.
//
// ConvertToPageCharset(text, sourceCharset, pageCharset): a mail body already made into
// page markup (HTML-safe, escaped) rewritten from the MIME charset it was sent in into the
// page's (MIME names, as a Content-Type's "charset=" and the area's encoding). A page in a
// single-byte charset gets every character it cannot hold as a numeric character
// reference ("&#20013;"), so nothing of the text is lost; other pages get what the
// converter can write. An unknown or equal charset leaves the text as it is.
// AppendHtmlInPageCharset(utf8, pageCharset, out): a text in UTF-8 (a header text read
// through the header decoder) HTML-escaped as AppendHtmlValue escapes it and appended in
// the page's charset as ConvertToPageCharset writes it.
// ConvertEachToUtf8(texts, pageCharset): every text of the list (the parts of a row
// template, written in the page's charset) rewritten into UTF-8, so that rows of UTF-8
// values can be written with them and the rows taken back into the page's charset whole
// by ConvertToPageCharset.
// ConvertForPageThenFilter(text, sourceCharset, pageCharset, filter) -> false when the
// text cannot be converted (its charset is unknown, or the converter refused it; the
// text is left as it was and the caller shows it as text): a mail body converted from
// its MIME charset (none: the page's) to UTF-8, zero bytes and bytes that begin no
// UTF-8 character made "?", then filter(text), then written in the page's charset as
// ConvertToPageCharset does. The filter (the mail HTML filter, the escaping of a plain
// text) thus reads the characters the browser will read: every ASCII byte it sees is
// one of the page's, at the same place, and the last step writes every other
// character on its own (as bytes of its own or a reference), so nothing the filter
// let through changes its meaning. Filtering the text before converting it is what
// this prevents: UCS-2 hides its markup from a byte filter, and a double-byte lead
// byte swallows the quote after it in the converter.
// CharsetOfContentType(value, out): the "charset" parameter of a Content-Type value,
// unquoted; empty when there is none.
//
// Why the cut comes before the escape: cutting an escaped text could split an entity
// ("&am") or leave half a UTF-8 character, and either would show as garbage.
#ifndef SHARED_WEB_INTERFACE_TEXT_WITH_CODE_TABLE_H
#define SHARED_WEB_INTERFACE_TEXT_WITH_CODE_TABLE_H

#include <cstdint>
#include <functional>

class CStr;
class CSZList;

inline constexpr int32_t kTextEscape = 1;
inline constexpr int32_t kTextConvert = 2;
inline constexpr int32_t kTextSpacesAsNbsp = 4;
inline constexpr int32_t kTextLineBreaks = 8;

void WriteTextWithCodeTable(int32_t toCharset, int32_t fromCharset, int32_t length,
                            const char* text, CStr& out, int32_t flags, int32_t maxLength,
                            const char* ellipsis);

void ConvertToPageCharset(CStr& text, const char* sourceCharset, const char* pageCharset);
void AppendHtmlInPageCharset(const char* utf8, const char* pageCharset, CStr& out);
void ConvertEachToUtf8(CSZList& texts, const char* pageCharset);
bool ConvertForPageThenFilter(CStr& text, const char* sourceCharset, const char* pageCharset,
                              const std::function<void(CStr&)>& filter);
void CharsetOfContentType(const char* contentType, CStr& out);

#endif  // SHARED_WEB_INTERFACE_TEXT_WITH_CODE_TABLE_H
