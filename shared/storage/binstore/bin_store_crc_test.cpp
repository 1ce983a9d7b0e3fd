// Tests of the binary store's file checksum: Python's CRC-16/XMODEM (binascii.crc_hqx)
// as the oracle for ASCII content and the block rule, and hand-worked values for the
// high-byte table.
#include "shared/storage/binstore/bin_store_crc.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

int32_t CrcOf(const ScopedTestFolder& folder, const std::string& content) {
  WriteTestFile(folder.Join("content"), content);
  int32_t crc = 12345;
  EXPECT_EQ(ComputeFileCRC(folder.Join("content").c_str(), &crc), 0);
  return crc;
}

std::string AsciiBytes(size_t count, uint32_t seed) {
  std::string bytes(count, 0);
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(0x20 + (seed >> 16) % 0x5F);
  }
  return bytes;
}

TEST(ComputeFileCRC, AsciiContentAgreesWithCrcHqxWithoutEachBlocksLastByte) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const size_t sizes[] = {2, 3, 100, 0xFFFE, 0xFFFF, 0x10000, 0x10001, 3 * 0xFFFF + 7};
  std::string paths;
  std::string ours;
  for (size_t size : sizes) {
    const std::string path = folder.Join("content" + std::to_string(size));
    WriteTestFile(path, AsciiBytes(size, static_cast<uint32_t>(size)));
    int32_t crc = 0;
    ASSERT_EQ(ComputeFileCRC(path.c_str(), &crc), 0);
    ours += std::to_string(crc & 0xFFFF) + "\n";
    paths += " " + path;
  }
  const std::string script =
      "import sys, binascii\n"
      "for path in sys.argv[1:]:\n"
      "    data = open(path, 'rb').read()\n"
      "    used = b''.join(data[i:i + 0xFFFF][:-1] for i in range(0, len(data), 0xFFFF))\n"
      "    print(binascii.crc_hqx(used, 0))\n";
  WriteTestFile(folder.Join("oracle.py"), script);
  EXPECT_EQ(RunCommand("python3 " + folder.Join("oracle.py") + paths), ours);
}

TEST(ComputeFileCRC, BlockEdgesAndHighBytes) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  EXPECT_EQ(CrcOf(folder, ""), 0);
  EXPECT_EQ(CrcOf(folder, "x"), 0);  // a block of one byte counts nothing
  // The last byte of a full block is left out, and a second block of one byte adds
  // nothing: these three contents share a checksum.
  const std::string block = AsciiBytes(0xFFFE, 7);
  const int32_t shorter = CrcOf(folder, block + "Z");
  EXPECT_EQ(CrcOf(folder, block + "A"), shorter);
  EXPECT_EQ(CrcOf(folder, block + "AB"), shorter);
  EXPECT_NE(CrcOf(folder, block + "ABC"), shorter);
  // Bytes from 0x80 up take the store's own table: X[0x80] = 0x6120, X[0xFF] = 0x008E,
  // and after 0x80 the byte 0x81 takes X[0x61 ^ 0x81] = X[0xE0] = 0xA928.
  EXPECT_EQ(CrcOf(folder, "\x80."), 0x6120);
  EXPECT_EQ(CrcOf(folder, "\xFF."), 0x008E);
  EXPECT_EQ(CrcOf(folder, "\x80\x81."), (0x6120 << 8) ^ 0xA928);
  int32_t crc = 0;
  EXPECT_EQ(ComputeFileCRC(folder.Join("missing").c_str(), &crc), -5);
}

}  // namespace
