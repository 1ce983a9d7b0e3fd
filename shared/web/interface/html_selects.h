// Select lists that pages of the web interface write: a range of numbers, a list of
// (value, label) pairs, and such a list taken from a template token's options.
//
// Interface (each appends to out):
//   WriteSelectHTML(name, title, extra, from, to, step, selected, out): the head
//     '<select id="<name>" name="<name>" title="<title>" <extra>>' CR LF, an option for
//     every v = from, from + step, ... up to and including to (the one equal to selected
//     marked), then "</select>" CR LF;
//   WriteSelectHTMLList(name, title, extra, pairs, start, end, selected, out) -> 1, or 0
//     without a list: the same head, an option for every pair at start, start + 2, ...
//     below end (value, then label; the one whose value equals selected without regard
//     to case marked); a value "<name>#<code>" gives the value <name> with the
//     background colour #<code>;
//   WriteSelectFromTokenOptions(tokenIndex, page, required, selected, out) -> 1, or 0
//     when the token has fewer than `required` options (the template's missing-options
//     comment is written): options 0 and 1 are the name and title, the rest the pairs.
//
// Security: name, title and extra are the caller's own text (template options, code) and
// are written as they are; values and labels are HTML-escaped (entities already in them
// are kept), because pairs may come from stored data.
#ifndef SHARED_WEB_INTERFACE_HTML_SELECTS_H
#define SHARED_WEB_INTERFACE_HTML_SELECTS_H

#include <cstdint>

class CStr;
class CSZList;
class CTemplate;

void WriteSelectHTML(const char* name, const char* title, const char* extra, int32_t from,
                     int32_t to, int32_t step, int32_t selected, CStr& out);

int32_t WriteSelectHTMLList(const char* name, const char* title, const char* extra,
                            const CSZList* pairs, int32_t start, int32_t end, const char* selected,
                            CStr& out);

int32_t WriteSelectFromTokenOptions(int32_t tokenIndex, const CTemplate* page, int32_t required,
                                    const char* selected, CStr& out);

#endif  // SHARED_WEB_INTERFACE_HTML_SELECTS_H
