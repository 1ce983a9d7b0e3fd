// CXMLNode searches by name, path, attribute and namespace prefix (see xml_node.h).
//
// The depth searches recurse once per tree level; parsed trees are bounded by the
// parser's depth limit.
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// NameMatchesWithPrefix compares and skips exactly two characters for this wildcard, so the
// literal and the 2 used there have to change together.
constexpr char kAnyPrefix[] = "*:";
constexpr char kNamespaceDeclaration[] = "xmlns:";
// sizeof counts the terminating zero, hence the - 1: 6 for "xmlns:". SetPrefixForNamespace uses it
// both as compare length and as offset of the declared prefix.
constexpr size_t kNamespaceDeclarationLength = sizeof kNamespaceDeclaration - 1;

}  // namespace

// The wildcard is tested first, so "*:local" works even while a prefix is set. searchPrefix
// belongs to the node being searched, not to this candidate. childName must not be null here; the
// searches check it before they call.
bool CXMLNode::NameMatchesWithPrefix(const char* childName, const CStr& searchPrefix,
                                     Compare compare) const {
  const char* own = name;
  if (own == nullptr) return false;
  if (strncmp(childName, kAnyPrefix, 2) == 0) {
    const char* colon = strchr(own, ':');
    // For "D:prop" and "*:prop" the comparison sees "prop" on both sides. A name without a colon
    // is compared whole, so "*:prop" also matches a plain "prop".
    return compare(colon != nullptr ? colon + 1 : own, childName + 2) == 0;
  }
  if (searchPrefix.IsNotEmpty()) {
    size_t prefixLength = static_cast<size_t>(searchPrefix.GetLength());
    // The prefix part is compared byte for byte whatever compare does. Its test must come first:
    // only a match proves that own is long enough for own + prefixLength. With "D:" set, "prop"
    // matches "D:prop" but not "prop".
    return strncmp(own, searchPrefix.GetData(), prefixLength) == 0 &&
           compare(own + prefixLength, childName) == 0;
  }
  return compare(own, childName) == 0;
}

// The whole level is scanned before any descent or climb, so a match on this level wins over a
// deeper one that comes earlier in the document.
CXMLNode* CXMLNode::FindChild(const char* childName, CXMLNode* start, int32_t mode,
                              Compare compare) {
  if (childName == nullptr || compare == nullptr) return nullptr;
  // The marker is the address -1 and must be replaced before anything dereferences it. In depth
  // mode the descent also begins at first, so subtrees of earlier siblings are not visited.
  CXMLNode* first = start == kFromFirstChild ? firstChild : start;
  if (first == nullptr) return nullptr;
  for (CXMLNode* node = first; node != nullptr; node = node->next) {
    if (node->NameMatchesWithPrefix(childName, prefix, compare)) {
      if (prefix.IsNotEmpty()) node->prefix.Assign(prefix);
      return node;
    }
  }
  if (mode == kSearchDepth) {
    for (CXMLNode* node = first; node != nullptr; node = node->next) {
      // The recursive call matches with the child's own prefix field, so the prefix has to be
      // stored before descending. It stays there even when nothing is found: a search can change
      // the nodes it passes.
      if (prefix.IsNotEmpty()) node->prefix.Assign(prefix);
      if (CXMLNode* found = node->FindChild(childName, kFromFirstChild, kSearchDepth, compare)) {
        return found;
      }
    }
  } else if (mode == kSearchUpward && parent != nullptr && parent != this) {
    // The parent scans from its first child and with its own prefix, not this node's. The climb
    // ends at a null parent; the test against this keeps a self-linked node from recursing
    // forever.
    return parent->FindChild(childName, kFromFirstChild, kSearchUpward, compare);
  }
  return nullptr;
}

CXMLNode* CXMLNode::FindNthChild(const char* childName, int32_t n, int32_t mode,
                                 Compare compare) {
  if (n < 0) return nullptr;
  CXMLNode* start = kFromFirstChild;
  // i is the number of matches already passed; the loop ends only through the return. For children
  // x, y, x and n = 1, the first x is match 0, the scan resumes at y, and the second x is
  // returned.
  for (int32_t i = 0;; ++i) {
    CXMLNode* match = FindChild(childName, start, mode, compare);
    if (match == nullptr || i == n) return match;
    // Behind the last sibling this becomes null, which FindChild takes as an empty scan and not as
    // a restart from the first child.
    start = match->next;
  }
}

CXMLNode* CXMLNode::FindChildWithAttribute(const char* childName, const char* attributeName,
                                           const char* value, CXMLNode* start, int32_t mode,
                                           Compare compare) {
  // Each element of the name is checked and then searched inside before the next one;
  // in depth mode the other elements of the level are searched afterwards, so that
  // every element of the subtree is reached (continuing only behind the last match, as
  // successive FindChild calls would, misses the elements in earlier subtrees).
  if (childName == nullptr || compare == nullptr) return nullptr;
  CXMLNode* first = start == kFromFirstChild ? firstChild : start;
  if (first == nullptr) return nullptr;
  for (CXMLNode* node = first; node != nullptr; node = node->next) {
    if (!node->NameMatchesWithPrefix(childName, prefix, compare)) continue;
    if (prefix.IsNotEmpty()) node->prefix.Assign(prefix);
    // The attribute name is always compared exactly; compare applies to the element name and to
    // the value.
    const char* actual = node->GetAttribute(attributeName, strcmp);
    if (actual != nullptr && value != nullptr && compare(actual, value) == 0) return node;
    // Matching elements are searched inside in depth whatever mode the caller passed, so even
    // kSearchLevel looks below them.
    if (CXMLNode* inside = node->FindChildWithAttribute(childName, attributeName, value,
                                                        kFromFirstChild, kSearchDepth,
                                                        compare)) {
      return inside;
    }
  }
  // For children a, item, c and the name "item", the first pass handles item and its subtree; this
  // one then enters a and c.
  if (mode == kSearchDepth) {
    for (CXMLNode* node = first; node != nullptr; node = node->next) {
      if (node->NameMatchesWithPrefix(childName, prefix, compare)) continue;  // done above
      if (prefix.IsNotEmpty()) node->prefix.Assign(prefix);
      if (CXMLNode* inside = node->FindChildWithAttribute(childName, attributeName, value,
                                                          kFromFirstChild, kSearchDepth,
                                                          compare)) {
        return inside;
      }
    }
  } else if (mode == kSearchUpward && parent != nullptr && parent != this) {
    return parent->FindChildWithAttribute(childName, attributeName, value, kFromFirstChild,
                                          kSearchUpward, compare);
  }
  return nullptr;
}

// node is the element reached so far and found the last successful step. Each step takes the first
// match in depth order and does not go back: "a/b" fails when the first a has no b below it, even
// if a later a has one.
CXMLNode* CXMLNode::FindByPath(const char* path, CXMLNode* start) {
  if (path == nullptr || *path == 0) return nullptr;
  CXMLNode* node = this;
  CXMLNode* from = start;
  CXMLNode* found = nullptr;
  const char* cursor = path;
  for (;;) {
    while (*cursor == '/') ++cursor;
    // A trailing slash ends here with the last step's node, and a path of slashes alone with null.
    if (*cursor == 0) return found;
    const char* stepEnd = strchr(cursor, '/');
    if (stepEnd == nullptr) stepEnd = cursor + strlen(cursor);
    // The step is copied because it is not zero-terminated inside path.
    CStr step(static_cast<int32_t>(stepEnd - cursor), cursor);
    cursor = stepEnd;
    // This applies at each step, not just the first: after reaching server, another "server" step
    // stays there and looks for no child of that name.
    if (node->GetName() != nullptr && CompareTextNoCase(step.GetData(), node->GetName()) == 0) {
      found = node;
    } else {
      found = node->FindChild(step.GetData(), from, kSearchDepth, strcmp);
      if (found == nullptr) return nullptr;
      node = found;
    }
    // start counts for the first step alone, even if that step stayed on this node.
    from = kFromFirstChild;
  }
}

CXMLNode* CXMLNode::FindChildByNamePrefix(const char* namePrefix, const char* argument,
                                          CXMLNode* start, int32_t mode, NameTest test) {
  if (test == nullptr) return nullptr;
  CXMLNode* first = start == kFromFirstChild ? firstChild : start;
  if (first == nullptr) return nullptr;
  // A null and an empty prefix both give 0, and then test receives the whole name.
  size_t prefixLength = namePrefix != nullptr ? strlen(namePrefix) : 0;
  for (CXMLNode* node = first; node != nullptr; node = node->next) {
    const char* own = node->GetName();
    if (own == nullptr) continue;
    if (prefixLength > 0) {
      // "Field7" with the prefix "FIELD" hands "7" to test. The namespace prefix field plays no
      // part in this search.
      if (CompareTextNoCaseN(own, namePrefix, prefixLength) == 0 &&
          test(own + prefixLength, argument) == 0) {
        return node;
      }
    } else if (test(own, argument) == 0) {
      return node;
    }
  }
  if (mode == kSearchDepth) {
    // Unnamed nodes, skipped as candidates above, are still searched inside.
    for (CXMLNode* node = first; node != nullptr; node = node->next) {
      if (CXMLNode* found = node->FindChildByNamePrefix(namePrefix, argument, kFromFirstChild,
                                                        kSearchDepth, test)) {
        return found;
      }
    }
  } else if (mode == kSearchUpward && parent != nullptr && parent != this) {
    return parent->FindChildByNamePrefix(namePrefix, argument, kFromFirstChild, kSearchUpward,
                                         test);
  }
  return nullptr;
}

// Looks at this node's attributes before its children's, in document order; out is left untouched
// when 0 is returned.
int32_t CXMLNode::FindNamespacePrefix(const char* uri, CStr& out) const {
  if (uri == nullptr) return 0;
  int32_t count = attributes != nullptr ? attributes->names.GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* attributeName = attributes->names.GetAt(i);
    const char* value = attributes->values.GetAt(i);
    if (attributeName == nullptr || value == nullptr || strcmp(value, uri) != 0) continue;
    // "xmlns:D" is cut behind its last colon and gets a new one: "D:".
    const char* colon = strrchr(attributeName, ':');
    if (colon != nullptr) {
      out.AssignCString(colon + 1);
      out.AppendChar(':');
    } else {
      out.AssignCString(attributeName);
    }
    return 1;
  }
  for (const CXMLNode* child = firstChild; child != nullptr; child = child->next) {
    if (child->FindNamespacePrefix(uri, out)) return 1;
  }
  return 0;
}

// Reads only this node's own attributes; the first matching declaration wins, and on 0 an earlier
// prefix stays. Once set, the prefix governs which names FindChild accepts from this node.
int32_t CXMLNode::SetPrefixForNamespace(const char* uri) {
  if (uri == nullptr) return 0;
  int32_t count = attributes != nullptr ? attributes->names.GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* attributeName = attributes->names.GetAt(i);
    const char* value = attributes->values.GetAt(i);
    if (attributeName == nullptr || value == nullptr) continue;
    if (CompareTextNoCaseN(attributeName, kNamespaceDeclaration,
                           kNamespaceDeclarationLength) == 0 &&
        CompareTextNoCase(value, uri) == 0) {
      prefix.AssignCString(attributeName + kNamespaceDeclarationLength);
      prefix.AppendChar(':');
      return 1;
    }
  }
  return 0;
}

// The derived prefix is stored, not just returned, so later FindChild calls on this node require
// it.
const char* CXMLNode::GetPrefix() {
  const char* own = name;
  if (!prefix.IsNotEmpty() && own != nullptr) {
    if (const char* colon = strchr(own, ':')) {
      // The + 1 keeps the colon: in "D:prop" it is at index 1, so two bytes, "D:", are taken.
      prefix.SetBytes(static_cast<int32_t>(colon - own + 1), own);
    }
  }
  return prefix.IsNotEmpty() ? prefix.GetData() : nullptr;
}
