// Text summaries of stored XML documents: the text summary (the beginning of a text cut
// to a number of sentences, words or characters) and the concept summary (the sentences
// whose words weigh most in the index). The XML document index stores one per summary
// form with each document ("indexsummary<form>").
//
// Interface:
//   BuildTextSummary(content, form, out): out replaced by the summary; left
//     unchanged when the content or the form is empty;
//   BuildConceptSummary(store, documentTotal, content, form, out): appends the
//     best-scoring sentences (CKeywordStore::ScoreSentences of the "text" store, with the
//     index's document total), each with its end character and a blank;
//   IsConceptForm(form): "concept" anywhere, without case.
//
// Form: a count, then "sentence", "word" or "char" (no case; anything else
// means characters), then optionally "..." for an ellipsis after a cut summary. A
// concept form's count defaults to 3.
//
// Text is UTF-8 and is cut only between characters (lead bytes of two, three and four
// bytes), so a summary of valid UTF-8 is valid UTF-8; a character summary never ends in
// a half character reference ("&amp" without its ';').
#ifndef ARCHIVEINDEX_XMLINDEX_TEXT_SUMMARY_H
#define ARCHIVEINDEX_XMLINDEX_TEXT_SUMMARY_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CKeywordStore;

void BuildTextSummary(const char* content, const char* form, CStr& out);
void BuildConceptSummary(CKeywordStore& store, int32_t documentTotal, const char* content,
                         const char* form, CStr& out);
bool IsConceptForm(const char* form);

#endif  // ARCHIVEINDEX_XMLINDEX_TEXT_SUMMARY_H
