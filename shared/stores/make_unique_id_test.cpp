// Tests of MakeUniqueId: the CRC of the id and the e-mail's date, run together in hex.
#include "shared/stores/make_unique_id.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "shared/base/checksum/crc.h"
#include "shared/base/strings/str.h"
#include "shared/stores/testing/store_fixture.h"

TEST(MakeUniqueId, CrcOfTheIdThenTheDateInLowerCaseHex) {
  // The Date line of the test message is 100 s after 1970; a message without one gives
  // the date -1 as the 32-bit number the codes were always made from.
  auto dated = MakeTestEmail("Msg-ID.1", "", {});
  char crc[16];
  std::snprintf(crc, sizeof crc, "%x", static_cast<unsigned>(Crc16(8, "Msg-ID.1")));
  CStr code;
  MakeUniqueId(dated.get(), code);
  EXPECT_EQ(std::string(code.GetTextOrEmpty()), std::string(crc) + "64");

  CEmail undated;
  undated.SetId("Msg-ID.1");
  MakeUniqueId(&undated, code);
  EXPECT_EQ(std::string(code.GetTextOrEmpty()), std::string(crc) + "ffffffff");

  MakeUniqueId(nullptr, code);
  EXPECT_EQ(code.GetLength(), 0);
}
