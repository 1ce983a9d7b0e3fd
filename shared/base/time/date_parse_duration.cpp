// ParseDuration: times of day and durations of settings ("2:30 PM", "1h30m", "90").
#include <cstdint>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/date_parse.h"
#include "shared/base/time/leading_int.h"

namespace {

// The lower-case unit letters are separators too, so "1h30m" is 1 and 30; the pieces
// "AM" and "PM" survive only in upper case ("2:30 pm" leaves "p", which counts nothing).
constexpr char kDurationDelimiters[] = ":.; hmso";

int32_t Saturate(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t ParseDuration(const char* text) {
  if (text == nullptr || *text == 0) return 0;
  const CStr work(text);
  std::unique_ptr<CSZList> pieces =
      work.Tokenize(kDurationDelimiters, 0, nullptr, false, false, false);
  if (!pieces || pieces->GetCount() == 0) return 0;

  const int64_t firstValue = LeadingInt(pieces->GetAt(0));
  int64_t seconds = firstValue * 3600;
  const bool morning = pieces->ContainsNoCase("am");
  const bool afternoon = pieces->ContainsNoCase("pm");
  if (afternoon && !morning && firstValue < 12) seconds += 12 * 3600;
  if (morning && firstValue == 12) seconds -= 12 * 3600;
  if (pieces->GetCount() > 1) seconds += static_cast<int64_t>(LeadingInt(pieces->GetAt(1))) * 60;
  if (pieces->GetCount() > 2) seconds += LeadingInt(pieces->GetAt(2));
  return Saturate(seconds);
}
