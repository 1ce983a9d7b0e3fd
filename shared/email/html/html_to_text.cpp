// HTML to plain text and back (see html_to_text.h).
#include "shared/email/html/html_to_text.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/email/charsets/builtin_byte_tables.h"
#include "shared/email/charsets/charset_ids.h"
#include "shared/email/html/html_entity_table.h"
#include "shared/email/html/html_escape.h"

namespace {

// Elements whose content is dropped, one bit each.
enum DropBit : uint32_t {
  kDropScript = 1,
  kDropStyle = 2,
  kDropMap = 0x10,
  kDropObject = 0x20,
  kDropApplet = 0x40,
  kDropButton = 0x80,
  kDropSelect = 0x100,
  kDropHead = 0x200,
};

struct DropElement {
  const char* name;
  uint32_t bit;
};

constexpr DropElement kDropElements[] = {
    {"script", kDropScript}, {"style", kDropStyle},   {"head", kDropHead},
    {"map", kDropMap},       {"object", kDropObject}, {"applet", kDropApplet},
    {"button", kDropButton}, {"select", kDropSelect},
};

bool IsSpace(unsigned char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// Whether the tag name at `name` (the bytes after "<") is `word` (any case), followed by
// '>', '/', or white space.
bool IsTag(const char* name, const char* end, const char* word) {
  const size_t length = std::strlen(word);
  if (static_cast<size_t>(end - name) <= length) return false;
  if (!AsciiMemEqualNoCase(name, word, static_cast<int32_t>(length))) return false;
  const unsigned char next = static_cast<unsigned char>(name[length]);
  return next == '>' || next == '/' || IsSpace(next);
}

// The drop bit of the element whose start tag (or end tag) begins at `name`, or 0.
uint32_t DropBitOf(const char* name, const char* end, bool endTag) {
  if (endTag) {
    if (name >= end || *name != '/') return 0;
    ++name;
  }
  for (const DropElement& element : kDropElements) {
    if (IsTag(name, end, element.name)) return element.bit;
  }
  return 0;
}

class HtmlToTextScan {
 public:
  // utf8: the text is UTF-8 and references become UTF-8 characters; else they become
  // Windows-1252 bytes.
  HtmlToTextScan(const char* data, int32_t length, bool utf8)
      : data(data), end(data + length), out(length + 16), utf8(utf8) {}

  CStr& Run();

 private:
  void Flush(const char* position);
  // Reads the reference after the "&" at `amp`; answers where the segment goes on.
  const char* Reference(const char* amp);
  // Handles the tag at `open` ("<"); answers the byte after it, or null to end the text.
  const char* Tag(const char* open);
  void AppendCrLf() { out.AppendBytes(2, "\r\n"); }
  void AppendCodePoint(uint32_t codePoint);

  const char* data;
  const char* end;
  CStr out;
  const bool utf8;
  const char* segment = nullptr;
  uint32_t dropping = 0;
  bool preformatted = false;
  bool stop = false;
  int64_t copiedSinceBreak = 0;
};

void HtmlToTextScan::Flush(const char* position) {
  if (position <= segment) return;
  copiedSinceBreak += position - segment;
  if (preformatted) {
    out.AppendBytes(static_cast<int32_t>(position - segment), segment);
  } else {
    const char* run = segment;
    while (run < position) {
      const char* word = run;
      while (run < position && !IsSpace(static_cast<unsigned char>(*run))) ++run;
      out.AppendBytes(static_cast<int32_t>(run - word), word);
      if (run < position) {
        out.AppendChar(' ');
        while (run < position && IsSpace(static_cast<unsigned char>(*run))) ++run;
      }
    }
  }
  segment = position;
}

void HtmlToTextScan::AppendCodePoint(uint32_t codePoint) {
  if (!utf8) {
    out.AppendChar(codePoint >= 32 && codePoint <= 254 ? static_cast<char>(codePoint) : ' ');
    return;
  }
  // Numbers 128 to 159 name the Windows-1252 characters of those bytes, as browsers read
  // them; the other controls are blanks.
  const uint32_t* windows1252 = BuiltinByteTable(kCharsetWindows1252);
  if (codePoint >= 0x80 && codePoint <= 0x9F && windows1252 != nullptr) codePoint = windows1252[codePoint];
  if (codePoint < 32 || (codePoint >= 0x7F && codePoint <= 0x9F)) codePoint = ' ';
  AppendCodePointAsUtf8(out, codePoint);
}

const char* HtmlToTextScan::Reference(const char* amp) {
  struct Basic {
    const char* name;
    char value;
  };
  static constexpr Basic kBasics[] = {{"nbsp", ' '}, {"lt", '<'},    {"gt", '>'},
                                      {"amp", '&'},  {"quot", '"'}, {"apos", '\''}};
  const char* name = amp + 1;
  const int32_t rest = static_cast<int32_t>(end - name);
  for (const Basic& basic : kBasics) {
    const int32_t length = static_cast<int32_t>(std::strlen(basic.name));
    if (rest > length && AsciiMemEqualNoCase(name, basic.name, length)) {
      const char terminator = name[length];
      if (terminator == ';' || terminator == '\r' || terminator == '\n' || terminator == '\t') {
        out.AppendChar(basic.value);
        return name + length + 1;
      }
    }
  }
  if (rest > 0 && *name == '#') {
    const char* digit = name + 1;
    uint32_t codePoint = 0;
    for (; digit < end && *digit >= '0' && *digit <= '9'; ++digit) {
      if (codePoint < 0x1000000) codePoint = codePoint * 10 + (*digit - '0');
    }
    if (digit < end && *digit == ';') ++digit;
    const HtmlEntityRow* row = utf8 ? nullptr : FindHtmlEntityByCode(codePoint);
    if (row != nullptr && row->fallback != 0) {
      out.AppendChar(row->fallback);
    } else {
      AppendCodePoint(codePoint);
    }
    return digit;
  }
  if (const HtmlEntityRow* row = LookupHtmlEntity(name, rest)) {
    AppendCodePoint(row->codePoint);
    return name + std::strlen(row->name) + 1;
  }
  for (const char* scan = name; scan < end; ++scan) {
    const char c = *scan;
    if (c == ';') {
      out.AppendChar(' ');
      return scan + 1;
    }
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '<' || c == '>') break;
  }
  return amp;  // the "&" is ordinary text
}

const char* HtmlToTextScan::Tag(const char* open) {
  const char* name = open + 1;
  const bool active = dropping == 0;
  if (const uint32_t bit = DropBitOf(name, end, true)) {
    dropping &= ~bit;
  } else if (IsTag(name, end, "/pre")) {
    preformatted = false;
  } else if (IsTag(name, end, "/tr") || IsTag(name, end, "/table") || IsTag(name, end, "/div") ||
             IsTag(name, end, "/ul")) {
    if (active && copiedSinceBreak > 1) {
      AppendCrLf();
      copiedSinceBreak = 0;
    }
  } else if (IsTag(name, end, "br") || IsTag(name, end, "p") || IsTag(name, end, "/p") ||
             IsTag(name, end, "/h1") || IsTag(name, end, "/h2") || IsTag(name, end, "/h3") ||
             IsTag(name, end, "/h4")) {
    if (active) AppendCrLf();
  } else if (IsTag(name, end, "/td") || IsTag(name, end, "/th")) {
    // A header cell ends like a data cell; without the tab its word would run into the
    // next cell's word.
    if (active) out.AppendChar('\t');
  } else if (IsTag(name, end, "li")) {
    if (active) out.AppendBytes(3, "\r\n\t");
  } else if (IsTag(name, end, "!--")) {
    const char* from = name + 3;
    for (; end - from >= 3; ++from) {
      if (from[0] == '-' && from[1] == '-' && from[2] == '>') return from + 3;
    }
  } else if (IsTag(name, end, "pre")) {
    preformatted = true;
  } else if (IsTag(name, end, "/html")) {
    stop = true;
  } else if (IsTag(name, end, "body")) {
    // The body begins where the head ends, whether or not "</head>" came first.
    dropping &= ~kDropHead;
  } else {
    dropping |= DropBitOf(name, end, false);
  }
  // Skip to the first ">" outside a quoted value; a quote is closed by its own kind only,
  // so that an apostrophe inside a double-quoted value does not hide the rest of the text.
  // A quote opens a value only right after its "=", as browsers read it: the stray one of
  // color=#66FF66" belongs to the unquoted value and hides nothing.
  char quote = 0;
  bool valueStarts = false;
  for (const char* scan = name; scan < end; ++scan) {
    const char c = *scan;
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '>') {
      return scan + 1;
    } else if (valueStarts && (c == '"' || c == '\'' || c == '`')) {
      quote = c;
      valueStarts = false;
    } else if (!IsSpace(static_cast<unsigned char>(c))) {
      valueStarts = c == '=';
    }
  }
  return nullptr;
}

CStr& HtmlToTextScan::Run() {
  segment = data;
  const char* position = data;
  while (position < end && !stop) {
    const unsigned char c = static_cast<unsigned char>(*position);
    if (c == 0) break;
    if (c == '\t') {
      ++position;
    } else if (c == '\r') {
      position += (position + 1 < end && position[1] == '\n') ? 2 : 1;
    } else if (c == '&') {
      if (dropping != 0) {
        ++position;
        continue;
      }
      Flush(position);
      position = Reference(position);
      if (position == segment) {
        ++position;  // a plain "&": stays in the segment
      } else {
        segment = position;
      }
    } else if (c == '<') {
      if (dropping == 0) Flush(position);
      const char* after = Tag(position);
      if (after == nullptr) {
        segment = end;  // a tag without its ">" ends the text
        break;
      }
      position = after;
      segment = after;
    } else if (c < 0x20) {
      if (dropping == 0) {
        Flush(position);
        out.AppendChar(' ');
      }
      ++position;
      segment = position;
    } else {
      ++position;
    }
  }
  // An unclosed script or style keeps its content out of the text.
  if (dropping == 0 && !stop) Flush(position < end && *position == 0 ? position : end);
  return out;
}

bool EndsUrl(char c) {
  return std::strchr(" \r\n\t\"'{}[]()<>", c) != nullptr || c == 0;
}

}  // namespace

int32_t HtmlToText(CStr& text) {
  if (text.GetLength() == 0) return 0;
  HtmlToTextScan scan(text.GetData(), text.GetLength(), false);
  text.TakeBuffer(scan.Run());
  return 0;
}

int32_t HtmlToTextUtf8(CStr& text) {
  if (text.GetLength() == 0) return 0;
  HtmlToTextScan scan(text.GetData(), text.GetLength(), true);
  text.TakeBuffer(scan.Run());
  return 0;
}

int32_t TextToHtml(CStr& text) {
  if (text.GetLength() == 0) return 0;
  const char* data = text.GetData();
  const char* end = data + text.GetLength();
  CStr out(text.GetLength() + text.GetLength() / 4 + 64);
  out.Append("<html>\r\n<body>\r\n");
  bool paragraph = false;
  const char* pending = data;
  const char* position = data;
  auto replace = [&](int32_t consumed, const char* replacement) {
    out.AppendBytes(static_cast<int32_t>(position - pending), pending);
    out.Append(replacement);
    position += consumed;
    pending = position;
  };
  while (position < end) {
    const char c = *position;
    if (c == '\t') {
      replace(1, "&nbsp;&nbsp;&nbsp;&nbsp;");
    } else if (c == '\n') {
      replace(1, "<br/>\r\n");
    } else if (c == '\r') {
      if (end - position >= 4 && std::memcmp(position, "\r\n\r\n", 4) == 0) {
        replace(0, paragraph ? "</p>\r\n<p>" : "<p>");
        paragraph = true;
        position += 4;  // the blank line itself stays in the text
      } else {
        replace(position + 1 < end && position[1] == '\n' ? 2 : 1, "<br/>\r\n");
      }
    } else if (c == '&') {
      replace(1, "&amp;");
    } else if (c == '<') {
      replace(1, "&lt;");
    } else if (c == '>') {
      replace(1, "&gt;");
    } else if ((c == 'f' || c == 'F' || c == 'h' || c == 'H' || c == 'm' || c == 'M') &&
               (AsciiStartsWithNoCase(position, end, "file://") ||
                AsciiStartsWithNoCase(position, end, "http://") ||
                AsciiStartsWithNoCase(position, end, "https://") ||
                AsciiStartsWithNoCase(position, end, "mailto://"))) {
      const char* url = position;
      const char* urlEnd = url;
      while (urlEnd < end && !EndsUrl(*urlEnd)) ++urlEnd;
      const int32_t urlLength = static_cast<int32_t>(urlEnd - url);
      replace(0, "<a href=\"");
      out.AppendBytes(urlLength, url);
      out.Append("\" title=\"");
      out.AppendBytes(urlLength, url);
      out.Append("\">");
      out.AppendBytes(urlLength, url);
      out.Append("</a>");
      position = urlEnd;
      pending = urlEnd;
    } else {
      ++position;
    }
  }
  out.AppendBytes(static_cast<int32_t>(end - pending), pending);
  if (paragraph) out.Append("</p>\r\n");
  out.Append("\r\n</body>\r\n</html>\r\n");
  text.TakeBuffer(out);
  return 0;
}
