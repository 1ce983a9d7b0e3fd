// Message pieces as HTML (see web_mail_header_html.h).
#include "mailserver/webapps/webmail/web_mail_header_html.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/header_lines.h"
#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/str.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/headers/header_words.h"
#include "shared/base/strings/str_edit.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"

namespace {

constexpr char kDecodedUtf8[] = "UTF-8";
// Used when a caller passes a null charset.
constexpr char kHeaderPageDefault[] = "ISO-8859-1";

// A missing list, an index out of range and a null entry all give "", so WriteIcon always gets a
// valid title.
const char* OptionAt(const CSZList* options, int32_t index) {
  const char* option = options != nullptr && index >= 0 && index < options->GetCount() ? options->GetAt(index) : nullptr;
  return option != nullptr ? option : "";
}

// The image name goes unescaped into an unquoted attribute, so it must stay a constant of this
// code. The title may be any text and is escaped in both places.
void WriteIcon(const char* image, const char* title, CStr& out) {
  out.Append("<IMG BORDER=0 SRC=img/");
  out.Append(image);
  out.Append(".gif ALT=\"");
  AppendHtmlValue(title, out);
  out.Append("\" TITLE=\"");
  AppendHtmlValue(title, out);
  out.Append("\">");
}

// These elements have no end tag. CutHtmlAtCharacters must not count them as open, or it would add
// endings such as "</br>".
bool IsVoidElement(const std::string& name) {
  static const char* const kVoid[] = {"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                      "input", "link", "meta", "param", "source", "track", "wbr"};
  for (const char* entry : kVoid) {
    if (strcasecmp(name.c_str(), entry) == 0) return true;
  }
  return false;
}

}  // namespace

// The name is passed with its colon, as in "Content-Transfer-Encoding:". Without the header, out
// is left as it was.
bool UnfoldedValue(const char* header, const CHeaderLines* headers, CStr& out) {
  const char* value = headers != nullptr && header != nullptr
                          ? headers->GetValue(static_cast<int32_t>(std::strlen(header)), header)
                          : nullptr;
  if (value == nullptr) return false;
  out.AssignCString(value);
  // Only the line break goes; the blank that starts a continuation line stays and keeps the words
  // apart, so "a\r\n b" becomes "a b".
  out.ReplaceAll("\r\n", "");
  out.ReplaceAll("\n", "");
  out.Trim();
  return true;
}

// A missing header and an empty one both give "" here; callers that must tell them apart need
// UnfoldedValue.
CStr UnfoldedHeaderValue(const CHeaderLines* headers, const char* name) {
  CStr value;
  UnfoldedValue(name, headers, value);
  return value;
}

void WriteAddressListHTML(const char* header, const CHeaderLines* headers, CStr& out, const char* charset) {
  CStr value;
  if (!UnfoldedValue(header, headers, value)) return;
  while (std::strstr(value.GetTextOrEmpty(), "\"\"") != nullptr) value.ReplaceAll("\"\"", "\"");
  CSZList entries;
  // Doubled quotes were reduced to single ones above, so in ""Ann, B"" the comma counts as quoted
  // and does not split the entry.
  value.TokenizeInto(entries, ",;", "\"", false, true, false);
  // Names are decoded into Unicode and escaped, then what the page's charset lacks
  // becomes character references, as in every header field.
  CStr list;
  bool first = true;
  for (int32_t index = 0; index < entries.GetCount(); index++) {
    CEmailAddress address(entries.GetAt(index), kDecodedUtf8);
    const char* mail = address.GetAddress();
    const char* name = address.GetDisplayName();
    if (mail == nullptr || *mail == 0) {
      // An entry without an address is dropped only at the end of the list. Earlier ones are kept
      // and written with empty angle brackets.
      if (index == entries.GetCount() - 1) continue;
      mail = "";
    }
    if (!first) list.Append(", ");
    first = false;
    // A name that merely repeats the address, ignoring case, is left out so that the address is
    // not shown twice.
    if (name != nullptr && *name != 0 && strcasecmp(name, mail) != 0) {
      AppendHtmlValue(name, list);
      list.AppendChar(' ');
    }
    list.Append("&lt;");
    AppendHtmlValue(mail, list);
    list.Append("&gt;");
  }
  // This must follow the escaping: character references begin with "&", which escaping afterwards
  // would turn into "&amp;". The separate list keeps the conversion away from text already in out.
  ConvertToPageCharset(list, kDecodedUtf8, charset != nullptr ? charset : kHeaderPageDefault);
  out.AppendCStr(list);
}

void WriteHeaderFieldHTML(const char* header, const CHeaderLines* headers, CStr& out, const char* charset) {
  CStr value;
  if (!UnfoldedValue(header, headers, value)) return;
  CStr escaped;
  // Decoding comes before escaping because an encoded word can hide markup: "=?UTF-8?Q?=3Cb=3E?="
  // decodes to "<b>" and must then become "&lt;b&gt;".
  AppendHtmlValue(HeaderTextToUtf8(value.GetTextOrEmpty(), nullptr).c_str(), escaped);
  ConvertToPageCharset(escaped, kDecodedUtf8, charset != nullptr ? charset : kHeaderPageDefault);
  out.AppendCStr(escaped);
}

void DecodeBodyByEncoding(const CHeaderLines* headers, const CStr& text, CStr& out) {
  CStr encoding;
  UnfoldedValue("Content-Transfer-Encoding:", headers, encoding);
  // The whole value is compared, ignoring case. A missing header leaves it empty, and the body is
  // then copied unchanged, as with "7bit" or "8bit".
  if (strcasecmp(encoding.GetTextOrEmpty(), "base64") == 0) {
    // Base64Decode works in place and text is const, so a copy is decoded.
    CStr copy(text);
    copy.Base64Decode(nullptr);
    out.AppendCStr(copy);
  } else if (strcasecmp(encoding.GetTextOrEmpty(), "quoted-printable") == 0) {
    g_quotedPrintable.Decode(text.GetLength(), text.GetTextOrEmpty(), out);
  } else {
    out.AppendCStr(text);
  }
}

void WritePriorityIcon(int32_t importance, const CSZList* options, CStr& out) {
  // Only the sign counts. The options are ordered high, low, normal, so normal is index 2.
  if (importance > 0) {
    WriteIcon("high", OptionAt(options, 0), out);
  } else if (importance < 0) {
    WriteIcon("low", OptionAt(options, 1), out);
  } else {
    WriteIcon("spcr", OptionAt(options, 2), out);
  }
}

void WriteSensitivityIcon(int32_t sensitivity, const CSZList* options, CStr& out) {
  switch (sensitivity) {
    // The options run opposite to the values: 3 takes index 0, 2 takes 1, 1 takes 2 and everything
    // else takes 3.
    case 3: WriteIcon("confidential", OptionAt(options, 0), out); break;
    case 2: WriteIcon("private", OptionAt(options, 1), out); break;
    case 1: WriteIcon("personal", OptionAt(options, 2), out); break;
    default: WriteIcon("spcr", OptionAt(options, 3), out); break;
  }
}

// The limit counts bytes of the HTML, markup included, and the closing tags are added on top. With
// limit 5, "<b>Hello</b>" is cut to "<b>He" and becomes "<b>He</b>". A negative limit or a short
// enough text changes nothing.
void CutHtmlAtCharacters(CStr& text, int32_t limit) {
  if (limit < 0 || text.GetLength() <= limit) return;
  const char* data = text.GetTextOrEmpty();
  // Walk the kept part: where markup, an entity or a character began, and which elements
  // are open there.
  int32_t cut = limit;
  // The elements open at the current position, outermost first.
  std::vector<std::string> open;
  int32_t position = 0;
  while (position < limit) {
    const char c = data[position];
    if (c == '<') {
      // Comments are handled before tags because a ">" inside one does not end it. An unclosed
      // comment counts as running to the end of the text, so the cut falls before it.
      if (std::strncmp(data + position, "<!--", 4) == 0) {
        const char* end = std::strstr(data + position + 4, "-->");
        const int32_t next = end != nullptr ? static_cast<int32_t>(end - data) + 3 : text.GetLength();
        if (next > limit) {
          cut = position;
          break;
        }
        position = next;
        continue;
      }
      // A tag ends at the first '>' outside quoted attribute values.
      int32_t scan = position + 1;
      char quote = 0;
      while (scan < text.GetLength() && (quote != 0 || data[scan] != '>')) {
        if (quote != 0 && data[scan] == quote) {
          quote = 0;
        } else if (quote == 0 && (data[scan] == '"' || data[scan] == '\'')) {
          quote = data[scan];
        }
        scan++;
      }
      // scan is the index of the ">", so a tag fits only if that index is below the limit: with
      // limit 10, a ">" at 9 is kept and one at 10 moves the cut to the "<". A tag that never ends
      // is cut the same way.
      if (scan >= limit) {
        cut = position;
        break;
      }
      const bool closing = data[position + 1] == '/';
      int32_t nameStart = position + (closing ? 2 : 1);
      int32_t nameEnd = nameStart;
      while (nameEnd < scan && (std::isalnum(static_cast<unsigned char>(data[nameEnd])) != 0)) nameEnd++;
      const std::string name(data + nameStart, static_cast<size_t>(nameEnd - nameStart));
      const bool selfClosing = data[scan - 1] == '/';
      if (!name.empty()) {
        if (closing) {
          // The search goes from the innermost element outwards and also drops what was left open
          // inside the match: with div, b, i open, "</b>" leaves div. An end tag without a match
          // changes nothing.
          for (size_t index = open.size(); index > 0; index--) {
            if (strcasecmp(open[index - 1].c_str(), name.c_str()) == 0) {
              open.resize(index - 1);
              break;
            }
          }
        } else if (!selfClosing && !IsVoidElement(name)) {
          open.push_back(name);
        }
      }
      position = scan + 1;
      continue;
    }
    if (c == '&') {
      int32_t scan = position + 1;
      while (scan < text.GetLength() && scan - position < 12 && (std::isalnum(static_cast<unsigned char>(data[scan])) != 0 || data[scan] == '#')) scan++;
      // Only an entity whose ";" lies at or past the limit moves the cut: with limit 12 and
      // "&amp;" starting at 10, the ";" is at 14 and the cut becomes 10. A bare "&" is ordinary
      // text.
      if (scan < text.GetLength() && data[scan] == ';' && scan >= limit) {
        cut = position;
        break;
      }
    }
    position++;
  }
  // Never between the bytes of one UTF-8 character.
  while (cut > 0 && cut < text.GetLength() && (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80) cut--;
  CStr kept;
  kept.SetBytes(cut, data);
  // Closing runs from the innermost element outwards, so div, b gives "</b></div>".
  for (size_t index = open.size(); index > 0; index--) {
    kept.Append("</");
    kept.Append(open[index - 1].c_str());
    kept.AppendChar('>');
  }
  // data points into text's own buffer, so text may be replaced only after the kept part has been
  // copied.
  text.TakeBuffer(kept);
}
