// CPieChart: the pie's square, the slice angles, the percentage labels and the legend.
#include "shared/web/images/pie_chart.h"

#include <algorithm>
#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/web/images/image.h"
#include "shared/web/images/image_geometry.h"

namespace {

// Turns a list of counted slices into a pie with percentage labels and a legend. Draw fixes the
// pie's square, converts the counts to angles, paints the background, then the slices and finally
// the legend, which therefore lies on top. The square's fields and each slice's value carry the
// results between these steps, so both must be computed before the slices are drawn.
constexpr int32_t kFullCircle = 360;
// 100 / 360, so a 90 degree slice reads 25%.
constexpr double kPercentPerDegree = 0.2777777777777778;
// Where a slice's label sits: this share of the side from the centre, a few degrees past
// the middle of the slice.
constexpr double kLabelRadius = 0.3;
constexpr int32_t kLabelTurn = 5;

}  // namespace

CPieChart::CPieChart() = default;
CPieChart::~CPieChart() = default;

// The colours are copied. A negative value is stored as given and counts as 0 only when the angles
// are assigned.
int32_t CPieChart::AddSlice(const CColour& fill, const CColour& text, int32_t value,
                            const char* label) {
  auto slice = std::make_unique<CPieSlice>();
  slice->fill.CopyFrom(fill);
  slice->text.CopyFrom(text);
  slice->value = value;
  if (label != nullptr) slice->label = label;
  slices.push_back(std::move(slice));
  return 1;
}

// Drawing again keeps the same angles, since they already add up to 360. A slice added in between
// is weighed against those angles, not the original counts.
void CPieChart::Draw(int32_t width, int32_t height, CImage& image) {
  ComputeSquare(width, height);
  AssignAngles();
  image.SetPen(backgroundColour, 0);
  image.FillRect(0, 0, width, height);
  DrawSlices(image, width);
  DrawLegend(image, width);
}

// The largest square within the image less a twentieth above and below and an
// eighteenth at each side, centred across and resting on the bottom of that area.
void CPieChart::ComputeSquare(int32_t width, int32_t height) {
  const int32_t areaTop = height / 20;
  const int32_t areaBottom = height - height / 20;
  const int32_t areaLeft = width / 18;
  const int32_t areaRight = width - width / 18;
  // For 360 x 200 the area is 320 x 180, so the side is 180 and the square runs from (90, 10) to
  // (270, 190).
  const int32_t side = std::min(areaRight - areaLeft, areaBottom - areaTop);
  left = areaLeft + (areaRight - areaLeft - side) / 2;
  right = left + side;
  bottom = areaBottom;
  top = bottom - side;
}

void CPieChart::AssignAngles() {
  int64_t total = 0;
  for (const auto& slice : slices) total += std::max(slice->value, 0);
  int64_t assigned = 0;
  for (const auto& slice : slices) {
    const int64_t degrees = int64_t{std::max(slice->value, 0)} * kFullCircle;
    slice->value = static_cast<int32_t>(total != 0 ? degrees / total : degrees);
    assigned += slice->value;
  }
  // Values 1, 1 and 5 give 51, 51 and 257 degrees; the last slice takes the missing one. If all
  // values are 0, it takes the whole circle.
  if (!slices.empty() && assigned < kFullCircle) {
    slices.back()->value += static_cast<int32_t>(kFullCircle - assigned);
  }
}

void CPieChart::DrawSlices(CImage& image, int32_t width) {
  // A 350-pixel width needs more than 15 degrees for a label; from 1050 up, more than 5 is enough.
  const int32_t threshold = std::max(5, 20 - width / 70);
  const int32_t side = right - left;
  const int32_t centreX = (left + right) / 2;
  const int32_t centreY = (top + bottom) / 2;
  int32_t start = 0;
  for (const auto& slice : slices) {
    const int32_t angle = slice->value;
    const int32_t end = start + angle;
    if (angle != 0) {
      image.SetPen(slice->fill, 0);
      image.FillPie(left, top, right, bottom, start, end);
    }
    image.SetPen(outlineColour, 0);
    image.Pie(left, top, right, bottom, start, end);
    if (angle > threshold) {
      CStr text;
      text.Format("%.0f%%", angle * kPercentPerDegree);
      ImagePoint centre;
      // A slice from 0 to 90 gets its label at 50 degrees, at six tenths of the pie's radius.
      PointOnCircle(centreX, centreY, static_cast<int32_t>(side * kLabelRadius),
                    end - angle / 2 + kLabelTurn, &centre);
      int32_t textWidth = 0;
      int32_t textHeight = 0;
      image.GetTextExtent(text.GetTextOrEmpty(), &textWidth, &textHeight);
      image.SetPen(slice->text, 0);
      image.TextOut(centre.x - textWidth / 2, centre.y - textHeight / 2, text.GetTextOrEmpty());
    }
    start = end;
  }
}

void CPieChart::DrawLegend(CImage& image, int32_t width) {
  std::vector<const CPieSlice*> ordered;
  for (const auto& slice : slices) ordered.push_back(slice.get());
  // Sorts borrowed pointers, so the slices keep their drawing order. Length is counted in bytes,
  // and equal lengths stay in insertion order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const CPieSlice* a, const CPieSlice* b) {
    return a->label.size() > b->label.size();
  });
  int32_t row = 0;
  for (const CPieSlice* slice : ordered) {
    if (slice->label.empty()) continue;
    int32_t textWidth = 0;
    int32_t textHeight = 0;
    image.GetTextExtent(slice->label.c_str(), &textWidth, &textHeight);
    // Leaves two pixels between box and image edge, and two on each side of the text.
    const int32_t boxLeft = width - (textWidth + 4) - 2;
    const int32_t boxTop = row * textHeight;
    image.SetPen(slice->fill, 0);
    image.FillRect(boxLeft, boxTop, width - 2, boxTop + textHeight);
    image.SetPen(outlineColour, 0);
    image.Rectangle(boxLeft, boxTop, width - 2, boxTop + textHeight);
    image.TextOut(width - (textWidth + 4), boxTop, slice->label.c_str());
    ++row;
  }
}
