// CTimeChart: an area, stacked-area or bar chart of value series over time slots, with a
// time axis labelled by hour, half hour, weekday or month day, weekend shading and a
// dotted grid; the statistics pages draw counter histories with it.
//
// Interface:
//   SetOptions(kind, unit, slotSeconds, gridCount, labelCount, endTime): a time axis when
//     kind is "time"; unit "hour", "halfhour", "day" or "month" (null: none); the end
//     time is kept only when it is not 0 (0 = the cached clock at drawing);
//   SetSeriesColour(index, colour), SetSeriesValues(index, count, values): create the
//     series at index (and every missing one below it) on first use; negative indexes
//     are ignored;
//   Draw(width, height, image): draws the whole chart onto an image already created with
//     that size, through CImage's virtual drawing operations only;
//   the public colours and style may be changed before drawing: style "stacked" at its
//     start stacks the series, "bar" anywhere (ignoring case) draws one flat-topped bar
//     per value instead of an area under a line;
//   ComputeChartScale(largest, top, grid): the value at the top of the plot and the
//     number of horizontal grid steps for a largest value (9 -> 10 and 10, 55 -> 60 and
//     6, 10 -> 20 and 4, 100 -> 200 and 4, 0 or below -> 0 and 0).
//
// The value at index 0 of a series is drawn at the left edge, one slot width apart; the
// chart ends at an aligned time (the next half or full hour, the end of the day or the
// week), so the leading values that would pass it are skipped and the last value ends
// that many slots before the right edge. Local times come from the process's time zone.
//
// Counters reach 2^31: the scale, the stacked sums and the pixel heights are computed in
// 64 bits and heights are clamped to the plot; negative values count as 0; counts of 0
// (slot seconds, grid and label counts, values) never divide.
//
// One chart per drawing; not shared between threads.
#ifndef SHARED_WEB_IMAGES_TIME_CHART_H
#define SHARED_WEB_IMAGES_TIME_CHART_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/colours/colour.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CImage;

// One series of a time chart.
class CTimeSeries {
 public:
  // Replaces the values (a negative count or null values: none) and recomputes maximum.
  void SetValues(int32_t count, const int32_t* newValues);

  std::vector<int32_t> values;
  CColour colour{0};
  int32_t maximum = -1;  // the largest value; -1 while there are none
};

void ComputeChartScale(int64_t largest, int64_t* top, int64_t* grid);

class CTimeChart {
 public:
  CTimeChart();
  ~CTimeChart();
  CTimeChart(const CTimeChart&) = delete;
  CTimeChart& operator=(const CTimeChart&) = delete;

  void SetOptions(const char* kind, const char* unit, int32_t slotSeconds, int32_t gridCount,
                  int32_t labelCount, TimeValue endTime);
  void SetSeriesColour(int32_t index, const CColour& colour);
  void SetSeriesValues(int32_t index, int32_t count, const int32_t* values);
  void Draw(int32_t width, int32_t height, CImage& image);

  CColour outerBackground{0xE0E0E0};
  CColour plotBackground{0xFFFFFF};
  CStr style;

 private:
  CTimeSeries* SeriesAt(int32_t index);
  bool IsUnit(const char* name) const;
  bool IsStacked() const;
  bool IsBar() const;
  int64_t SlotsIn(int64_t seconds) const;
  TimeValue AlignEnd(TimeValue end);
  int64_t LargestValue() const;
  void DrawTimeLabels(CImage& image, TimeValue end, int32_t width);
  void MarkMonthDays(CImage& image, TimeValue labelTime, double x, double step,
                     const CColour& shade, int32_t* textTop);
  void DrawNumericLabels(CImage& image);
  void DrawGrid(CImage& image);
  void DrawSeries(CImage& image, const CTimeSeries& series, bool outline);
  int32_t HeightOf(const CTimeSeries& series, int64_t index) const;

  std::vector<std::unique_ptr<CTimeSeries>> series;
  bool isTime = false;
  bool hasUnit = false;
  std::string unit;
  int32_t slotSeconds = 1;
  int32_t gridCount = 20;
  int32_t labelCount = 10;
  TimeValue endTime = 0;
  // Pixel heights of the stack drawn so far, one per slot; as long as the longest series
  // set (at least 1 entry) and zeroed at each drawing.
  std::vector<int32_t> stack;

  // Computed by Draw.
  int32_t plotWidth = 0;
  int32_t plotHeight = 0;
  int64_t top = 0;
  int64_t valueGrid = 0;
  int64_t slotOffset = 0;
};

#endif  // SHARED_WEB_IMAGES_TIME_CHART_H
