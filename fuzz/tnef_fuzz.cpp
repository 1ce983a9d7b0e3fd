// libFuzzer target: the TNEF library bound to CTnefContent (what the parse helper runs),
// and the helper's answer as the caller reads it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shared/email/tnef/tnef_content.h"
#include "shared/email/tnef/tnef_library_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  CTnefContent content;
  ReadTnefWithLibrary(data, static_cast<int32_t>(size), content);
  CStr wire;
  if (!content.AppendWireForm(wire)) return 0;
  // What the helper writes, the caller reads back as it was.
  CTnefContent copy;
  if (!copy.ReadWireForm(wire.GetData(), wire.GetLength())) std::abort();
  // Any bytes as an answer: refused or read, never read past.
  copy.ReadWireForm(reinterpret_cast<const char*>(data), static_cast<int64_t>(size));
  return 0;
}
