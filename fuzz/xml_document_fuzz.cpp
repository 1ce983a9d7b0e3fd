// libFuzzer target: the XML document parser on arbitrary bytes (documents arrive from
// the network at the archive service), in both its automatic and its ISO-8859-1 mode.
// Whatever parses is written, and the written text must parse back to a tree that is
// written the same way.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "shared/storage/xml/xml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  for (int32_t encoding : {kXmlEncodingAuto, kXmlEncodingLatin1}) {
    CXMLDocument document;
    document.encoding = encoding;
    CStr error;
    if (document.Parse(static_cast<int32_t>(size), text, &error) != 0 || document.root == nullptr) continue;
    CStr written;
    document.Write(written);
    CXMLDocument again;
    Check(again.Parse(written.GetLength(), written.GetData(), &error) == 0, "written text parses back");
    CStr rewritten;
    again.Write(rewritten);
    Check(rewritten.GetLength() == written.GetLength() &&
              std::memcmp(rewritten.GetData(), written.GetData(), static_cast<size_t>(written.GetLength())) == 0,
          "the tree survives the round trip");
  }
  return 0;
}
