// The propstat and response records of a multistatus answer (see dav_prop_stat.h).
#include "mailserver/webapps/webdav/dav_prop_stat.h"

#include "shared/web/http/http_date.h"

namespace {

// Builds the XML of a propstat group one property at a time. Most writers go through AddElement,
// which makes the node, gives it a prefix and appends it; AppendPropertyNode takes a finished node
// instead. Numbers, booleans and dates become text first and pass through AddTyped, which settles
// prefix and data type together. The pointers handed back do not own their nodes; callers use them
// to hang children below a property.
constexpr char kPropStatName[] = "propstat";
constexpr char kDataTypeAttribute[] = "b:dt";
// Texts are UTF-8 as they come from file names and request bodies.
constexpr int32_t kRawText = 1;

CStr DecimalText(int64_t value) {
  CStr text;
  text.AppendInt64(value);
  return text;
}

}  // namespace

CDAVPropStat::CDAVPropStat(const char* propStatPrefix) : CXMLNode(kPropStatName, kRawText, 0) {
  prefix.AssignCString(propStatPrefix != nullptr && *propStatPrefix != 0 ? propStatPrefix
                                                                          : kDAVPropertyPrefix);
}

// Only null falls back to the propstat's prefix; an empty string is used as given, unlike in the
// constructor.
CXMLNode* CDAVPropStat::AddElement(const char* name, const char* elementPrefix) {
  auto element = std::make_unique<CXMLNode>(name, kRawText, 0);
  if (elementPrefix != nullptr) {
    element->prefix.AssignCString(elementPrefix);
  } else {
    element->prefix.Assign(prefix);
  }
  // Taken before the move, which leaves element empty.
  CXMLNode* added = element.get();
  AppendChild(std::move(element));
  return added;
}

CXMLNode* CDAVPropStat::AddTextProperty(const char* name, const char* text,
                                        const char* elementPrefix) {
  CXMLNode* element = AddElement(name, elementPrefix);
  // Null leaves the element without text, so that it can stay empty or receive child nodes.
  if (text != nullptr) element->SetText(text);
  return element;
}

CXMLNode* CDAVPropStat::AddNestedProperty(const char* name, const char* childName,
                                          const char* elementPrefix) {
  CXMLNode* element = AddElement(name, elementPrefix);
  auto child = std::make_unique<CXMLNode>(childName, kRawText, 0);
  // Copied from the parent, not from the propstat, so that both names share a prefix when the
  // caller gave one.
  child->prefix.Assign(element->prefix);
  element->AppendChild(std::move(child));
  return element;
}

CXMLNode* CDAVPropStat::AppendPropertyNode(std::unique_ptr<CXMLNode> node,
                                           const char* elementPrefix) {
  if (node == nullptr) return nullptr;
  // Replaces whatever prefix the node came with.
  node->prefix.AssignCString(elementPrefix != nullptr ? elementPrefix : prefix.GetTextOrEmpty());
  CXMLNode* added = node.get();
  AppendChild(std::move(node));
  return added;
}

// Without a prefix the element gets "a:", even in a propstat built with another one, and a data
// type. An explicit prefix, "a:" included, leaves the data type out.
CXMLNode* CDAVPropStat::AddTyped(const char* name, const char* text, const char* type,
                                 const char* elementPrefix) {
  CXMLNode* element = AddElement(name, elementPrefix != nullptr ? elementPrefix
                                                                : kDAVPropertyPrefix);
  element->SetText(text);
  if (elementPrefix == nullptr) element->AddAttribute(kDataTypeAttribute, type);
  return element;
}

CXMLNode* CDAVPropStat::AddBoolProperty(const char* name, int32_t value,
                                        const char* elementPrefix) {
  // The temporary text lives until the whole call has returned, so the pointer into it stays
  // valid. The value is not reduced to 0 or 1.
  return AddTyped(name, DecimalText(value).GetTextOrEmpty(), "boolean", elementPrefix);
}

CXMLNode* CDAVPropStat::AddIntProperty(const char* name, int32_t value,
                                       const char* elementPrefix) {
  return AddTyped(name, DecimalText(value).GetTextOrEmpty(), "int", elementPrefix);
}

CXMLNode* CDAVPropStat::AddLongProperty(const char* name, int64_t value,
                                        const char* elementPrefix) {
  return AddTyped(name, DecimalText(value).GetTextOrEmpty(), "int", elementPrefix);
}

CXMLNode* CDAVPropStat::AddDateProperty(const char* name, TimeValue time,
                                        const char* elementPrefix) {
  // HTTP-dates in GMT, the form the data type names; clients in other zones read them
  // right, which local times with an offset in that slot are not.
  CStr text;
  AppendHTTPDate(time, text);
  return AddTyped(name, text.GetTextOrEmpty(), "dateTime.rfc1123", elementPrefix);
}

CXMLNode* CDAVPropStat::AddTextPropertySetText(const char* name, const char* text,
                                               const char* elementPrefix) {
  CXMLNode* element = AddElement(name, elementPrefix);
  element->SetText(text);
  return element;
}

CDAVPropStat* CDAVResponse::AddPropStat(int32_t status, const char* prefix) {
  // Each group has its own allocation, so pointers answered earlier survive when the vector grows.
  propStats.push_back(std::make_unique<CDAVPropStat>(prefix));
  propStats.back()->SetStatus(status);
  return propStats.back().get();
}
