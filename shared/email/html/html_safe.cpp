// Safe display of HTML from mail (see html_safe.h).
#include "shared/email/html/html_safe.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/html/html_entity_table.h"
#include "shared/email/html/html_escape.h"

namespace {

constexpr char kMarker[] = "QZVSAFE";
constexpr char kEventMarker[] = "QZVSAFEJS";
constexpr char kLinkMarker[] = "QZVSAFEHREF";
constexpr char kImageMarker[] = "QZVSAFEIMG";
constexpr char kUrlMarker[] = "QZVSAFEURL";
constexpr char kStyleMarker[] = "QZVSAFECSS";

// Elements that run, load or submit something, or that change how the rest of the page
// is read; renamed, they become unknown elements whose content shows as ordinary HTML.
const char* const kActiveElements[] = {
    "script",   "iframe",   "frame",  "frameset", "object",    "embed",  "applet",
    "form",     "meta",     "base",   "link",     "svg",       "math",   "noscript",
    "noembed",  "noframes", "xmp",    "plaintext", "portal",   nullptr};

// Elements whose content a browser reads as text up to their end tag.
const char* const kRawTextElements[] = {"style", "textarea", "title", nullptr};

// Attributes that hold a URL, where only the harmless schemes may stand.
const char* const kUrlAttributes[] = {
    "href",     "src",    "action",  "formaction", "background", "lowsrc", "dynsrc",
    "data",     "codebase", "poster", "cite",      "longdesc",   "usemap", "srcset",
    "xlink:href", "ping", "manifest", "icon",      "profile",    "classid", "archive",
    nullptr};

// Attributes that make an element submit or report elsewhere: a button or input with
// them posts a form of the page around the mail (its token too) to the sender's address,
// and "ping" reports every click. Renamed always, never restored.
const char* const kSubmittingAttributes[] = {"form",       "formaction",     "formmethod",
                                             "formenctype", "formtarget",    "formnovalidate",
                                             "ping",        nullptr};

// Attributes besides "src" that load a picture when the mail is shown. With images
// marked, one that names a remote source is renamed with the image marker, which the
// reader's "show images" takes out again.
const char* const kImageAttributes[] = {"srcset", "poster", "background", "lowsrc", "dynsrc",
                                        nullptr};

// The elements whose "background" attribute a browser draws as their background; on any
// other element, as "lowsrc" and "dynsrc" anywhere, it draws nothing.
const char* const kBackgroundElements[] = {"body", "table", "thead", "tbody", "tfoot", "tr", "td", "th", nullptr};

// The CSS properties whose url() a browser draws where the element stands. A cursor, a
// mask, and a url() inside another function (image-set(), which the filter takes apart)
// draw nothing of the picture.
const char* const kDrawingCssProperties[] = {"background", "background-image", "list-style", "list-style-image",
                                             "content",    "border-image",     "border-image-source", nullptr};

const char* const kAllowedSchemes[] = {"http", "https", "mailto", "cid", "ftp", "tel",
                                       "news", "nntp",  "mid",    nullptr};

// Schemes that run code wherever a browser meets them as a URL.
const char* const kScriptSchemes[] = {"javascript:", "vbscript:", "livescript:", "mocha:",
                                      "data:", nullptr};

// CSS that fetches or runs something; the marker goes at the given offset of the token.
struct CssToken {
  const char* text;
  int32_t markerOffset;
};
const CssToken kCssTokens[] = {{"url(", 0},      {"expression", 0},  {"image-set(", 0},
                               {"image(", 0},    {"cross-fade(", 0}, {"@import", 1},
                               {"behavior", 0},  {"-moz-binding", 0}, {"javascript:", 0},
                               {"vbscript:", 0}, {"\\", 0},         {nullptr, 0}};

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string AsciiLower(const char* begin, const char* end) {
  std::string lower(begin, end);
  for (char& c : lower) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  return lower;
}

bool InList(const std::string& word, const char* const* list) {
  for (; *list != nullptr; ++list) {
    if (word == *list) return true;
  }
  return false;
}

// An attribute value as a URL parser would see it: character references decoded (with
// or without ";", and the references HTML adds for ":" and white space), every byte up
// to the space dropped (tabs and line breaks inside a scheme are ignored by browsers),
// ASCII letters lower-cased. Code points above 0x7F become 0x80: only ASCII matters.
std::string NormaliseValue(const char* begin, const char* end) {
  struct Extra {
    const char* name;
    char value;
  };
  static const Extra kExtras[] = {{"colon", ':'}, {"tab", '\t'}, {"newline", '\n'},
                                  {"nbsp", ' '}};
  std::string result;
  for (const char* position = begin; position < end;) {
    char c = *position++;
    if (c == '&' && position < end) {
      if (*position == '#') {
        const char* digit = position + 1;
        const bool hex = digit < end && (*digit == 'x' || *digit == 'X');
        if (hex) ++digit;
        uint32_t codePoint = 0;
        const char* first = digit;
        for (; digit < end; ++digit) {
          int value;
          if (*digit >= '0' && *digit <= '9') {
            value = *digit - '0';
          } else if (hex && IsAsciiLetter(*digit) && AsciiToLower(*digit) <= 'f') {
            value = AsciiToLower(*digit) - 'a' + 10;
          } else {
            break;
          }
          if (codePoint < 0x110000) codePoint = codePoint * (hex ? 16 : 10) + value;
        }
        if (digit > first) {
          if (digit < end && *digit == ';') ++digit;
          position = digit;
          c = codePoint < 0x80 ? static_cast<char>(codePoint) : static_cast<char>(0x80);
        }
      } else {
        bool found = false;
        for (const Extra& extra : kExtras) {
          const size_t length = std::strlen(extra.name);
          if (static_cast<size_t>(end - position) >= length &&
              AsciiMemEqualNoCase(position, extra.name, static_cast<int32_t>(length))) {
            position += length;
            if (position < end && *position == ';') ++position;
            c = extra.value;
            found = true;
            break;
          }
        }
        if (!found) {
          if (const HtmlEntityRow* row =
                  LookupHtmlEntity(position, static_cast<int32_t>(end - position))) {
            position += std::strlen(row->name) + 1;
            c = row->codePoint < 0x80 ? static_cast<char>(row->codePoint)
                                      : static_cast<char>(0x80);
          }
        }
      }
    }
    if (static_cast<unsigned char>(c) <= 0x20) continue;
    result += static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  }
  return result;
}

bool HasScriptScheme(const std::string& value) {
  for (const char* const* scheme = kScriptSchemes; *scheme != nullptr; ++scheme) {
    if (value.compare(0, std::strlen(*scheme), *scheme) == 0) return true;
  }
  return false;
}

// Whether a URL value names a scheme outside the allowed ones (a relative URL has none).
bool HasForeignScheme(const std::string& value) {
  const size_t colon = value.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  const size_t stop = value.find_first_of("/?#");
  if (stop != std::string::npos && stop < colon) return false;
  for (size_t index = 0; index < colon; ++index) {
    const char c = value[index];
    const bool schemeByte = IsAsciiLetter(c) || (index > 0 && ((c >= '0' && c <= '9') ||
                                                               c == '+' || c == '-' || c == '.'));
    if (!schemeByte) return false;
  }
  return !InList(value.substr(0, colon), kAllowedSchemes);
}

// A normalised URL with every backslash read as a slash, as browsers read web URLs.
std::string WithSlashes(std::string value) {
  for (char& c : value) {
    if (c == '\\') c = '/';
  }
  return value;
}

// Whether a picture source (normalised, WithSlashes) loads from another host when the
// mail is shown: a network-path reference ("//host") or a URL of a scheme of its own but
// "cid:" (a part of the mail). A relative URL names the page's own server.
bool IsRemoteSource(const std::string& value) {
  if (value.compare(0, 2, "//") == 0) return true;
  const size_t colon = value.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  const size_t stop = value.find_first_of("/?#");
  if (stop != std::string::npos && stop < colon) return false;
  return value.compare(0, colon, "cid") != 0;
}

bool HasCssToken(const std::string& lowered) {
  for (const CssToken* token = kCssTokens; token->text != nullptr; ++token) {
    if (lowered.find(token->text) != std::string::npos) return true;
  }
  return lowered.find("/*") != std::string::npos;
}

// What a URL value does with the picture it names, as the frame's browser reads it: draws
// it where it stands (the source of an image, a background), may draw it (one of several
// sources a browser chooses among by its screen or colour scheme), only names it (a
// link, an embed's or a frame's source, lowsrc) or is no URL the browser reads.
enum class PictureUse { kNone, kDrawn, kCandidate, kNamed };

// An attribute of a tag as the tokenizer read it.
struct TagAttribute {
  std::string name;
  const char* nameStart;
  const char* valueStart;
  const char* valueEnd;
  bool hasValue;
};

// Each URL of a list of sources (srcset) as a browser splits them: a URL is a run without
// white space (commas at its end belong to the list), its descriptors run to the next
// comma.
template <typename Visit>
void ForEachSource(const char* begin, const char* stop, Visit visit) {
  for (const char* scan = begin; scan < stop;) {
    while (scan < stop && (IsHtmlSpace(*scan) || *scan == ',')) ++scan;
    if (scan >= stop) break;
    const char* urlStart = scan;
    while (scan < stop && !IsHtmlSpace(*scan)) ++scan;
    const char* urlEnd = scan;
    while (urlEnd > urlStart && urlEnd[-1] == ',') --urlEnd;
    if (urlEnd == scan) {
      int32_t depth = 0;
      while (scan < stop && (*scan != ',' || depth > 0)) {
        if (*scan == '(') depth++;
        if (*scan == ')' && depth > 0) depth--;
        ++scan;
      }
    }
    visit(urlStart, urlEnd);
  }
}

// Whether the CSS declaration that starts at `declaration` sets a property that draws
// its url() (its name runs up to the first ':' before `at`).
bool DrawsCssPicture(const char* declaration, const char* at) {
  while (declaration < at && IsHtmlSpace(*declaration)) ++declaration;
  const char* colon = declaration;
  while (colon < at && *colon != ':') ++colon;
  if (colon == at) return false;
  const char* nameEnd = colon;
  while (nameEnd > declaration && IsHtmlSpace(nameEnd[-1])) --nameEnd;
  return InList(AsciiLower(declaration, nameEnd), kDrawingCssProperties);
}

// The URLs a scan replaces in URL attributes, normalised as NormaliseValue reads a value,
// and what each becomes.
struct UrlReplacements {
  // Each URL and the first index it has in the caller's list.
  std::unordered_map<std::string, size_t> urls;
  const std::function<CStr(size_t)>* replacement;
  // What a CSS url() token becomes whole; empty: a url() of the replacement.
  const std::function<CStr(size_t)>* cssReplacement;
  // What a value that names a picture without drawing it (a link) becomes; empty: the
  // replacement.
  const std::function<CStr(size_t)>* linkReplacement;
  // What a source a browser may or may not choose becomes; empty: the replacement.
  const std::function<CStr(size_t)>* candidateReplacement;
  int32_t replaced = 0;
};

class SafeScan {
 public:
  SafeScan(const char* data, int32_t length, uint32_t flags)
      : position(data), end(data + length), pending(data), flags(flags),
        out(length + length / 8 + 64) {}
  // A scan that marks nothing and only replaces the values of URL attributes.
  SafeScan(const char* data, int32_t length, UrlReplacements& wanted)
      : position(data), end(data + length), pending(data), flags(0), out(length + 64), replacing(&wanted) {}

  CStr& Run();

 private:
  // Copies the source up to `at` and then the marker.
  void Insert(const char* at, const char* marker) {
    out.AppendBytes(static_cast<int32_t>(at - pending), pending);
    out.Append(marker);
    pending = at;
  }
  void SkipComment();
  void SkipBogusComment();
  void Tag(const char* name, bool endTag);
  void Attribute(const std::string& name, const char* nameStart, const char* valueStart,
                 const char* valueEnd, bool hasValue);
  void RawText(const std::string& name);
  void NeutraliseCss(const char* begin, const char* end);
  // The URL values of a tag, each replaced as the browser uses it.
  void ReplaceTagUrls(const std::string& element, bool endTag, const std::vector<TagAttribute>& attributes);
  // How the element's image sources (its src and srcset) use their pictures: drawn when
  // they name one picture alone, which the browser draws whatever it chooses.
  PictureUse ImageSourceUse(const std::vector<TagAttribute>& attributes) const;
  PictureUse UseOf(const std::string& element, const std::string& attribute, PictureUse imageSources) const;
  void ReplaceUrl(const std::string& name, const char* nameStart, const char* valueStart, const char* valueEnd,
                  PictureUse use);
  // The index of the wanted URL the text names (read as NormaliseValue reads it), or -1.
  int32_t WantedUrl(const char* begin, const char* stop) const;
  // Copies the source up to `from` and with(index of wanted URL); the source goes on at
  // `to`.
  void Replace(const char* from, const char* to, size_t index, const std::function<CStr(size_t)>& with);
  // Each URL of a list of sources that names a wanted URL becomes with(its index).
  void ReplaceSourceList(const char* begin, const char* stop, const std::function<CStr(size_t)>& with);
  // Whether every URL of a list of sources names a wanted URL (and there is one).
  bool AllSourcesWanted(const char* begin, const char* stop) const;
  // Each CSS url() that names a wanted URL, marked by the filter or not, becomes a plain
  // url() of its replacement.
  void ReplaceCssUrls(const char* begin, const char* stop);

  const char* position;
  const char* end;
  const char* pending;
  uint32_t flags;
  CStr out;
  std::string closing;  // what an unfinished construct at the end needs to be closed
  UrlReplacements* replacing = nullptr;
  int32_t pictureDepth = 0;  // <picture> elements open around the scan
};

void SafeScan::SkipComment() {
  // At "<!--": "<!-->" and "<!--->" are empty comments; otherwise the first "-->" or
  // "--!>" ends it.
  const char* body = position + 4;
  if (body < end && *body == '>') {
    position = body + 1;
    return;
  }
  if (end - body >= 2 && body[0] == '-' && body[1] == '>') {
    position = body + 2;
    return;
  }
  for (const char* scan = body; scan < end; ++scan) {
    if (end - scan >= 3 && scan[0] == '-' && scan[1] == '-' && scan[2] == '>') {
      position = scan + 3;
      return;
    }
    if (end - scan >= 4 && std::memcmp(scan, "--!>", 4) == 0) {
      position = scan + 4;
      return;
    }
  }
  position = end;
  closing = "-->";
}

void SafeScan::SkipBogusComment() {
  const char* close = MemChr(position, static_cast<int32_t>(end - position), '>');
  if (close == nullptr) {
    position = end;
    closing = ">";
  } else {
    position = close + 1;
  }
}

void SafeScan::Tag(const char* nameStart, bool endTag) {
  const char* nameEnd = nameStart;
  while (nameEnd < end && !IsHtmlSpace(*nameEnd) && *nameEnd != '/' && *nameEnd != '>') {
    ++nameEnd;
  }
  const std::string name = AsciiLower(nameStart, nameEnd);
  if (replacing == nullptr && InList(name, kActiveElements)) Insert(nameStart, kMarker);
  // Read whole before any is judged: a browser chooses among an image's sources by all of
  // its attributes.
  std::vector<TagAttribute> attributes;
  const char* scan = nameEnd;
  for (;;) {
    while (scan < end && (IsHtmlSpace(*scan) || *scan == '/')) ++scan;
    if (scan >= end) {
      closing = ">";
      break;
    }
    if (*scan == '>') {
      ++scan;
      break;
    }
    const char* attributeStart = scan++;  // a first "=" belongs to the name
    while (scan < end && !IsHtmlSpace(*scan) && *scan != '/' && *scan != '>' && *scan != '=') {
      ++scan;
    }
    const char* attributeEnd = scan;
    while (scan < end && IsHtmlSpace(*scan)) ++scan;
    const char* valueStart = scan;
    const char* valueEnd = scan;
    bool hasValue = false;
    if (scan < end && *scan == '=') {
      hasValue = true;
      ++scan;
      while (scan < end && IsHtmlSpace(*scan)) ++scan;
      if (scan < end && (*scan == '"' || *scan == '\'')) {
        const char quote = *scan++;
        valueStart = scan;
        while (scan < end && *scan != quote) ++scan;
        valueEnd = scan;
        if (scan < end) {
          ++scan;
        } else {
          closing = std::string(1, quote) + ">";
        }
      } else {
        valueStart = scan;
        while (scan < end && !IsHtmlSpace(*scan) && *scan != '>') ++scan;
        valueEnd = scan;
      }
    } else {
      scan = attributeEnd;
    }
    attributes.push_back({AsciiLower(attributeStart, attributeEnd), attributeStart, valueStart, valueEnd, hasValue});
    if (!closing.empty()) break;
  }
  position = scan;
  if (replacing != nullptr) {
    ReplaceTagUrls(name, endTag, attributes);
  } else {
    for (const TagAttribute& attribute : attributes) {
      Attribute(attribute.name, attribute.nameStart, attribute.valueStart, attribute.valueEnd, attribute.hasValue);
    }
  }
  if (!endTag && closing.empty() && InList(name, kRawTextElements)) RawText(name);
}

void SafeScan::Attribute(const std::string& name, const char* nameStart,
                         const char* valueStart, const char* valueEnd, bool hasValue) {
  if (name.size() > 2 && name.compare(0, 2, "on") == 0) {
    Insert(nameStart, kEventMarker);
    return;
  }
  // The value of a renamed attribute is judged as any other, so that it stays harmless
  // whatever a reader's undoing takes out later.
  const bool submitting = InList(name, kSubmittingAttributes);
  if (submitting) Insert(nameStart, kMarker);
  if (!hasValue) return;
  const std::string value = NormaliseValue(valueStart, valueEnd);
  if (!submitting && (flags & kSafeMarkImages) != 0 && InList(name, kImageAttributes)) {
    // A list of sources (srcset) counts as remote when any of them is.
    const std::string slashed = WithSlashes(value);
    if (slashed.find("//") != std::string::npos || IsRemoteSource(slashed)) Insert(nameStart, kImageMarker);
  }
  if (name == "style") {
    if (!HasCssToken(value)) return;
    // A value written plainly can be marked where it stands; one that hides its CSS
    // behind references or escapes loses its style altogether.
    const bool plain = MemChr(valueStart, static_cast<int32_t>(valueEnd - valueStart), '&') ==
                           nullptr &&
                       MemChr(valueStart, static_cast<int32_t>(valueEnd - valueStart), '\\') ==
                           nullptr &&
                       MemFind(valueStart, static_cast<int32_t>(valueEnd - valueStart), "/*", 2) ==
                           nullptr;
    if (plain) {
      NeutraliseCss(valueStart, valueEnd);
    } else {
      Insert(nameStart, kStyleMarker);
    }
    return;
  }
  if (HasScriptScheme(value) || (InList(name, kUrlAttributes) && HasForeignScheme(value))) {
    Insert(valueStart, kUrlMarker);
  } else if (name == "href" && (flags & kSafeMarkLinks) != 0) {
    Insert(valueStart, kLinkMarker);
  } else if (name == "src" && (flags & kSafeMarkImages) != 0 && IsRemoteSource(WithSlashes(value))) {
    // Judged as the browser reads the value (references decoded, white space dropped,
    // any case); the marker before it leaves a relative URL or one of an unknown scheme.
    Insert(valueStart, kImageMarker);
  }
}

int32_t SafeScan::WantedUrl(const char* begin, const char* stop) const {
  const std::string value = NormaliseValue(begin, stop);
  if (value.empty()) return -1;
  const auto found = replacing->urls.find(value);
  return found != replacing->urls.end() ? static_cast<int32_t>(found->second) : -1;
}

void SafeScan::Replace(const char* from, const char* to, size_t index, const std::function<CStr(size_t)>& with) {
  out.AppendBytes(static_cast<int32_t>(from - pending), pending);
  out.AppendCStr(with(index));
  pending = to;
  replacing->replaced++;
}

// An attribute name with the filter's image mark taken off (the filter renames a picture
// attribute that names a remote source), and whether it had one.
std::string PlainAttributeName(const std::string& name, bool* renamed) {
  const size_t imageMarkerLength = std::strlen(kImageMarker);
  *renamed = name.size() > imageMarkerLength &&
             AsciiMemEqualNoCase(name.c_str(), kImageMarker, static_cast<int32_t>(imageMarkerLength)) &&
             InList(name.substr(imageMarkerLength), kImageAttributes);
  return *renamed ? name.substr(imageMarkerLength) : name;
}

// A value without the image mark the filter puts in front of a remote "src".
const char* WithoutImageMark(const char* valueStart, const char* valueEnd) {
  const size_t imageMarkerLength = std::strlen(kImageMarker);
  if (valueEnd - valueStart > static_cast<ptrdiff_t>(imageMarkerLength) &&
      std::memcmp(valueStart, kImageMarker, imageMarkerLength) == 0) {
    return valueStart + imageMarkerLength;
  }
  return valueStart;
}

void SafeScan::ReplaceTagUrls(const std::string& element, bool endTag, const std::vector<TagAttribute>& attributes) {
  if (element == "picture") {
    if (!endTag) {
      pictureDepth++;
    } else if (pictureDepth > 0) {
      pictureDepth--;
    }
  }
  // A browser reads no attribute of an end tag.
  if (endTag) return;
  const PictureUse imageSources = ImageSourceUse(attributes);
  for (const TagAttribute& attribute : attributes) {
    if (!attribute.hasValue) continue;
    bool renamed = false;
    const std::string plain = PlainAttributeName(attribute.name, &renamed);
    ReplaceUrl(attribute.name, attribute.nameStart, attribute.valueStart, attribute.valueEnd,
               UseOf(element, plain, imageSources));
  }
}

PictureUse SafeScan::ImageSourceUse(const std::vector<TagAttribute>& attributes) const {
  // Inside <picture> the browser may take a <source> by its media query or type instead.
  if (pictureDepth > 0) return PictureUse::kCandidate;
  int32_t named = -1;
  bool one = true;
  bool any = false;
  const auto source = [&](const char* begin, const char* stop) {
    const int32_t index = WantedUrl(begin, stop);
    if (any && index != named) one = false;
    named = index;
    any = true;
  };
  for (const TagAttribute& attribute : attributes) {
    if (!attribute.hasValue) continue;
    bool renamed = false;
    const std::string plain = PlainAttributeName(attribute.name, &renamed);
    if (plain == "src" && !renamed) {
      source(WithoutImageMark(attribute.valueStart, attribute.valueEnd), attribute.valueEnd);
    } else if (plain == "srcset") {
      // A list the filter renamed is read by no browser unless it gets its name back.
      const bool read = !renamed || AllSourcesWanted(attribute.valueStart, attribute.valueEnd);
      if (read) ForEachSource(attribute.valueStart, attribute.valueEnd, source);
    }
  }
  return any && one && named >= 0 ? PictureUse::kDrawn : PictureUse::kCandidate;
}

PictureUse SafeScan::UseOf(const std::string& element, const std::string& attribute, PictureUse imageSources) const {
  if (attribute == "style" || !InList(attribute, kUrlAttributes)) return PictureUse::kNone;
  if (attribute == "src" || attribute == "srcset") {
    if (element == "img") return imageSources;
    if (element == "source" && attribute == "srcset" && pictureDepth > 0) return PictureUse::kCandidate;
    return PictureUse::kNamed;
  }
  if (attribute == "poster") return element == "video" ? PictureUse::kDrawn : PictureUse::kNamed;
  if (attribute == "background") return InList(element, kBackgroundElements) ? PictureUse::kDrawn : PictureUse::kNamed;
  return PictureUse::kNamed;
}

void SafeScan::ReplaceUrl(const std::string& name, const char* nameStart, const char* valueStart,
                          const char* valueEnd, PictureUse use) {
  // The filter renames a picture attribute that names a remote source (an absolute
  // Content-Location looks like one); once each of its sources is a picture of the mail,
  // the attribute gets its name back.
  bool renamed = false;
  const std::string attribute = PlainAttributeName(name, &renamed);
  if (attribute == "style") {
    ReplaceCssUrls(valueStart, valueEnd);
    return;
  }
  if (use == PictureUse::kNone) return;
  const bool linking = use == PictureUse::kNamed && *replacing->linkReplacement;
  const std::function<CStr(size_t)>& with =
      use == PictureUse::kCandidate && *replacing->candidateReplacement ? *replacing->candidateReplacement
                                                                         : *replacing->replacement;
  const auto restoreName = [&] {
    out.AppendBytes(static_cast<int32_t>(nameStart - pending), pending);
    pending = nameStart + std::strlen(kImageMarker);
  };
  if (attribute == "srcset") {
    // A list that draws nothing leads nowhere either.
    if (linking || !with) return;
    // A renamed list gets its name back only when no remote source is left in it; until
    // then it loads nothing and stays as it is.
    if (renamed && !AllSourcesWanted(valueStart, valueEnd)) return;
    if (renamed) restoreName();
    ReplaceSourceList(valueStart, valueEnd, with);
    return;
  }
  const int32_t index = WantedUrl(WithoutImageMark(valueStart, valueEnd), valueEnd);
  if (index < 0) return;
  if (linking) {
    out.AppendBytes(static_cast<int32_t>(valueStart - pending), pending);
    out.AppendCStr((*replacing->linkReplacement)(static_cast<size_t>(index)));
    pending = valueEnd;
    replacing->replaced++;
    return;
  }
  if (!with) return;
  if (renamed) restoreName();
  // The value between its quotes (or unquoted) gives way to the replacement whole.
  Replace(valueStart, valueEnd, static_cast<size_t>(index), with);
}

void SafeScan::ReplaceSourceList(const char* begin, const char* stop, const std::function<CStr(size_t)>& with) {
  ForEachSource(begin, stop, [&](const char* urlStart, const char* urlEnd) {
    const int32_t index = WantedUrl(urlStart, urlEnd);
    if (index >= 0) Replace(urlStart, urlEnd, static_cast<size_t>(index), with);
  });
}

bool SafeScan::AllSourcesWanted(const char* begin, const char* stop) const {
  bool all = true;
  bool any = false;
  ForEachSource(begin, stop, [&](const char* urlStart, const char* urlEnd) {
    any = true;
    if (WantedUrl(urlStart, urlEnd) < 0) all = false;
  });
  return any && all;
}

void SafeScan::ReplaceCssUrls(const char* begin, const char* stop) {
  if (!*replacing->replacement) return;
  const size_t markerLength = std::strlen(kMarker);
  // The declaration being read, whether its property draws a url() (known once a url()
  // is met in it) and the functions open around the scan.
  const char* declaration = begin;
  bool known = false;
  bool drawing = false;
  int32_t depth = 0;
  for (const char* scan = begin; scan < stop; ++scan) {
    if (*scan == ';' || *scan == '{' || *scan == '}') {
      declaration = scan + 1;
      known = false;
      depth = 0;
      continue;
    }
    if (*scan == ')' && depth > 0) depth--;
    if (!AsciiStartsWithNoCase(scan, stop, "url(")) {
      if (*scan == '(') depth++;
      continue;
    }
    const char* tokenStart = scan;
    if (scan - begin >= static_cast<ptrdiff_t>(markerLength) &&
        std::memcmp(scan - markerLength, kMarker, markerLength) == 0) {
      tokenStart -= markerLength;
    }
    const char* at = scan + 4;
    while (at < stop && IsHtmlSpace(*at)) ++at;
    const char* urlStart = at;
    const char* urlEnd = at;
    if (at < stop && (*at == '"' || *at == '\'')) {
      const char quote = *at++;
      urlStart = at;
      while (at < stop && *at != quote) ++at;
      urlEnd = at;
      if (at < stop) ++at;
    } else {
      while (at < stop && !IsHtmlSpace(*at) && *at != ')') ++at;
      urlEnd = at;
    }
    while (at < stop && IsHtmlSpace(*at)) ++at;
    if (at >= stop || *at != ')') continue;
    if (!known) {
      drawing = DrawsCssPicture(declaration, tokenStart);
      known = true;
    }
    const int32_t index = drawing && depth == 0 ? WantedUrl(urlStart, urlEnd) : -1;
    if (index < 0) {
      scan = at;
      continue;
    }
    if (*replacing->cssReplacement) {
      out.AppendBytes(static_cast<int32_t>(tokenStart - pending), pending);
      out.AppendCStr((*replacing->cssReplacement)(static_cast<size_t>(index)));
      pending = at + 1;
      replacing->replaced++;
      scan = at;
      continue;
    }
    out.AppendBytes(static_cast<int32_t>(tokenStart - pending), pending);
    out.Append("url(");
    pending = tokenStart;
    Replace(tokenStart, at, static_cast<size_t>(index), *replacing->replacement);
    scan = at;
  }
}

void SafeScan::NeutraliseCss(const char* begin, const char* stop) {
  for (const char* scan = begin; scan < stop; ++scan) {
    for (const CssToken* token = kCssTokens; token->text != nullptr; ++token) {
      if (AsciiStartsWithNoCase(scan, stop, token->text)) {
        Insert(scan + token->markerOffset, kMarker);
        break;
      }
    }
  }
}

void SafeScan::RawText(const std::string& name) {
  // The content runs to "</name" followed by white space, "/" or ">".
  const char* scan = position;
  for (; scan < end; ++scan) {
    if (*scan != '<' || end - scan < static_cast<ptrdiff_t>(name.size() + 2) || scan[1] != '/' ||
        !AsciiMemEqualNoCase(scan + 2, name.c_str(), static_cast<int32_t>(name.size()))) {
      continue;
    }
    const char* after = scan + 2 + name.size();
    if (after == end || IsHtmlSpace(*after) || *after == '/' || *after == '>') break;
  }
  if (name == "style") {
    if (replacing == nullptr) {
      NeutraliseCss(position, scan);
    } else {
      ReplaceCssUrls(position, scan);
    }
  }
  position = scan;
  if (scan == end) closing = "</" + name + ">";
}

CStr& SafeScan::Run() {
  while (position < end && closing.empty()) {
    if (*position != '<') {
      const char* next = MemChr(position, static_cast<int32_t>(end - position), '<');
      position = next != nullptr ? next : end;
      continue;
    }
    const char* after = position + 1;
    if (after >= end) {
      ++position;
    } else if (*after == '!') {
      if (end - after >= 3 && after[1] == '-' && after[2] == '-') {
        SkipComment();
      } else {
        SkipBogusComment();
      }
    } else if (*after == '?') {
      SkipBogusComment();
    } else if (*after == '/') {
      if (after + 1 < end && IsAsciiLetter(after[1])) {
        Tag(after + 1, true);
      } else if (after + 1 < end && after[1] == '>') {
        position = after + 2;
      } else if (after + 1 < end) {
        SkipBogusComment();
      } else {
        position = end;
      }
    } else if (IsAsciiLetter(*after)) {
      Tag(after, false);
    } else {
      ++position;
    }
  }
  out.AppendBytes(static_cast<int32_t>(end - pending), pending);
  if (replacing == nullptr) out.Append(closing.c_str());
  return out;
}

// Where a URL of the link writer ends: at white space and at every character that
// would close or open markup around it, written plainly or as the escaped text has it.
bool EndsUrl(const char* at, const char* end) {
  const char c = *at;
  if (c == '&') {
    for (const char* entity : {"&lt;", "&gt;", "&quot;", "&#39;", "&apos;"}) {
      if (AsciiStartsWithNoCase(at, end, entity)) return true;
    }
    return false;
  }
  return IsHtmlSpace(c) || c == '\0' || c == '"' || c == '\'' || c == '<' || c == '>';
}

// A value of the link writer's attributes: the text is escaped already ("&amp;" stays),
// but nothing in it may end the quoted value or open a tag.
void AppendAttributeValue(CStr& out, const char* begin, const char* end) {
  CStr value(static_cast<int32_t>(end - begin), begin);
  AppendHtmlEscapedBasic(out, value.GetTextOrEmpty());
}

}  // namespace

void MakeHtmlSafe(CStr& text, uint32_t flags) {
  if (text.GetLength() == 0) return;
  SafeScan scan(text.GetData(), text.GetLength(), flags);
  text.TakeBuffer(scan.Run());
}

int32_t ReplaceUrlAttributes(CStr& text, const std::vector<CStr>& urls, const std::function<CStr(size_t)>& replacement,
                             const std::function<CStr(size_t)>& cssReplacement,
                             const std::function<CStr(size_t)>& linkReplacement,
                             const std::function<CStr(size_t)>& candidateReplacement) {
  if (text.GetLength() == 0 || urls.empty()) return 0;
  UrlReplacements wanted{{}, &replacement, &cssReplacement, &linkReplacement, &candidateReplacement};
  wanted.urls.reserve(urls.size());
  for (size_t index = 0; index < urls.size(); ++index) {
    const CStr& url = urls[index];
    wanted.urls.emplace(NormaliseValue(url.GetTextOrEmpty(), url.GetTextOrEmpty() + url.GetLength()), index);
  }
  SafeScan scan(text.GetData(), text.GetLength(), wanted);
  CStr& replaced = scan.Run();
  if (wanted.replaced > 0) text.TakeBuffer(replaced);
  return wanted.replaced;
}

void UndoMakeHtmlSafe(CStr& text, uint32_t flags) {
  if (text.GetLength() == 0) return;
  if (flags & kSafeMarkImages) text.ReplaceAll(kImageMarker, "");
  if (flags & kSafeMarkLinks) text.ReplaceAll(kLinkMarker, "");
  if (flags & kSafeMarkEvents) text.ReplaceAll(kEventMarker, "");
  if (flags & kSafeMarkScripts) {
    const char* data = text.GetData();
    const char* end = data + text.GetLength();
    CStr out(text.GetLength() + 1);
    const char* pending = data;
    const int32_t markerLength = static_cast<int32_t>(std::strlen(kMarker));
    for (const char* scan = data; scan < end;) {
      const char* hit = MemFind(scan, static_cast<int32_t>(end - scan), kMarker, markerLength);
      if (hit == nullptr) break;
      scan = hit + markerLength;
      if (AsciiStartsWithNoCase(scan, end, "script")) {
        out.AppendBytes(static_cast<int32_t>(hit - pending), pending);
        pending = scan;
      }
    }
    out.AppendBytes(static_cast<int32_t>(end - pending), pending);
    text.TakeBuffer(out);
  }
}

void MarkExternalLinksInText(CStr& text, uint32_t flags, const char* targetName) {
  if (text.GetLength() == 0) return;
  const char* data = text.GetData();
  const char* end = data + text.GetLength();
  CStr out(text.GetLength() + 64);
  const char* pending = data;
  const bool withTarget =
      (flags & kExternalLinkTarget) != 0 && targetName != nullptr && *targetName != 0;
  // One pass for both schemes, so that a link is never made inside another link's markup.
  for (const char* scan = data; scan < end;) {
    const bool http = AsciiStartsWithNoCase(scan, end, "http://");
    const bool https = !http && AsciiStartsWithNoCase(scan, end, "https://");
    if (!http && !https) {
      ++scan;
      continue;
    }
    const char* urlEnd = scan;
    while (urlEnd < end && !EndsUrl(urlEnd, end)) ++urlEnd;
    out.AppendBytes(static_cast<int32_t>(scan - pending), pending);
    out.Append(http ? " <a " : "<a ");
    if (withTarget) {
      out.Append("target=\"");
      AppendAttributeValue(out, targetName, targetName + std::strlen(targetName));
      out.Append("\" ");
    }
    out.Append("title=\"");
    if (flags & kExternalLinkWarning) {
      out.Append("WARNING EXTERNAL LINK");
    } else {
      AppendAttributeValue(out, scan, urlEnd);
    }
    out.Append("\" href=\"");
    AppendAttributeValue(out, scan, urlEnd);
    out.Append("\">");
    AppendAttributeValue(out, scan, urlEnd);
    out.Append(http ? "</a> " : "</a>");
    scan = urlEnd;
    pending = urlEnd;
  }
  out.AppendBytes(static_cast<int32_t>(end - pending), pending);
  text.TakeBuffer(out);
}
