// generate_code_tables: writes the double-byte table files of the character-set
// converter ("./codetables/*.tbl") from glibc's iconv, so that the shipped data has a
// known source and can be made again.
//
// Usage: generate_code_tables <output folder>
//
// Each file holds lines "X-Y": X the character's code (a single byte, or the two bytes
// read as a little-endian number, first byte low), Y its UCS-2 code point, both in "0x"
// hexadecimal. Only codes that the converter can read back are written: single bytes
// that are no lead byte of the set, and pairs whose first byte is one of the set's lead
// bytes. Where iconv reads several codes as one character, the code that iconv itself
// writes for that character is repeated at the end, because the last line of a code
// point decides how the converter encodes it.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct TableSet {
  const char* iconvName;
  const char* fileName;
  int leadLow;
  int leadHigh;
  int leadLow2;   // a second lead range (Shift_JIS), 0 when none
  int leadHigh2;
};

constexpr TableSet kSets[] = {
    {"CP936", "chsimplified_ucs2.tbl", 0xA1, 0xFE, 0, 0},
    {"CP950", "chtraditional_ucs2.tbl", 0xA1, 0xFE, 0, 0},
    {"CP949", "korean_ucs2.tbl", 0x81, 0xFE, 0, 0},
    {"CP932", "shiftjis_ucs2.tbl", 0x81, 0x9F, 0xE0, 0xFC},
};

bool IsLead(const TableSet& set, int byte) {
  return (byte >= set.leadLow && byte <= set.leadHigh) ||
         (set.leadLow2 != 0 && byte >= set.leadLow2 && byte <= set.leadHigh2);
}

// The one UCS-2 unit that iconv reads from the bytes, or -1 when they are not exactly
// one character of the set.
int32_t Decode(iconv_t handle, const unsigned char* bytes, size_t count) {
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  char input[4];
  for (size_t i = 0; i < count; ++i) input[i] = static_cast<char>(bytes[i]);
  char output[8];
  char* in = input;
  char* out = output;
  size_t inLeft = count;
  size_t outLeft = sizeof(output);
  if (iconv(handle, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) return -1;
  if (inLeft != 0 || sizeof(output) - outLeft != 2) return -1;
  return static_cast<unsigned char>(output[0]) | (static_cast<unsigned char>(output[1]) << 8);
}

// The bytes iconv writes for one UCS-2 unit, empty when it has none.
std::string Encode(iconv_t handle, int32_t codePoint) {
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  char input[2] = {static_cast<char>(codePoint & 0xFF), static_cast<char>(codePoint >> 8)};
  char output[8];
  char* in = input;
  char* out = output;
  size_t inLeft = 2;
  size_t outLeft = sizeof(output);
  if (iconv(handle, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) return {};
  return std::string(output, sizeof(output) - outLeft);
}

bool WriteSet(const TableSet& set, const std::string& folder) {
  iconv_t decoder = iconv_open("UCS-2LE", set.iconvName);
  iconv_t encoder = iconv_open(set.iconvName, "UCS-2LE");
  if (decoder == reinterpret_cast<iconv_t>(-1) || encoder == reinterpret_cast<iconv_t>(-1)) {
    fprintf(stderr, "iconv does not know %s\n", set.iconvName);
    return false;
  }
  std::vector<std::pair<uint32_t, int32_t>> lines;  // code, code point
  std::map<int32_t, uint32_t> lastCodeOf;
  auto add = [&](uint32_t code, int32_t codePoint) {
    lines.emplace_back(code, codePoint);
    lastCodeOf[codePoint] = code;
  };
  for (int byte = 1; byte < 256; ++byte) {
    if (IsLead(set, byte)) continue;
    const unsigned char bytes[1] = {static_cast<unsigned char>(byte)};
    const int32_t codePoint = Decode(decoder, bytes, 1);
    if (codePoint > 0) add(static_cast<uint32_t>(byte), codePoint);
  }
  for (int lead = 0x81; lead < 256; ++lead) {
    if (!IsLead(set, lead)) continue;
    for (int trail = 0x40; trail < 256; ++trail) {
      const unsigned char bytes[2] = {static_cast<unsigned char>(lead),
                                      static_cast<unsigned char>(trail)};
      const int32_t codePoint = Decode(decoder, bytes, 2);
      if (codePoint > 0) add(static_cast<uint32_t>(lead | (trail << 8)), codePoint);
    }
  }
  // iconv's own choice for characters with several codes goes last.
  for (const auto& [codePoint, lastCode] : lastCodeOf) {
    const std::string preferred = Encode(encoder, codePoint);
    if (preferred.empty() || preferred.size() > 2) continue;
    uint32_t code = static_cast<unsigned char>(preferred[0]);
    if (preferred.size() == 2) code |= static_cast<uint32_t>(static_cast<unsigned char>(preferred[1])) << 8;
    if (code != lastCode && (preferred.size() == 1 || IsLead(set, preferred[0] & 0xFF))) {
      lines.emplace_back(code, codePoint);
    }
  }
  iconv_close(decoder);
  iconv_close(encoder);

  const std::string path = folder + "/" + set.fileName;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  for (const auto& [code, codePoint] : lines) {
    fprintf(file, "0x%04X-0x%04X\n", code, static_cast<unsigned>(codePoint));
  }
  fclose(file);
  printf("%s: %zu lines from iconv %s\n", path.c_str(), lines.size(), set.iconvName);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  for (const TableSet& set : kSets) {
    if (!WriteSet(set, argv[1])) return 1;
  }
  return 0;
}
