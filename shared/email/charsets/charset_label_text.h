// Text in a charset named by its MIME label, read through ICU's converters: the one
// reading of labels that the header-word decoder and the archive's body text share. ICU
// knows the labels mail carries beyond the fixed table of charset_ids.h (GB18030,
// Big5-HKSCS, ISO-2022-KR, KOI8-U, ISO-8859-8-I, x-mac-roman and many more) and compares
// them as the IANA registry does (case, '-' and '_' ignored).
//
// Interface:
//   OpenLabelConverter(label) -> ICU's converter for the label (an RFC 2231 language after
//       "*" is dropped: "utf-8*en"); null when ICU does not know it or the label is null
//       or empty. Text labelled ISO-8859-1 or US-ASCII is read as windows-1252, its
//       superset: mail programs label windows-1252 text so, and its C1 range would
//       otherwise come out as invisible controls;
//   LabelledTextToUnicode(bytes, length, label, &out) -> false when the label is unknown
//       (out untouched); else true with the text (bytes the charset does not map become
//       substitution characters);
//   LabelledTextToUtf8(bytes, length, label, &out): the same as UTF-8.
#ifndef SHARED_EMAIL_CHARSETS_CHARSET_LABEL_TEXT_H
#define SHARED_EMAIL_CHARSETS_CHARSET_LABEL_TEXT_H

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>

struct LabelConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using LabelConverter = std::unique_ptr<UConverter, LabelConverterCloser>;

LabelConverter OpenLabelConverter(const char* label);

bool LabelledTextToUnicode(const char* bytes, int32_t length, const char* label, icu::UnicodeString& out);

bool LabelledTextToUtf8(const char* bytes, int32_t length, const char* label, std::string& out);

#endif  // SHARED_EMAIL_CHARSETS_CHARSET_LABEL_TEXT_H
