// NTLM message framing (see ntlm_message.h).
#include "shared/net/ntlm/ntlm_message.h"

#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/storage/records/record_bytes.h"

namespace {

// Reads and builds the little-endian parts of a message held in a CStr. IsNtlmMessage and
// ReadNtlmField test the length before they read, while this helper and ReadNtlmLe32 test nothing
// and rely on their caller.
const uint8_t* BytesAt(const CStr& message, int32_t offset) {
  return reinterpret_cast<const uint8_t*>(message.GetData()) + offset;
}

}  // namespace

bool IsNtlmMessage(const CStr& message, uint32_t type, int32_t minimum) {
  // Twelve bytes cover the signature (0 to 7) and the type (8 to 11) read below.
  if (minimum < 12) minimum = 12;
  return message.GetLength() >= minimum && memcmp(message.GetData(), kNtlmSignature, sizeof kNtlmSignature) == 0 &&
         ReadNtlmLe32(message, 8) == type;
}

uint32_t ReadNtlmLe32(const CStr& message, int32_t offset) { return GetLe32(BytesAt(message, offset)); }

bool ReadNtlmField(const CStr& message, int32_t referenceOffset, CStr& field) {
  // Emptied first, so a false return leaves no old bytes behind.
  field.Empty();
  if (referenceOffset < 0 || referenceOffset + 8 > message.GetLength()) return false;
  const int64_t length = GetLe16(BytesAt(message, referenceOffset));
  const int64_t offset = GetLe32(BytesAt(message, referenceOffset + 4));
  // The 64-bit sum cannot wrap: offset 0xFFFFFFFF with length 2 stays too large and is refused.
  if (offset + length > message.GetLength()) return false;
  field.AppendBytes(static_cast<int32_t>(length), message.GetData() + offset);
  return true;
}

void AppendNtlmLe(CStr& out, uint32_t value, int32_t bytes) {
  char buffer[4];
  // At most 4 bytes fit; 0x0102 in 2 bytes gives 02, then 01.
  for (int32_t i = 0; i < bytes; ++i) buffer[i] = static_cast<char>(value >> (8 * i));
  out.AppendBytes(bytes, buffer);
}

void AppendNtlmReference(CStr& out, int32_t length, uint32_t payloadOffset) {
  AppendNtlmLe(out, static_cast<uint32_t>(length), 2);
  AppendNtlmLe(out, static_cast<uint32_t>(length), 2);
  AppendNtlmLe(out, payloadOffset, 4);
}
