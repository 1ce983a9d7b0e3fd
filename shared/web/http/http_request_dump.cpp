// The masked request dump.
#include "shared/web/http/http_request_dump.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/traffic_log_masker.h"
#include "shared/platform/file_system.h"
#include "shared/web/http/secret_variable_name.h"

namespace {

constexpr uint32_t kDumpFileMode = 0600;

// Masks the values of secret variables in place: a variable starts at the text's start
// or after "?", "&" or a line end and runs to the next "&", blank or line end.
void MaskVariables(CStr& text, int32_t from) {
  char* data = text.GetData();
  int32_t length = text.GetLength();
  int32_t position = from;
  while (position < length) {
    const int32_t nameStart = position;
    int32_t cursor = position;
    while (cursor < length && strchr("=&? \r\n", data[cursor]) == nullptr) ++cursor;
    if (cursor < length && data[cursor] == '=' &&
        IsSecretVariableName(data + nameStart, cursor - nameStart)) {
      int32_t valueEnd = cursor + 1;
      while (valueEnd < length && strchr("& \r\n", data[valueEnd]) == nullptr) ++valueEnd;
      text.ReplaceRange(valueEnd - cursor - 1, cursor + 1, 3, "***");
      data = text.GetData();
      length = text.GetLength();
      position = cursor + 4;
      continue;
    }
    position = cursor + 1;
  }
}

}  // namespace

void MaskHTTPRequestCredentials(const char* text, int32_t count, CStr& out) {
  if (text == nullptr || count <= 0) return;
  const int32_t start = out.GetLength();
  CTrafficLogMasker masker;
  masker.Mask(CTrafficLogMasker::kReceived, text, count, out);
  MaskVariables(out, start);
}

bool WriteHTTPRequestDump(const char* path, const char* text, int32_t count) {
  CStr masked;
  MaskHTTPRequestCredentials(text, count, masked);
  const uint32_t flags = kFsOpenWrite | kFsOpenCreate | kFsOpenTruncate | kFsOpenNoFollow;
  const int descriptor = FsOpenDescriptor(path, flags, kDumpFileMode, nullptr);
  if (descriptor < 0) return false;
  // A file left by an older run may have wider permissions.
  bool ok = FsChangePermissions(path, kDumpFileMode) == FsError::kNone;
  const int64_t written =
      masked.GetLength() > 0
          ? FsWriteDescriptor(descriptor, masked.GetData(), static_cast<size_t>(masked.GetLength()))
          : 0;
  ok = FsCloseDescriptor(descriptor) && ok && written == masked.GetLength();
  return ok;
}
