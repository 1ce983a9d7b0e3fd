// CStatisticsTagResolver: totals, value lists and charts of the statistics set in
// templates (see statistics_tag_resolver.h).
#include "shared/reports/statistics_tag_resolver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "shared/app/stats/stat_composite_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/colours/colour.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/threads/single_lock.h"
#include "shared/web/images/image.h"
#include "shared/web/images/image_type.h"
#include "shared/web/images/pie_chart.h"
#include "shared/web/images/time_chart.h"
#include "shared/web/templates/template.h"

namespace {

constexpr int32_t kStatTagPrefixLength = sizeof(kStatTagPrefix) - 1;
constexpr char kMissingImage[] = "missing.gif";
// The auto selector's bounds: a report period up to a day shows minutes, up to a week
// hours, anything longer days.
constexpr int32_t kAutoMinuteSpan = 86400;
constexpr int32_t kAutoHourSpan = 604800;
// The first option of the pie slices and the first option of an overlapping pie's parts.
constexpr int32_t kFirstSliceOption = 6;
constexpr int32_t kFirstPartOption = 9;
// A second time series needs more options than this.
constexpr int32_t kSecondSeriesOptions = 8;

// Minute, hour, day: indexes of CStatCompositeCounter::GetHistory.
constexpr int32_t kNoHistory = -1;
constexpr int32_t kMinuteHistory = 0;
constexpr int32_t kHourHistory = 1;
constexpr int32_t kDayHistory = 2;

struct TimeAxisRow {
  const char* selector;
  const char* unit;
  int32_t slotSeconds;
  int32_t gridCount;
  int32_t labelCount;
  const char* titleSuffix;
};

constexpr TimeAxisRow kTimeAxes[] = {
    {"minute", "hour", 300, 24, 12, ""},
    {"hour", "day", 3600, 14, 7, "/hour"},
    {"day", "month", 86400, 16, 4, "/day"},
};

CColour ColourOf(const char* text) {
  CColour colour;
  colour.SetFromText(text);
  return colour;
}

// The tag's options, a missing one read as empty.
class TagOptions {
 public:
  explicit TagOptions(std::unique_ptr<CSZList> list) : list(std::move(list)) {}

  bool Present() const { return list != nullptr; }
  int32_t Count() const { return list != nullptr ? list->GetCount() : 0; }
  const char* At(int32_t index) const {
    const char* text = list != nullptr ? list->GetAt(index) : nullptr;
    return text != nullptr ? text : "";
  }
  bool Has(int32_t index) const { return index < Count(); }
  bool StartsWith(int32_t index, const char* prefix) const {
    return std::strncmp(At(index), prefix, std::strlen(prefix)) == 0;
  }
  int32_t Number(int32_t index) const { return std::atoi(At(index)); }
  CColour Colour(int32_t index) const { return ColourOf(At(index)); }

 private:
  std::unique_ptr<CSZList> list;
};

void AppendNotFound(const CStr& name, CStr& out) {
  out.Append("<!--ERROR: Statistic '");
  out.AppendCStr(name);
  out.Append("'not found-->");
}

void AppendTotal(const CStatCounter& counter, CStr& out) {
  out.AppendLong(static_cast<long>(counter.Get()));
}

// The history selector of the caption option: the text after its first "/", with "auto"
// turned into the history that suits the period of the report being published.
CStr SelectorOf(const char* caption, int32_t autoSpan) {
  const char* slash = std::strchr(caption, '/');
  CStr selector(slash != nullptr ? slash + 1 : "");
  if (selector.Find("auto") != nullptr) {
    selector.AssignCString(autoSpan <= kAutoMinuteSpan ? "minute"
                           : autoSpan <= kAutoHourSpan ? "hour"
                                                       : "day");
  }
  return selector;
}

int32_t HistoryIndexOf(const CStr& selector) {
  const char* text = selector.GetTextOrEmpty();
  if (*text == 0) return kNoHistory;
  if (std::strcmp(text, "hour") == 0) return kHourHistory;
  if (std::strcmp(text, "day") == 0) return kDayHistory;
  return kMinuteHistory;
}

CStatHistory* HistoryOf(CStatCounter* counter, int32_t historyIndex) {
  if (counter == nullptr || counter->GetKind() != kStatKindComposite) return nullptr;
  return static_cast<CStatCompositeCounter*>(counter)->GetHistory(historyIndex);
}

// Every slot of the history from the current one round the ring: the current (still
// filling) slot, then the oldest up to the newest complete one.
std::vector<int32_t> SlotsFromCurrent(const CStatHistory& history) {
  std::vector<int32_t> values(static_cast<size_t>(history.GetSlotCount()));
  history.CopyFromCurrent(values.data());
  return values;
}

void WriteValues(const CStatHistory& history, const TagOptions& options, CStr& out) {
  const int32_t slots = history.GetSlotCount();
  // A negative start would index before the ring.
  const int32_t start = std::max(0, options.Number(2));
  out.Append(options.At(3));
  const char* separator = options.At(4);
  for (int32_t step = start; step < slots; step++) {
    out.AppendLong(static_cast<long>(history.GetSlot((history.GetPosition() + step) % slots)));
    out.Append(separator);
  }
  out.Append(options.At(5));
}

// The base name as it may stand in an item name and an HTML attribute.
CStr SafeImageBaseName(const char* name) {
  CStr safe;
  for (const char* cursor = name; *cursor != 0; cursor++) {
    const char c = *cursor;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      safe.AppendChar(c);
    }
  }
  return safe;
}

int32_t ChartSide(int32_t pixels) { return std::clamp(pixels, 1, kStatChartMaxSide); }

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Slices of a pie: one per found counter of the (colour, counter, label) triples from
// option `first` on; answers the sum of their totals.
int64_t AddPieSlices(CStatisticsSet& set, const TagOptions& options, int32_t first,
                     CPieChart& pie) {
  int64_t sum = 0;
  for (int32_t index = first; index < options.Count(); index += 3) {
    CStatCounter* counter = set.FindCounter(options.At(index + 1));
    if (counter == nullptr) continue;
    pie.AddSlice(options.Colour(index), CColour(0), counter->Get(), options.At(index + 2));
    sum += counter->Get();
  }
  return sum;
}

void DrawPie(CStatisticsSet& set, const TagOptions& options, bool overlapping, int32_t width,
             int32_t height, CImage& image) {
  CPieChart pie;
  pie.outlineColour = ColourOf("#000000");
  pie.backgroundColour = ColourOf("#ffffff");
  if (!overlapping) {
    AddPieSlices(set, options, kFirstSliceOption, pie);
  } else {
    const int64_t parts = AddPieSlices(set, options, kFirstPartOption, pie);
    // The whole's slice shows what the parts leave of it.
    if (CStatCounter* whole = set.FindCounter(options.At(7))) {
      pie.AddSlice(options.Colour(6), CColour(0), ClampToInt32(whole->Get() - parts),
                   options.At(8));
    }
  }
  pie.Draw(width, height, image);
}

// False (and the error comment written) when the counter has no history to draw.
bool DrawTimeChart(CStatisticsSet& set, const CStr& name, CStatCounter* counter,
                   const TagOptions& options, const CStr& selector, int32_t width, int32_t height,
                   CImage& image, CStr& out) {
  const int32_t historyIndex = HistoryIndexOf(selector);
  const CStatHistory* history = HistoryOf(counter, historyIndex);
  if (history == nullptr) {
    out.Append("<!--ERROR: Non audit stat '");
    out.AppendCStr(name);
    out.Append("' selected for graph display-->");
    return false;
  }
  CTimeChart chart;
  chart.style.AssignCString(options.At(3));
  chart.outerBackground = ColourOf("#ffffff");
  chart.plotBackground = ColourOf("#fffffe");
  CStatisticsTagResolver::SetUpTimeAxis(chart, options.At(0), selector.GetTextOrEmpty());
  const std::vector<int32_t> first = SlotsFromCurrent(*history);
  chart.SetSeriesColour(0, options.Colour(6));
  chart.SetSeriesValues(0, static_cast<int32_t>(first.size()), first.data());
  if (options.Count() > kSecondSeriesOptions) {
    // The second series shows the same span of another counter, so both share the axis.
    if (const CStatHistory* other = HistoryOf(set.FindCounter(options.At(9)), historyIndex)) {
      const std::vector<int32_t> second = SlotsFromCurrent(*other);
      chart.SetSeriesColour(1, options.Colour(8));
      chart.SetSeriesValues(1, static_cast<int32_t>(second.size()), second.data());
    }
  }
  chart.Draw(width, height, image);
  // Only the area round the plot is transparent; the plot keeps its near-white.
  image.SetTransparentColour(chart.outerBackground);
  return true;
}

}  // namespace

int32_t CStatisticsTagResolver::Resolve(CTemplate* owner, int32_t tokenIndex, const char* tokenText,
                                        CStr& out) {
  return ResolveTag(owner, tokenIndex, tokenText, out);
}

CStr CStatisticsTagResolver::SetUpTimeAxis(CTimeChart& chart, const char* caption,
                                           const char* selector) {
  CStr title;
  if (caption == nullptr || *caption == 0) return title;
  title.AppendUpToChar(caption, '/');
  const TimeAxisRow* row = nullptr;
  for (const TimeAxisRow& candidate : kTimeAxes) {
    if (selector != nullptr && std::strcmp(selector, candidate.selector) == 0) row = &candidate;
  }
  if (row == nullptr) {
    chart.SetOptions("time", nullptr, 0, 0, 0, 0);
    return title;
  }
  chart.SetOptions("time", row->unit, row->slotSeconds, row->gridCount, row->labelCount, 0);
  title.Append(row->titleSuffix);
  return title;
}

int32_t CStatisticsTagResolver::ResolveTag(CTemplate* owner, int32_t tokenIndex, const char* token,
                                           CStr& out) {
  if (token == nullptr || std::strncmp(token, kStatTagPrefix, kStatTagPrefixLength) != 0) {
    return 0;
  }
  CSingleLock hold(set.GetLock(), 1);
  CStr name;
  name.AppendUpToChar(token + kStatTagPrefixLength, '[');
  CStatCounter* counter = set.FindCounter(name.GetTextOrEmpty());
  const TagOptions options(ParseTokenOptions(token));

  if (!options.Present()) {
    if (counter != nullptr) {
      AppendTotal(*counter, out);
    } else {
      AppendNotFound(name, out);
    }
    return 1;
  }
  if (counter == nullptr) {
    if (options.StartsWith(1, "graph")) {
      out.Append(kMissingImage);
    } else {
      AppendNotFound(name, out);
    }
    return 1;
  }
  if (options.Count() < 2) {
    AppendTotal(*counter, out);
    return 1;
  }

  const CStr selector = SelectorOf(options.At(0), set.GetAutoSpan());
  if (options.StartsWith(1, "values")) {
    const CStatHistory* history = HistoryOf(counter, HistoryIndexOf(selector));
    if (history == nullptr) {
      out.Append("<!--ERROR: Non audit stat'");
      out.AppendCStr(name);
      out.Append("' selected for values display-->");
    } else {
      WriteValues(*history, options, out);
    }
    return 1;
  }
  if (!options.StartsWith(1, "graph") || !options.Has(2)) return 1;

  CStr imageName = SafeImageBaseName(options.At(2));
  if (!imageName.IsNotEmpty()) return 1;
  imageName.AppendFormat("%x%x.png", static_cast<unsigned>(set.NextGraphNumber()),
                         static_cast<unsigned>(tokenIndex));
  out.AppendCStr(imageName);

  const int32_t width = ChartSide(options.Number(4));
  const int32_t height = ChartSide(options.Number(5));
  CImage image;
  if (image.Create(width, height) != 0) return 1;
  image.SetPen(ColourOf("#ffffff"), 0);
  image.FillRect(0, 0, width, height);
  const char* kind = options.At(3);
  if (std::strcmp(kind, "pie") == 0 || std::strcmp(kind, "overlappie") == 0) {
    DrawPie(set, options, std::strcmp(kind, "overlappie") == 0, width, height, image);
  } else if (!DrawTimeChart(set, name, counter, options, selector, width, height, image, out)) {
    return 1;
  }
  CStr bytes;
  image.Encode(kImageTypePng, bytes);
  if (owner != nullptr) owner->AddInlineItem(imageName.GetTextOrEmpty(), bytes);
  return 1;
}
