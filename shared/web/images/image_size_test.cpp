// Image types and sizes read from header bytes: against ImageMagick's identify on files
// convert made, and on crafted headers for the scan rules and the failure paths.
#include "shared/web/images/image_size.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/images/image_type.h"
#include "shared/web/images/testing/image_peers.h"
#include "shared/web/images/testing/png_bytes.h"

namespace {

// Checks DetectImageType and GetImageSize on two kinds of input: files made by convert, whose
// sizes identify confirms, and headers put together byte by byte. Small builders write the
// numbers, the JPEG segments and the opening bytes, and the tests join them into strings. SizeOf
// runs the reader on such a string, and ExpectSize compares its answer and both sizes. Most tests
// are tables of cases, and SCOPED_TRACE names the case that failed.
std::string Big16(uint32_t value) {
  return std::string{static_cast<char>(value >> 8), static_cast<char>(value)};
}

// Writes the lowest byte first, as bitmap headers store numbers: 640 becomes 80 02 00 00.
std::string Little32(uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift);
  return bytes;
}

// Start of image and the JFIF segment, 20 bytes in all. The segment length 16 counts its own 2
// bytes and the 14 after them; the marker bytes are not counted. The explicit lengths keep the
// zero bytes in the strings.
const std::string kJfif =
    std::string("\xFF\xD8\xFF\xE0", 4) + Big16(16) + std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14);

// A baseline start-of-frame segment (marker C0 unless another is given).
std::string Frame(uint32_t width, uint32_t height, char marker = '\xC0') {
  // The segment length 11 is made of 2 bytes for itself, 1 for the precision, 2 each for height
  // and width, and 4 for the single component. The height comes before the width, the reverse of
  // the parameters. With the marker the segment takes 13 bytes.
  return std::string("\xFF", 1) + marker + Big16(11) + "\x08" + Big16(height) + Big16(width) +
         std::string("\x01\x01\x11\x00", 4);
}

// A start-of-scan segment: its length 8 is 2 bytes for itself and 6 zero bytes. The reader gives
// up its current scan at this marker.
const std::string kScanStart = std::string("\xFF\xDA", 2) + Big16(8) + std::string(6, '\0');

struct Size {
  int32_t result;
  int32_t width;
  int32_t height;
};

// EXPECT keeps going after a mismatch, so one run reports all the fields that differ.
void ExpectSize(const Size& expected, const Size& actual) {
  EXPECT_EQ(expected.result, actual.result);
  EXPECT_EQ(expected.width, actual.width);
  EXPECT_EQ(expected.height, actual.height);
}

Size SizeOf(int32_t type, const std::string& data) {
  // The sizes start at -7, a value the reader never produces, so a case can tell sizes left
  // untouched from sizes set to 0.
  Size size{0, -7, -7};
  size.result =
      GetImageSize(type, static_cast<int64_t>(data.size()), data.data(), &size.width, &size.height);
  return size;
}

TEST(ImageSizeTest, TypesAndSizesAgreeWithIdentify) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  // The PNG cases differ in colour type and the JPEG ones in baseline and progressive coding,
  // since none of this may change the size read. Of the two TIFF files only the big-endian one is
  // recognised.
  struct Case {
    const char* name;
    std::vector<std::string> convert;  // the output file is appended
    int32_t type;                      // -1: not recognised
  } cases[] = {
      {"screen.gif", {"-size", "33x21", "xc:green"}, kImageTypeGif},
      {"grey.png", {"-size", "30x20", "gradient:", "-define", "png:color-type=0"}, kImageTypePng},
      {"rgb.png",
       {"-size", "31x20", "gradient:red-blue", "-define", "png:color-type=2"},
       kImageTypePng},
      {"palette.png",
       {"-size", "32x20", "gradient:red-blue", "-define", "png:color-type=3"},
       kImageTypePng},
      {"grey-alpha.png",
       {"-size", "33x20", "gradient:", "-alpha", "set", "-define", "png:color-type=4"},
       kImageTypePng},
      {"rgba.png",
       {"-size", "34x20", "gradient:red-blue", "-alpha", "set", "-define", "png:color-type=6"},
       kImageTypePng},
      {"baseline.jpg", {"-size", "61x47", "gradient:red-blue"}, kImageTypeJpeg},
      {"progressive.jpg",
       {"-size", "62x45", "gradient:red-blue", "-interlace", "JPEG"},
       kImageTypeJpeg},
      {"v3.bmp", {"-size", "35x19", "gradient:", "BMP3:"}, kImageTypeBitmap},
      {"v5.bmp", {"-size", "36x18", "gradient:red-blue", "BMP:"}, kImageTypeBitmap},
      {"big-endian.tif",
       {"-size", "37x23", "xc:red", "-define", "tiff:endian=msb"},
       kImageTypeTiff},
      {"little-endian.tif", {"-size", "37x23", "xc:red", "-define", "tiff:endian=lsb"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the cases are const and the arguments are changed below.
    std::vector<std::string> arguments = c.convert;
    std::string path = folder.Join(c.name);
    // "BMP3:" and the like name the output format: they go in front of the file name.
    if (!arguments.empty() && arguments.back().back() == ':') {
      path = arguments.back() + path;
      arguments.pop_back();
    }
    arguments.push_back(path);
    ASSERT_TRUE(MakeImageWithConvert(arguments));
    // Reads from the plain name, since path may now carry a format prefix such as "BMP3:".
    const std::string bytes = ReadTestFile(folder.Join(c.name));
    int32_t type = -1;
    DetectImageType(static_cast<int64_t>(bytes.size()), bytes.data(), &type);
    EXPECT_EQ(c.type, type);
    // TIFF and the unrecognised -1 both lie outside the types that can be sized, so both must give
    // -4.
    if (type < kImageTypeGif || type > kImageTypeBitmap) {
      EXPECT_EQ(-4, SizeOf(type, bytes).result);
      continue;
    }
    const IdentifiedImage identified = IdentifyImage(folder.Join(c.name));
    ASSERT_FALSE(identified.format.empty()) << "identify cannot read the file";
    const Size size = SizeOf(type, bytes);
    EXPECT_EQ(0, size.result);
    EXPECT_EQ(identified.width, size.width);
    EXPECT_EQ(identified.height, size.height);
  }
}

// An Exif JPEG (FF D8 FF E1) is a JPEG to identify, but neither recognised nor sized here:
// callers rely on that answer. Truncated files fail as their headers say.
TEST(ImageSizeTest, ExifAndTruncatedFiles) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  ASSERT_TRUE(MakeImageWithConvert({"-size", "61x47", "gradient:red-blue", folder.Join("a.jpg")}));
  ASSERT_TRUE(MakeImageWithConvert({"-size", "30x20", "gradient:", folder.Join("a.png")}));
  const std::string jfif = ReadTestFile(folder.Join("a.jpg"));
  // The cut below removes the first 20 bytes, which is right only if convert wrote a JFIF segment
  // directly after the start of the image.
  ASSERT_EQ(std::string("\xFF\xD8\xFF\xE0", 4), jfif.substr(0, 4));
  // The length 24 counts its own 2 bytes, the 6 of the Exif name and 14 of a big-endian TIFF block
  // with an empty directory.
  const std::string exifSegment = std::string("\xFF\xE1", 2) + Big16(2 + 6 + 14) +
                                  std::string("Exif\0\0", 6) +
                                  std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
  // Keeps the start of image, puts the Exif segment in place of the JFIF one and appends the rest:
  // 2 + 2 + 16 = 20 bytes of the original are dropped.
  const std::string exif = "\xFF\xD8" + exifSegment + jfif.substr(2 + 2 + 16);
  ASSERT_TRUE(WriteTestFile(folder.Join("exif.jpg"), exif));
  const IdentifiedImage identified = IdentifyImage(folder.Join("exif.jpg"));
  EXPECT_EQ("JPEG", identified.format);
  EXPECT_EQ(61, identified.width);
  int32_t type = -1;
  EXPECT_EQ(-1, DetectImageType(static_cast<int64_t>(exif.size()), exif.data(), &type));
  // The marker scan alone would skip the Exif segment and find the frame; the -1 comes from the
  // signature check that GetImageSize makes before it.
  EXPECT_EQ(-1, SizeOf(kImageTypeJpeg, exif).result);

  // The signature takes 8 bytes and the IHDR chunk 25, so a cut at 40 leaves 7 bytes of the next
  // chunk. The size is already complete by then, but png_read_info reads on until the image data
  // begins, so the read still fails.
  const std::string png = ReadTestFile(folder.Join("a.png"));
  // The signature and IHDR, but no image data: libpng runs out of bytes.
  ExpectSize({-3, 0, 0}, SizeOf(kImageTypePng, png.substr(0, 40)));
  // Cut before the frame header.
  EXPECT_EQ(-1, SizeOf(kImageTypeJpeg, jfif.substr(0, 30)).result);
}

TEST(ImageSizeTest, JpegMarkerScan) {
  // C4 lies within the range of the frame markers C0 to CF but defines Huffman tables, so the scan
  // has to step over it by its length: 2 bytes for the length itself and 3 of content.
  const std::string kDefineTable = std::string("\xFF\xC4", 2) + Big16(5) + "abc";
  // A frame header holds its sizes in its first 9 bytes, yet data ending right there is refused
  // and one more byte makes it readable. In the embedded case the outer scan skips the whole
  // segment (2 + 20 + 13 bytes) and finds 100 x 80; a second scan from the inner JFIF start finds
  // 16 x 12, and the sum is 116 x 92. A later scan without a frame does not undo an earlier find.
  struct Case {
    const char* what;
    std::string data;
    Size expected;
  } cases[] = {
      {"frame after the JFIF segment", kJfif + Frame(640, 480) + kScanStart, {0, 640, 480}},
      {"fill bytes before a marker",
       kJfif + "\xFF\xFF\xFF" + Frame(20, 10) + kScanStart,
       {0, 20, 10}},
      {"bytes between segments are passed over", kJfif + "junk" + Frame(20, 10) + "x", {0, 20, 10}},
      {"progressive frame", kJfif + Frame(300, 200, '\xC2') + kScanStart, {0, 300, 200}},
      {"a Huffman table is no frame", kJfif + kDefineTable + Frame(30, 40) + "x", {0, 30, 40}},
      {"start of scan before any frame", kJfif + kScanStart + Frame(30, 40) + "x", {-1, 0, 0}},
      {"end of image before any frame", kJfif + "\xFF\xD9" + Frame(30, 40) + "x", {-1, 0, 0}},
      {"segment length below 2", kJfif + "\xFF\xE1" + Big16(1) + Frame(30, 40) + "x", {-1, 0, 0}},
      {"segment running past the end",
       kJfif + "\xFF\xE1" + Big16(60000) + Frame(30, 40) + "x",
       {-1, 0, 0}},
      {"frame header missing its last byte", kJfif + Frame(30, 40).substr(0, 8), {-1, 0, 0}},
      {"frame header ending at the last byte", kJfif + Frame(30, 40).substr(0, 9), {-1, 0, 0}},
      {"frame header with one byte after it",
       kJfif + Frame(30, 40).substr(0, 9) + "x",
       {0, 30, 40}},
      // An embedded JFIF image (a thumbnail in an application segment, or a second image
      // appended) adds its frame to the sum.
      {"embedded JFIF image",
       kJfif + "\xFF\xE2" + Big16(2 + 20 + 13) + kJfif + Frame(16, 12) + Frame(100, 80) +
           kScanStart,
       {0, 116, 92}},
      {"appended JFIF image",
       kJfif + Frame(100, 80) + kScanStart + "\xFF\xD9" + kJfif + Frame(10, 8) + kScanStart,
       {0, 110, 88}},
      {"appended image without frame",
       kJfif + Frame(100, 80) + kScanStart + kJfif + "x",
       {0, 100, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Failed JPEG cases expect sizes of 0 and not -7, because the JPEG reader clears both before
    // it scans.
    ExpectSize(c.expected, SizeOf(kImageTypeJpeg, c.data));
  }
}

TEST(ImageSizeTest, SummedJpegFramesSaturate) {
  // Each scan stops at the first frame after its JFIF start, so every image adds 65535 once. The
  // sum would be 2,621,400,000; it passes INT32_MAX at the 32769th image and stays there.
  std::string data;
  // 40000 embedded images of 65535 x 65535: far past INT32_MAX in sum.
  for (int image = 0; image < 40000; ++image) data += kJfif + Frame(65535, 65535);
  data += "x";
  ExpectSize({0, INT32_MAX, INT32_MAX}, SizeOf(kImageTypeJpeg, data));
}

TEST(ImageSizeTest, FixedHeadersOfGifAndBitmap) {
  // The bytes 2C 01 and C8 00 are 300 and 200 with the low byte first. The header is 13 bytes long
  // and is refused on its own although its size fields end at byte 10; one more byte makes it
  // valid.
  const std::string gifHeader = std::string("GIF89a\x2C\x01\xC8\x00\xF7\0\0", 13);
  // 2 + 12 + 4 = 18 bytes, which is where the width starts: the reader begins at offset 2 and
  // skips 16. With width and height the data is 26 bytes long, which is still refused; a 27th byte
  // is needed.
  const std::string bitmapHeader = std::string("BM") + std::string(12, '\0') + Little32(40);
  // Failed GIF and bitmap reads leave the sizes at -7, since they are stored only after both
  // fields were read. A type that cannot be sized gives -4 whatever the data holds, because the
  // type is checked before the signature.
  struct Case {
    const char* what;
    int32_t type;
    std::string data;
    Size expected;
  } cases[] = {
      {"GIF screen descriptor alone", kImageTypeGif, gifHeader, {-1, -7, -7}},
      {"GIF with a byte more", kImageTypeGif, gifHeader + "x", {0, 300, 200}},
      {"bitmap",
       kImageTypeBitmap,
       bitmapHeader + Little32(640) + Little32(480) + "x",
       {0, 640, 480}},
      {"top-down bitmap",
       kImageTypeBitmap,
       bitmapHeader + Little32(640) + Little32(static_cast<uint32_t>(-480)) + "x",
       {0, 640, 480}},
      {"bitmap height at the last bytes",
       kImageTypeBitmap,
       bitmapHeader + Little32(640) + Little32(480),
       {-1, -7, -7}},
      {"bitmap without BM",
       kImageTypeBitmap,
       "XM" + bitmapHeader.substr(2) + std::string(9, 'x'),
       {-1, -7, -7}},
      {"GIF data sized as a bitmap",
       kImageTypeBitmap,
       gifHeader + std::string(20, 'x'),
       {-1, -7, -7}},
      {"TIFF", kImageTypeTiff, std::string("MM\0*", 4) + std::string(20, '\0'), {-4, -7, -7}},
      {"unknown type", 9, gifHeader + "x", {-4, -7, -7}},
      {"no data", kImageTypeGif, "", {-1, -7, -7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSize(c.expected, SizeOf(c.type, c.data));
  }
  int32_t width = 0;
  int32_t height = 0;
  // The length is positive, so only the null pointer can cause the -1.
  EXPECT_EQ(-1, GetImageSize(kImageTypeGif, 20, nullptr, &width, &height));
}

// libpng reads the header; its errors and also its warnings fail the read with -3 and
// zero sizes, and nothing leaks or unwinds through the library (the sanitizer build
// checks both).
TEST(ImageSizeTest, PngHeaderThroughLibpng) {
  // libpng reads chunks up to the first IDAT, so a header needs this tail to count as complete.
  const std::string end =
      PngChunk("IDAT", std::string("\x78\x9c\x03\0\0\0\0\x01", 8)) + PngChunk("IEND", "");
  std::string badCrc = kPngSignature + PngHeaderChunk(50, 40) + end;
  // Past the signature come 8 bytes of chunk length and type and 13 of header data; 3 more reach
  // the last byte of the checksum. One flipped bit there leaves the sizes intact but makes the
  // checksum wrong.
  badCrc[kPngSignature.size() + 8 + 13 + 3] ^= 1;
  // The signature alone is refused before libpng is called, so the sizes stay at -7. With one byte
  // more libpng starts, runs out of data and the answer is -3 with both sizes set to 0. The tEXt
  // case shows that a sound extra chunk before the image data does no harm.
  struct Case {
    const char* what;
    std::string data;
    Size expected;
  } cases[] = {
      {"header and data", kPngSignature + PngHeaderChunk(50, 40) + end, {0, 50, 40}},
      {"ancillary chunk before the data",
       kPngSignature + PngHeaderChunk(50, 40) + PngChunk("tEXt", std::string("Title\0x", 7)) + end,
       {0, 50, 40}},
      {"header with a wrong checksum", badCrc, {-3, 0, 0}},
      {"zero width", kPngSignature + PngHeaderChunk(0, 40) + end, {-3, 0, 0}},
      // A gAMA chunk of the wrong length is only a warning to libpng.
      {"warning", kPngSignature + PngHeaderChunk(50, 40) + PngChunk("gAMA", "abc") + end, {-3, 0, 0}},
      {"no IHDR first", kPngSignature + PngChunk("gAMA", PngBig32(45455)) + end, {-3, 0, 0}},
      {"signature alone", kPngSignature, {-1, -7, -7}},
      {"signature and one byte", kPngSignature + "x", {-3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSize(c.expected, SizeOf(kImageTypePng, c.data));
  }
}

}  // namespace
