// Image type names and recognition from header bytes.
#include "shared/web/images/image_type.h"

#include <gtest/gtest.h>

#include <string>

TEST(ImageTypeTest, NamesCoverEveryCode) {
  const char* const expected[] = {"gif", "png", "jpg", "bmp", "tif", "???", "???"};
  for (int32_t code = 0; code < 7; ++code) EXPECT_STREQ(expected[code], ImageTypeName(code));
  EXPECT_STREQ("???", ImageTypeName(-1));
}

TEST(ImageTypeTest, RecognisesHeadersOnlyWithAByteBeyondThem) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  const std::string gif = std::string("GIF89a") + std::string(7, '\0');  // 13 bytes
  struct Case {
    std::string data;
    int32_t type;  // -1: not recognised
  } cases[] = {
      {png, -1},  // the signature alone
      {png + "x", 1},
      {"BM", -1},
      {"BMx", 3},
      {gif, -1},  // the screen descriptor ends at the last byte
      {gif + "x", 0},
      {"GIF7" + std::string(10, 'x'), -1},
      {"\xFF\xD8\xFF", -1},
      {"\xFF\xD8\xFF\xE0", 2},           // JFIF
      {"\xFF\xD8\xFF\xE1xxxxExif", -1},  // Exif JPEGs are not recognised
      {"MM", -1},
      {std::string("MM\0*", 4), 4},
      {std::string("II*\0xxxx", 8), -1},  // little-endian TIFF is not one of the types
      {"plain text, no image", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    int32_t type = 77;
    EXPECT_EQ(c.type < 0 ? -1 : 0, DetectImageType(c.data.size(), c.data.data(), &type));
    EXPECT_EQ(c.type < 0 ? 77 : c.type, type);
  }
}

TEST(ImageTypeTest, NoDataIsNotAnImage) {
  int32_t type = 77;
  EXPECT_EQ(-1, DetectImageType(0, "GIF89a", &type));
  EXPECT_EQ(-1, DetectImageType(20, nullptr, &type));
  EXPECT_EQ(77, type);
}
