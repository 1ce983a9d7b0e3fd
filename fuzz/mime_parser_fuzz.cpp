// libFuzzer target: the MIME parser on arbitrary messages (everything that arrives by
// SMTP). The whole tree is walked, every leaf read and the message written back; the
// unedited output must equal the input, and nesting stays within its bound.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/mime/mime_part.h"

namespace {

int32_t Walk(CMimeEntity& entity) {
  int32_t depth = 0;
  for (CMimePart* part = entity.GetFirstSubPart(kWalkMessages); part != nullptr;
       part = entity.GetNextSubPart(part, kWalkMessages)) {
    part->GetCharset();
    part->GetContentDisposition();
    part->ReadContent(0, -1);
    int32_t below = Walk(*part) + 1;
    if (below > depth) depth = below;
  }
  return depth;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  CMemoryStream stream;
  stream.Write(static_cast<int32_t>(size), data);
  CMimePart top;
  auto* window = new CFileTextSpan(0, static_cast<int32_t>(size));
  top.SetRawSource(&stream, &window);
  Check(Walk(top) <= kMaxMimeDepth, "nesting depth bounded");
  CStr out;
  top.WriteAll(out);
  Check(out.GetLength() == static_cast<int32_t>(size) &&
            (size == 0 || std::memcmp(out.GetData(), data, size) == 0),
        "unedited output equals the input");
  return 0;
}
