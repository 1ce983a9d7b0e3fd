// The compose form's fields and the posted values made fit for header lines (see
// web_mail_compose_fields.h).
#include "mailserver/webapps/webmail/web_mail_compose_fields.h"

#include <cctype>
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/headers/encoded_words.h"
#include "shared/web/interface/form_text_charset.h"
#include "shared/web/interface/request_tags.h"

namespace {

// Writes the compose form's input fields and turns posted values into text that fits a mail
// header. The value functions clear or overwrite their output, while the Write and Append
// functions add to what is there. AddressLineValue cleans each line with HeaderLineValue, and
// AppendAddressHeader passes display names to AppendHeaderText, which lets MailTextCharset pick
// the charset for the encoded words. Null input counts as empty text.
constexpr char kUtf8Charset[] = "UTF-8";

// The cast keeps bytes from 0x80 up, which are negative where char is signed, from counting as
// control bytes.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// RFC 2045's token characters.
bool IsTokenCharacter(char c) {
  // strchr also finds the terminating zero, so the range test has to come first to refuse a zero
  // byte.
  return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F &&
         std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

}  // namespace

void WriteFormField(const char* text, CStr& out, const char* name, int32_t rows, int32_t tabIndex,
                    const char* cssClass) {
  CStr value(text != nullptr ? text : "");
  if (rows <= 1) {
    out.Append("<input type=\"text\"  name=\"");
    out.Append(name);
    out.Append("\" value=\"");
    AppendHtmlValue(value.GetTextOrEmpty(), out);
    out.Append("\" tabindex=\"");
    out.AppendInt(tabIndex);
    out.Append("\" ");
    // cssClass acts as a switch: its text is not written, only whether it is null matters.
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
    // A blank followed by another is skipped, so the last of a run survives and a tab there turns
    // into a blank.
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
      // CR LF gives one blank, as the LF finds the CR's blank already there: "a\r\nb" becomes "a
      // b". Breaks at the start add nothing.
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
      // The separator depends on what is already in out, so empty lines leave no stray comma:
      // "a\r\n\r\nb" becomes "a, b".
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
    // Both separators count, whatever system the name came from: "C:\dir\a.txt" gives "a.txt".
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
  // Only the first slash is exempt from the token test, so "a/b/c" fails, and so does a type with
  // parameters because of its ';'.
  for (const char* c = text; valid && *c != 0; c++) valid = c == slash || IsTokenCharacter(*c);
  out.AssignCString(valid ? text : "application/octet-stream");
}

const char* MailTextCharset(const CStr& utf8, const char* pageCharset, CStr& out) {
  // The result is the caller's own pointer, so it lives no longer than pageCharset does.
  if (pageCharset != nullptr && *pageCharset != 0 && EncodeUtf8InCharset(utf8, pageCharset, out)) return pageCharset;
  out.AssignCString(utf8.GetTextOrEmpty());
  return kUtf8Charset;
}

void AppendHeaderText(const char* utf8, const char* pageCharset, CStr& out) {
  const char* value = utf8 != nullptr ? utf8 : "";
  if (!NeedsEncodedWords(value)) {
    out.Append(value);
    return;
  }
  CStr encoded;
  // The charset returned belongs to the bytes in encoded; the two must be passed on together.
  const char* charset = MailTextCharset(CStr(value), pageCharset, encoded);
  AppendEncodedWords(encoded, charset, out);
}

void AppendAddressHeader(const char* utf8List, const char* pageCharset, CStr& out) {
  CStr list(utf8List != nullptr ? utf8List : "");
  CSZList entries;
  list.TokenizeInto(entries, ",;", "\"", false, true, false);
  bool first = true;
  for (int32_t index = 0; index < entries.GetCount(); index++) {
    CStr entry(entries.GetAt(index));
    entry.Trim();
    if (entry.GetLength() == 0) continue;
    if (!first) out.Append(", ");
    first = false;
    CEmailAddress address(entry.GetTextOrEmpty(), nullptr);
    const char* name = address.GetRawDisplayName();
    const char* mail = address.GetAddress();
    // An entry is rebuilt only when it has non-ASCII text and both a display name and an address.
    if (!NeedsEncodedWords(entry.GetTextOrEmpty()) || name == nullptr || *name == 0 || mail == nullptr || *mail == 0) {
      out.AppendCStr(entry);
      continue;
    }
    AppendHeaderText(name, pageCharset, out);
    out.Append(" <");
    out.Append(mail);
    out.AppendChar('>');
  }
}
