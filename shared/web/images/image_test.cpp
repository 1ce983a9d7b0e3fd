// CImage: filled shapes beside Pillow's ImageDraw on the same coordinates, the line, pie,
// ellipse, text and path rules read back pixel by pixel, and saving and encoding.
#include "shared/web/images/image.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/images/image_codecs.h"
#include "shared/web/images/image_type.h"
#include "shared/web/images/testing/image_peers.h"
#include "shared/web/images/testing/pillow_shapes.h"

namespace {

// Draws with CImage and checks the outcome, mostly by reading pixels back. Tests that look at
// pixels paint a white canvas first, draw in one blue pen, then take a snapshot by encoding to PNG
// and decoding again, so encoding has to work before pixel results mean anything. Filled shapes
// are saved to a temporary folder and judged against Pillow's rendering, while outlines, lines and
// text are checked by exact positions or counts. The remaining tests pin the return codes of
// creating, saving and encoding, including what stays untouched after a failure.
constexpr uint32_t kWhite = 0xFFFFFF;
// #3366cc as a CColour (red in the low byte); libgd and Pillow see 0x3366CC.
const CColour kBlueish(0xCC6633);
constexpr uint32_t kBlueishPixel = 0x3366CC;

// The drawn picture read back through a PNG round trip, as 0xRRGGBB values.
class Pixels {
 public:
  // The picture is captured at construction, so drawing done on the image afterwards does not show
  // in an existing object. A failed encode leaves the decoded image null, which IsValid reports.
  explicit Pixels(CImage& image) {
    CStr png;
    if (image.Encode(kImageTypePng, png) == 0) {
      decoded = DecodeImage(kImageTypePng, png.GetLength(), png.GetData());
    }
  }
  bool IsValid() const { return decoded != nullptr; }
  // Needs a decoded image, since the pointer is used unchecked. The mask drops libgd's alpha bits
  // above the 24 colour bits, so the result compares directly with 0xRRGGBB constants.
  uint32_t At(int x, int y) const {
    return static_cast<uint32_t>(gdImageGetTrueColorPixel(decoded.get(), x, y)) & 0xFFFFFF;
  }
  // Looks at the whole picture, so a stray pixel anywhere changes the result. Like At, it needs a
  // decoded image.
  int Count(uint32_t colour) const {
    int count = 0;
    for (int y = 0; y < gdImageSY(decoded.get()); ++y) {
      for (int x = 0; x < gdImageSX(decoded.get()); ++x) count += At(x, y) == colour ? 1 : 0;
    }
    return count;
  }

 private:
  GdImage decoded;
};

// Leaves the solid blue pen selected, so tests can draw at once. The ASSERT inside ends only this
// helper when Create fails, not the calling test. Passing width and height, one past the last
// pixel, covers the canvas whether or not the far edges count as part of the rectangle.
void WhiteCanvas(CImage& image, int32_t width, int32_t height) {
  ASSERT_EQ(0, image.Create(width, height));
  image.SetPen(CColour(kWhite), 0);
  image.FillRect(0, 0, width, height);
  image.SetPen(kBlueish, 0);
}

// Each filled shape is drawn here and by Pillow on the same coordinates; the pictures
// may differ only along the edge of Pillow's shape: in pixels within two pixels of both
// shape and ground there (libgd takes arc points from integer sine tables, and its
// polygon fill may leave out a curve's last row).
TEST(ImageTest, FilledShapesAgreeWithPillow) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const ImagePoint polygon[] = {{10, 10}, {150, 40}, {90, 140}, {30, 90}};
  // The pie angles differ between the two columns because CImage counts clockwise from twelve
  // o'clock and Pillow clockwise from three. Each Pillow angle is therefore the CImage angle minus
  // 90: 30 to 200 becomes -60 to 110.
  struct Shape {
    const char* name;
    const char* pillow;  // evaluated with d = ImageDraw.Draw(image), c = the colour
    std::function<void(CImage&)> draw;
  } shapes[] = {
      {"rect", "d.rectangle([20, 30, 120, 100], fill=c)",
       [](CImage& image) { image.FillRect(20, 30, 120, 100); }},
      {"polygon", "d.polygon([(10, 10), (150, 40), (90, 140), (30, 90)], fill=c)",
       [&](CImage& image) { image.FillPolygon(polygon, 4); }},
      {"path", "d.polygon([(10, 10), (150, 40), (90, 140), (30, 90)], fill=c)",
       [&](CImage& image) {
         image.BeginPath();
         image.MoveTo(10, 10);
         for (int i = 1; i < 4; ++i) image.LineTo(polygon[i].x, polygon[i].y);
         image.EndPath();
         image.FillPath();
       }},
      {"pie-0-90", "d.pieslice([40, 20, 160, 140], -90, 0, fill=c)",
       [](CImage& image) { image.FillPie(40, 20, 160, 140, 0, 90); }},
      {"pie-30-200", "d.pieslice([40, 20, 160, 140], -60, 110, fill=c)",
       [](CImage& image) { image.FillPie(40, 20, 160, 140, 30, 200); }},
      {"pie-270-360", "d.pieslice([40, 20, 160, 140], 180, 270, fill=c)",
       [](CImage& image) { image.FillPie(40, 20, 160, 140, 270, 360); }},
      {"ellipse", "d.ellipse([20, 20, 180, 120], fill=c)",
       [](CImage& image) { image.FillEllipse(20, 20, 180, 120); }},
      {"circle", "d.ellipse([90, 60, 110, 80], fill=c)",
       [](CImage& image) { image.FillEllipse(90, 60, 110, 80); }},
      {"tall-ellipse", "d.ellipse([60, 4, 80, 146], fill=c)",
       [](CImage& image) { image.FillEllipse(60, 4, 80, 146); }},
  };
  std::vector<PillowShape> drawn;
  // The pictures are saved first and compared in one call afterwards. The drawn list keeps the
  // order of the shapes, so one index serves shapes, drawn and results below.
  for (const Shape& shape : shapes) {
    CImage image;
    WhiteCanvas(image, 200, 150);
    shape.draw(image);
    const std::string path = folder.Join(std::string(shape.name) + ".png");
    ASSERT_EQ(0, image.SaveFile(path.c_str()));
    drawn.push_back(PillowShape{path, kBlueishPixel, shape.pillow});
  }
  const std::vector<PillowShapeResult> results = CompareWithPillow(drawn);
  // Must stop the test on a mismatch, because the loop below indexes results by the size of drawn.
  ASSERT_EQ(drawn.size(), results.size());
  for (size_t index = 0; index < drawn.size(); ++index) {
    SCOPED_TRACE(shapes[index].name);
    // Guards against a comparison that passes because hardly anything was there to compare. Even
    // the smallest shape, the circle of radius 10, covers about 314 pixels.
    EXPECT_GT(results[index].inside, 100);
    EXPECT_EQ(0, results[index].wrong) << "differs away from the edges";
  }
}

// Every line starts at the last MoveTo: the current point does not follow LineTo.
TEST(ImageTest, LinesStartAtTheLastMoveTo) {
  CImage image;
  WhiteCanvas(image, 20, 20);
  image.MoveTo(0, 0);
  image.LineTo(10, 0);
  image.LineTo(10, 10);
  const Pixels pixels(image);
  ASSERT_TRUE(pixels.IsValid());
  EXPECT_EQ(kBlueishPixel, pixels.At(5, 0));
  // (5, 5) lies on the diagonal from (0, 0) to (10, 10), which exists only because the second
  // LineTo starts at the MoveTo point again.
  EXPECT_EQ(kBlueishPixel, pixels.At(5, 5));
  EXPECT_EQ(kWhite, pixels.At(10, 5)) << "no line from (10, 0) down";
  // Both lines have 11 pixels, ends included, and share (0, 0), so the second adds only 10. The
  // exact count also rules out stray pixels.
  EXPECT_EQ(11 + 10, pixels.Count(kBlueishPixel));
}

// The exact dash pattern is left open. The bounds only demand that a good part of each line is
// drawn and a good part is left out: more than 15 and fewer than 45 of 60 pixels on the line, 11
// to 30 of 41 on the top edge.
TEST(ImageTest, DottedPenDrawsDashedLinesAndOutlines) {
  CImage image;
  WhiteCanvas(image, 60, 40);
  EXPECT_EQ(1, image.SetPen(kBlueish, 1));
  image.MoveTo(0, 5);
  image.LineTo(59, 5);
  image.Rectangle(10, 10, 50, 30);
  const Pixels pixels(image);
  int drawnOnLine = 0;
  int drawnOnTopEdge = 0;
  for (int x = 0; x < 60; ++x) drawnOnLine += pixels.At(x, 5) == kBlueishPixel ? 1 : 0;
  for (int x = 10; x <= 50; ++x) drawnOnTopEdge += pixels.At(x, 10) == kBlueishPixel ? 1 : 0;
  EXPECT_GT(drawnOnLine, 15);
  EXPECT_LT(drawnOnLine, 45);
  EXPECT_GT(drawnOnTopEdge, 10);
  EXPECT_LT(drawnOnTopEdge, 31);
  EXPECT_EQ(kWhite, pixels.At(30, 20)) << "an outline, not filled";
  // A solid pen draws the whole outline, corners included: 2 x 60 + 2 x 3 pixels.
  image.SetPen(kBlueish, 0);
  // Rows 35 to 39 lie below everything drawn so far, so the new pixels simply add to the old
  // count. The sides contribute 3 pixels each because the corners already belong to the 60-pixel
  // rows.
  image.Rectangle(0, 35, 59, 39);
  // The first count comes from the snapshot taken before the solid rectangle, the second from a
  // fresh one.
  EXPECT_EQ(pixels.Count(kBlueishPixel) + 126, Pixels(image).Count(kBlueishPixel));
}

// Pie from 0 to 90 is the quarter from twelve to three o'clock: its arc and both radii.
TEST(ImageTest, PieOutlineRunsClockwiseFromTwelve) {
  CImage image;
  WhiteCanvas(image, 101, 101);
  image.Pie(0, 0, 100, 100, 0, 90);
  const Pixels pixels(image);
  EXPECT_EQ(kBlueishPixel, pixels.At(50, 20)) << "the radius to twelve o'clock";
  EXPECT_EQ(kBlueishPixel, pixels.At(80, 50)) << "the radius to three o'clock";
  EXPECT_EQ(kWhite, pixels.At(65, 35)) << "not filled";
  EXPECT_EQ(kWhite, pixels.At(20, 50)) << "nothing towards nine o'clock";
  EXPECT_EQ(kWhite, pixels.At(50, 80)) << "nothing towards six o'clock";
  int onArc = 0;
  // With centre (50, 50) and radius 50, the arc at 45 degrees passes near (85.4, 14.6). Searching
  // the 3 x 3 block around (85, 15) allows for rounding in the arc.
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) onArc += pixels.At(85 + dx, 15 + dy) == kBlueishPixel;
  }
  EXPECT_GT(onArc, 0) << "the arc passes 45 degrees";
}

TEST(ImageTest, EllipseOutlinesAndDegenerateEllipses) {
  CImage image;
  WhiteCanvas(image, 101, 61);
  image.Ellipse(10, 10, 90, 50);
  Pixels pixels(image);
  EXPECT_EQ(kBlueishPixel, pixels.At(10, 30));
  EXPECT_EQ(kBlueishPixel, pixels.At(90, 30));
  EXPECT_EQ(kBlueishPixel, pixels.At(50, 10));
  EXPECT_EQ(kBlueishPixel, pixels.At(50, 50));
  EXPECT_EQ(kWhite, pixels.At(50, 30)) << "an outline, not filled";
  // The ellipse is centred on (50, 30) in a 101 x 61 image, so the mirror of x is 100 - x and that
  // of y is 60 - y. Column 100 and row 60 are reached as the mirrors of column 0 and row 0.
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 100; ++x) {
      ASSERT_EQ(pixels.At(x, y), pixels.At(100 - x, y)) << x << "," << y;
      // Only rows 0 to 30 need the vertical check, as the rows below are their mirrors.
      if (y <= 60 - y) {
        ASSERT_EQ(pixels.At(x, y), pixels.At(x, 60 - y)) << x << "," << y;
      }
    }
  }
  // The three shapes go onto one canvas without touching, so each expected count is the previous
  // one plus the pixels of the new shape.
  CImage lines;
  WhiteCanvas(lines, 60, 60);
  lines.FillEllipse(5, 5, 5, 5);
  EXPECT_EQ(1, Pixels(lines).Count(kBlueishPixel)) << "no radius: one pixel";
  // A height of one pixel still leaves no vertical radius, so the result is a single row from x =
  // 10 to 50, which is 41 pixels.
  lines.Ellipse(10, 20, 50, 21);
  EXPECT_EQ(1 + 41, Pixels(lines).Count(kBlueishPixel)) << "no height: a line";
  lines.FillEllipse(55, 10, 55, 40);
  EXPECT_EQ(1 + 41 + 31, Pixels(lines).Count(kBlueishPixel)) << "no width: a line";
}

// The same triangle is drawn by Polyline and as a stroked path, and the pictures must match pixel
// for pixel, so a change to one route shows up against the other.
TEST(ImageTest, PolylineAndStrokePathAreClosedOutlines) {
  const ImagePoint triangle[] = {{5, 5}, {35, 5}, {5, 35}};
  CImage outline;
  WhiteCanvas(outline, 40, 40);
  outline.Polyline(triangle, 3);
  CImage path;
  WhiteCanvas(path, 40, 40);
  path.BeginPath();
  path.MoveTo(5, 5);
  path.LineTo(35, 5);
  path.LineTo(5, 35);
  path.EndPath();
  EXPECT_EQ(0, Pixels(path).Count(kBlueishPixel)) << "a path draws nothing by itself";
  path.StrokePath();
  const Pixels pixels(outline);
  EXPECT_EQ(kBlueishPixel, pixels.At(20, 20)) << "the closing edge";
  // (12, 12) is well inside the triangle: beyond 5 on both axes, and its sum 24 is below the 40 of
  // the slanted edge.
  EXPECT_EQ(kWhite, pixels.At(12, 12)) << "not filled";
  const Pixels stroked(path);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) ASSERT_EQ(pixels.At(x, y), stroked.At(x, y)) << x << "," << y;
  }
}

TEST(ImageTest, TextAndItsExtent) {
  CImage image;
  // Starting at -1 shows that GetTextExtent writes zeros when there is no image, instead of
  // leaving the outputs alone.
  int32_t width = -1;
  int32_t height = -1;
  image.GetTextExtent("abc", &width, &height);
  EXPECT_EQ(0, width) << "no image";
  EXPECT_EQ(0, height);
  WhiteCanvas(image, 40, 30);
  image.GetTextExtent("abc", &width, &height);
  EXPECT_EQ(20, width);
  EXPECT_EQ(12, height);
  // The font size changes the measured extent but not the drawn glyphs, so code that lays out text
  // by its extent must not take it for the exact area painted.
  image.SetFontSize(80);
  image.GetTextExtent("abc", &width, &height);
  EXPECT_EQ(15, width);
  EXPECT_EQ(9, height);
  // Whatever the size, the text is drawn in the 6 x 13 font below and right of (x, y).
  image.TextOut(5, 7, "W");
  const Pixels pixels(image);
  int inside = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      if (pixels.At(x, y) != kBlueishPixel) continue;
      // The 6 x 13 cell at (5, 7) spans columns 5 to 10 and rows 7 to 19.
      EXPECT_TRUE(x >= 5 && x < 11 && y >= 7 && y < 20) << x << "," << y;
      ++inside;
    }
  }
  EXPECT_GT(inside, 5);
}

// Drawing calls on an object without an image must return harmlessly, while encoding and saving
// report -1.
TEST(ImageTest, CreateOnceAndNothingWithoutAnImage) {
  CImage empty;
  const ImagePoint points[] = {{0, 0}, {5, 5}};
  empty.SetPen(kBlueish, 1);
  empty.MoveTo(1, 1);
  empty.LineTo(5, 5);
  empty.Rectangle(0, 0, 5, 5);
  empty.Polyline(points, 2);
  empty.Pie(0, 0, 10, 10, 0, 90);
  empty.Ellipse(0, 0, 10, 10);
  empty.FillRect(0, 0, 5, 5);
  empty.FillPolygon(points, 2);
  empty.FillPie(0, 0, 10, 10, 0, 90);
  empty.FillEllipse(0, 0, 10, 10);
  empty.TextOut(0, 0, "x");
  empty.SetTransparentColour(kBlueish);
  CStr bytes;
  EXPECT_EQ(-1, empty.Encode(kImageTypePng, bytes));
  EXPECT_EQ(-1, empty.SaveFile("never.png"));
  EXPECT_EQ(-1, empty.Create(0, 10));
  EXPECT_EQ(-1, empty.Create(10, -1));
  // Succeeds because the two refused sizes above left no image behind; only a successful Create
  // blocks the next one.
  EXPECT_EQ(0, empty.Create(10, 10));
  EXPECT_EQ(-1, empty.Create(10, 10)) << "an image exists already";
}

TEST(ImageTest, SaveFileWritesTheFormatOfTheExtension) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  CImage image;
  WhiteCanvas(image, 30, 20);
  image.FillEllipse(5, 5, 25, 15);
  // The extension is matched without regard to case. A dot in a folder name does not count as an
  // extension, so "dir.d/file" gives -3. A known extension in a folder that does not exist gives
  // -5.
  struct Case {
    const char* name;
    int32_t result;
    const char* format;  // identify's name; "" when nothing may exist
  } cases[] = {
      {"a.png", 0, "PNG"},    {"b.PNG", 0, "PNG"},       {"c.gif", 0, "GIF"},
      {"d.bmp", 0, "BMP3"},   {"e.jpg", 0, "JPEG"},      {"f.jpeg", 0, "JPEG"},
      {"g.txt", -3, ""},      {"h.tif", -3, ""},         {"noextension", -3, ""},
      {"dir.d/file", -3, ""}, {"missing/a.png", -5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Join(c.name);
    EXPECT_EQ(c.result, image.SaveFile(path.c_str()));
    if (c.result != 0) {
      EXPECT_FALSE(std::filesystem::exists(path)) << "no file is left behind";
      continue;
    }
    const IdentifiedImage saved = IdentifyImage(path);
    EXPECT_EQ(c.format, saved.format);
    EXPECT_EQ(30, saved.width);
    EXPECT_EQ(20, saved.height);
  }
}

// JPEG is refused here with -4 although SaveFile writes .jpg files, so the two do not support the
// same formats. Codes outside the known types give -3.
TEST(ImageTest, EncodeByType) {
  CImage image;
  WhiteCanvas(image, 16, 8);
  struct Case {
    int32_t type;
    int32_t result;
  } cases[] = {{kImageTypeGif, 0},
               {kImageTypePng, 0},
               {kImageTypeBitmap, 0},
               {kImageTypeJpeg, -4},
               {kImageTypeTiff, -4},
               {kImageTypeUnknown, -3},
               {-1, -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The old content shows that a failed Encode leaves the caller's string unchanged.
    CStr bytes("old");
    EXPECT_EQ(c.result, image.Encode(c.type, bytes));
    if (c.result != 0) {
      EXPECT_STREQ("old", bytes.GetTextOrEmpty());
      continue;
    }
    int32_t detected = -1;
    // The type is read back from the bytes themselves, so an encoder wired to the wrong code would
    // be noticed.
    EXPECT_EQ(0, DetectImageType(bytes.GetLength(), bytes.GetData(), &detected));
    EXPECT_EQ(c.type, detected);
  }
}

// Pillow reads the saved file independently and prints the alpha of a white pixel, then all four
// channels of a blue one.
TEST(ImageTest, TransparentColourIsSavedTransparent) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  CImage image;
  WhiteCanvas(image, 20, 10);
  // The colour is named after the canvas was painted with it, and the pixels already there still
  // come out transparent.
  image.SetTransparentColour(CColour(kWhite));
  image.FillRect(10, 0, 19, 9);
  const std::string path = folder.Join("t.png");
  ASSERT_EQ(0, image.SaveFile(path.c_str()));
  const ProgramRun run = RunPillow(R"PY(
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert('RGBA')
print(image.getpixel((2, 2))[3], image.getpixel((15, 2)))
)PY",
                                   {path});
  ASSERT_EQ(0, run.exitCode) << run.errors;
  // Alpha 0 is fully transparent; 51, 102, 204 is 0x3366CC in decimal, with full alpha.
  EXPECT_EQ("0 (51, 102, 204, 255)\n", run.output);
}

}  // namespace
