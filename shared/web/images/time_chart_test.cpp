// CTimeChart: the value scale, the series paths of areas, stacks and bars, the time axis
// by unit (alignment, labels, weekend shading), numeric labels and the empty chart, read
// from the drawing calls; the areas beside Pillow's polygon; every kind saved as a PNG
// that pngcheck accepts.
#include "shared/web/images/time_chart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/time/cached_clock.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/scoped_time_zone.h"
#include "shared/web/images/testing/image_peers.h"
#include "shared/web/images/testing/pillow_shapes.h"
#include "shared/web/images/testing/recording_image.h"

namespace {

constexpr TimeValue kWednesday1410 = 1715782200;  // 2024-05-15 14:10 UTC
constexpr TimeValue kSaturday1410 = 1716041400;   // 2024-05-18 14:10 UTC
constexpr TimeValue kWednesday0100 = 1715734800;  // 2024-05-15 01:00 UTC
constexpr uint32_t kMinorGridPen = 0xD0D0D0;
constexpr uint32_t kOutlinePen = 0x808080;
constexpr uint32_t kWeekendShade = 0xE3E3E3;  // white made 28 darker
// #3366cc and #cc9933 as CColours (red in the low byte).
const CColour kBlue(0xCC6633);
const CColour kOchre(0x3399CC);
constexpr uint32_t kBluePixel = 0x3366CC;
constexpr uint32_t kOchrePixel = 0xCC9933;

// Pictures of every kind are kept here, in the folder the test runs in (the build
// folder), for a look by eye.
constexpr const char* kSampleFolder = "chart-samples";

void DrawInto(CTimeChart& chart, int32_t width, int32_t height, RecordingImage& image) {
  ASSERT_EQ(0, image.Create(width, height));
  chart.Draw(width, height, image);
}

std::string Describe(const std::vector<ImagePoint>& points) {
  std::string text;
  for (const ImagePoint& point : points) {
    text += (text.empty() ? "" : " ") + std::to_string(point.x) + "," + std::to_string(point.y);
  }
  return text;
}

std::vector<std::string> PathsOf(const RecordingImage& image, const char* operation) {
  std::vector<std::string> paths;
  for (const RecordedCall& call : image.Of(operation)) paths.push_back(Describe(call.points));
  return paths;
}

// The y of every dotted horizontal line in the minor grid colour.
std::vector<int32_t> HorizontalGridRows(const RecordingImage& image) {
  std::vector<int32_t> rows;
  for (const RecordedCall& line : image.Of("Line")) {
    if (line.pen == kMinorGridPen && line.dotted != 0 && line.numbers[1] == line.numbers[3]) {
      rows.push_back(line.numbers[1]);
    }
  }
  return rows;
}

TEST(TimeChartTest, ValueScaleTopsAndGridSteps) {
  const int64_t kBig = std::numeric_limits<int32_t>::max();
  struct Case {
    int64_t largest;
    int64_t top;
    int64_t grid;
  } cases[] = {
      {9, 10, 10},       {55, 60, 6},   {10, 20, 4},  {100, 200, 4},
      {1, 2, 2},         {0, 0, 0},     {-1, 0, 0},   {-500, 0, 0},
      {99, 100, 10},     {3, 4, 4},
      {kBig, 4000000000, 8},            {3 * kBig, 8000000000, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.largest);
    int64_t top = -1;
    int64_t grid = -1;
    ComputeChartScale(c.largest, &top, &grid);
    EXPECT_EQ(c.top, top);
    EXPECT_EQ(c.grid, grid);
  }
}

// The plot is 100 x 100 pixels from (2, 2); its base line is y = 102.
TEST(TimeChartTest, ScaleOfSeriesAndOfStacks) {
  const int32_t high[] = {55, 1};
  const int32_t low[] = {9, 3};
  struct Case {
    const char* style;
    std::vector<int32_t> rows;
  } cases[] = {
      {"", {2, 18, 35, 52, 68, 85, 102}},                    // top 60 of the maxima 9 and 55
      {"stacked", {2, 14, 27, 39, 52, 64, 77, 89, 102}},   // top 80 of the sum 64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    CTimeChart chart;
    chart.style.AssignCString(c.style);
    chart.SetSeriesValues(0, 2, low);
    chart.SetSeriesValues(1, 2, high);
    RecordingImage image;
    DrawInto(chart, 104, 123, image);
    EXPECT_EQ(c.rows, HorizontalGridRows(image));
  }

  CTimeChart zeros;
  const int32_t none[] = {0, 0, 0};
  zeros.SetSeriesValues(0, 3, none);
  RecordingImage image;
  DrawInto(zeros, 104, 123, image);
  EXPECT_EQ(std::vector<int32_t>{2}, HorizontalGridRows(image)) << "top 0: the top line only";
  for (const RecordedCall& path : image.Of("FillPath")) {
    for (const ImagePoint& point : path.points) EXPECT_EQ(102, point.y);
  }
}

// Values 0, 10, 20, 10 on a top of 40: 25 pixels per value and per slot.
TEST(TimeChartTest, PathsOfAreasBarsAndStacks) {
  const int32_t rising[] = {0, 10, 20, 10};
  const int32_t flat[] = {5, 5, 5, 5};
  struct Case {
    const char* style;
    bool twoSeries;
    std::vector<std::string> filled;
    std::string outline;
  } cases[] = {
      {"area", false, {"2,102 2,102 27,77 52,52 77,77 77,102"},
       "2,102 2,102 27,77 52,52 77,77 77,102 2,102 102,102"},
      // Bars are a slot wide, centred half a slot left of the area's points; in the
      // outline each bar is closed down to the base.
      {"Bars", false, {"2,102 2,102 -10,77 14,77 14,52 39,52 39,77 64,77 64,102"},
       "2,102 2,102 -10,102 -10,77 14,77 14,102 14,102 14,52 39,52 39,102 39,102 39,77 "
       "64,77 64,102 64,102 2,102 102,102"},
      // Each stacked series fills the band from the tops drawn so far up to its own; the
      // sums 15, 25, 15 make a top of 40 too, and 5 is 12 pixels.
      {"stacked",
       true,
       {"2,102 2,102 27,102 52,102 52,77 27,52 2,77",
        "2,102 2,77 27,52 52,77 52,65 27,40 2,65"},
       "2,102 2,65 27,40 52,65 77,102 2,102 102,102"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    CTimeChart chart;
    chart.style.AssignCString(c.style);
    chart.SetSeriesColour(0, kBlue);
    chart.SetSeriesValues(0, 4, rising);
    if (c.twoSeries) {
      chart.SetSeriesColour(1, kOchre);
      chart.SetSeriesValues(1, 4, flat);
    }
    RecordingImage image;
    DrawInto(chart, 104, 123, image);
    EXPECT_EQ(c.filled, PathsOf(image, "FillPath"));
    const std::vector<RecordedCall> fills = image.Of("FillPath");
    ASSERT_EQ(c.filled.size(), fills.size());
    EXPECT_EQ(kBlue.value, fills[0].pen);
    if (c.twoSeries) {
      EXPECT_EQ(kOchre.value, fills[1].pen);
    }
    // Every series is stroked in its colour, then the first once more in grey.
    const std::vector<RecordedCall> strokes = image.Of("StrokePath");
    ASSERT_EQ(c.filled.size() + 1, strokes.size());
    EXPECT_EQ(kOutlinePen, strokes.back().pen);
    EXPECT_EQ(c.outline, Describe(strokes.back().points));
  }
}

// The grey outline traces the highest value drawn in each slot; a value too small for a
// pixel still rises one pixel; negative values lie on the base.
TEST(TimeChartTest, OutlineTracesTheHighestValuePerSlot) {
  const int32_t first[] = {400, 100, 0, 1, -7};
  const int32_t second[] = {0, 300, 0, -300, 200};
  CTimeChart chart;
  chart.SetSeriesValues(0, 5, first);
  chart.SetSeriesValues(1, 5, second);
  RecordingImage image;
  DrawInto(chart, 104, 223, image);  // a 100 x 200 plot, base 202, top 600
  EXPECT_EQ("2,202 2,69 22,169 42,202 62,201 82,202 82,202",
            Describe(image.Of("FillPath")[0].points));
  EXPECT_EQ("2,202 2,202 22,102 42,202 62,202 82,136 82,202",
            Describe(image.Of("FillPath")[1].points));
  EXPECT_EQ("2,202 2,69 22,102 42,202 62,201 82,136 82,202 2,202 102,202",
            Describe(image.Of("StrokePath").back().points));
}

// At 14:10 with 5-minute slots the chart ends at 14:30: the four slots after 14:10 are
// skipped, so the last of 13 values ends 4 slots before the right edge.
TEST(TimeChartTest, HourChartEndsOnTheNextHalfHour) {
  ScopedTimeZone zone("UTC");
  std::vector<int32_t> values(13, 5);
  for (const char* style : {"area", "stacked"}) {
    SCOPED_TRACE(style);
    CTimeChart chart;
    chart.style.AssignCString(style);
    chart.SetOptions("time", "hour", 300, 12, 6, kWednesday1410);
    chart.SetSeriesValues(0, 13, values.data());
    RecordingImage image;
    DrawInto(chart, 604, 223, image);
    int32_t rightmost = 0;
    const std::vector<RecordedCall> fills = image.Of("FillPath");
    ASSERT_FALSE(fills.empty());
    for (const ImagePoint& point : fills[0].points) {
      rightmost = std::max(rightmost, point.x);
    }
    // Areas put value i at slot i - 4, stacks at slot i - 5; 600 / 13 pixels per slot.
    EXPECT_EQ(std::string(style) == "area" ? 2 + 8 * 600 / 13 : 2 + 7 * 600 / 13, rightmost);
    const std::vector<RecordedCall> labels = image.Of("TextOut");
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ("14:30", labels[0].text);
    // Centred on the right edge it would pass it: moved left by a whole width (27).
    EXPECT_EQ(2 + 600 - 13 - 13, labels[0].numbers[0]);
    EXPECT_EQ(2 + 200 + 2, labels[0].numbers[1]);
  }
}

TEST(TimeChartTest, HourLabelsAreThinnedOnNarrowCharts) {
  ScopedTimeZone zone("UTC");
  const std::vector<std::string> all = {"14:30", "13:30", "12:30", "11:30",
                                        "10:30", "09:30", "08:30"};
  const std::vector<std::string> everySecond = {"14:30", "12:30", "10:30", "08:30"};
  struct Case {
    const char* unit;
    int32_t width;
    std::vector<std::string> texts;
  } cases[] = {
      {"hour", 400, everySecond},  // font number 66
      {"hour", 455, everySecond},  // 70
      {"hour", 456, all},          // 71
      {"hour", 600, all},
      {"halfhour", 400, {"14:30", "14:00", "13:30", "13:00", "12:30", "12:00", "11:30"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + " " + std::to_string(c.width));
    CTimeChart chart;
    chart.SetOptions("time", c.unit, 300, 12, 6, kWednesday1410);
    const int32_t values[] = {1, 2, 3};
    chart.SetSeriesValues(0, 3, values);
    RecordingImage image;
    DrawInto(chart, c.width, 150, image);
    EXPECT_EQ(c.texts, image.Texts());
  }
}

// An hour chart whose labels fall on a weekend is shaded whole; a day chart shades the
// columns of Saturday and Sunday and names each day in its middle.
TEST(TimeChartTest, WeekendShadingAndDayNames) {
  ScopedTimeZone zone("UTC");
  const int32_t values[] = {1, 2, 3};
  auto shades = [](const RecordingImage& image) {
    std::vector<std::vector<int32_t>> rectangles;
    for (const RecordedCall& fill : image.Of("FillRect")) {
      if (fill.pen == kWeekendShade) rectangles.push_back(fill.numbers);
    }
    return rectangles;
  };
  for (const TimeValue end : {kWednesday1410, kSaturday1410}) {
    CTimeChart chart;
    chart.SetOptions("time", "hour", 300, 12, 6, end);
    chart.SetSeriesValues(0, 3, values);
    RecordingImage image;
    DrawInto(chart, 604, 223, image);
    const std::vector<std::vector<int32_t>> plot(end == kSaturday1410 ? 7 : 0,
                                                 {2, 2, 602, 202});
    EXPECT_EQ(plot, shades(image)) << end;
  }

  CTimeChart days;
  days.SetOptions("time", "day", 3600, 14, 7, kWednesday1410);
  days.SetSeriesValues(0, 3, values);
  RecordingImage image;
  DrawInto(days, 704, 223, image);  // 100 pixels per day
  EXPECT_EQ((std::vector<std::string>{"Wed", "Tue", "Mon", "Sun", "Sat", "Fri", "Thu"}),
            image.Texts())
      << "the left-most day has no label";
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{302, 2, 402, 202}, {202, 2, 302, 202}}),
            shades(image));
  // "Wed" (15 pixels wide) centred on the middle of the right-most day.
  EXPECT_EQ((std::vector<int32_t>{2 + 650 - 7, 2 + 200 + 2}), image.Of("TextOut")[0].numbers);
}

// A month chart ends at the Sunday midnight after the end and labels every fourth week;
// wide charts also write each day's weekday initial and lower the labels.
TEST(TimeChartTest, MonthLabelsAndWeekdayInitials) {
  ScopedTimeZone zone("UTC");
  const int32_t values[] = {1, 2, 3};
  const std::vector<std::string> labels = {"19 May", "21 Apr", "24 Mar", "25 Feb"};
  for (const int32_t width : {704, 644}) {
    SCOPED_TRACE(width);
    CTimeChart chart;
    chart.SetOptions("time", "month", 86400, 12, 3, kWednesday1410);
    chart.SetSeriesValues(0, 3, values);
    RecordingImage image;
    DrawInto(chart, width, 223, image);
    std::vector<std::string> initials;
    std::vector<RecordedCall> written;
    for (const RecordedCall& text : image.Of("TextOut")) {
      if (text.text.size() == 1) {
        initials.push_back(text.text);
      } else {
        written.push_back(text);
      }
    }
    std::vector<std::string> texts;
    for (const RecordedCall& text : written) texts.push_back(text.text);
    EXPECT_EQ(labels, texts);
    const bool wide = width - 4 > 640;
    ASSERT_EQ(wide, initials.size() > 8);
    if (wide) {
      // From the Monday after the first label's Sunday backwards.
      EXPECT_EQ((std::vector<std::string>{"M", "S", "S", "F", "T", "W", "T", "M"}),
                std::vector<std::string>(initials.begin(), initials.begin() + 8));
    }
    EXPECT_EQ(2 + 200 + (wide ? 8 : 2), written[0].numbers[1]);
    bool shaded = false;
    for (const RecordedCall& fill : image.Of("FillRect")) shaded |= fill.pen == kWeekendShade;
    EXPECT_TRUE(shaded);
  }
}

TEST(TimeChartTest, NumericLabelsAndChartsWithoutLabels) {
  const int32_t values[] = {4, 2};
  CTimeChart numbered;
  numbered.SetOptions("count", "", 1, 8, 4, kWednesday1410);
  numbered.SetSeriesValues(0, 2, values);
  RecordingImage image;
  DrawInto(numbered, 404, 123, image);
  EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3"}), image.Texts());
  EXPECT_EQ((std::vector<int32_t>{304, 90}), image.Of("TextOut")[3].numbers);

  // No unit, or a time axis with an unknown unit, writes no label; counts of 0 draw the
  // grid's edges without dividing.
  for (const char* unit : {static_cast<const char*>(nullptr), "week"}) {
    CTimeChart plain;
    plain.SetOptions(unit != nullptr ? "time" : "count", unit, 0, 0, 0, kWednesday1410);
    plain.SetSeriesValues(0, 2, values);
    RecordingImage bare;
    DrawInto(plain, 404, 123, bare);
    EXPECT_TRUE(bare.Texts().empty());
    EXPECT_FALSE(bare.Of("Line").empty());
  }
}

TEST(TimeChartTest, NoDataYet) {
  const int32_t values[] = {3};
  struct Case {
    const char* name;
    std::function<void(CTimeChart&)> setUp;
  } cases[] = {
      {"no series", [](CTimeChart&) {}},
      {"colour only", [](CTimeChart& chart) { chart.SetSeriesColour(0, kBlue); }},
      {"empty first series",
       [&](CTimeChart& chart) {
         chart.SetSeriesValues(0, 0, values);
         chart.SetSeriesValues(1, 1, values);
       }},
      {"only a later series", [&](CTimeChart& chart) { chart.SetSeriesValues(2, 1, values); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTimeChart chart;
    c.setUp(chart);
    RecordingImage image;
    DrawInto(chart, 404, 223, image);
    ASSERT_EQ(1u, image.Of("TextOut").size());
    EXPECT_EQ("No data yet", image.Texts()[0]);
    EXPECT_EQ((std::vector<int32_t>{2 + 200 - 100, 2 + 100 - 8}), image.Of("TextOut")[0].numbers);
    EXPECT_TRUE(image.Of("FillPath").empty());
    EXPECT_FALSE(HorizontalGridRows(image).empty());
  }
}

// A day chart at 01:00 with minute slots ends 22 hours later: 1320 slots, far more than
// the series holds, so nothing but the base is drawn. Series may also be set with gaps
// and stand empty between filled ones.
TEST(TimeChartTest, ShortSeriesAndGapsDrawSafely) {
  ScopedTimeZone zone("UTC");
  const int32_t values[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  for (const char* style : {"", "stacked bars"}) {
    SCOPED_TRACE(style);
    CTimeChart chart;
    chart.style.AssignCString(style);
    chart.SetOptions("time", "day", 60, 10, 5, kWednesday0100);
    chart.SetSeriesValues(0, 10, values);
    chart.SetSeriesValues(2, 5, values);
    RecordingImage image;
    DrawInto(chart, 404, 223, image);
    const std::vector<RecordedCall> fills = image.Of("FillPath");
    ASSERT_EQ(3u, fills.size()) << "series 1 exists, empty";
    for (const RecordedCall& fill : fills) {
      for (const ImagePoint& point : fill.points) EXPECT_EQ(202, point.y);
    }
  }
}

// Counters near 2^31 stacked three high stay inside the plot.
TEST(TimeChartTest, LargeValuesStayInsideThePlot) {
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const int32_t values[] = {kMax, kMax / 2, 0, kMax};
  for (const char* style : {"", "stacked", "stacked bar"}) {
    SCOPED_TRACE(style);
    CTimeChart chart;
    chart.style.AssignCString(style);
    for (int32_t index = 0; index < 3; ++index) chart.SetSeriesValues(index, 4, values);
    RecordingImage image;
    DrawInto(chart, 104, 223, image);
    int32_t highest = 1000;
    for (const RecordedCall& path : image.Of("StrokePath")) {
      for (const ImagePoint& point : path.points) {
        EXPECT_LE(point.y, 202);
        highest = std::min(highest, point.y);
      }
    }
    EXPECT_GE(highest, 2);
    EXPECT_LT(highest, 202 - 50) << "the largest values still rise";
  }
}

// The end time 0 is the cached clock at drawing. A fresh thread reads its clock source on
// its first call, so the pinned source decides.
TEST(TimeChartTest, EndTimeZeroReadsTheClock) {
  ScopedTimeZone zone("UTC");
  SetCachedClockSource([]() -> TimeValue { return kWednesday1410; });
  std::vector<std::string> texts;
  std::thread drawing([&texts]() {
    CTimeChart chart;
    chart.SetOptions("time", "halfhour", 300, 12, 2, 0);
    const int32_t values[] = {1, 2};
    chart.SetSeriesValues(0, 2, values);
    RecordingImage image;
    if (image.Create(404, 123) != 0) return;
    chart.Draw(404, 123, image);
    texts = image.Texts();
  });
  drawing.join();
  SetCachedClockSource(nullptr);
  EXPECT_EQ((std::vector<std::string>{"14:30", "14:00", "13:30"}), texts);
}

// Every series area is filled exactly as Pillow fills a polygon over the same path
// points (and strokes it in the series colour, then the first series' outline in grey):
// inside Pillow's area the series colour, outside it anything else, except in pixels
// within two pixels of an edge of Pillow's picture.
TEST(TimeChartTest, AreasAgreeWithPillowPolygons) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  int32_t first[100];
  int32_t second[100];
  for (int32_t i = 0; i < 100; ++i) {
    first[i] = (i * 37) % 41 + 10 + (i / 25) * 15;
    second[i] = (i * 13) % 17 + 8;
  }
  auto pillowPoints = [](const std::vector<ImagePoint>& points) {
    std::string text;
    for (const ImagePoint& point : points) {
      text += "(" + std::to_string(point.x) + ", " + std::to_string(point.y) + "), ";
    }
    return "[" + text + "]";
  };
  std::vector<PillowShape> shapes;
  for (const char* style : {"area", "stacked", "bar"}) {
    CTimeChart chart;
    chart.style.AssignCString(style);
    chart.SetSeriesColour(0, kBlue);
    chart.SetSeriesValues(0, 100, first);
    if (std::string(style) == "stacked") {
      chart.SetSeriesColour(1, kOchre);
      chart.SetSeriesValues(1, 100, second);
    }
    RecordingImage image;
    DrawInto(chart, 404, 223, image);
    const std::string path = folder.Join(std::string(style) + ".png");
    ASSERT_EQ(0, image.SaveFile(path.c_str()));
    const std::string outline = "d.polygon(" + pillowPoints(image.Of("StrokePath").back().points) +
                                ", outline=(128, 128, 128))";
    const std::vector<RecordedCall> fills = image.Of("FillPath");
    for (size_t index = 0; index < fills.size(); ++index) {
      shapes.push_back(PillowShape{path, index == 0 ? kBluePixel : kOchrePixel,
                                   "(d.polygon(" + pillowPoints(fills[index].points) +
                                       ", fill=c, outline=c), " + outline + ")"});
    }
  }
  ASSERT_EQ(4u, shapes.size());
  const std::vector<PillowShapeResult> results = CompareWithPillow(shapes);
  ASSERT_EQ(shapes.size(), results.size());
  for (size_t index = 0; index < shapes.size(); ++index) {
    SCOPED_TRACE(shapes[index].path + " " + std::to_string(index));
    EXPECT_GT(results[index].inside, 1000);
    EXPECT_EQ(0, results[index].wrong) << "differs away from the edges";
  }
}

// Each kind of chart, with the statistics pages' colours (a transparent outer white),
// is written into the build folder and checked with pngcheck.
TEST(TimeChartTest, EveryKindSavesAsAValidPng) {
  ScopedTimeZone zone("UTC");
  std::filesystem::create_directories(kSampleFolder);
  std::vector<int32_t> first(120);
  std::vector<int32_t> second(120);
  for (int32_t i = 0; i < 120; ++i) {
    first[i] = (i * 37) % 50 + (i % 24 < 8 ? 0 : 40);
    second[i] = (i * 13) % 30;
  }
  struct Case {
    const char* name;
    const char* style;
    const char* unit;
    int32_t slotSeconds;
    int32_t labels;
    int32_t width;
  } cases[] = {
      {"area-hour", "area", "hour", 60, 6, 400},
      {"stacked-halfhour", "stacked", "halfhour", 60, 4, 500},
      {"bars-day", "bars", "day", 3600, 5, 600},
      {"stacked-bars-day", "stacked bars", "day", 3600, 5, 600},
      {"area-month", "area", "month", 86400, 4, 800},
      {"bars-month", "bars", "month", 86400, 4, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTimeChart chart;
    chart.style.AssignCString(c.style);
    chart.outerBackground = CColour(0xFFFFFF);
    chart.plotBackground = CColour(0xFEFFFF);
    chart.SetOptions("time", c.unit, c.slotSeconds, c.labels * 4, c.labels, kSaturday1410);
    chart.SetSeriesColour(0, kBlue);
    chart.SetSeriesValues(0, 120, first.data());
    chart.SetSeriesColour(1, kOchre);
    chart.SetSeriesValues(1, 120, second.data());
    RecordingImage image;
    DrawInto(chart, c.width, 200, image);
    image.SetTransparentColour(CColour(0xFFFFFF));
    const std::string path = std::string(kSampleFolder) + "/" + c.name + ".png";
    ASSERT_EQ(0, image.SaveFile(path.c_str()));
    const ProgramRun check = RunPngcheck(path);
    EXPECT_EQ(0, check.exitCode) << check.output << check.errors;
  }
}

}  // namespace
