// The tags every page knows without a request (see common_tags.h).
#include "shared/web/interface/common_tags.h"

#include <cstring>

#include "shared/base/calendar/cal_date_time.h"
#include "shared/base/os/program_identity.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/cached_clock.h"

namespace {

// Compares only as many bytes as tag has, so anything may follow the name in token. A token
// shorter than tag fails at its terminator.
bool TagIs(const char* token, const char* tag) { return strncmp(token, tag, strlen(tag)) == 0; }

// Replaces only the space character; other bytes, markup characters included, are copied
// unchanged.
void AppendWithNonBreakingSpaces(const char* text, CStr& out) {
  for (const char* c = text; *c != 0; ++c) {
    if (*c == ' ') {
      out.Append("&nbsp;");
    } else {
      out.AppendBytes(1, c);
    }
  }
}

}  // namespace

// A result of 0 leaves out untouched, so the caller can offer the token elsewhere; 1 means
// handled, even if the text was empty. The order of the tests matters: QZV_DATEEPOCH also begins
// with QZV_DATE and would come out as a date if that were tested first.
int32_t ResolveCommonTags(const char* token, CStr& out) {
  if (token == nullptr) return 0;
  // Longer names before the names they begin with.
  if (TagIs(token, "QZV_DATEEPOCH")) {
    out.AppendFormat("%lld", static_cast<long long>(ReadSystemClock()));
  } else if (TagIs(token, "QZV_DATE")) {
    out.AppendDate(ReadSystemClock(), true);
  } else if (TagIs(token, "QZV_PRODUCTVERSION")) {
    out.Append(GetRunningProductVersion());
  } else if (TagIs(token, "QZV_PRODUCTBUILD")) {
    out.Append(GetRunningProductBuild());
  } else if (TagIs(token, "QZV_PRODUCTNAMENBSP")) {
    AppendWithNonBreakingSpaces(GetRunningProductName(), out);
  } else if (TagIs(token, "QZV_PRODUCTNAME")) {
    out.Append(GetRunningProductName());
  } else if (TagIs(token, "QZV_PRODUCTUID")) {
    out.Append(GetRunningExeName());
  } else if (TagIs(token, "QZV_SERVERTIME")) {
    CalNow(0).Format(out);
  } else {
    return 0;
  }
  return 1;
}
