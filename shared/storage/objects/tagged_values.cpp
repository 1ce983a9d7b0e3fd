// Tagged values: "<name>value</name>" written to streams and found in records.
#include "shared/storage/objects/tagged_values.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "shared/base/streams/byte_stream.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/strings/str.h"

namespace {

// Where a searched element lies in the record: value from valueStart up to valueEnd,
// and the byte behind the end tag.
struct TaggedElement {
  // All three point into the caller's record and own nothing, so an element is usable only while
  // that buffer lives.
  const char* valueStart;
  const char* valueEnd;
  const char* behind;
};

bool WritePiece(CByteStream& stream, int32_t n, const char* bytes) {
  return stream.Write(n, bytes) == kStreamOk;
}

// The remaining room is checked before memcmp, so a name cut off by the end of the record is no
// match instead of a read past it.
bool NameFollows(const char* at, const char* limit, int32_t nameLength, const char* name) {
  return limit - at >= nameLength && std::memcmp(at, name, static_cast<size_t>(nameLength)) == 0;
}

// The end tag "</name" from start on; null when there is none before limit.
const char* FindEndTag(const char* start, const char* limit, int32_t nameLength,
                       const char* name) {
  // Two bytes must remain because at[1] is read. The first end tag of the name wins, with no count
  // of nesting: "<id><id>1</id></id>" gives the value "<id>1".
  for (const char* at = start; limit - at >= 2; ++at) {
    if (at[0] == '<' && at[1] == '/' && NameFollows(at + 2, limit, nameLength, name)) return at;
  }
  return nullptr;
}

// From the start tag at `open` on: 1 with the element, or 0 with *cursor at the value's
// start when the end tag is missing.
int32_t FindElementFrom(const char* open, const char* limit, int32_t nameLength,
                        const char* name, const char** cursor, TaggedElement* element) {
  // The 2 stands for '<' and '>'. In "<id>42</id>" with open at 0 the value starts at 4, the end
  // tag is found at 6, and behind is 6 + 2 + 3 = 11.
  const char* valueStart = open + nameLength + 2;
  // A record that ends right after "<id" would put the start one byte past limit; clamping keeps
  // the search and the caller's cursor inside.
  if (valueStart > limit) valueStart = limit;
  *cursor = valueStart;
  const char* endTag = FindEndTag(valueStart, limit, nameLength, name);
  if (endTag == nullptr) return 0;
  const char* behind = endTag + nameLength + 3;
  element->valueStart = valueStart;
  element->valueEnd = endTag;
  // The closing '>' is not looked for, so a record ending in "</id" still yields its value, and
  // the clamp keeps the cursor from passing the end.
  element->behind = behind < limit ? behind : limit;
  return 1;
}

bool ValidName(int32_t length, const char* const* cursor, int32_t nameLength, const char* name) {
  return length > 0 && cursor != nullptr && *cursor != nullptr && nameLength > 0 &&
         name != nullptr;
}

// The value's bytes, unescaped with kTaggedEscaped, into out; false (out unchanged) when
// memory ran out.
bool CopyValue(const TaggedElement& element, int32_t flags, CStr& out) {
  int32_t count = static_cast<int32_t>(element.valueEnd - element.valueStart);
  // An empty element counts as found: out is emptied and the read goes on as a success.
  if (count == 0) {
    out.Empty();
    return true;
  }
  if ((flags & kTaggedEscaped) == 0) return out.SetBytes(count, element.valueStart) == count;
  // Unescaping never lengthens the text, so with this room it cannot be cut short.
  CStr unescaped;
  unescaped.Reserve(count, false);
  // Failed memory shows only in the capacity, which must exceed count: for 10 bytes, a capacity of
  // 10 is refused. Working in a local string leaves out untouched in that case.
  if (unescaped.GetCapacity() <= count) return false;
  unescaped.AppendEscaped(count, element.valueStart, kXmlUnescapeToLatin1);
  out = std::move(unescaped);
  return true;
}

}  // namespace

int32_t WriteTaggedData(CByteStream* stream, int32_t nameLength, const char* name,
                        int32_t valueLength, const char* value, int32_t flags) {
  // Tested before the name, so an empty value answers 0 even with an invalid name. Only the first
  // byte is checked for 0; later zero bytes don't stop the write.
  if (valueLength <= 0 || value == nullptr || value[0] == 0) return 0;
  if (nameLength < 0 || (nameLength > 0 && name == nullptr)) return -1;
  // The 5 covers "<", ">", "</" and ">": id with 42 gives 2 + 4 + 5 = 11. The sum is made in 64
  // bits because a valueLength near INT32_MAX would overflow 32.
  int64_t fullLength = static_cast<int64_t>(valueLength) + 2 * static_cast<int64_t>(nameLength) + 5;
  if (fullLength > INT32_MAX) return -1;
  int32_t elementLength = static_cast<int32_t>(fullLength);
  // Counting leaves after the name and length checks but before the stream check, so it refuses
  // the same oversized elements as a real write.
  if ((flags & kTaggedCountOnly) != 0) return elementLength;
  if (stream == nullptr) return -1;
  // The chain stops at the first refused piece; pieces already written stay in the stream, so -1
  // can leave a partial element behind.
  bool written = WritePiece(*stream, 1, "<") && WritePiece(*stream, nameLength, name) &&
                 WritePiece(*stream, 1, ">");
  if (written) {
    written = (flags & kTaggedEscaped) != 0
                  ? stream->WriteEscaped(valueLength, value, kXmlEscape) == kStreamOk
                  : WritePiece(*stream, valueLength, value);
  }
  written = written && WritePiece(*stream, 2, "</") && WritePiece(*stream, nameLength, name) &&
            WritePiece(*stream, 1, ">");
  return written ? elementLength : -1;
}

int32_t WriteTaggedValue(CByteStream* stream, int32_t nameLength, const char* name,
                         const char* value, int32_t flags) {
  if (value == nullptr) return 0;
  size_t valueLength = std::strlen(value);
  // Checked before the cast, which would otherwise turn a huge length into a wrong or negative
  // one.
  if (valueLength > static_cast<size_t>(INT32_MAX)) return -1;
  return WriteTaggedData(stream, nameLength, name, static_cast<int32_t>(valueLength), value,
                         flags);
}

int32_t WriteTaggedString(CByteStream* stream, int32_t nameLength, const char* name,
                          const CStr& value, int32_t flags) {
  return WriteTaggedData(stream, nameLength, name, value.GetLength(), value.GetData(), flags);
}

// length is passed by value while the cursor moves, so before the next call the caller must
// subtract the distance moved: after an 11-byte element in 30 bytes, 19 remain.
int32_t ReadTaggedValue(int32_t length, const char** cursor, int32_t nameLength,
                        const char* name, char** out, int32_t flags) {
  if (!ValidName(length, cursor, nameLength, name) || out == nullptr) return 0;
  const char* limit = *cursor + length;
  for (const char* at = *cursor; at < limit; ++at) {
    if (*at != '<' || !NameFollows(at + 1, limit, nameLength, name)) continue;
    TaggedElement element{};
    // A start tag without an end tag ends the search; later start tags of the name are not tried.
    if (FindElementFrom(at, limit, nameLength, name, cursor, &element) == 0) return 0;
    CStr value;
    if (!CopyValue(element, flags, value)) return 0;
    char* copy = value.MallocCopy();
    if (copy == nullptr) return 0;
    // The old text is freed only once the new copy exists, so every failure leaves *out valid and
    // unchanged.
    std::free(*out);
    *out = copy;
    *cursor = element.behind;
    return 1;
  }
  return 0;
}

int32_t ReadTaggedString(int32_t length, const char** cursor, int32_t nameLength,
                         const char* name, CStr& out, int32_t flags) {
  if (!ValidName(length, cursor, nameLength, name)) return 0;
  const char* limit = *cursor + length;
  const char* open = static_cast<const char*>(std::memchr(*cursor, '<', static_cast<size_t>(length)));
  // Another element in front answers 0 with the cursor unmoved, so the caller can try a different
  // name at the same place. Asked for id in "<a>1</a><id>42</id>", this fails where
  // ReadTaggedValue finds 42.
  if (open == nullptr || !NameFollows(open + 1, limit, nameLength, name)) return 0;
  TaggedElement element{};
  if (FindElementFrom(open, limit, nameLength, name, cursor, &element) == 0) return 0;
  // On this failure the cursor already stands at the value's start, as it does for a missing end
  // tag.
  if (!CopyValue(element, flags, out)) return 0;
  *cursor = element.behind;
  return 1;
}
