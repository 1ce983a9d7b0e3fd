// Shrinking image files: the sizes identify reads from the results, colours beside
// Pillow's resize, transparency, the failure codes, and the pixel limit checked before
// any decode.
#include "shared/web/images/image_resize.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/images/image_codecs.h"
#include "shared/web/images/image_file_type.h"
#include "shared/web/images/image_type.h"
#include "shared/web/images/testing/image_peers.h"
#include "shared/web/images/testing/png_bytes.h"

namespace {

// Runs ResizeImageFile on real picture files in a scratch folder and lets other programs judge the
// results. ImageMagick's convert draws the sources, identify reads back the format and size, and
// small Pillow scripts check colours and transparency. The fixture owns the folder, and its tests
// build their paths with folder.Join. Two tests also go beneath the file function: one checks the
// type taken from a file name, the other hands DecodeImage its own small pixel limits before it
// turns to a huge file.
class ImageResizeTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
  // folder.
  void SetUp() override { ASSERT_TRUE(folder.IsValid()); }
  // A 100 x 50 picture with some structure, in the format of the name's extension
  // (bitmaps in the 24-bit form libgd reads).
  std::string MakeSource(const std::string& name) {
    const std::string path = folder.Join(name);
    // The prefix tells convert which bitmap version to write and is no part of the file name, so
    // it is added only to convert's argument; the path returned is the plain one.
    const std::string output =
        ImageTypeFromFileName(name.c_str()) == kImageTypeBitmap ? "BMP3:" : "";
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
    // return a string. A failed convert is therefore reported here, and the test goes on with a
    // path that may have no file.
    EXPECT_TRUE(MakeImageWithConvert({"-size", "100x50", "gradient:yellow-navy", "-fill", "red",
                                      "-draw", "circle 30,25 40,25", output + path}));
    return path;
  }
  ScopedTestFolder folder;
};

// The extension matches without regard to case and also with characters before or after it, as in
// "a.xpng" and "a.png#x". TIFF names give the unknown type, which ResizeImageFile answers with -2.
TEST(ImageFileTypeTest, ExtensionsByContainedName) {
  struct Case {
    const char* name;
    int32_t type;
  } cases[] = {
      {"a.jpg", kImageTypeJpeg},     {"a.JPEG", kImageTypeJpeg},   {"a.jpe", kImageTypeJpeg},
      {"a.gif", kImageTypeGif},      {"dir/a.Gif", kImageTypeGif}, {"a.bmp", kImageTypeBitmap},
      {"a.png", kImageTypePng},      {"a.xpng", kImageTypePng},    {"a.tif", kImageTypeUnknown},
      {"a.tiff", kImageTypeUnknown}, {"a.txt", kImageTypeUnknown}, {"a", kImageTypeUnknown},
      {"a.", kImageTypeUnknown},     {"a.png#x", kImageTypePng},   {"", kImageTypeUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(c.type, ImageTypeFromFileName(c.name)) << c.name;
  EXPECT_EQ(kImageTypeUnknown, ImageTypeFromFileName(nullptr));
}

TEST_F(ImageResizeTest, SizesNeverGrowAndKeepTheRatio) {
  const std::string source = MakeSource("wide.png");
  // The source is 100 x 50. A box of 80 x 80 gives the factors 1.25 and 0.625; the larger one
  // rules, so the height becomes 50 / 1.25 = 40. For 90 x 49 they are about 1.11 and 1.02, which
  // gives 90 x 45. A box larger on one side only, 200 x 30, still shrinks, to 60 x 30. A width of
  // 1 alone fails because 1 * 50 / 100 is 0 in integers.
  struct Case {
    int32_t width;
    int32_t height;
    int32_t result;
    int expectedWidth;
    int expectedHeight;
  } cases[] = {
      {50, 0, 0, 50, 25},  {0, 10, 0, 20, 10},   {80, 80, 0, 80, 40}, {200, 30, 0, 60, 30},
      {90, 49, 0, 90, 45}, {200, 0, -1, 0, 0},   {100, 0, -1, 0, 0},  {0, 50, -1, 0, 0},
      {100, 50, -1, 0, 0}, {300, 300, -1, 0, 0}, {1, 0, -1, 0, 0},    {0, 0, -1, 0, 0},
      {-5, -5, -1, 0, 0},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // Each case gets a target of its own, so a case that must write nothing cannot find the file
    // of an earlier one.
    const std::string target = folder.Join("out" + std::to_string(index++) + ".png");
    EXPECT_EQ(c.result, ResizeImageFile(source.c_str(), target.c_str(), c.width, c.height));
    const IdentifiedImage result = IdentifyImage(target);
    if (c.result != 0) {
      EXPECT_TRUE(result.format.empty()) << "nothing is written";
      continue;
    }
    EXPECT_EQ("PNG", result.format);
    EXPECT_EQ(c.expectedWidth, result.width);
    EXPECT_EQ(c.expectedHeight, result.height);
  }
}

TEST_F(ImageResizeTest, EveryTypeIntoEveryType) {
  // The index "to" runs over both arrays, so an extension and the format name identify gives it
  // must stay at the same position.
  const char* const extensions[] = {"gif", "png", "jpg", "bmp"};
  // identify names an uncompressed version 3 bitmap "BMP3".
  const char* const formats[] = {"GIF", "PNG", "JPEG", "BMP3"};
  for (const char* from : extensions) {
    const std::string source = MakeSource(std::string("source.") + from);
    for (int to = 0; to < 4; ++to) {
      SCOPED_TRACE(std::string(from) + " to " + extensions[to]);
      const std::string target = folder.Join(std::string(from) + "-small." + extensions[to]);
      // The box is square but the source is 100 x 50: the factors are 2.5 and 1.25, so the width
      // fills the box and the height becomes 50 / 2.5 = 20.
      ASSERT_EQ(0, ResizeImageFile(source.c_str(), target.c_str(), 40, 40));
      const IdentifiedImage result = IdentifyImage(target);
      EXPECT_EQ(formats[to], result.format);
      EXPECT_EQ(40, result.width);
      EXPECT_EQ(20, result.height);
    }
  }
}

// The mean colour of a thumbnail is that of Pillow's resize of the same picture.
TEST_F(ImageResizeTest, MeanColourAsPillowResizes) {
  const std::string source = folder.Join("plasma.jpg");
  // The fixed seed makes the random plasma picture repeatable from run to run.
  ASSERT_TRUE(MakeImageWithConvert(
      {"-size", "400x300", "-seed", "7", "plasma:red-green", "-quality", "95", source}));
  // A PNG target is lossless, so the comparison measures the resampling and not the loss of a JPEG
  // encoder.
  const std::string target = folder.Join("thumb.png");
  ASSERT_EQ(0, ResizeImageFile(source.c_str(), target.c_str(), 64, 64));
  // Pillow resizes to the size of our thumbnail, so a wrong size shows in the two printed numbers
  // and not in the colours. The third number is the largest difference between the channel means.
  const char* const kScript = R"PY(
import sys
from PIL import Image, ImageStat
ours = Image.open(sys.argv[2]).convert('RGB')
theirs = Image.open(sys.argv[1]).convert('RGB').resize(ours.size)
print(ours.size[0], ours.size[1], max(abs(a - b) for a, b in
      zip(ImageStat.Stat(ours).mean, ImageStat.Stat(theirs).mean)))
)PY";
  const ProgramRun run = RunPillow(kScript, {source, target});
  ASSERT_EQ(0, run.exitCode) << run.errors;
  int width = 0;
  int height = 0;
  double difference = 999;
  ASSERT_EQ(3, std::sscanf(run.output.c_str(), "%d %d %lf", &width, &height, &difference));
  // 400 / 64 = 6.25 is larger than 300 / 64, so the width fills the box and the height is 300 /
  // 6.25 = 48.
  EXPECT_EQ(64, width);
  EXPECT_EQ(48, height);
  EXPECT_LT(difference, 2.0) << "largest difference of a channel's mean";
}

// A GIF's transparent colour comes out as transparent white: invisible in a PNG
// thumbnail, white in a JPEG one; opaque parts stay opaque.
TEST_F(ImageResizeTest, TransparentPartsBecomeTransparentWhite) {
  const std::string source = folder.Join("half.gif");
  // The left half, columns 0 to 39, stays blue; the right half, 40 to 79, is transparent. In the
  // box of 20 x 20 the picture shrinks by 4 to 20 x 10, so the border falls at column 10.
  ASSERT_TRUE(MakeImageWithConvert({"-size", "80x40", "xc:blue", "-fill", "lime", "-draw",
                                    "rectangle 40,0 79,39", "-transparent", "lime", source}));
  const std::string png = folder.Join("half.png");
  const std::string jpeg = folder.Join("half.jpg");
  ASSERT_EQ(0, ResizeImageFile(source.c_str(), png.c_str(), 20, 20));
  ASSERT_EQ(0, ResizeImageFile(source.c_str(), jpeg.c_str(), 20, 20));
  // Columns 2 and 17 lie well away from the border at 10, so no blended edge pixel is read. The
  // JPEG pixel only has to be nearly white, since its encoding is lossy.
  const char* const kScript = R"PY(
import sys
from PIL import Image
png = Image.open(sys.argv[1]).convert('RGBA')
jpeg = Image.open(sys.argv[2]).convert('RGB')
print(png.getpixel((2, 5)), png.getpixel((17, 5)), min(jpeg.getpixel((17, 5))) > 240)
)PY";
  const ProgramRun run = RunPillow(kScript, {png, jpeg});
  ASSERT_EQ(0, run.exitCode) << run.errors;
  EXPECT_EQ("(0, 0, 255, 255) (255, 255, 255, 0) True\n", run.output);
}

TEST_F(ImageResizeTest, FailureCodes) {
  const std::string source = MakeSource("source.png");
  // These three have an accepted extension and can be opened, so they get past the -2 and the -5
  // checks and fail on their contents.
  ASSERT_TRUE(WriteTestFile(folder.Join("broken.png"), "\x89PNG\r\n\x1a\n but no more"));
  ASSERT_TRUE(WriteTestFile(folder.Join("text.gif"), "plain text"));
  ASSERT_TRUE(WriteTestFile(folder.Join("empty.jpg"), ""));
  // The cases also fix the order of the checks. "source.tif" does not exist, yet the answer is -2
  // and not -5, because the types are checked before the file. An empty path has no known type
  // either, but gives -1 because paths are checked first.
  struct Case {
    std::string source;
    std::string target;
    int32_t result;
  } cases[] = {
      {source, folder.Join("out.tif"), -2},
      {source, folder.Join("out"), -2},
      {source, folder.Join("out.txt"), -2},
      {folder.Join("source.tif"), folder.Join("out.png"), -2},
      {folder.Join("missing.png"), folder.Join("out.png"), -5},
      {source, folder.Join("no/such/folder/out.png"), -5},
      {folder.Join("broken.png"), folder.Join("out.png"), -1},
      {folder.Join("text.gif"), folder.Join("out.png"), -1},
      {folder.Join("empty.jpg"), folder.Join("out.png"), -1},
      {"", folder.Join("out.png"), -1},
      {source, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.target);
    // A 20 x 20 box would shrink the good source, so the size is never the reason for a failure
    // here.
    EXPECT_EQ(c.result, ResizeImageFile(c.source.c_str(), c.target.c_str(), 20, 20));
  }
  EXPECT_EQ(-1, ResizeImageFile(nullptr, "out.png", 20, 20));
  EXPECT_EQ(-1, ResizeImageFile(source.c_str(), nullptr, 20, 20));
  // The cases with a bad source share the target "out.png", so one look at the end shows that none
  // of them wrote it.
  EXPECT_FALSE(IdentifyImage(folder.Join("out.png")).format.size() > 0);
}

// The pixel count comes from the header as each decoder will read it and is checked
// before anything is decoded: an image of exactly the limit decodes, one pixel more not.
TEST_F(ImageResizeTest, PixelLimitIsCheckedOnTheHeader) {
  const char* const extensions[] = {"gif", "png", "jpg", "bmp"};
  for (const char* extension : extensions) {
    SCOPED_TRACE(extension);
    const std::string path = folder.Join(std::string("limit.") + extension);
    ASSERT_TRUE(MakeImageWithConvert({"-size", "20x10", "xc:gray", path}));
    const std::string bytes = ReadTestFile(path);
    const int32_t type = ImageTypeFromFileName(path.c_str());
    const int64_t length = static_cast<int64_t>(bytes.size());
    // The picture has 20 x 10 = 200 pixels: a limit of 200 lets it through, 199 does not.
    EXPECT_NE(nullptr, DecodeImage(type, length, bytes.data(), 200));
    EXPECT_EQ(nullptr, DecodeImage(type, length, bytes.data(), 199));
  }
  // A real PNG of 120 megapixels (one bit per pixel, compressed to little) is refused
  // by the file function without being decoded.
  const uint32_t width = 12000;
  const uint32_t height = 10000;
  std::string rows;
  // A row is one filter byte plus 12000 / 8 = 1500 bytes of pixels. The width must stay a multiple
  // of 8, or the division would drop the last pixels of a row.
  for (uint32_t row = 0; row < height; ++row) rows += std::string(1 + width / 8, '\0');
  // compress needs the room compressBound names and then stores the length it really used in
  // packedLength, so the string is cut to that length afterwards.
  uLongf packedLength = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packedLength, '\0');
  ASSERT_EQ(Z_OK, compress(reinterpret_cast<Bytef*>(packed.data()), &packedLength,
                           reinterpret_cast<const Bytef*>(rows.data()), rows.size()));
  packed.resize(packedLength);
  // The explicit length of 5 keeps the zero bytes; without it the string would end at the first
  // one.
  const std::string huge = kPngSignature +
                           PngHeaderChunk(width, height, std::string("\x01\0\0\0\0", 5)) +
                           PngChunk("IDAT", packed) + PngChunk("IEND", "");
  const std::string path = folder.Join("huge.png");
  ASSERT_TRUE(WriteTestFile(path, huge));
  // A damaged file would also give -1, so pngcheck first confirms that this one is valid.
  const ProgramRun check = RunPngcheck(path);
  ASSERT_EQ(0, check.exitCode) << "the file is a valid PNG: " << check.output;
  EXPECT_EQ(-1, ResizeImageFile(path.c_str(), folder.Join("huge-small.png").c_str(), 16, 16));
}

}  // namespace
