// The image self-test: reads a folder of icons, good and broken, without harm, then
// writes its test picture where the program's "-testimage" leaves it.
#include "shared/web/images/image_self_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/images/testing/image_peers.h"

namespace {

TEST(ImageSelfTest, ReadsIconsAndDrawsTheTestPicture) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  std::filesystem::create_directories(folder.Join("icons"));
  ASSERT_TRUE(MakeImageWithConvert({"-size", "16x16", "xc:red", folder.Join("icons/good.png")}));
  ASSERT_TRUE(WriteTestFile(folder.Join("icons/broken.png"), "\x89PNG\r\n\x1a\n broken"));
  ASSERT_TRUE(WriteTestFile(folder.Join("icons/notes.png.txt"), "not an image"));
  ScopedCurrentFolder current(folder.Path());
  ASSERT_TRUE(current.IsChanged());
  EXPECT_EQ(-5, ImageSelfTest(folder.Join("icons").c_str())) << "no temp folder yet";
  std::filesystem::create_directories(folder.Join("temp"));
  ASSERT_EQ(0, ImageSelfTest(folder.Join("icons").c_str()));
  const ProgramRun run = RunPillow(R"PY(
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert('RGBA')
pixels = image.load()
line = [pixels[x, 48] for x in range(2, 199)]
text = sum(1 for x in range(20, 130) for y in range(20, 34) if pixels[x, y] == (0, 0, 0, 255))
print(image.size, pixels[0, 0], pixels[100, 70][3],
      (128, 128, 128, 255) in line, (255, 255, 255, 0) in line, text > 50)
)PY",
                                   {folder.Join(kImageSelfTestFile)});
  ASSERT_EQ(0, run.exitCode) << run.errors;
  // A frame of white darkened by 45, a transparent white inside, a dotted grey line and
  // black text.
  EXPECT_EQ("(200, 100) (210, 210, 210, 255) 0 True True True\n", run.output);
  EXPECT_EQ(0, ImageSelfTest()) << "without icons only the drawing runs";
}

}  // namespace
