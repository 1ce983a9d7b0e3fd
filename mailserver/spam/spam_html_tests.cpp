// The HTML and body-text tests and the text preparations of the spam check.
#include "mailserver/spam/spam_html_tests.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_tests.h"
#include "mailserver/spam/pattern_agent.h"
#include "shared/base/checksum/crc.h"
#include "shared/base/colours/colour_names.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/html/html_document.h"
#include "shared/email/html/html_scan.h"
#include "shared/email/html/html_to_text.h"
#include "shared/email/message/email.h"
#include "shared/email/text/word_set.h"

namespace {

// Null text gives null, the same answer as "not found", so the tests that receive a null html
// pointer end without a hit instead of searching it.
const char* FindNoCase(const char* text, const char* pattern) {
  return text == nullptr ? nullptr : StrFindNoCaseForwarder(text, pattern);
}

// The bytes of the tag that starts at `tag` up to (not including) its '>', or the end.
int32_t TagLength(const char* tag) {
  const char* end = strchr(tag, '>');
  return end != nullptr ? static_cast<int32_t>(end - tag) : static_cast<int32_t>(strlen(tag));
}

// A missing attribute and an empty value both come back as an empty string. Where the difference
// matters, as for "data" and "codebase" in SpamTestActiveX, the caller uses GetHtmlAttributeValue
// itself and checks for null.
std::string AttributeValue(const char* tag, int32_t tagLength, const char* name, const char* delimiters) {
  std::unique_ptr<CStr> value =
      GetHtmlAttributeValue(tag, tagLength, static_cast<int32_t>(strlen(name)), name, '=', "\"'", delimiters);
  return value != nullptr ? std::string(value->GetTextOrEmpty()) : std::string();
}

bool IsWhite(const std::string& colour) {
  return strcasecmp(colour.c_str(), "#ffffff") == 0 || strcasecmp(colour.c_str(), "ffffff") == 0 ||
         strcasecmp(colour.c_str(), "white") == 0;
}

// rfind with position 0 compares at the start only, so a long text is not scanned for the prefix.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Overwrites the half-open range with blanks instead of erasing it. The length stays the same, so
// pointers that SpamTestFonts holds into the text remain valid while it goes on searching.
void Blank(char* from, const char* to) {
  for (; from < to; ++from) *from = ' ';
}

}  // namespace

namespace {

// Digits are separators too, so a number never forms a word or part of one in the mismatch sample.
constexpr char kMismatchSeparators[] = ".?!\"'`\222\243\200$;:,(){}[]<>\254%^*+=@~#/|\\0123456789-&_ \r\n\t";
constexpr int32_t kMismatchBuckets = 10000;
constexpr int32_t kMismatchSample = 100;

void TrimText(CStr& text) {
  if (text.GetLength() > 0) text.Trim();
}

// The multipart's text before its first boundary line, trimmed; empty without one.
std::string PreambleOf(CEmail* email) {
  const char* boundary = email->GetBoundary();
  if (boundary == nullptr || *boundary == 0) return {};
  std::unique_ptr<CStr> body = email->ReadContent(0, 65536);
  if (body == nullptr || body->GetLength() == 0) return {};
  const std::string text(body->GetTextOrEmpty(), static_cast<size_t>(body->GetLength()));
  const std::string marker = std::string("--") + boundary;
  // The marker counts only at the start of the body or right behind a line feed, so the same
  // characters inside a line are not taken for a boundary. At the very start the preamble has
  // length 0 and the result is empty.
  size_t at = text.rfind(marker, 0) == 0 ? 0 : text.find("\n" + marker);
  if (at == std::string::npos) return {};
  std::string preamble = text.substr(0, at);
  const size_t first = preamble.find_first_not_of(" \r\n\t");
  if (first == std::string::npos) return {};
  return preamble.substr(first, preamble.find_last_not_of(" \r\n\t") - first + 1);
}

// The HTML without its style sections, as text.
CStr HtmlTextWithoutStyles(const CStr& html) {
  std::string text(html.GetTextOrEmpty(), static_cast<size_t>(html.GetLength()));
  std::string lower = SpamLowerCopy(text);
  // The lower-case copy supplies the offsets for the original, so each erase must hit both strings
  // alike or the offsets drift apart. `start` is not advanced after an erase, because the text
  // behind the section has moved to that place.
  for (size_t start = 0; (start = lower.find("<style", start)) != std::string::npos;) {
    const size_t end = lower.find("</style>", start);
    // The 8 is the length of "</style>". In "a<style>x</style>b" start is 1 and end is 9, so 16
    // bytes go and "ab" remains. A section that is not closed is dropped through to the end of the
    // text.
    const size_t length = end == std::string::npos ? std::string::npos : end + 8 - start;
    text.erase(start, length);
    lower.erase(start, length);
  }
  CStr converted(text.c_str());
  HtmlToText(converted);
  return converted;
}

// The words of the plain text that the converted HTML lacks, sampled: true when at most
// 55 percent of the sample occurs there.
bool PlainWordsMissingFromHtml(const CStr& htmlText, const CStr& plain) {
  CTokenTable words(kMismatchBuckets);
  words.Tokenize(plain.GetTextOrEmpty(), plain.GetLength(), kMismatchSeparators, CPatternAgent::ExcludedWords(),
                 nullptr, false, 1, 0, CTokenTable::kNoFixedLength);
  const int32_t count = words.GetEntryCount();
  // Without this exit the modulo and the division below would be by zero.
  if (count == 0) return false;
  // The seed comes from the text itself, so the same message draws the same sample and gets the
  // same verdict on each check. The "| 1u" keeps the seed from being zero.
  std::minstd_rand random(Crc32(plain.GetLength(), plain.GetTextOrEmpty()) | 1u);
  const int32_t sample = std::min(count, kMismatchSample);
  int32_t found = 0;
  for (int32_t i = 0; i < sample; i++) {
    // Draws are made with replacement: a word may be picked twice, and a text of 30 words gets 30
    // draws that need not cover all of them.
    const CTokenEntry* entry = words.GetEntryByIndex(static_cast<int32_t>(random() % static_cast<uint32_t>(count)));
    if (entry != nullptr && FindNoCase(htmlText.GetTextOrEmpty(), words.GetWord(*entry)) != nullptr) found++;
  }
  // Integer division rounds down: 5 of 9 found gives 500 / 9 = 55 and counts as missing, while 56
  // of 100 does not.
  return found * 100 / sample <= 55;
}

bool IsContentMismatch(const CStr& html, const CStr& plain) {
  // With at least one side empty, unequal lengths mean that exactly one of them has text, which is
  // a mismatch. Two empty sides are not.
  if (html.GetLength() == 0 || plain.GetLength() == 0) return html.GetLength() != plain.GetLength();
  const CStr htmlText = HtmlTextWithoutStyles(html);
  const int32_t h = htmlText.GetLength();
  const int32_t p = plain.GetLength();
  // Texts of 30 bytes or fewer, and very long ones, are not judged at all. This also keeps `p`
  // above zero for the division below.
  if (h <= 30 || p <= 30 || p >= 4096 || h >= 2048) return false;
  const double ratio = h * 100.0 / p;
  // The ratio is the HTML text's length in percent of the plain text's. For 100 bytes of plain
  // text, 90 bytes of HTML text pass, 300 are a mismatch and 500 pass again. Below 80 percent the
  // length alone does not decide and the words are sampled.
  if (ratio >= 80) return ratio > 200 && ratio <= 400;
  return PlainWordsMissingFromHtml(htmlText, plain);
}

}  // namespace

// Fills both texts for a multipart message; for a single part the plain text is fetched only when
// there is no HTML. Returns whether the message is multipart, not whether a text was found, and
// leaves both texts empty for a null e-mail.
bool GetBodyTexts(CEmail* email, CStr& html, CStr& plain, int32_t* level) {
  html.Empty();
  plain.Empty();
  if (email == nullptr) return false;
  bool multipart = email->IsMultipart(kWalkMessages);
  CHtmlDocument document;
  if (multipart) {
    // Taken before the HTML walk can change *level, so that the plain walk starts from the same
    // number instead of adding to the depth already counted.
    const int32_t startLevel = level != nullptr ? *level : 0;
    if (email->GetBodyHtml(document, nullptr, 0, level) == 0 && document.IsHtml()) {
      html.AssignCString(document.GetTextOrEmpty());
    }
    // Both walks see the same nesting; the deeper count is the e-mail's.
    CHtmlDocument plainDocument;
    int32_t plainLevel = startLevel;
    if (email->GetBodyPlain(plainDocument, nullptr, 0, &plainLevel) == 0) {
      plain.AssignCString(plainDocument.GetTextOrEmpty());
    }
    if (level != nullptr) *level = std::max(*level, plainLevel);
  } else {
    if (email->GetBodyHtml(document, nullptr, 0, nullptr) == 0 && document.IsHtml()) {
      html.AssignCString(document.GetTextOrEmpty());
    }
    if (html.GetLength() == 0) {
      CHtmlDocument plainDocument;
      if (email->GetBodyPlain(plainDocument, nullptr, 0, nullptr) == 0) {
        plain.AssignCString(plainDocument.GetTextOrEmpty());
      }
    }
  }
  // Trimming comes before the length check below, so a text of nothing but white space counts as
  // absent there.
  TrimText(html);
  TrimText(plain);
  // With both texts present, a non-empty preamble takes the place of the plain part, so what the
  // caller then gets in `plain` is the preamble.
  if (html.GetLength() > 0 && plain.GetLength() > 0) {
    const std::string preamble = PreambleOf(email);
    if (!preamble.empty()) plain.AssignCString(preamble.c_str());
  }
  return multipart;
}

// The content type covers an HTML message whose extracted text came out empty.
bool IsHtmlContent(CEmail* email, const CStr& html) {
  return html.GetLength() > 0 || (email != nullptr && email->IsTextHtml());
}

void SpamTestContentMismatch(CSpamTestSlot* slot, int32_t action, const CStr& html, const CStr& plain,
                             CSpamCheckResult* result) {
  if (!IsContentMismatch(html, plain) || !result->CanApply(action)) return;
  result->AddHit(slot, action, "xqzvxcontentmismatch", "content mismatch", nullptr);
}

// Looks at the first two parts of a multipart/alternative only and expects exactly one of them to
// be HTML. Plain plus HTML passes; a single part, or two parts of the same kind, is a hit. A
// container with no parts at all gives none.
void SpamTestContentMissingPart(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result) {
  if (email == nullptr || !email->IsMultipartAlternative()) return;
  CMimePart* first = email->GetFirstSubPart(0);
  if (first == nullptr) return;
  CMimePart* second = email->GetNextSubPart(first, 0);
  if (second == nullptr || second->IsTextHtml() == first->IsTextHtml()) {
    result->AddHit(slot, action, "xqzvxcontmissingpart", "a content part was missing", nullptr);
  }
}

// Judges the first "<object" of a text that also has "<html". A "data" attribute is enough;
// failing that, a "codebase" that does not mention shockwave, or the OLE object type. A shockwave
// codebase therefore does not excuse a tag whose type is the OLE one.
void SpamTestActiveX(CSpamTestSlot* slot, int32_t action, const char* html, CSpamCheckResult* result) {
  if (FindNoCase(html, "<html") == nullptr) return;
  const char* object = FindNoCase(html, "<object");
  if (object == nullptr) return;
  int32_t length = TagLength(object);
  const char* delimiters = " \r\n\t";
  bool hit = false;
  std::unique_ptr<CStr> data = GetHtmlAttributeValue(object, length, 4, "data", '=', "\"'", delimiters);
  if (data != nullptr) {
    hit = true;
  } else {
    std::unique_ptr<CStr> codebase = GetHtmlAttributeValue(object, length, 8, "codebase", '=', "\"'", delimiters);
    if (codebase != nullptr && codebase->FindTextNoCase("shockwave") == nullptr) hit = true;
    if (!hit && strcasecmp(AttributeValue(object, length, "type", delimiters).c_str(), "application/x-oleobject") == 0)
      hit = true;
  }
  if (hit) result->AddHit(slot, action, "xqzvxactivex", "Embedded Active X control found", nullptr);
}

void SpamTestBadHtml(CSpamTestSlot* slot, int32_t action, const char* html, CSpamCheckResult* result) {
  if (FindNoCase(html, "<html") == nullptr) return;
  const CWordSet* markup = GetMarkupWords();
  int32_t bad = 0;
  int32_t spans = 0;
  for (const char* at = strchr(html, '<'); at != nullptr; at = strchr(at + 1, '<')) {
    const char* name = at + 1;
    // An XML declaration ends the tag count, so markup behind it is not judged. What was counted
    // before it stands, and the head, body and span checks below still run.
    if (strncasecmp(name, "?xml", 4) == 0) break;
    // Steps into the comment, so a word directly behind "<!--" is checked like a tag name. With a
    // blank there the name is empty and is skipped below.
    if (strncmp(name, "!--", 3) == 0) name += 3;
    if (*name == '/') ++name;
    size_t nameLength = strcspn(name, "@ /:>\t\r\n");
    char stop = name[nameLength];
    // A name that ends at '@' or ':' is an address, a URL or a prefixed tag such as "<o:p>", not a
    // misspelt tag. An empty name comes from text like "a < b".
    if (stop == '@' || stop == ':' || nameLength == 0) continue;
    std::string word(name, nameLength);
    // The slash was skipped above, so closing tags count as well: one "<span>x</span>" adds two.
    if (strncmp(word.c_str(), "span", 4) == 0) ++spans;
    if (markup != nullptr && !markup->Contains(word.c_str())) ++bad;
  }
  // One unknown tag is tolerated. From two on there is a single hit, and the number of bad tags
  // goes to the rule count.
  if (bad > 1) {
    result->AddHit(slot, action, "xqzvxbadhtml", "A bad HTML tag was found", nullptr);
    result->CountRuleHit("xqzvxbadhtml", static_cast<uint32_t>(bad));
  }
  if (FindNoCase(html, "<head") == nullptr || FindNoCase(html, "</head") == nullptr)
    result->CountRuleHit("xqzvxbadhtmlHEAD", 1);
  if (FindNoCase(html, "<body") == nullptr || FindNoCase(html, "</body") == nullptr)
    result->CountRuleHit("xqzvxbadhtmlBODY", 1);
  size_t length = strlen(html);
  // Needs both a number and a density: 30 span tags in 1000 bytes give 0.03 and count, the same 30
  // in 2000 bytes give 0.015 and do not. `length` cannot be zero, since "<html" was found above.
  if (spans > 20 && static_cast<double>(spans) / static_cast<double>(length) > 0.02)
    result->CountRuleHit("xqzvxbadhtmlSPANS", 1);
}

// Adds one hit for each map tag for as long as CanApply allows. The step lands on the tag's '>' or
// on the terminating zero, so the next search starts inside the text.
void SpamTestImageMap(CSpamTestSlot* slot, int32_t action, const char* html, CSpamCheckResult* result) {
  for (const char* map = FindNoCase(html, "<map"); map != nullptr && result->CanApply(action);
       map = FindNoCase(map + 1 + TagLength(map + 1), "<map")) {
    result->AddHit(slot, action, "xqzvximagemap", "image map found", nullptr);
  }
}

namespace {

// A pop-up is code that opens a window: in a script element or an event handler of a
// tag. The same call in the text (a code sample, a <pre> or <code> block, a patch) runs
// nowhere, and a window that a click opens (an onclick handler, a "javascript:" link)
// is one the reader asked for.
constexpr const char* kPopupCalls[] = {"window.open(", "window.createPopup("};
// FunctionRunsByItself and HandlerOpensPopup compare this with a literal length of 7, and
// ClickHandlerBefore spells out "onclick=" itself, so all three must change along with it.
constexpr char kClickHandler[] = "onclick";
// A call this close behind "onclick=" in a script is a click handler's.
constexpr int32_t kClickReach = 64;

// The dot is left out on purpose of the backward walk in FunctionRunsByItself: from
// "window.onload" it must stop at the dot and see "onload".
bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == ':';
}

// The character behind the word is checked so that a longer name such as "<scripts" is not taken
// for a script. It may be the terminating zero, which is no name character.
bool IsScriptStart(const char* tag) { return strncasecmp(tag, "<script", 7) == 0 && !IsNameCharacter(tag[7]); }

// A '<' begins a tag or a comment only before a letter, '/', '!' or '?'; any other is text
// ("a < b", "<3") and must not swallow the tags behind it.
bool IsTagStart(const char* at) {
  const char next = at[1];
  return (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/' || next == '!' || next == '?';
}

// `end` bounds the comparison, so a call that only completes beyond the script body does not
// match.
bool IsPopupCallAt(const char* at, const char* end) {
  for (const char* call : kPopupCalls) {
    const size_t length = std::strlen(call);
    if (static_cast<size_t>(end - at) >= length && strncasecmp(at, call, length) == 0) return true;
  }
  return false;
}

// Whether a click handler just before the call at `at` (in code from `code`) asked for it.
bool ClickHandlerBefore(const char* code, const char* at) {
  // Looks back at most kClickReach bytes and not past the start of the code. In
  // "b.onclick=function(){window.open(" the handler's name lies 19 bytes or so before the call and
  // excuses it.
  const char* from = at - code > kClickReach ? at - kClickReach : code;
  return MemFindNoCase(from, static_cast<int32_t>(at - from), "onclick=", 8) != nullptr;
}

// Whether the code (length bytes) calls a window-opening function that no click handler
// just before the call asked for.
bool CodeOpensPopup(const char* code, int32_t length) {
  for (const char* call : kPopupCalls) {
    const int32_t callLength = static_cast<int32_t>(std::strlen(call));
    // An excused call does not end the search, since a later one in the same code may have no
    // click handler near it. The remaining length shrinks with each step to keep the search within
    // the code.
    for (const char* at = MemFindNoCase(code, length, call, callLength); at != nullptr;
         at = MemFindNoCase(at + 1, length - static_cast<int32_t>(at + 1 - code), call, callLength)) {
      if (!ClickHandlerBefore(code, at)) return true;
    }
  }
  return false;
}

bool IsCodeBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the function whose keyword is at `keyword` runs without being called by name: a
// function given as an argument (setTimeout, addEventListener) or set as an event handler
// other than a click's ("window.onload = function") does; a declaration or a function kept
// in a variable runs only when called, as from a click.
bool FunctionRunsByItself(const char* code, const char* keyword) {
  // Walks backwards from the keyword over blanks to the character that shows how the function is
  // used. Each at[-1] is read only after `at` is known to be behind `code`.
  const char* at = keyword;
  while (at > code && IsCodeBlank(at[-1])) at--;
  if (at == code) return false;
  // An opening parenthesis also covers a function that is wrapped in parentheses and called on the
  // spot, "(function(){...})()".
  if (at[-1] == '(' || at[-1] == ',') return true;
  if (at[-1] != '=') return false;
  at--;
  while (at > code && IsCodeBlank(at[-1])) at--;
  // Reads the name left of the '='. "window.onload = function" gives "onload", which runs by
  // itself; "b.onclick = function" gives the 7 letters of the click handler and "viewer =
  // function" has no "on", so both wait for a caller.
  const char* nameEnd = at;
  while (at > code && IsNameCharacter(at[-1])) at--;
  const int32_t length = static_cast<int32_t>(nameEnd - at);
  return length > 2 && strncasecmp(at, "on", 2) == 0 &&
         !(length == 7 && strncasecmp(at, kClickHandler, 7) == 0);
}

// Whether a script body opens a window as it runs: a call at its top level, or in a
// function that runs by itself. Calls inside other functions wait for a caller, such as
// the image viewers of shop pages that a click opens.
bool ScriptBodyOpensPopup(const char* body, int32_t length) {
  // Walks the body once, counting braces. For "function f(){window.open(" the keyword marks a
  // waiting function, its brace sets dormantDepth to 0 and depth to 1, and the call is ignored.
  // The matching '}' brings depth back to 0 and ends the dormant stretch, after which calls count
  // again.
  const char* end = body + length;
  int32_t depth = 0;
  int32_t dormantDepth = -1;  // the depth at which the outermost waiting function opened
  bool waitingFunction = false;
  bool functionPending = false;
  for (const char* at = body; at < end; at++) {
    if (*at == '{') {
      // Only the outermost waiting function is recorded. Whatever is nested in it, even a function
      // that would run by itself, stays dormant until that one closes.
      if (functionPending && dormantDepth < 0 && waitingFunction) dormantDepth = depth;
      // The first brace behind the keyword is the function's own; clearing the flag keeps the
      // braces of later blocks from being taken for it.
      functionPending = false;
      depth++;
    } else if (*at == '}') {
      // A surplus '}' leaves the depth at zero, so it cannot turn negative and equal the -1 that
      // means "not dormant".
      if (depth > 0) depth--;
      if (depth == dormantDepth) dormantDepth = -1;
    } else if (end - at > 8 && strncasecmp(at, "function", 8) == 0 && (at == body || !IsNameCharacter(at[-1])) &&
               !IsNameCharacter(at[8])) {
      functionPending = true;
      // Decided here, at the keyword, because what precedes it tells how the function is used; the
      // result is applied at the next '{'.
      waitingFunction = !FunctionRunsByItself(body, at);
    } else if (dormantDepth < 0 && IsPopupCallAt(at, end) && !ClickHandlerBefore(body, at)) {
      return true;
    }
  }
  return false;
}

// The script element at `tag`; *end is where the scan goes on (behind its closing tag).
bool ScriptOpensPopup(const char* tag, const char** end) {
  // A script tag without its '>' has no body to judge, and the null *end stops the caller's scan.
  const char* open = std::strchr(tag, '>');
  if (open == nullptr) {
    *end = nullptr;
    return false;
  }
  const char* body = open + 1;
  // A script that is not closed runs to the end of the text and ends the scan. Otherwise *end lies
  // one byte behind the '<' of the closing tag, so the caller's search moves on to the tag after
  // it.
  const char* close = StrFindNoCaseForwarder(body, "</script");
  const char* stop = close != nullptr ? close : body + std::strlen(body);
  *end = close != nullptr ? close + 1 : nullptr;
  return ScriptBodyOpensPopup(body, static_cast<int32_t>(stop - body));
}

// The tag at `tag` ('<'): its event-handler attributes other than a click's; *end is
// behind the tag's '>' (outside quoted values), or null at the end of the text.
bool HandlerOpensPopup(const char* tag, const char** end) {
  const char* at = tag + 1;
  while (IsNameCharacter(*at) || *at == '/' || *at == '!') at++;  // the tag's name
  // Each round takes one attribute: skip to a name, read it, then its value if an '=' follows. The
  // loop ends at a '>' outside quotes or at the end of the text.
  for (;;) {
    while (*at != 0 && *at != '>' && !IsNameCharacter(*at)) at++;
    if (*at == 0 || *at == '>') break;
    const char* name = at;
    while (IsNameCharacter(*at)) at++;
    const int32_t nameLength = static_cast<int32_t>(at - name);
    const char* equals = at + std::strspn(at, " \t\r\n");
    // An attribute without a value; `at` is already behind its name, so the next round goes on
    // from there.
    if (*equals != '=') continue;
    at = equals + 1 + std::strspn(equals + 1, " \t\r\n");
    const char* value = at;
    const char* valueEnd = nullptr;
    // A quoted value runs to the same kind of quote, so a '>' in it does not end the tag. Without
    // a closing quote the value takes the rest of the text, and the caller's scan ends with this
    // tag.
    if (*at == '"' || *at == '\'') {
      value = at + 1;
      const char* closing = std::strchr(value, *at);
      valueEnd = closing != nullptr ? closing : value + std::strlen(value);
      at = closing != nullptr ? closing + 1 : valueEnd;
    } else {
      at += std::strcspn(at, " \t\r\n>");
      valueEnd = at;
    }
    const int32_t valueLength = static_cast<int32_t>(valueEnd - value);
    const bool handler = nameLength > 2 && strncasecmp(name, "on", 2) == 0;
    const bool click = nameLength == 7 && strncasecmp(name, kClickHandler, 7) == 0;
    // Handler code is checked with CodeOpensPopup, not ScriptBodyOpensPopup, so a call counts here
    // even inside a nested function.
    if (handler && !click && CodeOpensPopup(value, valueLength)) return true;
  }
  *end = *at == '>' ? at + 1 : nullptr;
  return false;
}

}  // namespace

void SpamTestPopup(CSpamTestSlot* slot, int32_t action, const char* text, CSpamCheckResult* result) {
  if (text == nullptr) return;
  // Goes from tag to tag; script elements are judged by their body, other tags by their handler
  // attributes. The first pop-up ends the test, so one call adds at most one hit.
  for (const char* at = std::strchr(text, '<'); at != nullptr;) {
    if (!IsTagStart(at)) {
      at = std::strchr(at + 1, '<');
      continue;
    }
    const char* end = nullptr;
    const bool popup = IsScriptStart(at) ? ScriptOpensPopup(at, &end) : HandlerOpensPopup(at, &end);
    if (popup) {
      result->AddHit(slot, action, "xqzvxpopup", "popup window was found", nullptr);
      return;
    }
    at = end != nullptr ? std::strchr(end, '<') : nullptr;
  }
}

void SpamTestIFrame(CSpamTestSlot* slot, int32_t action, const char* text, CSpamCheckResult* result) {
  if (FindNoCase(text, "<iframe ") != nullptr)
    result->AddHit(slot, action, "xqzvxiframe", "<IFRAME>, inline frame, tag found", nullptr);
}

// Compares by distance in red, green and blue, with 40 as the limit. White (255, 255, 255) and a
// grey of (240, 240, 240) differ by 15 in each, and the root of 675 is about 26, so they are
// similar; a grey of 224 gives about 53 and is not. Equal strings match without being parsed.
bool IsSimilarColour(const char* first, const char* second) {
  if (strcmp(first, second) == 0) return true;
  uint32_t a = ParseColourName(first);
  uint32_t b = ParseColourName(second);
  int red = static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF);
  int green = static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF);
  int blue = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
  return static_cast<int>(std::sqrt(static_cast<double>(red * red + green * green + blue * blue))) < 40;
}

// Cleans a colour and counts it under a prefix. With "fc", the value "&quot;#FF0000&quot;" loses
// the leading entity, then the '#', then all from the next '&', and gives "fcFF0000". `out` holds
// the token even without a table, in which case 0 is returned.
int32_t AddColourToken(CStr& out, int32_t prefixLength, const char* prefix, const char* colour,
                       CTokenTable* table) {
  std::string value(colour);
  if (strncasecmp(value.c_str(), "&quot;", 6) == 0) value.erase(0, 6);
  if (strncmp(value.c_str(), "&#35;", 5) == 0) value.erase(0, 5);
  value.erase(0, value.find_first_not_of('#') == std::string::npos ? value.size() : value.find_first_not_of('#'));
  // Encoded line breaks must go before the cut at '&' below, otherwise "ff&#10;0000" would shrink
  // to "ff". The lower-case copy is made anew after each erase because the offsets have changed.
  for (const char* entity : {"&#10;", "&#13;"}) {
    for (size_t at = SpamLowerCopy(value).find(entity); at != std::string::npos; at = SpamLowerCopy(value).find(entity))
      value.erase(at, 5);
  }
  value.resize(value.find_first_of("&;") == std::string::npos ? value.size() : value.find_first_of("&;"));
  const char* trim = "#:\r\n\t \"&";
  size_t start = value.find_first_not_of(trim);
  value = start == std::string::npos ? std::string() : value.substr(start, value.find_last_not_of(trim) - start + 1);
  // prefixLength must fit the prefix: 3 for "bgc", 2 for "fc".
  out.SetBytes(prefixLength, prefix);
  out.Append(value.c_str());
  return table != nullptr ? table->AddCount(out.GetTextOrEmpty(), 1) : 0;
}

namespace {

// The background of a "<font" tag: the last "bgcolor" before it, cleaned, or the body's.
std::string FontBackground(const char* content, const char* tag, const std::string& bodyBackground) {
  const char* last = nullptr;
  // Starts from the top and keeps the last match before the tag, which is the nearest one.
  for (const char* at = FindNoCase(content, "bgcolor"); at != nullptr && at < tag; at = FindNoCase(at + 1, "bgcolor"))
    last = at;
  if (last == nullptr) return bodyBackground;
  const char* value = last + 7;
  if (strncasecmp(value, "&quot;", 6) == 0) value += 6;
  // The set includes the characters of "=3D", the quoted-printable form of '=', so that
  // bgcolor=3D"#00ff00" gives "#00ff00" as well.
  value += strspn(value, " \"=3D");
  // Copies at most 32 bytes, so an unclosed value does not pull in the rest of the message.
  std::string colour(value, strnlen(value, 32));
  colour.resize(colour.find_first_of("\" >&") == std::string::npos ? colour.size() : colour.find_first_of("\" >&"));
  return colour;
}

}  // namespace

// Changes `content` as it tests: what it finds suspicious is blanked in place, so tests that later
// read the same text do not see it. Sizes come first; colours are looked at only when no size was
// suspicious.
void SpamTestFonts(CSpamTestSlot* slot, int32_t action, CStr& content, bool enabled, CSpamCheckResult* result) {
  if (!enabled || content.GetLength() == 0) return;
  char* text = content.GetData();
  bool invisibleSize = false;
  for (char* at = const_cast<char*>(FindNoCase(text, "font-size")); at != nullptr;
       at = const_cast<char*>(FindNoCase(at + 9, "font-size"))) {
    char* value = at + 9;
    // "font-size-adjust" is a property of its own, and its number is not a size.
    if (strncmp(value, "-adjust", 7) == 0) continue;
    value += strspn(value, ": \t");
    // "font-size:12px" is read as 12 and passes; "font-size:1px" is read as 1 and is a hit.
    if (atoi(value) >= 5) continue;
    invisibleSize = true;
    result->AddHit(slot, action, "xqzvxfonts", "a suspicious font size was found", nullptr);
    char* close = const_cast<char*>(FindNoCase(value, "</font>"));
    if (close != nullptr) {
      // The range begins inside the tag, so the tag's own '>' is blanked too. The line below puts
      // a '>' back a few bytes on, which keeps the opened tag from running into the markup that
      // follows.
      Blank(value, close + 7);
      if (close + 7 - value > 5) value[5] = '>';
    }
  }
  if (invisibleSize) return;

  CTokenTable* table = result->GetRuleHitList();
  CStr token;
  // White is assumed when the body names no background, and white backgrounds get no token.
  std::string bodyBackground = "#ffffff";
  if (const char* body = FindNoCase(text, "<body"); body != nullptr) {
    std::string value = AttributeValue(body, TagLength(body), "bgcolor", " \r\n\t>");
    if (!value.empty()) bodyBackground = SpamLowerCopy(value);
  }
  if (!IsWhite(bodyBackground)) AddColourToken(token, 3, "bgc", bodyBackground.c_str(), table);

  for (char* tag = const_cast<char*>(FindNoCase(text, "<font")); tag != nullptr;
       tag = const_cast<char*>(FindNoCase(tag + 5, "<font"))) {
    std::string background = FontBackground(text, tag, bodyBackground);
    // Noted only when it differs from the body's background, which already has its token from
    // above.
    if (background != bodyBackground && !IsWhite(background)) AddColourToken(token, 3, "bgc", background.c_str(), table);
    std::string colour = SpamLowerCopy(AttributeValue(tag, TagLength(tag), "color", " \r\n\t>"));
    // Compared as prefixes of the lower-cased value, with at most one such hit for each tag. It is
    // added with the weight action, whatever `action` the caller passed.
    for (const char* loud : {"red", "yellow", "green", "blue", "cyan", "#ff0000", "#00ff00", "#0000ff"}) {
      if (StartsWith(colour, loud)) {
        result->AddHit(slot, kSpamActionWeight, "xqzvxcoloredfonts", nullptr, nullptr);
        break;
      }
    }
    // Text colours on a black background are not noted as tokens.
    if (!StartsWith(background, "#000000") && !StartsWith(background, "black"))
      AddColourToken(token, 2, "fc", colour.c_str(), table);
    if (IsSimilarColour(colour.c_str(), background.c_str())) {
      // Only the opening tag is blanked, and only if a "</font" follows; the text inside it stays.
      if (FindNoCase(tag, "</font") != nullptr) {
        char* end = strchr(tag, '>');
        if (end != nullptr) Blank(tag, end + 1);
      }
      result->AddHit(slot, action, "xqzvxfonts", "a suspicious font colouring was found", nullptr);
    }
  }
}

void SpamTestAsciiArt(CSpamTestSlot* slot, int32_t action, bool needPre, const CStr& content,
                      CSpamCheckResult* result) {
  if (action == kSpamActionNone || content.GetLength() <= 80) return;
  const char* text = content.GetTextOrEmpty();
  int32_t lines = 0;
  // Counts line feeds in the whole content, not just the <pre> part, and stops at 10, since the
  // test below asks only for 4.
  for (const char* at = text; *at != 0 && lines < 10; ++at) lines += *at == '\n';
  const char* start = text;
  const char* end = text + content.GetLength();
  if (const char* pre = FindNoCase(text, "<pre"); pre != nullptr) {
    start = pre + 4;
    const char* close = FindNoCase(start, "</pre");
    if (close != nullptr) end = close;
  } else if (needPre) {
    return;
  }
  while (start < end && strchr(" \r\n\t", *start) != nullptr && *start != 0) ++start;
  // Gaps are measured in blanks, a tab counting as 4. A gap is added when the next word starts, so
  // one at the very end is left out.
  int64_t words = 0, gap = 0, totalGap = 0, largestGap = 0, totalWord = 0, largestWord = 0;
  for (const char* at = start; at < end;) {
    if (*at == ' ' || *at == '\t') {
      gap += *at == ' ' ? 1 : 4;
      ++at;
      continue;
    }
    // Only blanks and tabs end a word here. Line breaks belong to it, so the end of one line and
    // the start of the next can form a single long word.
    const char* wordEnd = at;
    while (wordEnd < end && *wordEnd != ' ' && *wordEnd != '\t') ++wordEnd;
    ++words;
    totalGap += gap;
    largestGap = std::max(largestGap, gap);
    gap = 0;
    int64_t value = (wordEnd - at) - 1;
    totalWord += value;
    largestWord = std::max(largestWord, value);
    at = wordEnd;
  }
  if (words == 0) return;
  double averageGap = static_cast<double>(totalGap) / static_cast<double>(words);
  double averageWord = static_cast<double>(totalWord) / static_cast<double>(words);
  // Art has wide gaps between short words. Twenty words with 4 blanks between them give 76 / 20 =
  // 3.8 and pass the gap limit; prose with single blanks stays below 1. The two maxima rule out
  // texts with one very long word or one huge gap.
  if (lines >= 4 && averageGap > 3.5 && averageWord < 6 && largestWord < 35 && largestGap < 110)
    result->AddHit(slot, action, "xqzvxasciiart", "ASCII Art/Image was found in the email", nullptr);
}

// Puts blanks or line breaks where markup separates text, so that words on either side do not run
// together once the tags are gone. The search ignores case, so "<br>" is replaced as well. "<p "
// stays and only gains a blank in front.
void NormaliseHtmlBreaks(CStr& content) {
  content.ReplaceAllUsing("&nbsp;", " ", StrFindNoCaseForwarder);
  content.ReplaceAllUsing("<BR>", "\r\n", StrFindNoCaseForwarder);
  content.ReplaceAllUsing("</TR>", " \r\n", StrFindNoCaseForwarder);
  content.ReplaceAllUsing("<p ", " <p ", StrFindNoCaseForwarder);
}

// Such pairs show nothing but split words: "of<b></b>fer" becomes "offer" and can be matched as
// one word.
void RemoveEmptyMarkup(CStr& content) {
  content.ReplaceAllUsing("<b></b>", "", StrFindNoCaseForwarder);
  content.ReplaceAllUsing("</n>", "", StrFindNoCaseForwarder);
}

namespace {

// "<word>" followed, after blanks, CR, LF, tabs and colons, by "<value>", in any case.
bool HasStyleValue(const std::string& style, const char* word, const char* value) {
  // Goes on after a match with another value, so "display:block;display:none" is found too. The
  // value is compared as a prefix, so what follows it does not matter.
  for (const char* at = FindNoCase(style.c_str(), word); at != nullptr; at = FindNoCase(at + 1, word)) {
    const char* after = at + strlen(word);
    after += strspn(after, " \t\r\n:");
    if (strncasecmp(after, value, strlen(value)) == 0) return true;
  }
  return false;
}

}  // namespace

bool RemoveHiddenSpans(CStr& content) {
  bool removed = false;
  int32_t from = 0;
  while (from < content.GetLength()) {
    // Fetched again in each round, because removing a span changes the content and earlier
    // pointers into it must not be used.
    const char* text = content.GetTextOrEmpty();
    const char* span = FindNoCase(text + from, "<span");
    if (span == nullptr) break;
    std::string style = AttributeValue(span, TagLength(span), "style", "\r\t\n >");
    bool hidden = HasStyleValue(style, "display", "none") || HasStyleValue(style, "float", "right");
    const char* close = hidden ? FindNoCase(span, "</span") : nullptr;
    if (close == nullptr) {
      // Steps over "<span" when the span is visible or has no closing tag, so that the loop moves
      // on.
      from = static_cast<int32_t>(span - text) + 5;
      continue;
    }
    const char* end = close + 6;
    // Takes the closing tag's '>' along, and the white space behind it.
    end += strspn(end, " \t\r\n>");
    int32_t position = static_cast<int32_t>(span - text);
    content.ReplaceRange(static_cast<int32_t>(end - span), position, 0, nullptr);
    removed = true;
    // Continues at the same position, where the text behind the removed span now begins.
    from = position;
  }
  return removed;
}

// Reads the first table into a grid and appends it row by row, so that text spread over cells with
// a rowspan comes out on the line where it is seen. Without a table `out` is left alone. *rowSpan
// is only ever set to 1, so the caller must clear it first.
void ExtractTableText(const CStr& content, CStr& out, int32_t* rowSpan) {
  const char* text = content.GetTextOrEmpty();
  const char* table = FindNoCase(text, "<table");
  if (table == nullptr) return;
  constexpr int kSize = 20;
  std::string grid[kSize][kSize];
  const char* row = table;
  for (int rowIndex = 0; rowIndex < kSize; ++rowIndex) {
    row = FindNoCase(row + 1, "<tr");
    if (row == nullptr) break;
    const char* cell = row + 3;
    for (int column = 0; column < kSize; ++column) {
      cell = FindNoCase(cell, "<td");
      if (cell == nullptr) break;
      const char* tagEnd = strchr(cell, '>');
      if (tagEnd == nullptr) break;
      int32_t span = 1;
      std::string rows = AttributeValue(cell, static_cast<int32_t>(tagEnd - cell), "rowspan", " \r\n\t>");
      if (atoi(rows.c_str()) != 0) {
        span = atoi(rows.c_str());
        if (rowSpan != nullptr) *rowSpan = 1;
      }
      // The cell's text ends at the first closing tag of any kind, and opening tags inside the
      // cell stay in it.
      const char* cellEnd = strstr(tagEnd + 1, "</");
      std::string cellText = cellEnd != nullptr ? std::string(tagEnd + 1, cellEnd) : std::string(tagEnd + 1);
      // A cell is placed in the last row it spans: with rowspan 3 in row 0 the target is 0 + 3 - 1
      // = 2. A target outside the grid drops the cell.
      int target = rowIndex + span - 1;
      if (target >= 0 && target < kSize) {
        int place = column;
        // If a spanning cell from an earlier row already holds the place, this one goes one column
        // to the right.
        if (!grid[target][place].empty() && place < kSize - 1) ++place;
        grid[target][place] = cellText;
      }
      if (cellEnd == nullptr) break;
      cell = cellEnd + 2;
    }
  }
  // Only the first 10 rows and columns are written, cells without a separator, and ten line breaks
  // are added even if the table is smaller.
  for (int rowIndex = 0; rowIndex < 10; ++rowIndex) {
    for (int column = 0; column < 10; ++column) out.Append(grid[rowIndex][column].c_str());
    out.Append("\r\n");
  }
}

namespace {

constexpr const char* kDocumentExtensions[] = {"doc", "xls", "xlt",  "ppt", "vsw", "vsd", "vss",   "htm", "rtf",
                                               "txt", "csv", "tab",  "dot", "html", "mht", "mhtml", "xml"};

// Hyphen, underscore and ampersand are not in the set, so they break a run of text in
// PlainTextRegion.
bool IsTextCharacter(unsigned char c) {
  static const char kPunctuation[] = ".?!\"'`\222\243\200$;:,(){}[]<>\254%^*+=@~#/|\\ \r\n\t";
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c != 0 && memchr(kPunctuation, c, sizeof(kPunctuation) - 1) != nullptr);
}

// RTF markup to blanks: font, colour and style tables entirely, control words and braces.
std::string RtfToText(const std::string& rtf) {
  // Everything is overwritten in place and "\tab" is exchanged for four blanks, so the size never
  // changes and `length` holds throughout.
  std::string text = rtf;
  size_t length = text.size();
  // Stops at a blank or a brace but not at a backslash, so chained words like "\b\i" go in one
  // step. Returns the position where it stopped.
  auto blankControlWord = [&](size_t at) {
    while (at < length && text[at] != ' ' && text[at] != '{' && text[at] != '}') text[at++] = ' ';
    return at;
  };
  for (size_t at = 0; at < length;) {
    char c = text[at];
    if (c == '{') {
      const char* group = text.c_str() + at + 1;
      if (strncmp(group, "\\fonttbl", 8) == 0 || strncmp(group, "\\colortbl", 9) == 0 ||
          strncmp(group, "\\stylesheet", 11) == 0) {
        int depth = 0;
        // Follows nested braces to the one that closes the group. A table that is not closed is
        // blanked to the end of the text.
        for (; at < length; ++at) {
          char inner = text[at];
          text[at] = ' ';
          if (inner == '{') ++depth;
          if (inner == '}' && --depth == 0) break;
        }
        ++at;
      } else {
        text[at] = ' ';
        // In "{\b bold}" this removes the control word behind the brace and leaves "bold".
        at = blankControlWord(at + 1);
      }
    } else if (c == '}') {
      text[at++] = ' ';
    } else if (c == '\\') {
      // Handled apart because text may follow a tab directly: in "\tab(a" the general branch would
      // blank the "(a" as well. A letter behind it means a longer control word, such as "\table".
      if (text.compare(at, 4, "\\tab") == 0 && (at + 4 >= length || !isalpha(static_cast<unsigned char>(text[at + 4])))) {
        text.replace(at, 4, "    ");
        at += 4;
      } else {
        at = blankControlWord(at);
      }
    } else {
      ++at;
    }
  }
  return text;
}

// Finds the readable stretch of a binary document: it starts with the first 15 text characters in
// a row and ends before the next 5 non-text bytes in a row. If the 15th falls on index 20 the
// region starts at 6. Without such a run it starts at 0.
std::string PlainTextRegion(const std::string& data) {
  size_t start = 0;
  size_t run = 0;
  bool found = false;
  for (size_t at = 0; at < data.size(); ++at) {
    run = IsTextCharacter(static_cast<unsigned char>(data[at])) ? run + 1 : 0;
    if (run == 15) {
      start = at + 1 - 15;
      found = true;
      break;
    }
  }
  if (!found) start = 0;
  size_t end = data.size();
  run = 0;
  for (size_t at = start; at < data.size(); ++at) {
    run = IsTextCharacter(static_cast<unsigned char>(data[at])) ? 0 : run + 1;
    if (run == 5) {
      end = at + 1 - 5;
      break;
    }
  }
  return data.substr(start, end - start);
}

// The runs of letters and digits of the text, one per line.
std::string WordsToLines(const std::string& text) {
  // "Total: 5 kg" becomes three lines. The break is written before each word but the first, so
  // none trails at the end.
  std::string lines;
  bool inWord = false;
  for (char c : text) {
    bool word = isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    if (word) {
      if (!inWord && !lines.empty()) lines += "\r\n";
      lines += c;
    }
    inWord = word;
  }
  return lines;
}

}  // namespace

// Replaces the content of a known document type by its words, one per line. For other extensions
// it returns false before touching the content, so that is not even decoded. The extension may
// come with or without its dot.
bool ExtractAttachmentText(const char* extension, CStr& content, bool base64) {
  if (extension == nullptr) return false;
  const char* name = *extension == '.' ? extension + 1 : extension;
  bool document = false;
  for (const char* known : kDocumentExtensions) document = document || strcasecmp(name, known) == 0;
  if (!document) return false;
  if (base64) content.FromBase64();
  // Built with an explicit length, because binary documents contain zero bytes that would
  // otherwise cut the data short.
  std::string data(content.GetTextOrEmpty(), static_cast<size_t>(content.GetLength()));
  std::string text;
  if (strcasecmp(name, "rtf") == 0) {
    text = RtfToText(data);
    CStr collapsed(static_cast<int32_t>(text.size()), text.data());
    collapsed.CollapseWhitespace();
    text = collapsed.GetTextOrEmpty();
  } else {
    text = PlainTextRegion(data);
  }
  text = WordsToLines(text);
  content.SetBytes(static_cast<int32_t>(text.size()), text.data());
  content.Trim();
  return true;
}
