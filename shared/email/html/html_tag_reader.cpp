// Reading the tags of an HTML text as a browser's tokenizer does (see html_tag_reader.h).
#include "shared/email/html/html_tag_reader.h"

#include <algorithm>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"

namespace {

// The elements whose text a browser reads as text up to their own end tag (in HTML, not
// inside SVG or MathML).
constexpr std::string_view kTextOnlyElements[] = {"script", "style",   "title",    "textarea",
                                                  "xmp",    "noembed", "noframes", "iframe"};
// The HTML elements whose start tag ends SVG or MathML content ("breaks out"): a browser
// reads them, and all behind them, as HTML again.
constexpr std::string_view kBreakoutElements[] = {
    "b",     "big",   "blockquote", "body",   "br",   "center", "code",  "dd", "div",  "dl",   "dt",
    "em",    "embed", "h1",         "h2",     "h3",   "h4",     "h5",    "h6", "head", "hr",   "i",
    "img",   "li",    "listing",    "menu",   "meta", "nobr",   "ol",    "p",  "pre",  "ruby", "s",
    "small", "span",  "strong",     "strike", "sub",  "sup",    "table", "tt", "u",    "ul",   "var"};

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool IsTagLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool SameNoCase(std::string_view written, std::string_view lowerName) {
  if (written.size() != lowerName.size()) return false;
  for (size_t i = 0; i < written.size(); i++) {
    if (AsciiToLower(static_cast<unsigned char>(written[i])) != lowerName[i]) return false;
  }
  return true;
}

enum class Markup { kText, kTag, kPassed, kUnterminated };

// A comment or declaration at '<': where it ends, or null when the text ends inside it.
const char* CommentEnd(const char* at, const char* end) {
  if (end - at >= 4 && std::memcmp(at, "<!--", 4) == 0) {
    const char* body = at + 4;
    // "<!-->" and "<!--->" are whole comments.
    if (body < end && *body == '>') return body + 1;
    if (end - body >= 2 && body[0] == '-' && body[1] == '>') return body + 2;
    // A comment ends at "-->" or at "--!>", whichever comes first.
    for (const char* dashes = body; end - dashes >= 3;) {
      dashes = static_cast<const char*>(memmem(dashes, static_cast<size_t>(end - dashes), "--", 2));
      if (dashes == nullptr) return nullptr;
      if (end - dashes >= 3 && dashes[2] == '>') return dashes + 3;
      if (end - dashes >= 4 && dashes[2] == '!' && dashes[3] == '>') return dashes + 4;
      dashes++;
    }
    return nullptr;
  }
  const char* close = static_cast<const char*>(std::memchr(at, '>', static_cast<size_t>(end - at)));
  return close != nullptr ? close + 1 : nullptr;
}

// Reads the attributes and the closing '>' of a tag whose name ends at `at`; false when
// the text ends inside the tag.
bool ReadAttributes(const char* at, const char* end, CHtmlTag* tag) {
  while (at < end) {
    bool slash = false;
    for (; at < end && (IsBlank(*at) || *at == '/'); at++) slash = *at == '/';
    if (at >= end) return false;
    if (*at == '>') {
      tag->end = at + 1;
      tag->selfClosing = slash;
      return true;
    }
    // A name may begin with '=' and holds everything up to a blank, '/', '>' or '='.
    const char* nameStart = at++;
    while (at < end && !IsBlank(*at) && *at != '/' && *at != '>' && *at != '=') at++;
    CHtmlAttribute attribute;
    attribute.name = std::string_view(nameStart, static_cast<size_t>(at - nameStart));
    while (at < end && IsBlank(*at)) at++;
    if (at < end && *at == '=') {
      at++;
      while (at < end && IsBlank(*at)) at++;
      if (at >= end) return false;
      if (*at == '"' || *at == '\'') {
        const char* close =
            static_cast<const char*>(std::memchr(at + 1, *at, static_cast<size_t>(end - at - 1)));
        if (close == nullptr) return false;
        attribute.value = std::string_view(at + 1, static_cast<size_t>(close - at - 1));
        at = close + 1;
      } else {
        const char* valueStart = at;
        while (at < end && !IsBlank(*at) && *at != '>') at++;
        attribute.value = std::string_view(valueStart, static_cast<size_t>(at - valueStart));
      }
    }
    tag->attributes.push_back(attribute);
  }
  return false;
}

// The markup at '<': a tag (read into *tag), something passed over (a comment; *next
// behind it), a '<' that is text, or the end of the text inside it.
Markup ReadMarkup(const char* at, const char* end, CHtmlTag* tag, const char** next) {
  const char* after = at + 1;
  if (after >= end) return Markup::kText;
  if (*after == '/' && after + 1 >= end) return Markup::kText;
  // "</" and no letter ("</>", "</ x>") is passed over as a comment is.
  if (*after == '!' || *after == '?' || (*after == '/' && !IsTagLetter(after[1]))) {
    *next = CommentEnd(at, end);
    return *next != nullptr ? Markup::kPassed : Markup::kUnterminated;
  }
  tag->endTag = *after == '/';
  const char* nameStart = tag->endTag ? after + 1 : after;
  if (!IsTagLetter(*nameStart)) return Markup::kText;
  const char* nameEnd = nameStart;
  while (nameEnd < end && !IsBlank(*nameEnd) && *nameEnd != '/' && *nameEnd != '>') nameEnd++;
  tag->start = at;
  tag->name = std::string_view(nameStart, static_cast<size_t>(nameEnd - nameStart));
  tag->attributes.clear();
  tag->selfClosing = false;
  tag->foreign = false;
  return ReadAttributes(nameEnd, end, tag) ? Markup::kTag : Markup::kUnterminated;
}

}  // namespace

bool CHtmlTag::IsNamed(std::string_view lowerName) const { return SameNoCase(name, lowerName); }

bool CHtmlTag::Attribute(std::string_view lowerName, std::string_view* value) const {
  for (const CHtmlAttribute& attribute : attributes) {
    if (SameNoCase(attribute.name, lowerName)) {
      *value = attribute.value;
      return true;
    }
  }
  return false;
}

// Passes over the text of a raw-text element up to its end tag ("</name" and a blank,
// '/' or '>'); false when it has none (the rest of the text is its text).
bool CHtmlTagReader::SkipRawText() {
  const std::string_view name = rawTextName_;
  rawTextName_ = {};
  for (const char* at = position_; at < end_;) {
    const char* close = static_cast<const char*>(memmem(at, static_cast<size_t>(end_ - at), "</", 2));
    if (close == nullptr) break;
    const char* behind = close + 2 + name.size();
    if (behind < end_ && SameNoCase(std::string_view(close + 2, name.size()), name) &&
        (IsBlank(*behind) || *behind == '/' || *behind == '>')) {
      position_ = close;
      return true;
    }
    at = close + 2;
  }
  position_ = end_;
  return false;
}

CHtmlTagReader::Content CHtmlTagReader::Current() const {
  return depth_ == 0 ? Content::kHtml : open_[std::min<size_t>(depth_, kTrackedDepth) - 1];
}

void CHtmlTagReader::Open(Content content) {
  if (depth_ < kTrackedDepth) open_[depth_] = content;
  depth_++;
}

// Follows the tag into or out of SVG and MathML content, and notes the raw-text element
// it opens: inside SVG and MathML no element holds raw text, a "<style>" or "<title>"
// there holds tags; an HTML tag such as "<p>" or "<img>" ends that content; inside an
// integration point ("<foreignObject>", SVG's "<desc>" and "<title>", MathML's text
// elements) HTML is read again.
void CHtmlTagReader::Follow(CHtmlTag* tag) {
  const auto foreign = [this] { return Current() == Content::kSvg || Current() == Content::kMath; };
  const bool root = tag->IsNamed("svg") || tag->IsNamed("math");
  if (tag->endTag) {
    tag->foreign = foreign();
    if ((foreign() && root) || (Current() == Content::kIntegration && IsIntegrationPoint(*tag))) depth_--;
    return;
  }
  if (foreign() && BreaksOut(*tag)) {
    while (foreign()) depth_--;
  }
  tag->foreign = foreign();
  if (tag->foreign && IsIntegrationPoint(*tag)) {
    if (!tag->selfClosing) Open(Content::kIntegration);
    return;
  }
  if (root) {
    if (!tag->selfClosing) Open(tag->IsNamed("svg") ? Content::kSvg : Content::kMath);
    return;
  }
  if (tag->foreign) return;
  for (std::string_view element : kTextOnlyElements) {
    if (tag->IsNamed(element)) rawTextName_ = element;
  }
}

bool CHtmlTagReader::IsIntegrationPoint(const CHtmlTag& tag) const {
  const Content content = tag.endTag && depth_ >= 2 ? open_[std::min<size_t>(depth_, kTrackedDepth) - 2] : Current();
  const bool svg = tag.IsNamed("foreignobject") || tag.IsNamed("desc") || tag.IsNamed("title");
  const bool math = tag.IsNamed("mi") || tag.IsNamed("mo") || tag.IsNamed("mn") || tag.IsNamed("ms") ||
                    tag.IsNamed("mtext") || tag.IsNamed("annotation-xml");
  return (content == Content::kSvg && svg) || (content == Content::kMath && math);
}

bool CHtmlTagReader::BreaksOut(const CHtmlTag& tag) {
  if (tag.IsOneOf(kBreakoutElements)) return true;
  std::string_view value;
  return tag.IsNamed("font") &&
         (tag.Attribute("color", &value) || tag.Attribute("face", &value) || tag.Attribute("size", &value));
}

bool CHtmlTagReader::Next(CHtmlTag* tag, std::string* text) {
  if (!rawTextName_.empty() && !SkipRawText()) return false;
  const auto keep = [&](const char* upTo) {
    if (text != nullptr) text->append(position_, upTo);
  };
  while (position_ < end_) {
    const char* open = static_cast<const char*>(std::memchr(position_, '<', static_cast<size_t>(end_ - position_)));
    if (open == nullptr) break;
    // Inside SVG and MathML a CDATA section is text up to its "]]>" (elsewhere it is a
    // comment up to the first '>').
    if ((Current() == Content::kSvg || Current() == Content::kMath) && end_ - open >= 9 &&
        std::memcmp(open, "<![CDATA[", 9) == 0) {
      keep(open);
      const char* body = open + 9;
      const char* close = static_cast<const char*>(memmem(body, static_cast<size_t>(end_ - body), "]]>", 3));
      position_ = body;
      keep(close != nullptr ? close : end_);
      position_ = close != nullptr ? close + 3 : end_;
      continue;
    }
    const char* next = nullptr;
    switch (ReadMarkup(open, end_, tag, &next)) {
      case Markup::kText:
        keep(open + 1);
        position_ = open + 1;
        continue;
      case Markup::kPassed:
        keep(open);
        position_ = next;
        continue;
      case Markup::kUnterminated:
        keep(open);
        position_ = end_;
        return false;
      case Markup::kTag:
        keep(open);
        position_ = tag->end;
        Follow(tag);
        return true;
    }
  }
  keep(end_);
  position_ = end_;
  return false;
}
