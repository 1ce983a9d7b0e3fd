// CXMLNode: construction, tree structure, attributes and text (see xml_node.h).
#include "shared/storage/xml/xml_node.h"

#include <cstdlib>

#include "shared/base/strings/str_search.h"
#include "shared/storage/xml/xml_text_codec.h"

namespace {

// Keeps one XML element as a tree node: its text lies in the CStr base, its attributes in two
// parallel lists that are created with the first attribute. A parent owns its children through a
// chain of plain next pointers between firstChild and lastChild. A unique_ptr carries ownership
// only while a node enters through AppendChild or leaves through DetachChild. The attribute
// getters and setters share one lookup, FindAttributeIndex, so they agree on which entry a name
// means.
constexpr int32_t kAttributeListCapacity = 4;

}  // namespace

CXMLNode::Attributes::Attributes()
    : names(kAttributeListCapacity), values(kAttributeListCapacity) {}

CXMLNode::CXMLNode(int32_t rawText, int32_t cdata) : rawText(rawText), cdata(cdata) {}

CXMLNode::CXMLNode(const char* name, int32_t rawText, int32_t cdata)
    : rawText(rawText), cdata(cdata) {
  SetName(name);
}

CXMLNode::CXMLNode(const char* name, const char* text, int32_t rawText, int32_t cdata)
    : CStr(text), rawText(rawText), cdata(cdata) {
  SetName(name);
}

// Short names, counted with their terminator, live inside the node and longer ones on the heap.
// The destructor tells the two apart by comparing the pointer with inlineName. A null text leaves
// the name as it is.
void CXMLNode::SetName(const char* text) {
  if (text == nullptr) return;
  size_t size = strlen(text) + 1;
  if (size <= kInlineNameSize) {
    memcpy(inlineName, text, size);
    name = inlineName;
  } else {
    name = strdup(text);  // null when memory runs out: an unnamed node
  }
}

CXMLNode::~CXMLNode() {
  // The subtree goes without recursion, so no depth can exhaust the stack: each node's
  // children are spliced into the work chain in its place before it is deleted
  // childless.
  CXMLNode* pending = firstChild;
  firstChild = lastChild = nullptr;
  while (pending != nullptr) {
    CXMLNode* node = pending;
    if (node->firstChild != nullptr) {
      // With A, B pending and x, y below A, y is linked to B and the work goes on at x: the chain
      // is then x, y, B.
      node->lastChild->next = node->next;
      pending = node->firstChild;
    } else {
      pending = node->next;
    }
    // The links must be cleared before the delete, or the node's own destructor would walk
    // children that are now in the work chain.
    node->firstChild = node->lastChild = node->next = nullptr;
    delete node;
  }
  if (name != inlineName) free(name);
}

// --- Structure -------------------------------------------------------------------------

CXMLNode* CXMLNode::AppendChild(std::unique_ptr<CXMLNode> child) {
  if (child == nullptr) return this;
  CXMLNode* head = child.release();
  CXMLNode* tail = head;
  // The node handed in may head a chain of siblings. All of them are adopted, and the last one
  // becomes the new end of the list.
  for (CXMLNode* node = head; node != nullptr; node = node->next) {
    node->parent = this;
    tail = node;
  }
  if (lastChild != nullptr) {
    lastChild->next = head;
  } else {
    firstChild = head;
  }
  lastChild = tail;
  return this;
}

// A null name accepts the next sibling whatever it is called.
CXMLNode* CXMLNode::NextSibling(const char* siblingName) const {
  for (CXMLNode* node = next; node != nullptr; node = node->next) {
    if (siblingName == nullptr || node->IsNamed(siblingName)) return node;
  }
  return nullptr;
}

bool CXMLNode::IsNamed(const char* text) const {
  return text != nullptr && name != nullptr && strcmp(name, text) == 0;
}

// The climb also ends at a node that is its own parent, which would otherwise loop forever.
CXMLNode* CXMLNode::GetRoot() {
  CXMLNode* node = this;
  while (node->parent != nullptr && node->parent != node) node = node->parent;
  return node;
}

// The returned owner is a temporary, so the child and its subtree are destroyed at the end of the
// statement. A node that is not a direct child is left alone.
void CXMLNode::DeleteChild(CXMLNode* child) { DetachChild(child); }

std::unique_ptr<CXMLNode> CXMLNode::DetachChild(CXMLNode* child) {
  if (child == nullptr) return nullptr;
  CXMLNode* previous = nullptr;
  CXMLNode* node = firstChild;
  // The walk finds the predecessor, which the one-way chain does not store, and also proves that
  // the node is a direct child.
  while (node != nullptr && node != child) {
    previous = node;
    node = node->next;
  }
  if (node == nullptr) return nullptr;
  if (previous != nullptr) {
    previous->next = child->next;
  } else {
    firstChild = child->next;
  }
  // For an only child previous is null, so both ends of the list become null together.
  if (lastChild == child) lastChild = previous;
  // Without this cut, AppendChild would follow the old link and adopt the former siblings too.
  child->next = nullptr;
  child->parent = nullptr;
  return std::unique_ptr<CXMLNode>(child);
}

// --- Attributes ------------------------------------------------------------------------

void CXMLNode::AddAttribute(const char* attributeName, const char* value) {
  // An empty value adds nothing, so SetAttribute with "" cannot create an attribute, though it
  // does empty an existing one.
  if (attributeName == nullptr || value == nullptr || *value == 0) return;
  if (attributes == nullptr) attributes = std::make_unique<Attributes>();
  int32_t index = attributes->names.Add(attributeName);
  if (index < 0) return;
  // Both lists stay the same length: a value that cannot be stored takes its name along.
  if (attributes->values.Add(value) < 0) attributes->names.DeleteAt(index);
}

void CXMLNode::AddAttributeDecoded(const char* attributeName, const char* value) {
  if (value == nullptr || *value == 0) return;
  // Only bytes from 0x80 up change; most values have none and need no copy.
  bool ascii = true;
  for (const char* c = value; *c != 0 && ascii; ++c) ascii = static_cast<unsigned char>(*c) < 0x80;
  // With rawText at 1 the bytes are stored as they came; otherwise a value with bytes from 0x80 up
  // is converted first.
  if (rawText == 1 || ascii) {
    AddAttribute(attributeName, value);
    return;
  }
  CStr converted;
  AppendUtf8As8Bit(converted, value, static_cast<int32_t>(strlen(value)));
  AddAttribute(attributeName, converted.GetData());
}

// The first match wins. AddAttribute does not look for duplicates, so a second entry with the same
// name stays hidden behind the first.
int32_t CXMLNode::FindAttributeIndex(const char* attributeName, Compare compare) const {
  if (attributeName == nullptr || attributes == nullptr || compare == nullptr) return -1;
  int32_t count = attributes->names.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const char* entry = attributes->names.GetAt(i);
    if (entry != nullptr && compare(entry, attributeName) == 0) return i;
  }
  return -1;
}

void CXMLNode::SetAttribute(const char* attributeName, const char* value, Compare compare) {
  int32_t index = FindAttributeIndex(attributeName, compare);
  if (index < 0) {
    AddAttribute(attributeName, value);
    return;
  }
  attributes->values.ReplaceTextAt(index, value != nullptr ? value : "");
}

void CXMLNode::SetAttributeInt(const char* attributeName, int32_t number, Compare compare) {
  CStr text;
  text.AppendInt(number);
  SetAttribute(attributeName, text.GetData(), compare);
}

void CXMLNode::SetAttributeOnOff(const char* attributeName, bool flag, Compare compare) {
  SetAttribute(attributeName, flag ? "On" : "Off", compare);
}

const char* CXMLNode::GetAttribute(const char* attributeName, Compare compare) const {
  int32_t index = FindAttributeIndex(attributeName, compare);
  return index >= 0 ? attributes->values.GetAt(index) : nullptr;
}

// A missing attribute and one without leading digits both give 0; "12px" gives 12.
int32_t CXMLNode::GetAttributeInt(const char* attributeName, Compare compare) const {
  const char* value = GetAttribute(attributeName, compare);
  return value != nullptr ? atoi(value) : 0;
}

bool CXMLNode::GetAttributeBool(const char* attributeName, Compare compare) const {
  const char* value = GetAttribute(attributeName, compare);
  return value != nullptr && ParseBool(value);
}

// The lists can exist and be empty, when the first value could not be stored and its name was
// removed again.
bool CXMLNode::HasAttributes() const {
  return attributes != nullptr && attributes->names.GetCount() > 0;
}

// --- Text ------------------------------------------------------------------------------

int32_t CXMLNode::SetText(const char* text) {
  AssignCString(text);
  return 1;
}

int32_t CXMLNode::SetTextFrom(char** heapText) {
  AdoptCString(heapText);
  return 1;
}

int32_t CXMLNode::SetTextInt(int32_t number) {
  // The number is appended, so the old text must go first: 7 after "5" would otherwise read "57".
  Empty();
  AppendInt(number);
  return 1;
}

int32_t CXMLNode::SetTextLong(int64_t number) {
  Empty();
  AppendInt64(number);
  return 1;
}

int32_t CXMLNode::SetTextFloat(double number) {
  // This format writes six decimals: 0.5 becomes "0.500000", and 0.0000001 becomes "0.000000".
  Format("%f", number);
  return 1;
}

int32_t CXMLNode::SetTextOnOff(bool flag) { return SetText(flag ? "On" : "Off"); }

const char* CXMLNode::GetChildText(const char* childName, CXMLNode* start, int32_t mode,
                                   Compare compare) {
  CXMLNode* child = FindChild(childName, start, mode, compare);
  // Null tells the caller that no child matched.
  return child != nullptr ? child->GetData() : nullptr;
}
