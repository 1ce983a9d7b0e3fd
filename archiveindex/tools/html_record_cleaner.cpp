// CleanHtmlRecord (see html_record_cleaner.h).
#include "archiveindex/tools/html_record_cleaner.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "shared/base/time/cached_clock.h"
#include "shared/email/charsets/charset_ids.h"
#include "shared/email/html/html_escape.h"
#include "shared/email/html/html_to_text.h"

namespace {

constexpr char kBaseMarker[] = "<base href=\"";
constexpr char kTitleMarker[] = "<title>";
constexpr const char* kRejectedExtensions[] = {"pdf", "doc", "xls", "ppt"};

bool IsRejectedDocument(const std::string& base) {
  const size_t dot = base.find_last_of('.');
  if (dot == std::string::npos) return false;
  const std::string extension = base.substr(dot + 1);
  for (const char* rejected : kRejectedExtensions) {
    if (strcasecmp(extension.c_str(), rejected) == 0) return true;
  }
  return false;
}

// Every "<script" ... "</script>" section overwritten with blanks (an unclosed one to the
// end), so that HtmlToText never sees code.
void BlankScripts(std::string& text) {
  for (size_t start = 0;;) {
    start = text.find("<script", start);
    if (start == std::string::npos) return;
    size_t end = text.find("</script>", start);
    end = end == std::string::npos ? text.size() : end + std::strlen("</script>");
    text.replace(start, end - start, end - start, ' ');
    start = end;
  }
}

// Entity references decoded to UTF-8, except the three that stand for markup: those stay
// references for HtmlToText, which turns them into text itself, so that a "&lt;" in the
// text never becomes the start of a tag that swallows what follows.
std::string DecodeEntitiesKeepingMarkup(const std::string& text) {
  CStr protectedText(text.c_str());
  protectedText.ReplaceAll("&amp;", "&amp;amp;");
  protectedText.ReplaceAll("&lt;", "&amp;lt;");
  protectedText.ReplaceAll("&gt;", "&amp;gt;");
  CStr decoded;
  DecodeEntitiesToUtf8(decoded, protectedText.GetTextOrEmpty(), protectedText.GetLength());
  return decoded.GetTextOrEmpty();
}

void BlankTags(std::string& text) {
  bool inTag = false;
  for (char& c : text) {
    if (c == '<') inTag = true;
    const bool closing = inTag && c == '>';
    if (inTag) c = ' ';
    if (closing) inTag = false;
  }
}

// The length of the valid two- or three-byte UTF-8 sequence at text[i], else 0.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  const auto continuation = [&](size_t at) { return at < text.size() && (byte(at) & 0xC0) == 0x80; };
  if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) return 2;
  if ((lead & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
    const unsigned char second = byte(i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;                // overlong
    if (lead == 0xED && second >= 0xA0) return 0;               // surrogate
    return 3;
  }
  return 0;
}

// Control bytes other than CR, LF and TAB become blanks; with utf8 also every byte that
// does not belong to a valid two- or three-byte sequence.
std::string BlankInvalidBytes(const std::string& text, bool utf8) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\r' && c != '\n' && c != '\t') {
      out += ' ';
    } else if (utf8 && c >= 0x80) {
      const size_t length = Utf8SequenceLength(text, i);
      if (length == 0) {
        out += ' ';
      } else {
        out.append(text, i, length);
        i += length - 1;
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string EscapeForXml(const std::string& text, bool utf8) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return BlankInvalidBytes(out, utf8);
}

}  // namespace

bool CleanHtmlRecord(CStr& page, int32_t charsetId) {
  const std::string original = page.GetTextOrEmpty();
  std::string base;
  const size_t baseAt = original.find(kBaseMarker);
  if (baseAt != std::string::npos) {
    const size_t from = baseAt + std::strlen(kBaseMarker);
    const size_t to = original.find('"', from);
    base = original.substr(from, to == std::string::npos ? std::string::npos : to - from);
    if (IsRejectedDocument(base)) return false;
  }
  std::string title;
  const size_t titleAt = original.find(kTitleMarker);
  if (titleAt != std::string::npos) {
    const size_t from = titleAt + std::strlen(kTitleMarker);
    const size_t to = original.find('<', from);
    title = original.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }
  std::string copy = original;
  BlankScripts(copy);
  const bool utf8 = charsetId == kCharsetUtf8;
  if (utf8) {
    title = DecodeEntitiesKeepingMarkup(title);
    copy = DecodeEntitiesKeepingMarkup(copy);
  }
  BlankTags(title);
  if (utf8) {
    // The title's tags are gone: its markup references can be characters now.
    CStr plain(title.c_str());
    plain.ReplaceAll("&lt;", "<");
    plain.ReplaceAll("&gt;", ">");
    plain.ReplaceAll("&amp;", "&");
    title = plain.GetTextOrEmpty();
  }
  CStr text(copy.c_str());
  HtmlToText(text);

  const std::string escapedTitle = EscapeForXml(title, utf8);
  CStr link;
  AppendHtmlEscapedBasic(link, base.c_str());
  CStr date;
  date.SetDateTime(ReadSystemClock(), true, true);
  std::string record = "<document>\n<item>\n<title>" + escapedTitle + "</title>\n<link>" + BlankInvalidBytes(link.GetTextOrEmpty(), utf8) +
                       "</link>\n<description>" + escapedTitle + "</description>\n<pubDate>" +
                       date.GetTextOrEmpty() + "</pubDate>\n<source>spider</source>\n<contents>" +
                       EscapeForXml(text.GetTextOrEmpty(), utf8) + "</contents>\n</item>\n</document>\n";
  page.SetBytes(static_cast<int32_t>(record.size()), record.data());
  return true;
}
