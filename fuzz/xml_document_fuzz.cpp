// libFuzzer target: the XML document parser on arbitrary bytes (documents arrive from
// the network at the archive service), in both its automatic and its ISO-8859-1 mode.
// Whatever parses is written, and the written text must parse back to a tree with the
// same elements and attributes. (Element texts are not compared: the writer's line
// breaks after a text that precedes child elements join that text when read again.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "shared/base/lists/sz_list.h"
#include "shared/storage/xml/xml_document.h"

namespace {

bool SameText(const char* a, const char* b) {
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// Names and attributes of both trees, node by node.
bool SameShape(const CXMLNode* a, const CXMLNode* b) {
  std::vector<std::pair<const CXMLNode*, const CXMLNode*>> pending{{a, b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if ((x == nullptr) != (y == nullptr)) return false;
    if (x == nullptr) continue;
    if (!SameText(x->GetName(), y->GetName())) return false;
    const CSZList* names = x->GetAttributeNames();
    const CSZList* otherNames = y->GetAttributeNames();
    const CSZList* values = x->GetAttributeValues();
    const CSZList* otherValues = y->GetAttributeValues();
    int32_t count = names ? names->GetCount() : 0;
    if (count != (otherNames ? otherNames->GetCount() : 0)) return false;
    for (int32_t i = 0; i < count; ++i) {
      if (!SameText(names->GetAt(i), otherNames->GetAt(i)) || !SameText(values->GetAt(i), otherValues->GetAt(i))) {
        return false;
      }
    }
    const CXMLNode* child = x->GetFirstChild();
    const CXMLNode* otherChild = y->GetFirstChild();
    while (child != nullptr || otherChild != nullptr) {
      pending.emplace_back(child, otherChild);
      if (child == nullptr || otherChild == nullptr) break;
      child = child->NextSibling();
      otherChild = otherChild->NextSibling();
    }
  }
  return true;
}

}  // namespace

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
    Check(SameShape(document.root.get(), again.root.get()), "elements and attributes survive the round trip");
  }
  return 0;
}
