// The body text of an e-mail that the full-text row keeps, made UTF-8 once where the
// e-mail is read for the index: the readable text of every text part (HTML as the text the
// mail program shows of it), each read in its own charset. (The subject is the e-mail's
// decoded subject, UTF-8 already.)
//
// Interface:
//   ConvertTextToUtf8(text, charsetName): the text, in the named charset, as UTF-8 in
//     place: through the charset table when it holds the name, else through ICU's
//     converter of that label (charset_label_text.h). A text that names no charset the
//     converters know (or US-ASCII or UTF-8) is kept when it is well-formed UTF-8 and
//     read as Windows-1252 otherwise, so that the result is UTF-8 whatever the sender
//     declared.
//   AppendBodyTextUtf8(entity, limit, out): appends the text of the entity's plain and
//     HTML parts (not those marked as attachments), each as UTF-8 and ended by CR LF,
//     until out holds `limit` bytes.
#ifndef ARCHIVEINDEX_INDEXES_EMAIL_TEXT_UTF8_H
#define ARCHIVEINDEX_INDEXES_EMAIL_TEXT_UTF8_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CMimeEntity;

void ConvertTextToUtf8(CStr& text, const char* charsetName);
void AppendBodyTextUtf8(CMimeEntity& entity, int32_t limit, CStr& out);

#endif  // ARCHIVEINDEX_INDEXES_EMAIL_TEXT_UTF8_H
