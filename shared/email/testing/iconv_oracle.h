// Test helper: glibc's iconv as the outside oracle of the character-set code.
//
// Interface: IconvConvert(from, to, bytes) -> the converted bytes, or nullopt when iconv
// does not know a name or meets a byte sequence it cannot convert. IconvDecodeUnit reads
// exactly one UCS-2 unit (nullopt otherwise); IconvEncodeUnit writes one.
#ifndef SHARED_EMAIL_TESTING_ICONV_ORACLE_H
#define SHARED_EMAIL_TESTING_ICONV_ORACLE_H

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>

inline std::optional<std::string> IconvConvert(const char* from, const char* to,
                                               const std::string& bytes) {
  iconv_t handle = iconv_open(to, from);
  if (handle == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string output(bytes.size() * 8 + 32, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* out = output.data();
  size_t outLeft = output.size();
  size_t result = iconv(handle, &in, &inLeft, &out, &outLeft);
  if (result != static_cast<size_t>(-1)) result = iconv(handle, nullptr, nullptr, &out, &outLeft);
  iconv_close(handle);
  if (result == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
  output.resize(output.size() - outLeft);
  return output;
}

inline std::optional<uint32_t> IconvDecodeUnit(const char* charset, const std::string& bytes) {
  const std::optional<std::string> units = IconvConvert(charset, "UCS-2LE", bytes);
  if (!units || units->size() != 2) return std::nullopt;
  return static_cast<uint8_t>((*units)[0]) | (static_cast<uint32_t>(static_cast<uint8_t>((*units)[1])) << 8);
}

inline std::optional<std::string> IconvEncodeUnit(const char* charset, uint32_t unit) {
  const std::string input{static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  return IconvConvert("UCS-2LE", charset, input);
}

#endif  // SHARED_EMAIL_TESTING_ICONV_ORACLE_H
