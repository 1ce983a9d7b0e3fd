// Double-byte tables and their files (see double_byte_tables.h).
#include "shared/email/charsets/double_byte_tables.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "shared/platform/file_system.h"

namespace {

// Keeps one published table for each of four double-byte character sets and tells which bytes
// start or complete a character in them. A load parses its text file into a fresh table under the
// set's lock and only then swaps the atomic pointer, which readers take without locking. The pair
// tests at the end also serve the parser, where they decide whether a code may be used for
// encoding.
constexpr int32_t kMaxTableLines = 65536;
// A line is read up to 99 characters.
constexpr int32_t kLineBufferSize = 100;
// Shift_JIS always writes KATAKANA MIDDLE DOT as 0x81 0x45, whatever a file says.
constexpr uint32_t kKatakanaMiddleDot = 0x30FB;

struct PublishedSet {
  std::atomic<const CDoubleByteTable*> current{nullptr};
  std::mutex loading;
  std::vector<std::unique_ptr<CDoubleByteTable>> kept;  // every table ever published
};

// The index is the distance from kCharsetGb2312, so the four ids must stay consecutive, with
// GB2312 first and Shift_JIS last. An id outside them gives null, which the callers turn into
// their own failure value.
PublishedSet* SetOf(int32_t id) {
  static PublishedSet sets[4];
  if (id < kCharsetGb2312 || id > kCharsetShiftJis) return nullptr;
  return &sets[id - kCharsetGb2312];
}

// Base 0 accepts C literals, so 0x42, 66 and 0102 all give 66. Text after the number, such as the
// line break, is ignored; on failure *value is left alone.
bool ParseTableNumber(const char* text, uint32_t* value) {
  char* end = nullptr;
  const long long number = strtoll(text, &end, 0);
  if (end == text || number < 0 || number > 0xFFFF) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

int32_t LoadLocked(PublishedSet& set, int32_t id, const char* path) {
  FILE* file = path != nullptr ? FsOpenStream(path, "rb") : nullptr;
  if (file == nullptr) {
    set.current.store(nullptr);
    return -3;
  }
  auto table = std::make_unique<CDoubleByteTable>();
  char line[kLineBufferSize];
  for (int32_t lines = 0; lines < kMaxTableLines && fgets(line, sizeof(line), file) != nullptr;
       ++lines) {
    char* dash = strchr(line, '-');
    if (dash == nullptr) continue;
    *dash = 0;
    uint32_t code = 0;
    uint32_t codePoint = 0;
    if (!ParseTableNumber(line, &code) || !ParseTableNumber(dash + 1, &codePoint)) continue;
    // The low byte comes first in the text: 0x9F88 gives 0x88 then 0x9F, and the single byte 0x41
    // gives a second byte of 0.
    const uint8_t first = static_cast<uint8_t>(code & 0xFF);
    const uint8_t second = static_cast<uint8_t>(code >> 8);
    CodeTableCell reverse{{first, second, 0}};
    // A pair that fails the set's test can be decoded but not encoded: 0x41B0 in GB2312 fills its
    // forward cell, while the reverse cell is emptied.
    if ((id == kCharsetGb2312 && !IsEucCharComplete(first, second)) ||
        (id == kCharsetBig5 && !IsBig5PairValid(first, second))) {
      reverse.bytes[0] = 0;
    }
    if (id == kCharsetShiftJis && codePoint == kKatakanaMiddleDot) {
      reverse = CodeTableCell{{0x81, 0x45, 0}};
    }
    // A later line for the same code or code point replaces the earlier one.
    table->SetLine(code, codePoint, reverse);
  }
  fclose(file);
  set.current.store(table.get());
  set.kept.push_back(std::move(table));
  return 0;
}

}  // namespace

const char* DoubleByteTableFileName(int32_t id) {
  switch (id) {
    case kCharsetGb2312: return "chsimplified_ucs2.tbl";
    case kCharsetBig5: return "chtraditional_ucs2.tbl";
    case kCharsetKorean: return "korean_ucs2.tbl";
    case kCharsetShiftJis: return "shiftjis_ucs2.tbl";
    default: return nullptr;
  }
}

int32_t LoadDoubleByteTable(int32_t id, const char* path) {
  PublishedSet* set = SetOf(id);
  if (set == nullptr) return -3;
  std::lock_guard<std::mutex> lock(set->loading);
  return LoadLocked(*set, id, path);
}

const CDoubleByteTable* CurrentDoubleByteTable(int32_t id) {
  PublishedSet* set = SetOf(id);
  return set != nullptr ? set->current.load() : nullptr;
}

const CDoubleByteTable* EnsureDoubleByteTable(int32_t id, const char* path) {
  PublishedSet* set = SetOf(id);
  if (set == nullptr) return nullptr;
  if (const CDoubleByteTable* table = set->current.load()) return table;
  std::lock_guard<std::mutex> lock(set->loading);
  // Another thread may have finished the load while this one waited; without this second look each
  // waiter would read the file again and keep one more table.
  if (const CDoubleByteTable* table = set->current.load()) return table;
  LoadLocked(*set, id, path);
  return set->current.load();
}

bool IsDbcsLeadByte(uint8_t byte) { return byte >= 0x81 && byte <= 0xFE; }

bool IsShiftJisLeadByte(uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsEucLeadByte(uint8_t byte) { return byte >= 0xA1 && byte <= 0xFE; }

bool IsEucCharComplete(uint8_t first, uint8_t second) {
  return !IsEucLeadByte(first) || (second >= 0xA1 && second <= 0xFE);
}

bool IsBig5PairValid(uint8_t first, uint8_t second) {
  return !IsEucLeadByte(first) || (second >= 0x40 && second <= 0x7E) ||
         (second >= 0xA1 && second <= 0xFE);
}

bool IsLeadByteOf(int32_t id, uint8_t byte) {
  switch (id) {
    case kCharsetGb2312:
    case kCharsetBig5: return IsEucLeadByte(byte);
    case kCharsetKorean: return IsDbcsLeadByte(byte);
    case kCharsetShiftJis: return IsShiftJisLeadByte(byte);
    default: return false;
  }
}
