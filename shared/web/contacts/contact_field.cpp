// CContactField: construction, display order and the one-line text form.
#include "shared/web/contacts/contact_field.h"

#include <cstring>

#include "shared/base/strings/str_edit.h"

namespace {

// The bytes that end a code, type or kind in the text form.
constexpr char kHeaderBytes[] = "#()!=\r\n";

// Code, type and kind hold none of the header bytes (a type read from an uploaded card may
// hold any of them): a field reads back from its line as it was written, and a line can
// never turn into another field (the contact's picture line) on a second reading.
void RemoveHeaderBytes(CXStr& text) {
  if (text.GetLength() > 0) {
    text.SetBytes(MemRemoveChars(text.GetLength(), text.Data(), kHeaderBytes), text.Data());
  }
}

void AppendHeaderText(CXStr& out, const CXStr& text) {
  CXStr clean(text);
  RemoveHeaderBytes(clean);
  out.AppendStr(clean);
}

}  // namespace

CContactField::CContactField(const char* fieldCode, const char* fieldValue,
                             const char* fieldType, const char* fieldKind, uint32_t fieldFlags)
    : flags(fieldFlags), code(fieldCode), kind(fieldKind), type(fieldType), value(fieldValue) {}

void CContactField::SetDisplayOrder(uint32_t order) {
  flags = (flags & ~kDisplayOrderMask) | ((order << kDisplayOrderShift) & kDisplayOrderMask);
}

int32_t CContactField::ParseText(const char* text) {
  flags = 0;
  if (text == nullptr) return 0;
  // Code, type, kind and mark all stand before the first "=": whatever the value holds
  // ("#", "(" or "!" included) stays in the value.
  const char* equals = strchr(text, '=');
  const char* headerEnd = equals != nullptr ? equals : text + strlen(text);
  const char* cursor = text;
  while (cursor < headerEnd && strchr("#(!", *cursor) == nullptr) ++cursor;
  code.SetBytes(static_cast<int32_t>(cursor - text), text);
  RemoveHeaderBytes(code);
  if (cursor < headerEnd && *cursor == '#') {
    const char* typeStart = ++cursor;
    while (cursor < headerEnd && *cursor != '(' && *cursor != '!') ++cursor;
    type.SetBytes(static_cast<int32_t>(cursor - typeStart), typeStart);
    RemoveHeaderBytes(type);
  }
  if (cursor < headerEnd && *cursor == '(') {
    const char* kindStart = ++cursor;
    while (cursor < headerEnd && *cursor != ')') ++cursor;
    kind.SetBytes(static_cast<int32_t>(cursor - kindStart), kindStart);
    RemoveHeaderBytes(kind);
  }
  if (memchr(cursor, '!', static_cast<size_t>(headerEnd - cursor)) != nullptr) flags = kPreferred;
  if (equals != nullptr) {
    value.SetText(equals + 1);
    if (value.GetLength() > 0) {
      value.SetBytes(StrUnquoteUnescape(value.GetLength(), value.Data()), value.Data());
    }
  }
  return 0;
}

void CContactField::WriteText(CXStr& out, bool withType, bool withKind, bool withPref) const {
  AppendHeaderText(out, code);
  if (withType && type.IsNotEmpty()) {
    out.AppendChar('#');
    AppendHeaderText(out, type);
  }
  if (withKind && kind.IsNotEmpty()) {
    out.AppendChar('(');
    AppendHeaderText(out, kind);
    out.AppendChar(')');
  }
  if (withPref && IsPreferred()) out.AppendChar('!');
  out.AppendChar('=');
  CXStr text(value);
  text.Trim();
  text.QuoteEscape();
  out.AppendStr(text);
}
