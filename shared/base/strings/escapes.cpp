// CStr::AppendEscaped and its eight modes (see escapes.h).
#include "shared/base/strings/escapes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/base/strings/utf8_text.h"

namespace {

// Appends the input to the string, copying runs that need no change in one piece and
// putting a replacement where a byte (or a sequence) does. After a failed append nothing
// more is appended, so the output is a clean prefix of the intended one.
class RunWriter {
 public:
  RunWriter(CStr& out, const char* input) : target(out), input(input) {}

  // The `consumed` input bytes at `position` are replaced by `count` bytes of text.
  void Replace(int32_t position, int32_t consumed, const char* text, int32_t count) {
    Put(position - runStart, input + runStart);
    Put(count, text);
    runStart = position + consumed;
  }
  void Replace(int32_t position, const char* text) {
    Replace(position, 1, text, static_cast<int32_t>(strlen(text)));
  }
  void Finish(int32_t count) { Put(count - runStart, input + runStart); }

 private:
  void Put(int32_t count, const char* bytes) {
    if (count <= 0 || failed) return;
    int32_t before = target.GetLength();
    failed = target.AppendBytes(count, bytes) != before + count;
  }

  CStr& target;
  const char* input;
  int32_t runStart = 0;
  bool failed = false;
};

// "&#N;" in decimal; `text` needs 16 bytes.
const char* NumericReference(uint32_t value, char* text) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char* cursor = text;
  *cursor++ = '&';
  *cursor++ = '#';
  while (count > 0) *cursor++ = digits[--count];
  *cursor++ = ';';
  *cursor = 0;
  return text;
}

// The entities that XML escaping and the HTML/script modes share.
const char* MarkupEntity(unsigned char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
  }
}

const char* XmlNamedEntity(unsigned char c) {
  switch (c) {
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return MarkupEntity(c);
  }
}

void EscapeXml(RunWriter& writer, const unsigned char* in, int32_t count) {
  char number[16];
  for (int32_t i = 0; i < count; ++i) {
    unsigned char c = in[i];
    if (const char* entity = XmlNamedEntity(c)) {
      writer.Replace(i, entity);
    } else if (c < 0x20) {
      writer.Replace(i, " ");
    } else if (c >= 0x7F) {
      writer.Replace(i, NumericReference(c, number));
    }
  }
}

// Number of bytes a UTF-8 sequence with this lead byte claims to have for the Latin-1
// unescaping (which also knows the old five- and six-byte forms); 0 for no lead byte.
int LooseSequenceLength(unsigned char lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead == 0xF8 || lead == 0xFA) return 5;
  if (lead == 0xFC || lead == 0xFD) return 6;
  return 0;
}

// The payload bits of a lead byte for a sequence of `length` bytes.
uint32_t LeadPayload(unsigned char lead, int length) {
  return lead & (0x7Fu >> length);
}

struct NamedCharacter {
  const char* name;  // behind the "&"
  char byte;
};

constexpr NamedCharacter kXmlNamedCharacters[] = {
    {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'},
};

void UnescapeXmlToLatin1(RunWriter& writer, const unsigned char* in, int32_t count) {
  int32_t i = 0;
  while (i < count) {
    unsigned char c = in[i];
    if (c == '&') {
      int32_t following = count - i - 1;
      bool replaced = false;
      for (const NamedCharacter& named : kXmlNamedCharacters) {
        int32_t nameLength = static_cast<int32_t>(strlen(named.name));
        if (nameLength <= following && memcmp(in + i + 1, named.name, nameLength) == 0) {
          writer.Replace(i, nameLength + 1, &named.byte, 1);
          i += nameLength + 1;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
      if (following >= 2 && in[i + 1] == '#' && in[i + 2] >= '0' && in[i + 2] <= '9') {
        uint32_t value = 0;  // only the low byte counts, so wrapping is harmless
        int32_t end = i + 2;
        while (end < count && in[end] >= '0' && in[end] <= '9') {
          value = value * 10 + (in[end++] - '0');
        }
        if (end < count && in[end] == ';') ++end;
        char byte = static_cast<char>(value);
        writer.Replace(i, end - i, &byte, 1);
        i = end;
        continue;
      }
      ++i;  // any other "&" stays
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    int length = LooseSequenceLength(c);
    if (length == 0 || length > count - i) {
      // A stray byte, or a sequence cut off by the end: it stands for no character.
      writer.Replace(i, 1, nullptr, 0);
      ++i;
      continue;
    }
    uint32_t codePoint = LeadPayload(c, length);
    for (int k = 1; k < length; ++k) codePoint = codePoint << 6 | (in[i + k] & 0x3F);
    char byte = static_cast<char>(codePoint);
    writer.Replace(i, length, &byte, codePoint <= 0xFF ? 1 : 0);
    i += length;
  }
}

// What stands for a character XML does not allow: a blank. (Not "&#0020;": that is the
// control character 20, itself ill-formed.)
constexpr const char* kXmlSpaceReference = "&#32;";

// XML 1.0's Char production. Overlong forms reach here with code points below 0x20, so
// the control range is refused too: "&#0;" or "&#1;" would make the document ill-formed.
bool IsXmlCharacter(uint32_t codePoint) {
  return codePoint == 0x9 || codePoint == 0xA || codePoint == 0xD ||
         (codePoint >= 0x20 && codePoint <= 0xD7FF) ||
         (codePoint >= 0xE000 && codePoint <= 0xFFFD) ||
         (codePoint >= 0x10000 && codePoint <= 0x10FFFF);
}

int StrictSequenceLength(unsigned char lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 0;
}

// The length of the well-formed sequence at in[0] (its lead and continuation bytes all
// present), or 0.
int Utf8SequenceAt(const unsigned char* in, int32_t available) {
  int length = StrictSequenceLength(in[0]);
  if (length == 0 || length > available) return 0;
  for (int k = 1; k < length; ++k) {
    if ((in[k] & 0xC0) != 0x80) return 0;
  }
  return length;
}

void EscapeXmlUtf8(RunWriter& writer, const unsigned char* in, int32_t count) {
  char number[16];
  int32_t i = 0;
  while (i < count) {
    unsigned char c = in[i];
    if (const char* entity = XmlNamedEntity(c)) {
      writer.Replace(i, entity);
      ++i;
    } else if (c < 0x21) {
      if (c != ' ') writer.Replace(i, " ");
      ++i;
    } else if (c >= 0x7F) {
      int length = Utf8SequenceAt(in + i, count - i);
      uint32_t codePoint = c;
      if (length > 0) {
        codePoint = LeadPayload(c, length);
        for (int k = 1; k < length; ++k) codePoint = codePoint << 6 | (in[i + k] & 0x3F);
      } else {
        length = 1;
      }
      const char* reference = IsXmlCharacter(codePoint) ? NumericReference(codePoint, number)
                                                        : kXmlSpaceReference;
      writer.Replace(i, length, reference, static_cast<int32_t>(strlen(reference)));
      i += length;
    } else {
      ++i;
    }
  }
}

void EscapeHtmlMinimal(RunWriter& writer, const unsigned char* in, int32_t count) {
  char number[16];
  for (int32_t i = 0; i < count; ++i) {
    if (const char* entity = MarkupEntity(in[i])) {
      writer.Replace(i, entity);
    } else if (in[i] >= 0x80) {
      writer.Replace(i, NumericReference(in[i], number));
    }
  }
}

const char* ScriptEscape(unsigned char c) {
  switch (c) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\'': return "\\'";
    case '\\': return "\\\\";
    default: return MarkupEntity(c);
  }
}

void EscapeScriptString(RunWriter& writer, const unsigned char* in, int32_t count) {
  char number[16];
  for (int32_t i = 0; i < count; ++i) {
    if (const char* escape = ScriptEscape(in[i])) {
      writer.Replace(i, escape);
    } else if (in[i] >= 0x80) {
      writer.Replace(i, NumericReference(in[i], number));
    }
  }
}

void LineEndsToCrlf(RunWriter& writer, const unsigned char* in, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) writer.Replace(i, "\r\n");
  }
}

const char* HtmlTextEntity(unsigned char c) {
  switch (c) {
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return MarkupEntity(c);
  }
}

void EscapeHtmlText(RunWriter& writer, const unsigned char* in, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (const char* entity = HtmlTextEntity(in[i])) writer.Replace(i, entity);
  }
}

void EscapeLogText(RunWriter& writer, const unsigned char* in, int32_t count) {
  char escaped[16];
  for (int32_t i = 0; i < count;) {
    const int32_t control =
        in[i] == '\t' ? 0 : std::max(ControlCharacterLength(in + i, count - i), BidiControlLength(in + i, count - i));
    if (control == 0) {
      ++i;
      continue;
    }
    for (int32_t k = 0; k < control; ++k) std::snprintf(escaped + 4 * k, 5, "\\x%02X", in[i + k]);
    writer.Replace(i, control, escaped, 4 * control);
    i += control;
  }
}

}  // namespace

int32_t CStr::AppendEscaped(int32_t count, const void* bytes, int mode) {
  if (count <= 0 || bytes == nullptr) return length;
  const char* input = static_cast<const char*>(bytes);
  // Input from this string's own buffer would move when the string grows.
  CStr copy;
  if (data != nullptr && input >= data && input < data + capacity) {
    copy.SetBytes(count, input);
    if (copy.GetLength() != count) return length;
    input = copy.GetData();
  }
  const unsigned char* in = reinterpret_cast<const unsigned char*>(input);
  RunWriter writer(*this, input);
  switch (mode) {
    case kXmlEscape: EscapeXml(writer, in, count); break;
    case kXmlUnescapeToLatin1: UnescapeXmlToLatin1(writer, in, count); break;
    case kXmlEscapeUtf8: EscapeXmlUtf8(writer, in, count); break;
    case kHtmlMinimalEscape: EscapeHtmlMinimal(writer, in, count); break;
    case kScriptStringEscape: EscapeScriptString(writer, in, count); break;
    case kLineEndsToCrlf: LineEndsToCrlf(writer, in, count); break;
    case kHtmlTextEscape: EscapeHtmlText(writer, in, count); break;
    case kLogTextEscape: EscapeLogText(writer, in, count); break;
    default: break;
  }
  writer.Finish(count);
  return length;
}
