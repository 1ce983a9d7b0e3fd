// Tagged values: a value enclosed in a start and an end tag of one name ("<id>42</id>"),
// the small record format in which stored objects write and scan their fields.
//
// Interface:
//   WriteTaggedData(stream, nameLength, name, valueLength, value, flags) -> bytes
//   WriteTaggedValue(stream, nameLength, name, value, flags)            -> bytes
//   WriteTaggedString(stream, nameLength, name, value, flags)           -> bytes
//   ReadTaggedValue(length, cursor, nameLength, name, out, flags)       -> 1/0
//   ReadTaggedString(length, cursor, nameLength, name, out, flags)      -> 1/0
// Flags: kTaggedCountOnly (1) writes nothing and only counts (the stream may then be
// null); kTaggedEscaped (2) XML-escapes the value when written and unescapes it when
// read.
//
// Writing: an empty or null value, or one whose first byte is 0, writes nothing and
// answers 0. Otherwise "<name>value</name>" is written and the answer is
// valueLength + 2 x nameLength + 5, the length of the unescaped element, also when only
// counting and when escaping made the written value longer; -1 when the stream refused a
// write.
//
// Reading: length is the number of bytes from *cursor on that may be read. The element
// is taken as "<name>" without attributes, and the name is compared over its own length
// only, so "<ab>" is also found in "<abc>". ReadTaggedValue looks at every '<' for the
// name, ReadTaggedString only at the first '<' behind the cursor. On success the cursor
// stands behind the end tag; when the start tag is found but no end tag, 0 with the
// cursor at the value's start. Nothing is read outside the length bytes.
#ifndef SHARED_STORAGE_OBJECTS_TAGGED_VALUES_H
#define SHARED_STORAGE_OBJECTS_TAGGED_VALUES_H

#include <cstdint>

class CByteStream;
class CStr;

inline constexpr int32_t kTaggedCountOnly = 1;
inline constexpr int32_t kTaggedEscaped = 2;

int32_t WriteTaggedData(CByteStream* stream, int32_t nameLength, const char* name,
                        int32_t valueLength, const char* value, int32_t flags);
int32_t WriteTaggedValue(CByteStream* stream, int32_t nameLength, const char* name,
                         const char* value, int32_t flags);
int32_t WriteTaggedString(CByteStream* stream, int32_t nameLength, const char* name,
                          const CStr& value, int32_t flags);

// *out is a malloc'ed text (or null) that is freed and replaced by the value.
int32_t ReadTaggedValue(int32_t length, const char** cursor, int32_t nameLength,
                        const char* name, char** out, int32_t flags);
int32_t ReadTaggedString(int32_t length, const char** cursor, int32_t nameLength,
                         const char* name, CStr& out, int32_t flags);

#endif  // SHARED_STORAGE_OBJECTS_TAGGED_VALUES_H
