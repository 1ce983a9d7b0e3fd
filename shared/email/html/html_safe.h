// Safe display of HTML from mail, and links for the URLs of an escaped plain text.
//
// Interface:
//   MakeHtmlSafe(text, flags)                 the text neutralised in place
//   UndoMakeHtmlSafe(text, flags)             the markers of `flags` removed again
//   MarkExternalLinksInText(text, flags, target)
//   ReplaceUrlAttributes(text, urls, replacement) -> how many values it replaced
//   kSafeMarkImages (1), kSafeMarkLinks (2), kSafeMarkEvents (4), kSafeMarkScripts (8)
//
// MakeHtmlSafe inserts markers that browsers do not understand, so the HTML keeps its
// look while nothing in it runs; UndoMakeHtmlSafe takes the marker of each flag out again
// (for a reply that quotes the original). Whatever the flags, every on* attribute is
// marked "QZVSAFEJS", every active element ("<script" and "</script" among them) gets
// "QZVSAFE" before its name, and so does every attribute that submits or reports
// elsewhere (form, formaction, formmethod, formenctype, formtarget, formnovalidate, ping),
// which is never undone; flag 1 marks every remote image source "QZVSAFEIMG" (a URL of a
// scheme but "cid:", or "//host"; judged after references are decoded, white space
// dropped and backslashes read as slashes, as a browser reads it) and renames the
// other picture attributes that name a remote source (srcset, poster, background, lowsrc,
// dynsrc) with "QZVSAFEIMG" before their names (remote images stay unloaded until the
// reader asks), flag 2 marks every link target
// "QZVSAFEHREF". URLs of schemes that run code or are not web, mail or content-id URLs
// get "QZVSAFEURL", CSS that loads or runs something gets "QZVSAFE" inside, and a style
// attribute that hides such CSS behind escapes or references is renamed; neither of
// those is ever undone.
//
// Security: this is the filter between received mail and the webmail pages. It reads
// tags as a browser's tokenizer does (quotes only around values, comments and raw-text
// elements as HTML defines them), decodes character references and drops the white space
// a URL parser ignores before it judges a URL, and closes an unfinished tag, comment or
// raw-text element at the end so that the page around the body is never swallowed.
#ifndef SHARED_EMAIL_HTML_HTML_SAFE_H
#define SHARED_EMAIL_HTML_HTML_SAFE_H

#include <cstdint>
#include <functional>
#include <vector>

#include "shared/base/strings/str.h"

inline constexpr uint32_t kSafeMarkImages = 1;
inline constexpr uint32_t kSafeMarkLinks = 2;
inline constexpr uint32_t kSafeMarkEvents = 4;
inline constexpr uint32_t kSafeMarkScripts = 8;

// Flag 2 of MarkExternalLinksInText: the title warns instead of showing the URL;
// flag 4: links open in the named target window.
inline constexpr uint32_t kExternalLinkWarning = 2;
inline constexpr uint32_t kExternalLinkTarget = 4;

void MakeHtmlSafe(CStr& text, uint32_t flags);
// Every reference to one of urls, compared as a browser reads both (references decoded,
// white space dropped, any case), becomes replacement(index of that url) whole: the
// value of a URL attribute (href, src, background, ...) inside its own quotes, each URL
// of a srcset list, and each CSS url() of a drawing property (a background, a list
// marker, content, a border image) of a style attribute or a style element. The marks
// MakeHtmlSafe gives remote pictures are read through: a "src" value behind the image
// marker is replaced with its marker, a picture attribute it renamed gets its name back
// once every source in it is replaced, and a marked url() becomes a plain one. The
// replacement holds no quotes, white space, '>' or ')' and does not end in a comma, so
// it is one URL wherever it stands. With cssReplacement, a CSS url() token that names
// one (with the filter's mark in front of it) becomes cssReplacement(index) whole
// instead, which must be one CSS value. A url() that draws nothing (a cursor, one inside
// image-set() or another function) stays as it is. The tags are read as MakeHtmlSafe
// reads them; text, comments, end tags and every other attribute stay as they are, so
// nothing outside those URLs (and the marks in front of them) can ever change. Each
// value is looked up in a table of the urls (the first of equal ones counts): one pass
// over the text, however many urls there are.
//
// Each value is replaced as the browser uses it. It draws the picture where it stands:
// the src and srcset of an <img> that name one picture alone, the
// poster of a <video>, the background of a table, its cells or the body. It may draw it:
// one of the several sources of an <img>, or any source inside a <picture>, among which
// the browser chooses by the reader's screen and colour scheme; with
// candidateReplacement, such a value becomes candidateReplacement(index) instead. It only
// names it: every other URL attribute (a link's href, the src of an embed, a frame or a
// track, lowsrc, dynsrc); with linkReplacement such a value becomes linkReplacement(index)
// instead (a srcset that draws nothing stays), and with an empty replacement only those
// values change.
int32_t ReplaceUrlAttributes(CStr& text, const std::vector<CStr>& urls, const std::function<CStr(size_t)>& replacement,
                             const std::function<CStr(size_t)>& cssReplacement = nullptr,
                             const std::function<CStr(size_t)>& linkReplacement = nullptr,
                             const std::function<CStr(size_t)>& candidateReplacement = nullptr);
void UndoMakeHtmlSafe(CStr& text, uint32_t flags);

// Turns every http:// and https:// URL (any case) of an HTML-escaped plain text into a
// link. A URL ends at white space and at a double quote, an apostrophe, "<" or ">" (also
// when written as "&quot;", "&#39;", "&apos;", "&lt;" or "&gt;"), and every value the
// link's attributes get is HTML-escaped: a URL of the mail can never end an attribute or
// the link's tag and add attributes of its own (an event handler, autofocus).
void MarkExternalLinksInText(CStr& text, uint32_t flags, const char* targetName);

#endif  // SHARED_EMAIL_HTML_HTML_SAFE_H
