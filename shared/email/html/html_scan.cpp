// Small forward scans over HTML text (see html_scan.h).
#include "shared/email/html/html_scan.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"

namespace {

// The end text has to fit whole into this window, counted from just after the tag name: a one-byte
// end text at offset 511 is found, one at offset 512 is not.
constexpr int32_t kTagEndWindow = 512;

// The parameter is unsigned because a plain char may be signed, and the byte 0x92 would then be
// negative and never equal 0x92. A '/' does not end a name here, so FindScriptStart tests for it
// separately.
bool IsTagNameEnd(unsigned char c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '"' || c == '\'' ||
         c == '`' || c == 0x92 || c == '>';
}

// strchr also finds the terminator of the set, so a zero byte in the text has to be ruled out
// first. A null set holds nothing.
bool InSet(const char* set, char c) { return set != nullptr && c != 0 && std::strchr(set, c); }

int32_t RemoveSectionsNoCase(CStr& text, const char* start, const char* end, char fill) {
  text.RemoveSections(static_cast<int32_t>(std::strlen(start)), start,
                      static_cast<int32_t>(std::strlen(end)), end, fill, false);
  return 0;
}

// The first delimiter at or after `position` that lies outside quotes (a quote is closed
// by its own kind), or `end`.
const char* SkipToDelimiter(const char* position, const char* end, const char* quotes,
                            const char* delimiters) {
  char quote = 0;
  // Delimiters count only while no quote is open, so an unclosed quote runs on to `end`.
  for (; position < end && (quote != 0 || !InSet(delimiters, *position)); ++position) {
    if (quote != 0 && *position == quote) {
      quote = 0;
    } else if (quote == 0 && InSet(quotes, *position)) {
      quote = *position;
    }
  }
  return position;
}

// The first "<script" tag (any case, its name ended) at or after `from`, or null.
const char* FindScriptStart(const char* from, const char* end) {
  while (from < end) {
    const char* hit = MemFindNoCase(from, static_cast<int32_t>(end - from), "<script", 7);
    if (hit == nullptr) return nullptr;
    // A "<script" on which the text ends counts as a tag. "<scripts>" does not, and the search
    // goes on behind it.
    if (hit + 7 >= end || IsTagNameEnd(static_cast<unsigned char>(hit[7])) || hit[7] == '/') return hit;
    from = hit + 7;
  }
  return nullptr;
}

}  // namespace

uint32_t IsHtmlText(const char* text, int32_t length, uint32_t* flags) {
  uint32_t local = 0;
  // With null flags the bits go to a local, so the code below needs no further null tests. Bits
  // are only added: flags used for an earlier text keep what that text set, and the answer
  // includes it.
  uint32_t& bits = flags != nullptr ? *flags : local;
  if (text == nullptr || length <= 0) return bits & kHtmlFlagIsHtml;
  bits |= kHtmlFlagExamined;
  if (MemFindNoCase(text, length, "<html", 5) != nullptr) {
    bits |= kHtmlFlagHasHtmlTag | kHtmlFlagIsHtml;
  }
  if (MemFindNoCase(text, length, "<body", 5) != nullptr) {
    bits |= kHtmlFlagHasBodyTag | kHtmlFlagIsHtml;
  }
  return bits & kHtmlFlagIsHtml;
}

int32_t FindHtmlTag(const char* data, int32_t length, int32_t nameLength, const char* name,
                    int32_t endLength, const char* endText, const char** tagStart,
                    const char** tagEnd) {
  *tagStart = nullptr;
  *tagEnd = nullptr;
  if (data == nullptr || name == nullptr || endText == nullptr || nameLength <= 0 ||
      endLength <= 0) {
    return 0;
  }
  const char* end = data + length;
  const char* from = data;
  while (from < end) {
    const char* hit = MemFindNoCase(from, static_cast<int32_t>(end - from), name, nameLength);
    if (hit == nullptr) return 0;
    const char* after = hit + nameLength;
    // The test against `end` comes first, so a name that ends the range is no hit and the byte
    // behind it is not read.
    if (after < end && IsTagNameEnd(static_cast<unsigned char>(*after))) {
      const int32_t window = static_cast<int32_t>(std::min<ptrdiff_t>(end - after, kTagEndWindow));
      if (const char* close = MemFind(after, window, endText, endLength)) {
        *tagStart = after;
        *tagEnd = close;
        return 1;
      }
    }
    // A name that runs on, or has no end text in its window, does not end the search: in
    // "<imgx><IMG src=a.gif>" the second tag is the hit.
    from = after;
  }
  return 0;
}

std::unique_ptr<CStr> GetHtmlAttributeValue(const char* tag, int32_t tagLength,
                                            int32_t nameLength, const char* name,
                                            char separator, const char* quotes,
                                            const char* delimiters) {
  if (tag == nullptr || name == nullptr || nameLength <= 0 || tagLength <= 0) return nullptr;
  const char* end = tag + tagLength;
  const char* position = tag;
  // The rest of the tag name.
  while (position < end && !InSet(delimiters, *position)) ++position;
  while (position < end) {
    while (position < end && InSet(delimiters, *position)) ++position;
    if (position >= end) break;
    // The length test keeps position[nameLength] inside the tag. The separator must directly
    // follow the name; delimiters are passed over only after it.
    if (end - position > nameLength && position[nameLength] == separator &&
        AsciiMemEqualNoCase(position, name, nameLength)) {
      const char* value = position + nameLength + 1;
      while (value < end && InSet(delimiters, *value)) ++value;
      const char* valueEnd = SkipToDelimiter(value, end, quotes, delimiters);
      // All quote characters at both ends go, not just one pair. For href="x y" the quoted blank
      // does not end the value, which becomes x y; for href="" both quotes go and the result is an
      // empty string, not null.
      if (value < valueEnd && InSet(quotes, *value)) {
        while (value < valueEnd && InSet(quotes, *value)) ++value;
        while (valueEnd > value && InSet(quotes, valueEnd[-1])) --valueEnd;
      }
      return std::make_unique<CStr>(static_cast<int32_t>(valueEnd - value), value);
    }
    // Not this attribute: pass over the token, quoted parts and all.
    position = SkipToDelimiter(position, end, quotes, delimiters);
  }
  return nullptr;
}

// `title` is changed only when both markers are found; on 0 it keeps its old content.
int32_t GetHtmlTitle(const char* text, int32_t length, CStr& title) {
  if (text == nullptr || length <= 0) return 0;
  const char* open = MemFindNoCase(text, length, "<title>", 7);
  if (open == nullptr) return 0;
  open += 7;
  const char* close =
      MemFindNoCase(open, static_cast<int32_t>(text + length - open), "</title>", 8);
  if (close == nullptr) return 0;
  title.SetBytes(static_cast<int32_t>(close - open), open);
  title.Trim();
  return 1;
}

// The fill keeps the length: "<script>x()</SCRIPT>" becomes 20 spaces.
int32_t RemoveScripts(CStr& text) { return RemoveSectionsNoCase(text, "<SCRIPT", "</SCRIPT>", ' '); }
int32_t RemoveStyleBlocks(CStr& text) { return RemoveSectionsNoCase(text, "<style", "</style>", 0); }
// A "<!--" inside a script element is script, not a comment: browsers run what it wraps
// ("<script><!-- window.open(...) //--></script>"), so the script stays whole. Where the
// next script begins is searched again only once the walk has passed it.
int32_t RemoveComments(CStr& text) {
  // These pointers look into the buffer of `text`, so `text` must stay unchanged until the last
  // piece has been copied to `kept`.
  const char* at = text.GetTextOrEmpty();
  const char* end = at + text.GetLength();
  const char* script = nullptr;
  bool scriptSearched = false;
  std::string kept;
  for (;;) {
    const char* comment = MemFind(at, static_cast<int32_t>(end - at), "<!--", 4);
    if (comment == nullptr) break;
    // A null `script` after a search is final, since no later start can find one either. A script
    // lying inside a removed comment falls behind `at` and is searched anew.
    if (!scriptSearched || (script != nullptr && script < at)) {
      script = FindScriptStart(at, end);
      scriptSearched = true;
    }
    if (script != nullptr && script < comment) {
      const char* close = MemFindNoCase(script, static_cast<int32_t>(end - script), "</script", 8);
      const char* after = close != nullptr ? close : end;
      // The piece stops before "</script", which is copied with the next piece. A script without
      // an end tag keeps all the rest.
      kept.append(at, after);
      at = after;
      continue;
    }
    const char* close = MemFind(comment + 4, static_cast<int32_t>(end - comment - 4), "-->", 3);
    // An unclosed comment stays: `at` has not moved past it, so the final append copies it along
    // with the tail.
    if (close == nullptr) break;
    kept.append(at, comment);
    at = close + 3;
  }
  // `at` moves only when a script was kept or a comment dropped, so here nothing was found to
  // remove and the text is left as it is.
  if (at == text.GetTextOrEmpty()) return 0;
  kept.append(at, end);
  text.SetBytes(static_cast<int32_t>(kept.size()), kept.data());
  return 0;
}
int32_t RemoveFrames(CStr& text) {
  return RemoveSectionsNoCase(text, "<frame><noframes", "</frame>", 0);
}
int32_t RemoveInputTags(CStr& text) { return RemoveSectionsNoCase(text, "<input", ">", 0); }
int32_t RemoveTags(CStr& text) {
  text.RemoveBracketed('<', '>');
  return 0;
}
