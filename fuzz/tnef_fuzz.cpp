// libFuzzer target: the TNEF library bound to CTnefContent (what the parse helper runs),
// and the helper's answer as the caller reads it back.
//
// libytnef loses its earlier buffer when a damaged stream repeats an attribute (an
// attachment's file name or data, a MAPI block): the pointer is overwritten, so nothing
// outside the library can free it. The programs run the library only in the parse
// helper, one process per stream whose memory ends with it, so leaks from inside the
// library are suppressed here; a leak of our own code still fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shared/email/tnef/tnef_content.h"
#include "shared/email/tnef/tnef_library_reader.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libytnef.so\n"; }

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
