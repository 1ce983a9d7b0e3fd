// The QZVML object file header, built and checked byte for byte.
#include "shared/storage/objects/qzml_header.h"

#include <cstring>

#include "shared/base/streams/byte_stream.h"

namespace {

// The largest length "%10ld" writes in ten characters.
constexpr int64_t kLargestContentLength = 9999999999LL;

}  // namespace

bool FormatQzmlHeader(const char* typeWord, int64_t contentLength, char* out) {
  if (typeWord == nullptr || out == nullptr) return false;
  size_t typeLength = std::strlen(typeWord);
  if (typeLength > static_cast<size_t>(kQzmlTypeWordLength)) return false;
  // The lower bound lets -1 through because it is kQzmlLengthUnknown; -2 is refused.
  if (contentLength < kQzmlLengthUnknown || contentLength > kLargestContentLength) return false;

  // Built in a local buffer, so that a refusal by FormatLengthField further down still leaves out
  // as it was.
  char header[kQzmlHeaderSize];
  // The counts 5 and 3 leave out the terminators and end exactly at kQzmlTypeWordOffset, 8.
  std::memcpy(header, kQzmlMagic, 5);
  std::memcpy(header + 5, kQzmlFormatVersion, 3);
  // Blanks go in first and the word over them: "NOTE" takes bytes 8 to 11, and 12 to 15 stay
  // blank.
  std::memset(header + kQzmlTypeWordOffset, ' ', kQzmlTypeWordLength);
  std::memcpy(header + kQzmlTypeWordOffset, typeWord, typeLength);
  // Placeholder and number fill the same bytes, so patching the length later moves no content.
  if (contentLength == kQzmlLengthUnknown) {
    std::memcpy(header + kQzmlLengthOffset, kQzmlLengthPlaceholder, kLengthFieldWidth);
  } else if (!FormatLengthField(contentLength, header + kQzmlLengthOffset)) {
    return false;
  }
  std::memcpy(out, header, kQzmlHeaderSize);
  return true;
}

int32_t WriteQzmlHeader(CByteStream& stream, const char* typeWord, int64_t contentLength) {
  char header[kQzmlHeaderSize];
  if (!FormatQzmlHeader(typeWord, contentLength, header)) return kStreamWriteFailed;
  return stream.Write(kQzmlHeaderSize, header);
}

bool QzmlHeaderHasTypeWord(const char* bytes, int32_t count, const char* typeWord) {
  if (bytes == nullptr || typeWord == nullptr || count < kQzmlTypePrefixSize) return false;
  // The word must come already padded: "EMAIL" with five characters is refused here, though
  // FormatQzmlHeader would pad it. The check also keeps memcmp within typeWord.
  if (std::strlen(typeWord) != static_cast<size_t>(kQzmlTypeWordLength)) return false;
  return std::memcmp(bytes + kQzmlTypeWordOffset, typeWord, kQzmlTypeWordLength) == 0;
}
