// CStatisticsTagResolver: the template tags that show the statistics set in report and
// page templates: a counter's total, the slot values of one of its histories, and pie
// and time charts drawn into PNG images that travel with the rendered text as inline
// items of the template.
//
// Interface:
//   CStatisticsTagResolver(set)   the set is borrowed and outlives the resolver;
//   Resolve / ResolveTag(template, token index, token, out) -> 1 when the token begins
//     with "QZV_STAT_" (case-sensitive), having written its output; else 0, nothing
//     written. The whole tag runs under the set's lock;
//   SetUpTimeAxis(chart, caption, selector) -> the title text: sets the axis of a history
//     chart by the selector "minute", "hour" or "day" (none for another one) and answers
//     the caption before its "/" with "/hour" or "/day" added (the time chart itself
//     draws no title).
//
// Tag grammar: QZV_STAT_<name>[o0,o1,...] in the template's option syntax
// (ParseTokenOptions); a missing option counts as empty.
//   no options                 the total ("<!--ERROR: Statistic '<name>'not found-->"
//                              for an unknown name);
//   unknown name with options  "missing.gif" when o1 begins with "graph", else the
//                              not-found comment;
//   fewer than two options     the total;
//   o0 = caption "/" selector  the selector picks the minute, hour or day history of a
//                              composite counter ("auto": by the set's auto span; any
//                              other non-empty text: minute; no "/": none);
//   o1 "values"                o3, then from slot o2 on (0 = the current slot, 1 the
//                              oldest) every value followed by o4, then o5;
//   o1 "graph"                 writes the image name o2 + "%x%x.png" (graph number, token
//                              index) and attaches a PNG of o4 x o5 pixels under it:
//                              o3 "pie" (slices: colour, counter, label from o6 on),
//                              "overlappie" (the whole o6..o8, its parts from o9 on) or a
//                              time chart in style o3 (series 0: colour o6, the selected
//                              history; series 1 from more than eight options: colour
//                              o8, the same history of counter o9).
//
// Security: the image base name comes from template text and ends up in an inline item
// name and in an HTML src attribute: only [A-Za-z0-9_-] are kept, and a name left empty
// writes nothing. Width and height are clamped to 1 .. kStatChartMaxSide pixels; a
// negative first slot counts as 0. The image is encoded in memory; no file is written.
#ifndef SHARED_REPORTS_STATISTICS_TAG_RESOLVER_H
#define SHARED_REPORTS_STATISTICS_TAG_RESOLVER_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/web/templates/template_tag_resolver.h"

class CStatisticsSet;
class CTimeChart;

inline constexpr char kStatTagPrefix[] = "QZV_STAT_";
inline constexpr int32_t kStatChartMaxSide = 4096;

class CStatisticsTagResolver : public CTemplateTagResolver {
 public:
  explicit CStatisticsTagResolver(CStatisticsSet& set) : set(set) {}
  CStatisticsTagResolver(const CStatisticsTagResolver&) = delete;
  CStatisticsTagResolver& operator=(const CStatisticsTagResolver&) = delete;

  int32_t Resolve(CTemplate* owner, int32_t tokenIndex, const char* tokenText, CStr& out) override;
  int32_t ResolveTag(CTemplate* owner, int32_t tokenIndex, const char* token, CStr& out);

  // Nothing (an empty title) for an empty caption.
  static CStr SetUpTimeAxis(CTimeChart& chart, const char* caption, const char* selector);

 private:
  CStatisticsSet& set;
};

#endif  // SHARED_REPORTS_STATISTICS_TAG_RESOLVER_H
