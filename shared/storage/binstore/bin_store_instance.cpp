// CBinStoreInstance: reading and writing one "inst" element of a ".meta" file.
#include "shared/storage/binstore/bin_store_instance.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/strings/escapes.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

constexpr char kElementInstance[] = "inst";
constexpr char kEscapedFragmentElement[] = "text";

void AttributeText(const CXMLNode* element, const char* name, CXStr& out) {
  out.SetText(element->GetAttribute(name));
}

}  // namespace

// strtoll stops at the first character that is not a digit, so text without a leading number also
// reads as 0, and a value beyond 64 bits is clamped to the nearest limit.
int64_t ReadNumberAttribute(const CXMLNode* element, const char* name) {
  const char* value = element->GetAttribute(name);
  return value != nullptr ? strtoll(value, nullptr, 10) : 0;
}

void MakeFragmentWellFormed(const char* fragment, CStr& out) {
  out.Empty();
  // No fragment stays empty rather than becoming an empty "text" element.
  if (fragment == nullptr || *fragment == 0) return;
  // An XML document has exactly one root, so the fragment is wrapped in an element for the trial
  // parse; bare text can then pass too.
  CStr wrapped("<f>");
  wrapped.Append(fragment);
  wrapped.Append("</f>");
  CXMLDocument probe;
  probe.encoding = kXmlEncodingUtf8;
  if (probe.Parse(wrapped.GetLength(), wrapped.GetData()) == 0 && probe.root != nullptr) {
    // The parse only decides; the caller's own bytes are kept, without the wrapper.
    out.Append(fragment);
    return;
  }
  out.Append("<");
  out.Append(kEscapedFragmentElement);
  out.Append(">");
  out.AppendAmpEscaped(static_cast<int32_t>(strlen(fragment)), fragment);
  out.Append("</");
  out.Append(kEscapedFragmentElement);
  out.Append(">");
}

void CBinStoreInstance::Set(const FileStatus& sourceStatus, const char* itemName,
                            const char* contentType, const char* sourcePath,
                            const char* fragment) {
  status = sourceStatus;
  name.SetText(itemName);
  ctype.AssignCString(contentType);
  path.SetText(sourcePath);
  MakeFragmentWellFormed(fragment, xml);
  // The time of adding comes from the clock, while the other times are those of the source file.
  add = ReadSystemClock();
  flg = 0;
}

void CBinStoreInstance::ReadXML(CXMLNode* element) {
  // Clears whatever an earlier use left in the status before the three stored times are filled in.
  status = FileStatus();
  status.modifiedTime = ReadNumberAttribute(element, "mod");
  status.creationTime = ReadNumberAttribute(element, "crt");
  status.accessTime = ReadNumberAttribute(element, "acc");
  flg = static_cast<int32_t>(ReadNumberAttribute(element, "flg"));
  add = ReadNumberAttribute(element, "add");
  AttributeText(element, "name", name);
  AttributeText(element, "path", path);
  ctype.AssignCString(element->GetAttribute("ctype"));
  // The pointer leads into the parsed tree and is valid only while that document lives; xml below
  // receives its own text.
  node = element->GetFirstChild();
  xml.Empty();
  if (node != nullptr) node->Write(xml, kXmlEscapeUtf8);
}

void CBinStoreInstance::WriteXML(CStr& out) const {
  out.Append("<");
  out.Append(kElementInstance);
  out.AppendXMLAttribute("name", name.GetTextOrEmpty());
  out.AppendXMLAttribute("ctype", ctype.GetTextOrEmpty());
  out.AppendXMLAttribute("path", path.GetTextOrEmpty());
  out.AppendIntAttribute("add", add);
  out.AppendIntAttribute("mod", status.modifiedTime);
  out.AppendIntAttribute("acc", status.accessTime);
  out.AppendIntAttribute("crt", status.creationTime);
  out.AppendIntAttribute("flg", flg);
  out.Append(">\r\n");
  // The fragment goes out unescaped, so xml must already be well-formed here: Set ensures it
  // through MakeFragmentWellFormed, and ReadXML fills it from a parsed node.
  out.AppendCStr(xml);
  out.Append("</");
  out.Append(kElementInstance);
  out.Append(">\r\n");
}
