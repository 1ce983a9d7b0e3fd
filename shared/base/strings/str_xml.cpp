// CStr's XML appenders: declarations, namespaces, tags, attributes and elements written
// piece by piece into a string, and FindLastText (see the "XML tags and attributes"
// section of str.h).
//
// Security: attribute and element values are file names, user input and mail headers.
// Every value passes through the XML escaping (escapes.h), which leaves no markup
// character, quote, control byte or byte from 0x7F up in the output, so no value can end
// its attribute or element or make the document ill-formed, whatever its bytes are.
// Names and prefixes are the caller's constants and are copied as given.
#include <charconv>
#include <cstring>

#include "shared/base/strings/escapes.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"

namespace {

// The length of a zero-terminated text; 0 for a null one.
int32_t TextLength(const char* text) {
  return text != nullptr ? static_cast<int32_t>(strlen(text)) : 0;
}

// The bytes of a value up to count or its first zero byte; 0 for a null value.
int32_t BoundedLength(int32_t count, const char* value) {
  if (value == nullptr || count <= 0) return 0;
  return static_cast<int32_t>(strnlen(value, static_cast<size_t>(count)));
}

// One composite append: the fixed pieces are checked as they go in, and when one of them
// did not fit the whole composite output is taken back, so that the string never holds
// a tag without its end or an attribute without its closing quote.
class CompositeAppend {
 public:
  explicit CompositeAppend(CStr& target) : out(target), start(target.GetLength()) {}

  void Bytes(int32_t count, const char* bytes) {
    if (count <= 0 || bytes == nullptr) return;
    int32_t before = out.GetLength();
    if (out.AppendBytes(count, bytes) != before + count) failed = true;
  }
  void Text(const char* text) { Bytes(static_cast<int32_t>(strlen(text)), text); }
  void Prefix(const CStr& prefix) { Bytes(prefix.GetLength(), prefix.GetData()); }
  CStr& Target() { return out; }

  int32_t Finish() {
    if (failed && out.GetLength() > start) out.KeepMid(0, start);
    return out.GetLength();
  }

 private:
  CStr& out;
  int32_t start;
  bool failed = false;
};

int32_t AppendElement(CStr& target, const CStr* prefix, int32_t count, const char* name,
                      int32_t valueLength, const char* value) {
  int32_t nameLength = BoundedLength(count, name);
  if (nameLength == 0) return target.GetLength();
  int32_t contentLength = BoundedLength(valueLength, value);
  CompositeAppend out(target);
  out.Text("<");
  if (prefix != nullptr) out.Prefix(*prefix);
  out.Bytes(nameLength, name);
  if (contentLength == 0) {
    out.Text("/>");
    return out.Finish();
  }
  out.Text(">");
  target.AppendAmpEscaped(contentLength, value);
  out.Text("</");
  if (prefix != nullptr) out.Prefix(*prefix);
  out.Bytes(nameLength, name);
  out.Text(">\r\n");
  return out.Finish();
}

}  // namespace

int32_t CStr::AppendXMLDeclaration(int32_t count, const char* encoding) {
  CompositeAppend out(*this);
  out.Text("<?xml version=\"1.0\" encoding=\"");
  out.Bytes(BoundedLength(count, encoding), encoding);
  out.Text("\" ?>\r\n");
  return out.Finish();
}

int32_t CStr::AppendXMLNamespace(const CStr& prefix, const CStr& uri) {
  return AppendXMLNamespaceText(prefix.GetLength(), prefix.GetData(), uri.GetLength(),
                                uri.GetData());
}

int32_t CStr::AppendXMLNamespaceText(int32_t prefixLength, const char* prefix,
                                     int32_t uriLength, const char* uri) {
  CompositeAppend out(*this);
  out.Text(" xmlns");
  int32_t prefixBytes = BoundedLength(prefixLength, prefix);
  if (prefixBytes > 0) {
    out.Text(":");
    out.Bytes(prefixBytes, prefix);
  }
  out.Text("=\"");
  out.Bytes(BoundedLength(uriLength, uri), uri);
  out.Text("\"");
  return out.Finish();
}

int32_t CStr::AppendXMLOpenTag(const CStr& prefix, int32_t count, const char* name,
                               bool leaveOpen) {
  CompositeAppend out(*this);
  out.Text("<");
  out.Prefix(prefix);
  out.Bytes(BoundedLength(count, name), name);
  if (!leaveOpen) out.Text(">");
  return out.Finish();
}

int32_t CStr::AppendTag(int32_t count, const char* name, bool leaveOpen) {
  CompositeAppend out(*this);
  out.Text("<");
  out.Bytes(BoundedLength(count, name), name);
  if (!leaveOpen) out.Text(">");
  return out.Finish();
}

int32_t CStr::AppendCloseTag(int32_t count, const char* name) {
  CompositeAppend out(*this);
  out.Text("</");
  out.Bytes(BoundedLength(count, name), name);
  out.Text(">\r\n");
  return out.Finish();
}

int32_t CStr::AppendXMLAttribute(int32_t count, const char* name, int32_t valueLength,
                                 const char* value) {
  CompositeAppend out(*this);
  out.Text(" ");
  out.Bytes(BoundedLength(count, name), name);
  out.Text("=\"");
  AppendAttrEscaped(valueLength, value);
  out.Text("\"");
  return out.Finish();
}

int32_t CStr::AppendIntAttribute(int32_t count, const char* name, int64_t value) {
  // A record's envelope writes a few numbers for each of up to tens of thousands of parts:
  // to_chars costs a fraction of a formatted print.
  char digits[24];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  return AppendXMLAttribute(count, name, static_cast<int32_t>(written.ptr - digits), digits);
}

int32_t CStr::AppendXMLAttribute(const char* name, const char* value) {
  return AppendXMLAttribute(TextLength(name), name, TextLength(value), value);
}

int32_t CStr::AppendIntAttribute(const char* name, int64_t value) {
  return AppendIntAttribute(TextLength(name), name, value);
}

int32_t CStr::AppendAttrEscaped(int32_t count, const char* value) {
  int32_t remaining = BoundedLength(count, value);
  // Double quotes become apostrophes (the attribute is double-quoted, and an apostrophe
  // reads better in a title than "&quot;"); the runs between them are escaped.
  while (remaining > 0) {
    const char* quote = static_cast<const char*>(memchr(value, '"', remaining));
    int32_t run = quote != nullptr ? static_cast<int32_t>(quote - value) : remaining;
    AppendEscaped(run, value, kXmlEscapeUtf8);
    if (quote == nullptr) break;
    AppendChar('\'');
    value += run + 1;
    remaining -= run + 1;
  }
  return length;
}

int32_t CStr::AppendAmpEscaped(int32_t count, const char* value) {
  int32_t bytes = BoundedLength(count, value);
  if (bytes == 0) return length;
  return AppendEscaped(bytes, value, kXmlEscapeUtf8);
}

int32_t CStr::AppendXMLElement(int32_t count, const char* name, int32_t valueLength,
                               const char* value) {
  return AppendElement(*this, nullptr, count, name, valueLength, value);
}

int32_t CStr::AppendXMLElementPrefixed(const CStr& prefix, int32_t count, const char* name,
                                       int32_t valueLength, const char* value) {
  return AppendElement(*this, &prefix, count, name, valueLength, value);
}

int32_t CStr::AppendXMLDecoded(int32_t count, const char* bytes) {
  if (bytes == nullptr || count <= 0) return length;
  return AppendEscaped(count, bytes, kXmlUnescapeToLatin1);
}

int32_t CStr::AppendXMLRaw(int32_t count, const char* bytes) {
  return AppendBytes(count, bytes);
}

char* CStr::FindLastText(const char* text) const {
  if (data == nullptr || text == nullptr || *text == 0) return nullptr;
  return MemFindLast(data, length, text, static_cast<int32_t>(strlen(text)));
}
