// CCompressedStr: framing of zlib streams behind the "191605D2" / "59662D2T" markers.
// See compressed_str.h for the form and the result codes; the checks that guard
// Decompress against hostile headers are ReadStoredLength and MaxInflatedLength.
#include "shared/base/compression/compressed_str.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/base/stored_formats.h"

namespace {

// The buffers' slack beyond the data: the compressed form's fixed part, and room that
// keeps the decompressed text's terminator inside the block.
constexpr int64_t kBufferSlack = 256;

// Deflate never turns one input byte into more than this many output bytes: a match of
// 258 bytes costs at least two bits (one for its length code, one for its distance code).
constexpr int64_t kMaxDeflateRatio = 1032;

// A new block through realloc, which the test seam for failed allocations reaches; the
// null block is opaque so that the compiler cannot turn the call into malloc.
char* NewBlock(int64_t size) {
  char* volatile none = nullptr;
  return static_cast<char*>(realloc(none, static_cast<size_t>(size)));
}

// Level and dictionary that a kind compresses with.
struct CompressionSettings {
  int level;
  const char* dictionary;  // null: none
  int32_t dictionaryLength;
};

CompressionSettings SettingsForKind(int32_t kind, int32_t level, int32_t dictionaryLength,
                                    const char* dictionary) {
  switch (kind) {
    case kCompressPlain:
      return {level, nullptr, 0};
    case kCompressUnreadable:
      return {Z_DEFAULT_COMPRESSION, nullptr, 0};
    case kCompressBuiltInDictionary:
      return {Z_BEST_COMPRESSION, kCompressionDictionary, kCompressionDictionaryLength};
    default:
      if (dictionary == nullptr || dictionaryLength <= 0) return {level, nullptr, 0};
      return {level, dictionary, dictionaryLength};
  }
}

int32_t HeaderLengthForKind(int32_t kind) {
  return kind == kCompressPlain ? kCompressedHeaderPlain : kCompressedHeaderKinded;
}

// zlib's codes as this class reports them; Z_NEED_DICT only arrives here when no
// dictionary was at hand.
int32_t ResultFromZlib(int code) {
  switch (code) {
    case Z_BUF_ERROR: return kCompressNoRoom;
    case Z_MEM_ERROR: return kCompressNoMemory;
    case Z_DATA_ERROR: return kCompressBadData;
    case Z_NEED_DICT: return kCompressNeedsDictionary;
    default: return kCompressFailed;
  }
}

// The kind of a form Decompress can read: 1 under "191605D2", 3 or 6 under "59662D2T";
// 0 for anything else, a header cut short included.
int32_t ReadableKind(const char* data, int32_t length) {
  if (data == nullptr || length < kCompressedMarkerLength) return 0;
  int32_t kind = 0;
  if (memcmp(data, kCompressedMarkerPlain, kCompressedMarkerLength) == 0) {
    kind = kCompressPlain;
  } else if (length > kCompressedMarkerLength &&
             memcmp(data, kCompressedMarkerKinded, kCompressedMarkerLength) == 0) {
    kind = static_cast<unsigned char>(data[kCompressedMarkerLength]);
    if (kind != kCompressBuiltInDictionary && kind != kCompressCallerDictionary) return 0;
  }
  if (kind == 0 || length < HeaderLengthForKind(kind)) return 0;
  return kind;
}

// Marker, kind byte, "%10ld" length and the zero byte.
void WriteHeader(char* buffer, int32_t kind, int32_t uncompressedLength) {
  int32_t position = kCompressedMarkerLength;
  if (kind == kCompressPlain) {
    memcpy(buffer, kCompressedMarkerPlain, kCompressedMarkerLength);
  } else {
    memcpy(buffer, kCompressedMarkerKinded, kCompressedMarkerLength);
    buffer[position++] = static_cast<char>(kind);
  }
  char field[24];  // room for any long; a 32-bit length fills the 10 characters
  snprintf(field, sizeof field, "%10ld", static_cast<long>(uncompressedLength));
  memcpy(buffer + position, field, kCompressedLengthWidth);
  position += kCompressedLengthWidth;
  buffer[position] = 0;
}

// The stored uncompressed length: blanks, then at least one digit, filling the field
// exactly, then the zero byte. -1 for anything else (a sign, letters, a missing
// terminator), so that a damaged or forged header is refused before it sizes a buffer.
int64_t ReadStoredLength(const char* field) {
  int32_t position = 0;
  while (position < kCompressedLengthWidth && field[position] == ' ') ++position;
  if (position == kCompressedLengthWidth) return -1;
  int64_t value = 0;
  for (; position < kCompressedLengthWidth; ++position) {
    char c = field[position];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  if (field[kCompressedLengthWidth] != 0) return -1;
  return value;
}

// The most that streamLength bytes of zlib stream can inflate to.
int64_t MaxInflatedLength(int32_t streamLength) {
  return (static_cast<int64_t>(streamLength) + 1) * kMaxDeflateRatio;
}

// A thread's deflate state, kept for the next string of the same level and reset in
// between (a reset state compresses exactly as a new one): a new state is an allocation
// of some 256 KiB whose pages the system hands out and zeroes anew each time, which cost
// a small message more than compressing it.
class CDeflateState {
 public:
  ~CDeflateState() { Drop(); }
  // The state, reset, for that level; null when zlib refuses the level (code set).
  z_stream* For(int level, int* code) {
    if (ready && level == stateLevel) {
      *code = deflateReset(&stream);
    } else {
      Drop();
      memset(&stream, 0, sizeof stream);
      *code = deflateInit(&stream, level);
      ready = *code == Z_OK;
      stateLevel = level;
    }
    if (*code == Z_OK) return &stream;
    Drop();
    return nullptr;
  }

 private:
  void Drop() {
    if (ready) deflateEnd(&stream);
    ready = false;
  }

  z_stream stream{};
  int stateLevel = 0;
  bool ready = false;
};

// Deflates count bytes into out (room bytes); the compressed length, or a negative code.
int32_t DeflateInto(const CompressionSettings& settings, const char* bytes, int32_t count,
                    char* out, int32_t room) {
  thread_local CDeflateState state;
  int code = Z_OK;
  z_stream* reused = state.For(settings.level, &code);
  if (reused == nullptr) return ResultFromZlib(code);
  z_stream& stream = *reused;
  if (settings.dictionary != nullptr) {
    code = deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(settings.dictionary),
                                static_cast<uInt>(settings.dictionaryLength));
  }
  if (code == Z_OK) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    stream.avail_in = static_cast<uInt>(count);
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = static_cast<uInt>(room);
    code = deflate(&stream, Z_FINISH);
  }
  int32_t produced = static_cast<int32_t>(stream.total_out);
  if (code == Z_STREAM_END) return produced;
  // Stopping short of the end of the stream means the output did not fit.
  return code == Z_OK ? kCompressNoRoom : ResultFromZlib(code);
}

// Inflates the stream into out (exactly room bytes), setting the dictionary when the
// stream asks for one; the inflated length, or a negative code.
int32_t InflateInto(const char* input, int32_t count, const char* dictionary,
                    int32_t dictionaryLength, char* out, int32_t room) {
  z_stream stream;
  memset(&stream, 0, sizeof stream);
  int code = inflateInit(&stream);
  if (code != Z_OK) return ResultFromZlib(code);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input));
  stream.avail_in = static_cast<uInt>(count);
  stream.next_out = reinterpret_cast<Bytef*>(out);
  stream.avail_out = static_cast<uInt>(room);
  code = inflate(&stream, Z_FINISH);
  if (code == Z_NEED_DICT && dictionary != nullptr) {
    // A different dictionary fails here: zlib compares its Adler-32 with the stream's.
    code = inflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary),
                                static_cast<uInt>(dictionaryLength));
    if (code == Z_OK) code = inflate(&stream, Z_FINISH);
  }
  int32_t produced = static_cast<int32_t>(stream.total_out);
  inflateEnd(&stream);
  if (code == Z_STREAM_END) return produced;
  // Z_OK under Z_FINISH cannot end the stream: the room ran out.
  return code == Z_OK ? kCompressNoRoom : ResultFromZlib(code);
}

}  // namespace

int32_t CCompressedStr::Compress(int32_t kind, int32_t level, int32_t dictionaryLength,
                                 const char* dictionary) {
  if (data == nullptr || length == 0) return kCompressNoMemory;
  // The kind is stored as one byte; a kind that does not fit would read back as another.
  if (kind < 1 || kind > 255) return kCompressFailed;

  int64_t size = kBufferSlack + static_cast<int64_t>(1.201 * static_cast<double>(length));
  if (size > INT32_MAX) return kCompressNoMemory;
  char* buffer = NewBlock(size);
  if (buffer == nullptr) return kCompressNoMemory;

  int32_t header = HeaderLengthForKind(kind);
  CompressionSettings settings = SettingsForKind(kind, level, dictionaryLength, dictionary);
  // One byte stays free for the terminator.
  int32_t produced = DeflateInto(settings, data, length, buffer + header,
                                 static_cast<int32_t>(size) - header - 1);
  if (produced < 0) {
    free(buffer);
    return produced;
  }
  WriteHeader(buffer, kind, length);
  Adopt(static_cast<int32_t>(size), header + produced, &buffer);
  return kCompressOk;
}

int32_t CCompressedStr::Decompress(int32_t dictionaryLength, const char* dictionary,
                                   int32_t maximumLength) {
  int32_t kind = ReadableKind(data, length);
  if (kind == 0) return kCompressBadData;
  int32_t header = HeaderLengthForKind(kind);

  int32_t streamLength = length - header;
  int64_t limit = maximumLength;
  if (limit > INT32_MAX - kBufferSlack - 1) limit = INT32_MAX - kBufferSlack - 1;
  if (limit > MaxInflatedLength(streamLength)) limit = MaxInflatedLength(streamLength);
  int64_t stored = ReadStoredLength(data + header - kCompressedLengthWidth - 1);
  if (stored < 1 || stored > limit) return kCompressBadData;
  int32_t expected = static_cast<int32_t>(stored);

  // Kind 1 has no dictionary; a kind-1 stream that asks for one fails with -5.
  CompressionSettings settings = SettingsForKind(kind, 0, dictionaryLength, dictionary);
  int32_t capacityNeeded = expected + static_cast<int32_t>(kBufferSlack);
  char* buffer = NewBlock(capacityNeeded);
  if (buffer == nullptr) return kCompressNoMemory;
  int32_t produced = InflateInto(data + header, streamLength, settings.dictionary,
                                 settings.dictionaryLength, buffer, expected);
  // A stream that ends early does not hold what its header announced.
  if (produced >= 0 && produced != expected) produced = kCompressBadData;
  if (produced < 0) {
    free(buffer);
    return produced;
  }
  buffer[produced] = 0;
  Adopt(capacityNeeded, produced, &buffer);
  return kCompressOk;
}

int32_t CCompressedStr::GetKind() const {
  if (data == nullptr || length < kCompressedMarkerLength) return 0;
  if (memcmp(data, kCompressedMarkerPlain, kCompressedMarkerLength) == 0) return kCompressPlain;
  if (length > kCompressedMarkerLength &&
      memcmp(data, kCompressedMarkerKinded, kCompressedMarkerLength) == 0) {
    return static_cast<unsigned char>(data[kCompressedMarkerLength]);
  }
  return 0;
}

bool CCompressedStr::IsCompressed() const {
  if (data == nullptr || length < kCompressedMarkerLength) return false;
  return memcmp(data, kCompressedMarkerPlain, kCompressedMarkerLength) == 0 ||
         memcmp(data, kCompressedMarkerKinded, kCompressedMarkerLength) == 0;
}
