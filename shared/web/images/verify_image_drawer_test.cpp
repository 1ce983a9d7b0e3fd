// The verification picture: a PNG that pngcheck accepts, of the asked size, with dark
// characters over light noise, different on every draw.
#include "shared/web/images/verify_image_drawer.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/images/image_size.h"
#include "shared/web/images/image_type.h"
#include "shared/web/images/testing/image_peers.h"

namespace {

TEST(VerifyImageDrawerTest, PngOfTheLoginPictureSize) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const CVerifyImageDrawer drawer;
  CStr first;
  CStr second;
  ASSERT_EQ(0, drawer.Draw(6, "K7PX2Q", 120, 32, first));
  ASSERT_EQ(0, drawer.Draw(6, "K7PX2Q", 120, 32, second));
  EXPECT_FALSE(first.GetLength() == second.GetLength() &&
               std::string(first.GetData(), first.GetLength()) ==
                   std::string(second.GetData(), second.GetLength()))
      << "noise and placement change from draw to draw";
  int32_t width = 0;
  int32_t height = 0;
  EXPECT_EQ(0, GetImageSize(kImageTypePng, first.GetLength(), first.GetData(), &width, &height));
  EXPECT_EQ(120, width);
  EXPECT_EQ(32, height);

  const std::string path = folder.Join("code.png");
  ASSERT_TRUE(WriteTestFile(path, std::string(first.GetData(), first.GetLength())));
  const ProgramRun check = RunPngcheck(path);
  EXPECT_EQ(0, check.exitCode) << check.output << check.errors;
  // Every pixel is grey; the frame (where no noise line crosses it: the right edge below
  // the last row line) is #d0d0d0, the noise lighter still, and only the characters are
  // darker than #c0c0c0, spread from the first character's place to the last one's.
  const ProgramRun run = RunPillow(R"PY(
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert('RGB')
w, h = image.size
pixels = image.load()
grey = all(len(set(pixels[x, y])) == 1 for x in range(w) for y in range(h))
dark = [x for x in range(w) for y in range(h) if pixels[x, y][0] < 192]
print(grey, pixels[w - 1, h - 2], pixels[w - 1, h - 1], len(dark) > 60, min(dark) < 30,
      max(dark) > 90)
)PY",
                                   {path});
  ASSERT_EQ(0, run.exitCode) << run.errors;
  EXPECT_EQ("True (208, 208, 208) (208, 208, 208) True True True\n", run.output);
}

TEST(VerifyImageDrawerTest, OddSizes) {
  const CVerifyImageDrawer drawer;
  CStr out;
  // Lower than the font: the characters go to the top.
  EXPECT_EQ(0, drawer.Draw(4, "abcd", 40, 10, out));
  EXPECT_EQ(0, drawer.Draw(0, "", 120, 32, out));
  EXPECT_EQ(-1, drawer.Draw(4, "abcd", 0, 32, out));
  EXPECT_EQ(-1, drawer.Draw(4, "abcd", 120, -1, out));
}

}  // namespace
