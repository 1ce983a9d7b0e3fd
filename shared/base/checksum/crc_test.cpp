// Tests of the two checksums: the standard check values, agreement with Python's zlib
// and binascii where the algorithm is the standard one, and Crc16's second table for
// bytes from 0x80 up.
#include "shared/base/checksum/crc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t kNoStandardCrc16 = 0xFFFFFFFF;  // the row holds a byte from 0x80 up

struct Vector {
  const char* hex;
  uint32_t crc16;
  uint32_t crc32;
};

// Made by testdata/gen_crc_vectors.py from zlib.crc32 and binascii.crc_hqx.
const Vector kStandardVectors[] = {
    {"313233343536373839", 0x869031C3, 0x2DFD2D88},
    {"61", 0x00007C87, 0x3AB551CE},
    {"6162", 0x007C74FF, 0xDF5A5A92},
    {"616263", 0x7C749DD6, 0xCA6598D0},
    {"54686520717569636B2062726F776E20666F78206A756D7073206F76657220746865206C617A7920646F67", 0x22A3F0C8, 0xB9C60808},
    {"4D6573736167652D49443A203C32303033303631373139303330302E31323334406578616D706C652E636F6D3E0D0A", 0x4F435FED, 0x3385801F},
    {"0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F", 0x1931E80A, 0xE6CDF7CA},
    {"00000000", 0x00000000, 0x00000000},
    {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9FA0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBFC0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDFE0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF", kNoStandardCrc16, 0x2493092B},
    {"426CE562E67273796C746574F879", kNoStandardCrc16, 0x8A4E72A8},
    {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", kNoStandardCrc16, 0xD3088D4F},
};

std::string FromHex(const char* hex) {
  std::string bytes;
  for (const char* cursor = hex; cursor[0] != 0 && cursor[1] != 0; cursor += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(cursor, 2), nullptr, 16)));
  }
  return bytes;
}

uint32_t Crc16Of(const std::string& bytes) {
  return Crc16(static_cast<int32_t>(bytes.size()), bytes.data());
}
uint32_t Crc32Of(const std::string& bytes) {
  return Crc32(static_cast<int32_t>(bytes.size()), bytes.data());
}

TEST(Crc, AgreesWithPythonChecksums) {
  for (const Vector& v : kStandardVectors) {
    const std::string bytes = FromHex(v.hex);
    SCOPED_TRACE(v.hex);
    EXPECT_EQ(Crc32Of(bytes), v.crc32);
    if (v.crc16 != kNoStandardCrc16) {
      EXPECT_EQ(Crc16Of(bytes), v.crc16);
    }
  }
}

TEST(Crc, StandardCheckValues) {
  // CRC-16/XMODEM of "123456789" is 0x31C3.
  EXPECT_EQ(Crc16Of("123456789") & 0xFFFF, 0x31C3u);
  // With the usual initial 0xFFFFFFFF (the same as inverting the first four bytes, for a
  // reflected CRC) and the final inversion, Crc32 is the common CRC-32: 0xCBF43926.
  EXPECT_EQ(~Crc32Of("\xCE\xCD\xCC\xCB" "56789"), 0xCBF43926u);
}

TEST(Crc, HighBytesUseTheSecondTable) {
  EXPECT_EQ(Crc16Of("\xE9"), 0x0000FFFFu);  // X[0xE9]
  EXPECT_EQ(Crc16Of("\xE9\xE9"), 0x00FFFE00u);  // X[0xFF ^ 0xE9] = X[22] = 0x0100
  EXPECT_EQ(Crc16Of("a\x80"), 0x007C78FFu);     // X[0x7C ^ 0x80] = X[252] = 0xFFFF
  EXPECT_EQ(Crc16Of("\x80" "a"), 0x00FF9D77u);  // then T[0xFF ^ 0x61] = 0x6277
  // The register is never masked: the upper bits keep shifted earlier states, and the
  // shift drops what passes bit 31.
  EXPECT_EQ(Crc16Of("\x80\x80\x80"), 0xFFFF0000u);
  EXPECT_EQ(Crc16Of("\x80\x80\x80\x80"), 0xFF00FFFFu);
}

TEST(Crc, EmptyAndNullInputs) {
  EXPECT_EQ(Crc16(0, "abc"), 0u);
  EXPECT_EQ(Crc32(0, "abc"), 0u);
  EXPECT_EQ(Crc16(3, nullptr), 0u);
  EXPECT_EQ(Crc32(3, nullptr), 0u);
  EXPECT_EQ(Crc32(-1, "abc"), 0u);
  EXPECT_EQ(Crc32(1, std::string(1, '\0').data()), 0u);
}

}  // namespace
