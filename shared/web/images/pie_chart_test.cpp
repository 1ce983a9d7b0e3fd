// CPieChart: slice angles and their remainder, percentage labels and where they sit, the
// label threshold by width, the legend's order and boxes, read from the drawing calls;
// the slices beside Pillow's pieslice; a pie saved as a PNG that pngcheck accepts.
#include "shared/web/images/pie_chart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/images/testing/image_peers.h"
#include "shared/web/images/testing/pillow_shapes.h"
#include "shared/web/images/testing/recording_image.h"

namespace {

const CColour kBlack(0x000000);
const CColour kWhite(0xFFFFFF);
constexpr uint32_t kBackgroundPen = 0xE0E0E0;
constexpr uint32_t kOutlinePen = 0x808080;

// The ASSERT leaves only this helper when Create fails, so Draw is skipped and the calling test
// goes on with a record that holds no calls.
void DrawInto(CPieChart& chart, int32_t width, int32_t height, RecordingImage& image) {
  ASSERT_EQ(0, image.Create(width, height));
  chart.Draw(width, height, image);
}

// Start and end angle of every FillPie, or of every Pie outline.
std::vector<std::pair<int32_t, int32_t>> Angles(const RecordingImage& image,
                                                const char* operation) {
  std::vector<std::pair<int32_t, int32_t>> angles;
  for (const RecordedCall& call : image.Of(operation)) {
    // RecordingImage stores a pie call as left, top, right, bottom, start, end, which puts the
    // angles at 4 and 5. An operation with fewer numbers, such as FillRect, must not be asked for
    // here.
    angles.emplace_back(call.numbers[4], call.numbers[5]);
  }
  return angles;
}

TEST(PieChartTest, AnglesCloseTheCircleAndLabelTheirShare) {
  // Two of these add up to 4294967294, more than an int32_t can hold, so a total kept in that type
  // could not give the two halves expected below.
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  using Angle = std::pair<int32_t, int32_t>;
  // The labels follow the angle and not the value: in the case of seven equal slices 360 / 7 is
  // cut to 51 degrees, shown as 14%, while the last slice gets 360 - 306 = 54 degrees, shown as
  // 15%.
  struct Case {
    const char* name;
    std::vector<int32_t> values;
    std::vector<Angle> filled;
    std::vector<std::string> labels;
  } cases[] = {
      {"four equal", {5, 5, 5, 5}, {{0, 90}, {90, 180}, {180, 270}, {270, 360}},
       {"25%", "25%", "25%", "25%"}},
      {"one and two", {1, 2}, {{0, 120}, {120, 360}}, {"33%", "67%"}},
      {"seven equal: the last takes the degrees lost to truncation",
       {3, 3, 3, 3, 3, 3, 3},
       {{0, 51}, {51, 102}, {102, 153}, {153, 204}, {204, 255}, {255, 306}, {306, 360}},
       {"14%", "14%", "14%", "14%", "14%", "14%", "15%"}},
      {"counters near 2^31", {kMax, kMax}, {{0, 180}, {180, 360}}, {"50%", "50%"}},
      {"negative counts as 0", {-5, 10}, {{0, 360}}, {"100%"}},
      {"a total of 0", {0, 0}, {{0, 360}}, {"100%"}},
      {"one slice", {7}, {{0, 360}}, {"100%"}},
      {"no slices", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPieChart chart;
    // Negative and zero values must be accepted too. The empty label keeps legend entries out, so
    // the texts compared below are percentages only.
    for (const int32_t value : c.values) EXPECT_EQ(1, chart.AddSlice(kWhite, kBlack, value, ""));
    RecordingImage image;
    DrawInto(chart, 200, 200, image);
    // In the cases {-5, 10} and {0, 0} the first slice spans 0 to 0 and gives no FillPie; the last
    // one runs on to 360 whatever its value, so even a total of 0 yields one full circle.
    EXPECT_EQ(c.filled, Angles(image, "FillPie"));
    EXPECT_EQ(c.values.size(), image.Of("Pie").size()) << "every slice is outlined";
    EXPECT_EQ(c.labels, image.Texts());
  }
}

// A 200 x 200 image holds the pie in the square (11, 12)-(189, 190): centre (100, 101),
// labels 53 pixels out, 5 degrees past each slice's middle.
TEST(PieChartTest, SquareLabelPlacesAndColours) {
  const CColour red(0x0000FF);
  const CColour green(0x00FF00);
  const CColour yellow(0x00FFFF);
  CPieChart chart;
  chart.AddSlice(red, yellow, 1, nullptr);
  chart.AddSlice(green, kWhite, 0, nullptr);
  chart.AddSlice(red, kWhite, 1, nullptr);
  RecordingImage image;
  DrawInto(chart, 200, 200, image);
  ASSERT_FALSE(image.Of("FillRect").empty());
  EXPECT_EQ((std::vector<int32_t>{0, 0, 200, 200}), image.Of("FillRect")[0].numbers);
  EXPECT_EQ(kBackgroundPen, image.Of("FillRect")[0].pen);
  const std::vector<RecordedCall> fills = image.Of("FillPie");
  ASSERT_EQ(2u, fills.size()) << "a slice of 0 degrees is not filled";
  EXPECT_EQ((std::vector<int32_t>{11, 12, 189, 190, 0, 180}), fills[0].numbers);
  EXPECT_EQ(red.value, fills[0].pen);
  const std::vector<RecordedCall> outlines = image.Of("Pie");
  ASSERT_EQ(3u, outlines.size());
  EXPECT_EQ((std::vector<int32_t>{11, 12, 189, 190, 180, 180}), outlines[1].numbers)
      << "but it is outlined";
  for (const RecordedCall& outline : outlines) EXPECT_EQ(kOutlinePen, outline.pen);
  // "50%" is 20 x 12: the first label centred on the point at 95 degrees, (152, 105).
  const std::vector<RecordedCall> labels = image.Of("TextOut");
  ASSERT_EQ(2u, labels.size());
  // With 0 degrees at twelve o'clock and angles running clockwise, x = 100 + 53 * sin 95 = 152.8
  // and y = 101 - 53 * cos 95 = 105.6, both cut to whole pixels. Half of the text's size is then
  // taken off to reach its top left corner.
  EXPECT_EQ((std::vector<int32_t>{152 - 10, 105 - 6}), labels[0].numbers);
  EXPECT_EQ(yellow.value, labels[0].pen);

  // A wide image centres the square across and rests it on the bottom margin.
  CPieChart wide;
  wide.AddSlice(red, kWhite, 1, nullptr);
  RecordingImage wideImage;
  DrawInto(wide, 400, 200, wideImage);
  EXPECT_EQ((std::vector<int32_t>{110, 10, 290, 190, 0, 360}), wideImage.Of("FillPie")[0].numbers);
  CPieChart tall;
  tall.AddSlice(red, kWhite, 1, nullptr);
  RecordingImage tallImage;
  DrawInto(tall, 180, 400, tallImage);
  // Here the width sets the side, 170 - 10 = 160 pixels, and the bottom edge at 380 shows that
  // most of the spare height goes above the pie.
  EXPECT_EQ((std::vector<int32_t>{10, 220, 170, 380, 0, 360}), tallImage.Of("FillPie")[0].numbers);
}

// A slice is labelled when its angle exceeds max(5, 20 - width / 70) degrees: 15 at 400
// pixels, 6 at 1049, 5 from 1050 on.
TEST(PieChartTest, LabelThresholdFollowsTheWidth) {
  // The degrees of a case add up to 360, so a value is its slice's angle. The first sits on the
  // threshold and gets no label, the second is one degree above it and does: at width 70 the limit
  // is 20 - 1 = 19, and 20 / 360 = 5.6% is written as 6%.
  struct Case {
    int32_t width;
    std::vector<int32_t> degrees;
    std::vector<std::string> labels;
  } cases[] = {
      {400, {15, 16, 329}, {"4%", "91%"}},
      {1049, {6, 7, 347}, {"2%", "96%"}},
      {1050, {5, 6, 349}, {"2%", "97%"}},
      {2000, {5, 6, 349}, {"2%", "97%"}},
      {70, {19, 20, 321}, {"6%", "89%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    CPieChart chart;
    for (const int32_t degrees : c.degrees) chart.AddSlice(kWhite, kBlack, degrees, "");
    RecordingImage image;
    DrawInto(chart, c.width, 300, image);
    EXPECT_EQ(c.labels, image.Texts());
  }
}

TEST(PieChartTest, LegendListsLabelsLongestFirst) {
  const CColour colours[] = {CColour(0x0000FF), CColour(0x00FF00), CColour(0xFF0000),
                             CColour(0x00FFFF), CColour(0xFF00FF)};
  const char* const labels[] = {"Spam", "", "Viruses", "OK", "Clean mail"};
  CPieChart chart;
  chart.outlineColour = kBlack;
  for (int32_t i = 0; i < 5; ++i) chart.AddSlice(colours[i], kBlack, 1, labels[i]);
  RecordingImage image;
  DrawInto(chart, 300, 200, image);
  std::vector<RecordedCall> legend;
  for (const RecordedCall& text : image.Of("TextOut")) {
    // Five slices of 72 degrees also write "20%" each through TextOut. The percent sign tells them
    // from the legend, so no label in this test may contain one.
    if (text.text.find('%') == std::string::npos) legend.push_back(text);
  }
  ASSERT_EQ(4u, legend.size()) << "an empty label has no entry";
  const char* const order[] = {"Clean mail", "Viruses", "Spam", "OK"};
  const int32_t widths[] = {68, 47, 27, 13};  // 80 * 8 * length / 94
  const CColour* fills[] = {&colours[4], &colours[2], &colours[0], &colours[3]};
  const std::vector<RecordedCall> boxes = image.Of("Rectangle");
  ASSERT_EQ(4u, boxes.size());
  std::vector<RecordedCall> filledBoxes;
  for (const RecordedCall& fill : image.Of("FillRect")) {
    // The background fill starts at x = 0, while the widest legend box starts at 300 - 72 - 2 =
    // 226, so this bound leaves the legend's boxes alone.
    if (fill.numbers[0] > 150) filledBoxes.push_back(fill);
  }
  ASSERT_EQ(4u, filledBoxes.size());
  for (int32_t row = 0; row < 4; ++row) {
    SCOPED_TRACE(order[row]);
    // The text starts its width plus 4 pixels from the right edge and the box 2 pixels further
    // left. For "Clean mail" that is text at 228 and a box from 226 to 298.
    const std::vector<int32_t> box = {300 - (widths[row] + 4) - 2, row * 12, 298, row * 12 + 12};
    EXPECT_EQ(order[row], legend[row].text);
    EXPECT_EQ((std::vector<int32_t>{300 - (widths[row] + 4), row * 12}), legend[row].numbers);
    EXPECT_EQ(kBlack.value, legend[row].pen);
    EXPECT_EQ(box, boxes[row].numbers);
    EXPECT_EQ(kBlack.value, boxes[row].pen);
    EXPECT_EQ(box, filledBoxes[row].numbers);
    EXPECT_EQ(fills[row]->value, filledBoxes[row].pen);
  }
}

// Each slice is filled as Pillow fills a pieslice of the same square and angles (Pillow
// counts from three o'clock), away from the edges; the labels are drawn in the slice's
// own colour so that they do not show. The picture is also kept in the build folder and
// checked with pngcheck.
TEST(PieChartTest, SlicesAgreeWithPillowAndSaveAsAValidPng) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const uint32_t pixels[] = {0x3366CC, 0xCC9933, 0x33AA55, 0xAA3377, 0x7755DD};
  const int32_t values[] = {10, 25, 5, 40, 20};
  CPieChart chart;
  chart.outlineColour = kBlack;
  chart.backgroundColour = kWhite;
  for (int32_t i = 0; i < 5; ++i) {
    // A CColour keeps red in its low byte.
    const uint32_t rgb = pixels[i];
    const CColour colour(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16));
    chart.AddSlice(colour, colour, values[i], "");
  }
  RecordingImage image;
  DrawInto(chart, 300, 240, image);
  const std::string path = folder.Join("pie.png");
  ASSERT_EQ(0, image.SaveFile(path.c_str()));
  const std::vector<RecordedCall> fills = image.Of("FillPie");
  ASSERT_EQ(5u, fills.size());
  std::vector<PillowShape> shapes;
  for (int32_t i = 0; i < 5; ++i) {
    const std::vector<int32_t>& n = fills[i].numbers;
    // The colour goes over as 0xRRGGBB, since the script takes red from the high byte. Taking 90
    // off turns an angle from twelve o'clock into one from three o'clock, so 36 becomes -54.
    shapes.push_back(PillowShape{
        path, pixels[i],
        "d.pieslice([" + std::to_string(n[0]) + ", " + std::to_string(n[1]) + ", " +
            std::to_string(n[2]) + ", " + std::to_string(n[3]) + "], " +
            std::to_string(n[4] - 90) + ", " + std::to_string(n[5] - 90) + ", fill=c)"});
  }
  EXPECT_EQ((std::vector<int32_t>{42, 12, 258, 228, 36, 126}), fills[1].numbers);
  const std::vector<PillowShapeResult> results = CompareWithPillow(shapes);
  ASSERT_EQ(shapes.size(), results.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(shapes[i].drawing);
    // Without this an empty comparison would pass: if neither picture had the colour, wrong would
    // be 0 as well. The smallest slice, 5% of a circle of radius 108, covers about 1800 pixels.
    EXPECT_GT(results[i].inside, 500);
    EXPECT_EQ(0, results[i].wrong) << "differs away from the edges";
  }

  std::filesystem::create_directories("chart-samples");
  CPieChart shares;
  shares.outlineColour = kBlack;
  shares.backgroundColour = kWhite;
  shares.AddSlice(CColour(0xCC6633), kWhite, 120, "Delivered");
  shares.AddSlice(CColour(0x3399CC), kBlack, 30, "Spam");
  // 6 of 200 is 10 degrees, under the limit of 15 at this width, so this slice is named in the
  // legend but gets no percentage.
  shares.AddSlice(CColour(0x55AA33), kBlack, 6, "Viruses");
  shares.AddSlice(CColour(0x7733AA), kWhite, 44, "Blocked senders");
  CImage sample;
  ASSERT_EQ(0, sample.Create(400, 240));
  shares.Draw(400, 240, sample);
  sample.SetTransparentColour(kWhite);
  ASSERT_EQ(0, sample.SaveFile("chart-samples/pie.png"));
  const ProgramRun check = RunPngcheck("chart-samples/pie.png");
  EXPECT_EQ(0, check.exitCode) << check.output << check.errors;
}

}  // namespace
