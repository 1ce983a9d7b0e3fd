// The request size limits from a server's configuration section (see
// http_request_limits_reader.h).
#include "shared/web/http/http_request_limits_reader.h"

#include <algorithm>

#include "shared/app/config/config.h"
#include "shared/base/strings/str.h"

namespace {

constexpr int64_t kBytesPerKB = 1024;

// The setting's value in bytes, or currentBytes when the setting is not there or not
// positive; never above ceilingKB.
int64_t ReadKB(CConfig& configuration, CXMLNode* schemaRoot, const char* sectionUid,
               const char* parameter, int64_t currentBytes, int64_t ceilingKB) {
  CStr name;
  name.Format("%s:%s", sectionUid != nullptr ? sectionUid : "", parameter);
  const int64_t currentKB = std::min(currentBytes / kBytesPerKB, ceilingKB);
  int32_t valueKB = static_cast<int32_t>(currentKB);
  const int32_t found =
      configuration.GetInt(schemaRoot, name.GetTextOrEmpty(), valueKB, nullptr, -1, -1);
  // Unchanged also when the current value is no whole number of KB.
  if (found == -2 || valueKB <= 0 || valueKB == currentKB) return currentBytes;
  return std::min<int64_t>(valueKB, ceilingKB) * kBytesPerKB;
}

}  // namespace

void ReadHTTPRequestLimits(CConfig& configuration, CXMLNode* schemaRoot,
                           const char* sectionUid, CHTTPRequestLimits& limits) {
  limits.maxHeadBytes = static_cast<int32_t>(ReadKB(configuration, schemaRoot, sectionUid,
                                                    "httpheadlimit", limits.maxHeadBytes,
                                                    kMaxHTTPHeadSizeKB));
  limits.maxBodyBytes = static_cast<int32_t>(ReadKB(configuration, schemaRoot, sectionUid,
                                                    "httpbodylimit", limits.maxBodyBytes,
                                                    kMaxHTTPBodySizeKB));
  limits.maxUploadBytes = ReadKB(configuration, schemaRoot, sectionUid, "httpuploadlimit",
                                 limits.maxUploadBytes, INT32_MAX);
}
