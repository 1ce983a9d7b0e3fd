// The statistics set and its counters written as XML (see statistics_xml.h).
#include "shared/app/stats/statistics_xml.h"


#include "shared/app/stats/stat_composite_counter.h"
#include "shared/app/stats/stat_history.h"
#include "shared/app/stats/stat_ring_file.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/threads/single_lock.h"

namespace {

// Turns counters into XML text by appending to the caller's string, which is not cleared first.
// GetXml writes the head from the slot starts of four rings, then passes the listed counters, or
// those of the whole registry, to AppendXml, which picks the element's form by the counter's kind.
// GetXml holds the set's lock from the head to the closing tag; AppendXml takes no lock of its
// own.
constexpr char kStatElement[] = "stat";
constexpr char kHistoryNames[3][7] = {"minute", "hour", "day"};

// Leaves the tag unclosed, because the caller goes on with either a value attribute or the closing
// bracket.
void AppendStatOpen(const CStatCounter& counter, CStr& out) {
  out.AppendChar('<');
  out.Append(kStatElement);
  out.AppendXMLAttribute("name", counter.GetName());
}

void AppendHistoryData(const CStatHistory& history, const char* name, CStr& out) {
  const CStatRingFile* ring = history.GetRingFile();
  out.Append("\n\t<data");
  out.AppendXMLAttribute("name", name);
  out.AppendIntAttribute("length", history.GetSlotCount());
  // A history without a ring file has no period to report, so 0 is written.
  out.AppendIntAttribute("period", ring != nullptr ? ring->GetPeriod() : 0);
  out.AppendChar('>');
  history.AppendValues(out);
  out.Append("</data>");
}

}  // namespace

void AppendXml(const CStatCounter& counter, CStr& out) {
  // The kind is all that justifies the unchecked casts here and below, so a counter's kind must
  // match its class.
  if (counter.GetKind() == kStatKindHistory) {
    AppendStatOpen(counter, out);
    out.Append("><data>");
    static_cast<const CStatHistory&>(counter).AppendValues(out);
    out.Append("</data></stat>\n");
    return;
  }
  AppendStatOpen(counter, out);
  out.AppendIntAttribute("value", counter.Get());
  if (counter.GetKind() != kStatKindComposite) {
    out.Append("/>\n");
    return;
  }
  const auto& composite = static_cast<const CStatCompositeCounter&>(counter);
  out.AppendChar('>');
  AppendHistoryData(composite.GetMinute(), kHistoryNames[0], out);
  AppendHistoryData(composite.GetHour(), kHistoryNames[1], out);
  AppendHistoryData(composite.GetDay(), kHistoryNames[2], out);
  out.Append("\n</stat>\n");
}

int32_t CStatisticsSet::GetXml(const CSZList* names, CStr* out) {
  if (out == nullptr) return -1;
  CSingleLock guard(&lock, 1);
  out->Append("<statistics ");
  out->AppendIntAttribute("time", rings[kStatRingCurrent].GetSlotStart());
  out->AppendIntAttribute("minute", rings[kStatRingMinute].GetSlotStart());
  out->AppendIntAttribute("hour", rings[kStatRingHour].GetSlotStart());
  out->AppendIntAttribute("day", rings[kStatRingDay].GetSlotStart());
  out->Append(">\n");
  // A name listed twice gives two elements, and a list whose names are all unknown gives none;
  // only a missing or empty list selects the whole registry.
  if (names != nullptr && names->GetCount() > 0) {
    for (int32_t index = 0; index < names->GetCount(); index++) {
      const char* name = names->GetAt(index);
      const CStatCounter* counter = FindCounter(name);
      if (counter != nullptr) AppendXml(*counter, *out);
    }
  } else {
    for (int32_t bucketIndex = 0; bucketIndex < registry.GetBucketCount(); bucketIndex++) {
      const CHashIndex<CStatCounter>::Bucket* bucket = registry.GetBucket(bucketIndex);
      for (int32_t slot = 0; bucket != nullptr && slot < bucket->count; slot++) {
        const CStatCounter* counter = bucket->items[slot].item;
        if (counter != nullptr) AppendXml(*counter, *out);
      }
    }
  }
  out->Append("</statistics>");
  return -1;
}
