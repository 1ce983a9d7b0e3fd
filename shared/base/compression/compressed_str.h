// CCompressedStr: a CStr whose content can be turned into a self-describing compressed
// form (zlib's deflate in the zlib stream format, RFC 1950) and back.
//
// Interface:
//   Compress(kind, level, dictionaryLength, dictionary) -> 0 or a negative code
//   Decompress(dictionaryLength, dictionary, maximumLength) -> 0 or a negative code
//   GetKind()      1, the kind byte, or 0 for content that is not compressed
//   IsCompressed() the content begins with one of the two markers
//
// The compressed form: the marker "191605D2" (kind 1) or "59662D2T" followed by the kind
// as one binary byte (every other kind); the uncompressed length in decimal, right-aligned
// in 10 characters ("%10ld"); a zero byte; the zlib stream. The header is 19 bytes for
// kind 1 and 20 otherwise. Kind 1 uses the caller's level (zlib's default unless given)
// and no dictionary, kind 2 zlib's default level and no dictionary, kind 3 level 9 and the
// built-in dictionary (stored_formats.h), kind 6 and the others the caller's level and
// dictionary. Kind 2 is written but never read back.
//
// Both operations replace the content only on success; every failure leaves it as it was.
// Codes: -1 any other failure (a bad level, a kind that is not 1..255), -2 out of memory or
// nothing to compress, -3 zlib ran out of room (the stream inflates to more than announced,
// or is cut short), -4 not a readable compressed form (no buffer, unknown kind, a bad length
// field, corrupt data, a stream that inflates to fewer bytes than announced), -5 the
// stream needs a dictionary the caller did not give.
//
// Security: Decompress reads data from disk and from peers (the IP location file, the
// configuration transfer, the file-cache updater). The length field decides the size of
// the one allocation, so it is checked before anything is allocated: blanks then digits
// only, at least 1, at most the caller's maximum (256 MB by default) and at most what a
// zlib stream of the given size can possibly inflate to (1032 bytes per input byte).
// zlib writes into exactly the announced number of bytes and never past them, and a
// stream must inflate to exactly that many bytes, so a zip bomb fails with -3.
#ifndef SHARED_BASE_COMPRESSION_COMPRESSED_STR_H
#define SHARED_BASE_COMPRESSION_COMPRESSED_STR_H

#include <cstdint>

#include "shared/base/strings/str.h"

// The markers at the head of the compressed form.
inline constexpr char kCompressedMarkerPlain[] = "191605D2";   // kind 1
inline constexpr char kCompressedMarkerKinded[] = "59662D2T";  // followed by the kind byte
inline constexpr int32_t kCompressedMarkerLength = 8;
inline constexpr int32_t kCompressedLengthWidth = 10;
inline constexpr int32_t kCompressedHeaderPlain = 19;
inline constexpr int32_t kCompressedHeaderKinded = 20;

// The kinds in use: plain, plain but unreadable here, the built-in dictionary, the
// caller's dictionary.
inline constexpr int32_t kCompressPlain = 1;
inline constexpr int32_t kCompressUnreadable = 2;
inline constexpr int32_t kCompressBuiltInDictionary = 3;
inline constexpr int32_t kCompressCallerDictionary = 6;

// Results of Compress and Decompress.
inline constexpr int32_t kCompressOk = 0;
inline constexpr int32_t kCompressFailed = -1;
inline constexpr int32_t kCompressNoMemory = -2;
inline constexpr int32_t kCompressNoRoom = -3;
inline constexpr int32_t kCompressBadData = -4;
inline constexpr int32_t kCompressNeedsDictionary = -5;

// The largest uncompressed length Decompress accepts unless its caller says otherwise.
inline constexpr int32_t kMaxDecompressedLength = 256 * 1024 * 1024;

class CCompressedStr : public CStr {
 public:
  CCompressedStr() = default;
  ~CCompressedStr() override = default;

  // Replaces the content by its compressed form. level is read for kinds other than 2 and
  // 3, the dictionary for kinds other than 1, 2 and 3 (a null dictionary or a length of 0
  // means none).
  // -2 for an empty string.
  int32_t Compress(int32_t kind, int32_t level = -1, int32_t dictionaryLength = 0,
                   const char* dictionary = nullptr);

  // Replaces a compressed form of kind 1, 3 or 6 by the uncompressed bytes: capacity =
  // the stored length + 256, the bytes followed by a zero. The dictionary is read for
  // kind 6 only. maximumLength caps the stored length the caller will accept.
  int32_t Decompress(int32_t dictionaryLength = 0, const char* dictionary = nullptr,
                     int32_t maximumLength = kMaxDecompressedLength);

  // 1 for "191605D2", the kind byte for "59662D2T", 0 for any other content.
  int32_t GetKind() const;
  bool IsCompressed() const;
};

#endif  // SHARED_BASE_COMPRESSION_COMPRESSED_STR_H
