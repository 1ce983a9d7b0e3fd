// CTimeChart: alignment of the end time, the value scale, labels, grid and series paths.
#include "shared/web/images/time_chart.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_names.h"
#include "shared/base/time/time_conversions.h"
#include "shared/web/images/image.h"

namespace {

constexpr int32_t kMargin = 2;
constexpr int32_t kMinimumLabelStrip = 19;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kMinorGrid = 0xD0D0D0;
constexpr int32_t kMajorGridDarkening = 60;
constexpr int32_t kWeekendDarkening = 28;
constexpr uint32_t kSeriesOutline = 0x808080;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kFourWeeks = 28 * kSecondsPerDay;
constexpr const char* kNoData = "No data yet";

// Coordinates are truncated towards zero, and kept inside 32 bits.
int32_t Pixel(double value) {
  // Both tests are negated so that a NaN, which fails every comparison, returns here instead of
  // reaching the cast, where a value outside int32_t is undefined behaviour.
  if (!(value > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (!(value < std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// index * length / count, or index * length for a count of 0 (one step is the whole
// length); computed with one division so that exact quotients stay exact.
double Share(int64_t index, int32_t length, int64_t count) {
  const double scaled = static_cast<double>(index) * length;
  return count != 0 ? scaled / static_cast<double>(count) : scaled;
}

// Copies the fields into the caller's struct. On false *out is left as it was, and the callers
// then leave out the label and the shading or keep the time unaligned.
bool LocalFields(TimeValue time, struct tm* out) {
  const struct tm* local = LocalTimeOf(time);
  if (local == nullptr) return false;
  *out = *local;
  return true;
}

bool IsWeekend(const struct tm& fields) { return fields.tm_wday == 0 || fields.tm_wday == 6; }

const char* WeekdayAbbreviation(const struct tm& fields) {
  return kEnglishWeekdayAbbreviations[(fields.tm_wday % 7 + 7) % 7];
}

}  // namespace

void CTimeSeries::SetValues(int32_t count, const int32_t* newValues) {
  values.clear();
  if (count > 0 && newValues != nullptr) values.assign(newValues, newValues + count);
  // -1 marks a series without values; LargestValue starts from the same number, so an empty series
  // never raises the scale.
  maximum = values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

// Picks a top strictly above the largest value and the number of equal parts to divide it into.
// For 37 the power is 10 and the step 20, so top = (37 / 20 + 1) * 20 = 40 and grid = 40 / 10 = 4,
// doubled to 8 because so few lines would look sparse. For 40 the top is 60 with 6 parts. Zero or
// less gives 0 for both.
void ComputeChartScale(int64_t largest, int64_t* top, int64_t* grid) {
  // The power of ten of the largest value's leading digit.
  int64_t power = 0;
  if (largest > 0) {
    power = 1;
    while (power <= largest / 10) power *= 10;
  }
  const int64_t step = 2 * power;
  *top = step != 0 ? (largest / step + 1) * step : 0;
  if (*top < 0) *top = 0;
  *grid = power != 0 ? *top / power : *top;
  if (*grid <= 4 && *top > 10) *grid *= 2;
  if (*grid > *top) *grid = *top;
}

CTimeChart::CTimeChart() = default;
CTimeChart::~CTimeChart() = default;

void CTimeChart::SetOptions(const char* kind, const char* unitName, int32_t newSlotSeconds,
                            int32_t newGridCount, int32_t newLabelCount, TimeValue newEndTime) {
  isTime = kind != nullptr && std::strcmp(kind, "time") == 0;
  hasUnit = unitName != nullptr;
  unit = hasUnit ? unitName : "";
  slotSeconds = newSlotSeconds;
  gridCount = newGridCount;
  labelCount = newLabelCount;
  // A time of 0 keeps the end set by an earlier call; if none was ever set, Draw uses the current
  // time.
  if (newEndTime != 0) endTime = newEndTime;
}

CTimeSeries* CTimeChart::SeriesAt(int32_t index) {
  if (index < 0) return nullptr;
  // Every index below the count holds a series, so that drawing never meets a hole.
  while (series.size() <= static_cast<size_t>(index)) {
    // The series are held by pointer, so one returned earlier stays valid when the vector grows.
    series.push_back(std::make_unique<CTimeSeries>());
  }
  return series[static_cast<size_t>(index)].get();
}

void CTimeChart::SetSeriesColour(int32_t index, const CColour& colour) {
  CTimeSeries* target = SeriesAt(index);
  if (target != nullptr) target->colour.CopyFrom(colour);
}

void CTimeChart::SetSeriesValues(int32_t index, int32_t count, const int32_t* values) {
  CTimeSeries* target = SeriesAt(index);
  if (target == nullptr) return;
  const size_t needed = static_cast<size_t>(std::max(count, 1));
  // DrawSeries indexes the stack with each series' own slots, so it must be at least as long as
  // the longest series. It only grows here: 24 values and then 48 give 48 entries, and a later 10
  // leave it at 48.
  if (stack.size() < needed) stack.assign(needed, 0);
  target->SetValues(count, values);
}

bool CTimeChart::IsUnit(const char* name) const { return hasUnit && unit == name; }

// Only the first seven characters count and their case matters, so "stackedbar" is stacked and,
// through IsBar, drawn as bars too.
bool CTimeChart::IsStacked() const {
  return std::strncmp(style.GetTextOrEmpty(), "stacked", 7) == 0;
}

bool CTimeChart::IsBar() const { return style.FindTextNoCase("bar") != nullptr; }

int64_t CTimeChart::SlotsIn(int64_t seconds) const {
  return slotSeconds >= 1 ? seconds / slotSeconds : 0;
}

// Moves the end to the next aligned time of the unit and counts the leading slots that
// the move pushes out of the chart.
TimeValue CTimeChart::AlignEnd(TimeValue end) {
  struct tm fields {};
  if (!hasUnit || !LocalFields(end, &fields)) return end;
  if (IsUnit("hour") || IsUnit("halfhour")) {
    // 10:12 moves 18 minutes on to 10:30, which is 3 slots of 300 seconds. A time already on the
    // mark moves as well: 10:30 goes to 11:00.
    const int64_t target = fields.tm_min <= 29 ? 30 : 60;
    const int64_t delta = (target - fields.tm_min) * 60;
    end += delta;
    slotOffset += SlotsIn(delta);
  } else if (IsUnit("day")) {
    // Only the offset changes for a day chart, not the end: at 15 hours it grows by the slots in
    // 23 - 15 = 8 hours.
    if (fields.tm_hour != 0) slotOffset += SlotsIn(int64_t{23 - fields.tm_hour} * 3600);
  } else if (IsUnit("month")) {
    end += kSecondsPerDay -
           (int64_t{fields.tm_hour} * 3600 + int64_t{fields.tm_min} * 60 + fields.tm_sec);
    // The end is now at the next midnight, possibly another weekday, so the fields are read again.
    // From a Wednesday afternoon it is Thursday, weekday 4: the offset grows by 2 days of slots
    // and the end moves 3 days on to Sunday.
    struct tm midnight {};
    if (!LocalFields(end, &midnight)) return end;
    slotOffset += SlotsIn(int64_t{6 - midnight.tm_wday} * kSecondsPerDay);
    end += int64_t{7 - midnight.tm_wday} * kSecondsPerDay;
  }
  return end;
}

int64_t CTimeChart::LargestValue() const {
  if (!IsStacked()) {
    int64_t largest = -1;
    for (const auto& one : series) largest = std::max<int64_t>(largest, one->maximum);
    return largest;
  }
  if (series.empty()) return 0;
  int64_t largest = 0;
  // Adds up each slot over all series, as the stack will be drawn, but only for the slots of the
  // first series. Negative values count as 0, as in HeightOf: {3, -2} and {4, 5} give 7 and 5, so
  // 7.
  for (size_t index = 0; index < series[0]->values.size(); ++index) {
    int64_t sum = 0;
    for (const auto& one : series) {
      if (index < one->values.size()) sum += std::max(one->values[index], 0);
    }
    largest = std::max(largest, sum);
  }
  return largest;
}

void CTimeChart::Draw(int32_t width, int32_t height, CImage& image) {
  TimeValue end = endTime != 0 ? endTime : GetCachedTime();
  // AlignEnd adds to the offset, so without this reset a second Draw would shift the chart
  // further.
  slotOffset = 0;
  end = AlignEnd(end);
  ComputeChartScale(LargestValue(), &top, &valueGrid);

  image.SetFontSize(80);
  int32_t textWidth = 0;
  int32_t textHeight = 0;
  image.GetTextExtent("0123456789", &textWidth, &textHeight);
  // At least 19 pixels are kept for labels: a text height of 12 in an image 200 high leaves a plot
  // of 200 - 4 - 19 = 177.
  const int32_t labelStrip = std::max(textHeight + 1, kMinimumLabelStrip);
  plotHeight = height - 2 * kMargin - labelStrip;
  plotWidth = width - 2 * kMargin;

  image.SetPen(outerBackground, 0);
  image.FillRect(0, 0, width, height);
  // Reaches below the image, so that the label strip shares the plot's background.
  image.SetPen(plotBackground, 0);
  image.FillRect(kMargin, kMargin, width - kMargin, height + labelStrip - kMargin);

  if (isTime) {
    DrawTimeLabels(image, end, width);
  } else if (hasUnit) {
    DrawNumericLabels(image);
  }
  DrawGrid(image);

  if (series.empty() || series[0]->values.empty()) {
    image.SetPen(CColour(kBlack), 0);
    image.TextOut(kMargin + plotWidth / 2 - 100, kMargin + plotHeight / 2 - 8, kNoData);
    return;
  }
  // The stack still holds the tops of the previous drawing. The fill passes raise it series by
  // series, and the outline pass must come last because it reads the finished tops; it takes the
  // slot count from the first series.
  std::fill(stack.begin(), stack.end(), 0);
  for (const auto& one : series) DrawSeries(image, *one, false);
  DrawSeries(image, *series[0], true);
}

void CTimeChart::DrawTimeLabels(CImage& image, TimeValue end, int32_t width) {
  CColour shade(plotBackground);
  shade.AdjustBrightness(-kWeekendDarkening);
  const bool hourly = IsUnit("hour");
  // The font grows with the width: 400 pixels give 36 + 30 = 66, so odd labels are skipped, while
  // 500 give 75 and every hour is written.
  const int32_t font =
      hourly ? static_cast<int32_t>(std::max<int64_t>(60, int64_t{width} * 45 / 500 + 30)) : 80;
  // Small hour labels would overlap: only every second one is written.
  const bool skipOdd = hourly && font <= 70;
  image.SetFontSize(font);
  const double step = Share(1, plotWidth, labelCount);
  int32_t textTop = 2;
  TimeValue time = end;
  for (int64_t k = 0; k <= labelCount; ++k) {
    double x = plotWidth - Share(k, plotWidth, labelCount);
    image.SetPen(shade, 0);
    CStr text;
    struct tm fields {};
    const bool known = LocalFields(time, &fields);
    if (IsUnit("hour") || IsUnit("halfhour")) {
      if (known) {
        text.Format("%02ld:%02ld", static_cast<long>(fields.tm_hour),
                    static_cast<long>(fields.tm_min));
        if (IsWeekend(fields)) {
          image.FillRect(kMargin, kMargin, kMargin + plotWidth, kMargin + plotHeight);
        }
      }
      time -= hourly ? 3600 : 1800;
    } else if (IsUnit("day")) {
      if (known) {
        // The right-most day has no label; each name sits in the middle of its day.
        if (k != labelCount) text.AssignCString(WeekdayAbbreviation(fields));
        if (IsWeekend(fields)) {
          image.FillRect(kMargin + Pixel(x - step), kMargin, kMargin + Pixel(x),
                         kMargin + plotHeight);
        }
      }
      x -= step / 2;
      time -= kSecondsPerDay;
    } else if (IsUnit("month")) {
      if (known) {
        text.Format("%ld %s", static_cast<long>(fields.tm_mday),
                    kEnglishMonthAbbreviations[(fields.tm_mon % 12 + 12) % 12]);
      }
      // Must run before the label is written, since it may lower textTop to make room for the
      // weekday initials.
      MarkMonthDays(image, time, x, step, shade, &textTop);
      time -= kFourWeeks;
    }
    if (text.GetLength() == 0) continue;

    int32_t textWidth = 0;
    int32_t textHeight = 0;
    image.GetTextExtent(text.GetTextOrEmpty(), &textWidth, &textHeight);
    x -= textWidth / 2;
    // The label at the right edge is moved left by a second half of its width so that it ends
    // there: 30 pixels wide at 496, it goes from 481 to 466.
    if (k == 0 && x + textWidth > plotWidth) {
      x -= textWidth / 2;
    } else if (x < 0) {
      x = 0;
    }
    // Skipped only now, so that the shading and the step back in time above still happen for odd
    // labels.
    if (skipOdd && k % 2 == 1) continue;
    image.SetPen(CColour(kBlack), 0);
    image.TextOut(kMargin + Pixel(x), kMargin + plotHeight + textTop, text.GetTextOrEmpty());
  }
}

// The 28 days before a month label, right to left from the label's own day: weekends
// shaded and, on wide charts, each day's weekday initial under the plot.
void CTimeChart::MarkMonthDays(CImage& image, TimeValue labelTime, double x, double step,
                               const CColour& shade, int32_t* textTop) {
  TimeValue day = labelTime + kSecondsPerDay;
  const TimeValue earliest = labelTime - kFourWeeks;
  double previousX = x;
  image.SetFontSize(60);
  while (earliest < day && x > 0) {
    struct tm fields {};
    if (LocalFields(day, &fields)) {
      if (plotWidth > 640) {
        *textTop = 8;
        const char initial[2] = {WeekdayAbbreviation(fields)[0], 0};
        image.SetPen(CColour(kBlack), 0);
        image.TextOut(Pixel(x) + kMargin + 3, kMargin + plotHeight + 1, initial);
      }
      if (IsWeekend(fields)) {
        image.SetPen(shade, 0);
        image.FillRect(Pixel(x) + kMargin + 2, kMargin, Pixel(previousX) + kMargin + 2,
                       kMargin + plotHeight);
      }
    }
    day -= kSecondsPerDay;
    // The old x becomes the right edge of the next band. In the first pass both edges are the
    // same, so shading begins with the label's own day.
    previousX = x;
    x -= step / 28;
  }
  // The caller measures and writes its month label right after this call and relies on size 80.
  image.SetFontSize(80);
}

void CTimeChart::DrawNumericLabels(CImage& image) {
  image.SetPen(CColour(kBlack), 0);
  for (int64_t i = 0; i < labelCount; ++i) {
    CStr text;
    text.Format("%ld", static_cast<long>(i));
    image.TextOut(kMargin + Pixel(Share(i, plotWidth, labelCount)) + 2,
                  kMargin + plotHeight - 12, text.GetTextOrEmpty());
  }
}

void CTimeChart::DrawGrid(CImage& image) {
  image.SetPen(CColour(kMinorGrid), 1);
  for (int64_t i = 0; i <= gridCount; ++i) {
    const int32_t x = kMargin + Pixel(Share(i, plotWidth, gridCount));
    image.MoveTo(x, kMargin);
    image.LineTo(x, kMargin + plotHeight);
  }
  for (int64_t j = 0; j <= valueGrid; ++j) {
    const int32_t y = kMargin + Pixel(Share(j, plotHeight, valueGrid));
    image.MoveTo(kMargin, y);
    image.LineTo(kMargin + plotWidth, y);
  }
  CColour major(kMinorGrid);
  major.AdjustBrightness(-kMajorGridDarkening);
  image.SetPen(major, 1);
  // Whole division: 48 grid steps and 12 labels give a major line every 4 steps. The major lines
  // match the labels only when the grid count is a multiple of the label count.
  const int64_t gridsPerLabel = labelCount != 0 ? gridCount / labelCount : gridCount;
  for (int64_t k = 0; k <= labelCount; ++k) {
    const int32_t x = kMargin + Pixel(Share(k * gridsPerLabel, plotWidth, gridCount));
    image.MoveTo(x, kMargin);
    image.LineTo(x, kMargin + plotHeight);
  }
}

int32_t CTimeChart::HeightOf(const CTimeSeries& one, int64_t index) const {
  const double scale =
      top != 0 ? static_cast<double>(plotHeight) / static_cast<double>(top) : plotHeight;
  // With a plot of 177 pixels and a top of 40, the value 37 gives 163.7, cut to 163. The index
  // must lie within the series; a result above the plot, possible when a later series is longer
  // than the first, is clamped.
  const int64_t value = std::max(one.values[static_cast<size_t>(index)], 0);
  const double height = std::trunc(static_cast<double>(value) * scale);
  return static_cast<int32_t>(std::clamp(height, 0.0, static_cast<double>(std::max(plotHeight, 0))));
}

// One series as one polygon path. In fill mode the path encloses the series' area (in a
// stack, the band between the tops drawn so far and the new ones) and is filled in the
// series colour; in outline mode it traces the highest top drawn in each slot and the
// base line, in the outline colour.
void CTimeChart::DrawSeries(CImage& image, const CTimeSeries& one, bool outline) {
  const int64_t count = static_cast<int64_t>(one.values.size());
  const double slot = Share(1, plotWidth, count);
  const int32_t base = kMargin + plotHeight;
  const int32_t tallest = std::max(plotHeight, 0);
  const bool bars = IsBar();
  // Separate bars are drawn in outline mode only where they are wide enough to show it.
  const bool barEdges = bars && outline && slot > 4;
  image.SetPen(outline ? CColour(kSeriesOutline) : one.colour, 0);
  image.BeginPath();
  // Bars start half a slot early, so that each is centred on the point where a line chart would
  // put its value.
  double x = bars ? kMargin - slot / 2 : kMargin;

  if (IsStacked()) {
    image.MoveTo(Pixel(x), base);
    for (int64_t i = slotOffset + 1; i < count; ++i) {
      if (barEdges) image.MoveTo(Pixel(x), base);
      image.LineTo(Pixel(x), base - stack[i]);
      x += slot;
      if (bars) {
        image.LineTo(Pixel(x), base - stack[i]);
        if (barEdges) image.LineTo(Pixel(x), base);
      }
    }
    if (outline) {
      image.LineTo(Pixel(x), base);
    } else {
      // The stack may change only now, after the lower edge was traced along the old tops. A stack
      // of 30 and a height of 20 make a band from 30 to 50, whose upper edge is then walked back
      // from right to left to close the path.
      for (int64_t i = slotOffset + 1; i < count; ++i) {
        stack[i] = std::min(stack[i] + HeightOf(one, i), tallest);
      }
      for (int64_t i = count - 1; i >= slotOffset + 1; --i) {
        if (bars) image.LineTo(Pixel(x), base - stack[i]);
        x -= slot;
        image.LineTo(Pixel(x), base - stack[i]);
      }
    }
  } else {
    // A chart that ends further back than the series reaches draws only its base.
    const bool firstShown = slotOffset < count;
    const int32_t first = firstShown ? HeightOf(one, slotOffset) : 0;
    if (firstShown) stack[slotOffset] = std::max(stack[slotOffset], first);
    image.MoveTo(kMargin, base);
    image.LineTo(kMargin, base - first);
    for (int64_t i = slotOffset + 1; i < count; ++i) {
      int32_t height = HeightOf(one, i);
      // A value too small for a pixel still shows.
      if (height == 0 && one.values[i] > 0) height = 1;
      // A fill pass records the highest top of each slot and the outline pass reads it back,
      // including the one-pixel minimum, so the outline follows the tallest series.
      if (outline) {
        height = stack[i];
      } else {
        stack[i] = std::max(stack[i], height);
      }
      if (bars) {
        if (barEdges) image.MoveTo(Pixel(x), base);
        image.LineTo(Pixel(x), base - height);
      }
      x += slot;
      image.LineTo(Pixel(x), base - height);
      if (barEdges) image.LineTo(Pixel(x), base);
    }
    image.LineTo(Pixel(x), base);
  }

  if (outline) {
    image.MoveTo(kMargin, base);
    image.LineTo(kMargin + plotWidth, base);
  }
  image.EndPath();
  if (!outline) {
    image.SetPen(one.colour, 0);
    image.FillPath();
  }
  // In outline mode the path is only stroked, which leaves the filled areas visible.
  image.StrokePath();
}
