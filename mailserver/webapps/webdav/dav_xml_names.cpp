// Matching WebDAV body elements by local name, finding the body's "DAV:" prefix and
// naming each requested property once (see dav_xml_names.h).
#include "mailserver/webapps/webdav/dav_xml_names.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// An array and not a pointer, so that sizeof less one gives its length, 5.
constexpr char kDeclaration[] = "xmlns";

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameByte(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The prefix an attribute declares for "DAV:" into out ("X:" or ""), or false.
bool DeclaredPrefix(const char* attributeName, const char* value, CStr& out) {
  // The namespace must match exactly, case included.
  if (attributeName == nullptr || value == nullptr || std::strcmp(value, kDAVNamespace) != 0) {
    return false;
  }
  const size_t length = sizeof kDeclaration - 1;
  if (std::strncmp(attributeName, kDeclaration, length) != 0) return false;
  // Only the end of the name or a ":" may follow "xmlns"; a name such as "xmlnsfoo" passes the
  // comparison above and is turned away below.
  if (attributeName[length] == 0) {
    out.Empty();
    return true;
  }
  if (attributeName[length] != ':') return false;
  const char* prefix = attributeName + length + 1;
  // This also refuses an empty prefix, "xmlns:", because the terminating NUL starts no name.
  if (!IsNameStart(*prefix)) return false;
  for (const char* cursor = prefix; *cursor != 0; ++cursor) {
    if (!IsNameByte(*cursor)) return false;
  }
  // "b" is the data-type namespace on every answer; "xml..." prefixes are reserved.
  if (std::strcmp(prefix, "b") == 0 || AsciiStrEqualNoCaseN(prefix, "xml", 3)) return false;
  // Nothing is written to out before every check has passed, so a rejected declaration leaves it
  // as it was. The colon is kept with the prefix: "xmlns:D" gives "D:".
  out.AssignCString(prefix);
  out.AppendChar(':');
  return true;
}

// The two lists run in parallel: entry i of one belongs to entry i of the other.
bool FindOnNode(const CXMLNode* node, CStr& out) {
  const CSZList* names = node->GetAttributeNames();
  const CSZList* values = node->GetAttributeValues();
  if (names == nullptr || values == nullptr) return false;
  for (int32_t i = 0; i < names->GetCount(); ++i) {
    if (DeclaredPrefix(names->GetAt(i), values->GetAt(i), out)) return true;
  }
  return false;
}

}  // namespace

// The result points into name and lives no longer than it does. A null name gives "", so the
// callers can compare the result directly.
const char* DAVLocalName(const char* name) {
  if (name == nullptr) return "";
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

CXMLNode* FindDAVChild(const CXMLNode* parent, const char* localName) {
  if (parent == nullptr || localName == nullptr) return nullptr;
  for (CXMLNode* child = parent->GetFirstChild(); child != nullptr; child = child->NextSibling()) {
    if (child->GetName() != nullptr && std::strcmp(DAVLocalName(child->GetName()), localName) == 0) {
      return child;
    }
  }
  return nullptr;
}

// Level by level, the declaration nearest the root wins.
bool FindDAVPrefix(const CXMLNode* root, bool descend, CStr& out) {
  if (root == nullptr) return false;
  // Breadth first without recursion: a body may nest as deep as the parser allows.
  std::vector<const CXMLNode*> level{root};
  while (!level.empty()) {
    std::vector<const CXMLNode*> next;
    for (const CXMLNode* node : level) {
      if (FindOnNode(node, out)) return true;
      // Without descend, next stays empty and the search ends after the root.
      if (!descend) continue;
      for (const CXMLNode* child = node->GetFirstChild(); child != nullptr;
           child = child->NextSibling()) {
        next.push_back(child);
      }
    }
    level.swap(next);
  }
  return false;
}

// Counting comes first, in a pass of its own, so that a refusal leaves the tree untouched.
// Duplicates count too: with most at 2, the same name three times is refused.
bool KeepEachDAVPropertyOnce(CXMLNode* prop, int32_t most) {
  if (prop == nullptr) return true;
  int32_t count = 0;
  for (const CXMLNode* child = prop->GetFirstChild(); child != nullptr; child = child->NextSibling()) {
    if (child->GetName() != nullptr && ++count > most) return false;
  }
  std::set<std::string> seen;
  for (CXMLNode* child = prop->GetFirstChild(); child != nullptr;) {
    // Fetched before the child may be deleted, as its link is gone afterwards.
    CXMLNode* next = child->NextSibling();
    if (child->GetName() != nullptr) {
      std::string name = DAVLocalName(child->GetName());
      for (char& c : name) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
      // "D:getetag" and "x:GetETag" both become "getetag": the first stays, the second goes.
      if (!seen.insert(name).second) prop->DeleteChild(child);
    }
    child = next;
  }
  return true;
}
