// libFuzzer target: the RTF reader on arbitrary bytes (a TNEF part's RTF body comes from
// anyone's mail). The text never outgrows the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shared/email/rtf/rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  CStr text(static_cast<int32_t>(size), data);
  CRtfReader reader;
  reader.ConvertToText(text);
  if (text.GetLength() > static_cast<int32_t>(size)) std::abort();
  return 0;
}
