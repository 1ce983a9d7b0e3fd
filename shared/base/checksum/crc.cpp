// The CRC tables and the two checksum loops.
#include "shared/base/checksum/crc.h"

#include <array>

namespace {

// Computes two table-driven checksums, with the tables built at compile time. Crc16 starts
// Crc16Update at register 0 with the built-in high-byte table, and Crc16Update also serves callers
// with a table and register of their own. Crc32 runs separately over its own table. The loops keep
// no state between calls, so a caller continues a Crc16 only by passing the full returned register
// back in.
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    // The cast drops bits pushed above bit 15: for i = 1 the last step gives 0x11021, stored as
    // 0x1021.
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table[i] = crc;
  }
  return table;
}

// The second Crc16 table, for bytes from 0x80 up. Its values are part of every stored
// checksum of such bytes and must stay exactly as they are. Ranges are inclusive.
struct HighByteRange {
  uint8_t first;
  uint8_t last;
  uint16_t value;
};
constexpr HighByteRange kHighByteRanges[] = {
    {0, 13, 0x0000},    {14, 18, 0x0101},   {19, 21, 0x0000},   {22, 22, 0x0100},
    {23, 24, 0x0101},   {25, 25, 0x0001},   {26, 37, 0x0000},   {38, 38, 0x0100},
    {39, 40, 0x0101},   {41, 41, 0x0001},   {42, 117, 0x0000},  {118, 118, 0x3130},
    {119, 119, 0x3332}, {120, 120, 0x3534}, {121, 121, 0x3736}, {122, 122, 0x3938},
    {123, 123, 0x4241}, {124, 124, 0x4443}, {125, 125, 0x4645}, {126, 127, 0x0000},
    {128, 151, 0xFFFF}, {152, 152, 0x0100}, {153, 153, 0x0302}, {154, 154, 0x0504},
    {155, 155, 0x0706}, {156, 156, 0x0908}, {157, 159, 0xFFFF}, {160, 160, 0x0AFF},
    {161, 161, 0x0C0B}, {162, 162, 0x0E0D}, {163, 163, 0xFF0F}, {164, 255, 0xFFFF},
};

constexpr std::array<uint16_t, 256> MakeHighByteTable() {
  std::array<uint16_t, 256> table{};
  for (const HighByteRange& range : kHighByteRanges) {
    // The counter is wider than the uint8_t bounds; an 8-bit one would wrap at 255 and never pass
    // the last range's end.
    for (uint32_t i = range.first; i <= range.last; ++i) table[i] = range.value;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();
constexpr std::array<uint16_t, 256> kHighByteTable = MakeHighByteTable();
constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

static_assert(kCrc16Table[1] == 0x1021);
static_assert(kCrc32Table[1] == 0x77073096);
static_assert(kHighByteTable[0xE9] == 0xFFFF && kHighByteTable[118] == 0x3130);

}  // namespace

uint32_t Crc16(int32_t n, const void* bytes) {
  if (bytes == nullptr || n <= 0) return 0;
  return Crc16Update(0, n, bytes, kHighByteTable.data());
}

uint32_t Crc16Update(uint32_t crc, int32_t n, const void* bytes, const uint16_t* highTable) {
  // An empty piece returns the register unchanged, so it can stand anywhere in a chain of calls.
  if (bytes == nullptr || n <= 0) return crc;
  const auto* cursor = static_cast<const unsigned char*>(bytes);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t b = cursor[i];
    const uint8_t index = static_cast<uint8_t>(((crc >> 8) & 0xFF) ^ b);
    // The input byte picks the table, not the index: 0x61 with 0xFF in bits 8 to 15 reads
    // kCrc16Table[0x9E]. Either table can thus be read at any of its 256 places.
    crc = (crc << 8) ^ (b < 0x80 ? kCrc16Table[index] : highTable[index]);
  }
  return crc;
}

uint32_t Crc32(int32_t n, const void* bytes) {
  if (bytes == nullptr || n <= 0) return 0;
  const auto* cursor = static_cast<const unsigned char*>(bytes);
  uint32_t crc = 0;
  // This form shifts right, so the low byte picks the entry, where Crc16 uses bits 8 to 15.
  for (int32_t i = 0; i < n; ++i) crc = (crc >> 8) ^ kCrc32Table[(crc ^ cursor[i]) & 0xFF];
  return crc;
}
