// The statistics set as an XML document: every counter's total and, for composite
// counters, the minute, hour and day histories. The admin verb that returns statistics
// sends this text to administration tools, which read it by element and attribute name.
//
// Interface:
//   AppendXml(counter, out)     one counter's element, appended to out:
//       single:    <stat name="n" value="v"/> LF
//       composite: <stat name="n" value="v"> then, for minute, hour and day,
//                  LF TAB <data name="minute" length="288" period="300">v,v,...,</data>
//                  and finally LF </stat> LF
//       history:   <stat name=""><data>v,v,...,</data></stat> LF
//   CStatisticsSet::GetXml(names, out) -> -1 (declared in statistics_set.h):
//       <statistics  time=".." minute=".." hour=".." day=".."> LF, the counters (the
//       named ones in list order, names looked up without case and skipped when unknown;
//       all in registry order without a list or with an empty one), "</statistics>".
//
// Names are written escaped for an attribute value; numbers are decimal.
#ifndef SHARED_APP_STATS_STATISTICS_XML_H
#define SHARED_APP_STATS_STATISTICS_XML_H

#include "shared/base/strings/str.h"

class CStatCounter;

void AppendXml(const CStatCounter& counter, CStr& out);

#endif  // SHARED_APP_STATS_STATISTICS_XML_H
