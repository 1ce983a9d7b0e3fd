// The compose form's fields and the posted values made fit for header lines (see
// web_mail_compose_fields.h).
#include "mailserver/webapps/webmail/web_mail_compose_fields.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "shared/web/interface/request_tags.h"

namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// RFC 2045's token characters.
bool IsTokenCharacter(char c) {
  return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F &&
         std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

}  // namespace

void WriteFormField(const char* text, CStr& out, const char* name, int32_t rows, int32_t tabIndex,
                    const char* cssClass) {
  CStr value(text != nullptr ? text : "");
  if (rows <= 1) {
    value.ReplaceAll("\"", "'");
    out.Append("<input type=\"text\"  name=\"");
    out.Append(name);
    out.Append("\" value=\"");
    AppendHtmlValue(value.GetTextOrEmpty(), out);
    out.Append("\" tabindex=\"");
    out.AppendInt(tabIndex);
    out.Append("\" ");
    if (cssClass != nullptr) out.Append(" class=\"wickEnabled\" ");
    out.Append(">");
    return;
  }
  out.Append("<textarea ");
  if (cssClass != nullptr) out.Append(" class=\"wickEnabled\" ");
  out.Append("name=\"");
  out.Append(name);
  out.Append("\" rows=\"");
  out.AppendInt(rows);
  out.Append("\" tabindex=\"");
  out.AppendInt(tabIndex);
  out.Append("\">");
  CStr collapsed;
  for (const char* c = value.GetTextOrEmpty(); *c != 0; c++) {
    if ((*c == ' ' || *c == '\t') && (c[1] == ' ' || c[1] == '\t')) continue;
    collapsed.AppendChar(*c == '\t' ? ' ' : *c);
  }
  AppendHtmlValue(collapsed.GetTextOrEmpty(), out);
  out.Append("</textarea>");
}

void HeaderLineValue(const char* text, CStr& out) {
  out.Empty();
  for (const char* c = text != nullptr ? text : ""; *c != 0; c++) {
    if (*c == '\r' || *c == '\n') {
      if (out.GetLength() > 0 && out.GetTextOrEmpty()[out.GetLength() - 1] != ' ') out.AppendChar(' ');
    } else if (!IsControl(*c) || *c == '\t') {
      out.AppendChar(*c);
    }
  }
  out.Trim();
}

void AddressLineValue(const char* text, CStr& out) {
  out.Empty();
  const char* line = text != nullptr ? text : "";
  while (*line != 0) {
    const size_t length = std::strcspn(line, "\r\n");
    CStr piece;
    HeaderLineValue(CStr(static_cast<int32_t>(length), line).GetTextOrEmpty(), piece);
    if (piece.GetLength() > 0) {
      if (out.GetLength() > 0) out.Append(", ");
      out.AppendCStr(piece);
    }
    line += length;
    while (*line == '\r' || *line == '\n') line++;
  }
}

void UploadFileName(const char* name, CStr& out) {
  out.Empty();
  const char* start = name != nullptr ? name : "";
  for (const char* c = start; *c != 0; c++) {
    if (*c == '\\' || *c == '/') start = c + 1;
  }
  for (const char* c = start; *c != 0; c++) {
    if (*c != '"' && *c != '\\' && !IsControl(*c)) out.AppendChar(*c);
  }
  out.Trim();
  if (out.GetLength() == 0) out.AssignCString("attachment");
}

void UploadContentType(const char* type, CStr& out) {
  const char* text = type != nullptr ? type : "";
  const char* slash = std::strchr(text, '/');
  bool valid = slash != nullptr && slash != text && slash[1] != 0;
  for (const char* c = text; valid && *c != 0; c++) valid = c == slash || IsTokenCharacter(*c);
  out.AssignCString(valid ? text : "application/octet-stream");
}

void AppendHeaderText(const char* text, const char* charset, CStr& out) {
  const char* value = text != nullptr ? text : "";
  bool plain = true;
  for (const char* c = value; *c != 0 && plain; c++) plain = static_cast<unsigned char>(*c) < 0x80;
  if (plain) {
    out.Append(value);
    return;
  }
  const bool utf8 = charset != nullptr && strcasecmp(charset, "UTF-8") == 0;
  constexpr size_t kWordBytes = 45;
  const size_t length = std::strlen(value);
  for (size_t at = 0; at < length;) {
    size_t count = std::min(kWordBytes, length - at);
    while (utf8 && at + count < length && count > 1 && (static_cast<unsigned char>(value[at + count]) & 0xC0) == 0x80) {
      count--;
    }
    CStr word(static_cast<int32_t>(count), value + at);
    word.Base64Encode(false);
    if (at > 0) out.Append("\r\n ");
    out.Append("=?");
    out.Append(charset != nullptr && *charset != 0 ? charset : "ISO-8859-1");
    out.Append("?B?");
    out.AppendCStr(word);
    out.Append("?=");
    at += count;
  }
}
