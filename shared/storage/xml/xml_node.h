// CXMLNode: one element of an XML document: its text, name, namespace prefix,
// attributes in document order, children and parent.
//
// Interface:
//   construction            unnamed, named (the parser's form), named with a text;
//   structure               AppendChild, NextSibling, IsNamed, GetRoot, DeleteChild,
//                           DetachChild, GetName, GetFirstChild, GetParent;
//   attributes              AddAttribute, AddAttributeDecoded, SetAttribute(Int/OnOff),
//                           GetAttribute(Int/Bool), HasAttributes, the two lists;
//   text                    SetText, SetTextFrom, SetTextInt/Long/Float/OnOff,
//                           GetChildText;
//   searches                FindChild, FindNthChild, FindChildWithAttribute, FindByPath,
//                           FindChildByNamePrefix, the namespace-prefix operations
//                           (xml_node_search.cpp);
//   output                  Write, WriteSelected, WriteSelectedList, WriteSelectedPath
//                           (xml_node_write.cpp).
//
// Text model: the CStr base is the element's text, the concatenation of all character
// data directly inside the element, in document order, white space between children
// included; it is never trimmed when stored (the writer drops leading white space).
// With rawText 1 texts and attribute values are UTF-8 as the parser delivered them;
// otherwise they are 8-bit (Latin-1) text.
//
// Invariants:
//   - a node owns its children: the chain firstChild -> next -> ... -> lastChild, and
//     each of them has parent == this node;
//   - the two attribute lists are both absent or both present with the same count;
//     index i of one belongs to index i of the other; duplicates are allowed;
//   - a node is in at most one chain; a detached node has neither next nor parent.
//
// Security: the destructor and Write walk the tree without recursion, so any depth is
// safe for them. The searches recurse once per level; trees from the parser are at most
// kXmlMaxDepth deep (xml_document.h), which keeps that recursion bounded.
#ifndef SHARED_STORAGE_XML_XML_NODE_H
#define SHARED_STORAGE_XML_XML_NODE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

class CXMLNode : public CStr {
 public:
  // A text comparison of the C library kind (strcmp, strcasecmp): 0 for equal.
  using Compare = int (*)(const char* text, const char* other);
  // The test of FindChildByNamePrefix: 0 when the rest of a name passes.
  using NameTest = int (*)(const char* rest, const char* argument);

  // The `start` of the searches that means "from the first child"; any other value is
  // the sibling to begin with, and null is an empty scan.
  static inline CXMLNode* const kFromFirstChild = reinterpret_cast<CXMLNode*>(-1);

  // Search modes: only the children scanned, then in depth, then upward via parents.
  static constexpr int32_t kSearchLevel = 0;
  static constexpr int32_t kSearchDepth = 1;
  static constexpr int32_t kSearchUpward = 2;

  CXMLNode(int32_t rawText, int32_t cdata);
  CXMLNode(const char* name, int32_t rawText, int32_t cdata);
  CXMLNode(const char* name, const char* text, int32_t rawText, int32_t cdata);
  ~CXMLNode() override;
  CXMLNode(const CXMLNode&) = delete;
  CXMLNode& operator=(const CXMLNode&) = delete;

  // --- Structure -----------------------------------------------------------------
  // Puts child (and the siblings chained behind it) behind the last child; each of them
  // gets this node as parent. Null does nothing. Answers this node. The child must not
  // be this node or one of its ancestors (a detached node never is one).
  CXMLNode* AppendChild(std::unique_ptr<CXMLNode> child);
  // The next sibling; with a name, the next sibling whose name equals it byte for byte.
  CXMLNode* NextSibling(const char* name = nullptr) const;
  bool IsNamed(const char* text) const;
  // The top of the tree: parent links followed up (stopping at a link to itself).
  CXMLNode* GetRoot();
  // Unlinks child and deletes it with its subtree; nothing when it is not a child.
  void DeleteChild(CXMLNode* child);
  // Unlinks child and hands it over (next and parent cleared); null when it is not a
  // child of this node.
  std::unique_ptr<CXMLNode> DetachChild(CXMLNode* child);

  const char* GetName() const { return name; }  // null for an unnamed node
  CXMLNode* GetFirstChild() const { return firstChild; }
  CXMLNode* GetParent() const { return parent; }

  // --- Attributes ----------------------------------------------------------------
  // Nothing for a null or empty value; else copies are appended (no duplicate check).
  void AddAttribute(const char* attributeName, const char* value);
  // The parser's form: the value as the parser delivers it (UTF-8, references already
  // resolved); kept as it is in raw-text mode, else converted to 8-bit text.
  void AddAttributeDecoded(const char* attributeName, const char* value);
  // Replaces the value of the first attribute whose name matches (a null value stores
  // an empty one), else AddAttribute.
  void SetAttribute(const char* attributeName, const char* value, Compare compare = strcmp);
  void SetAttributeInt(const char* attributeName, int32_t number, Compare compare = strcmp);
  void SetAttributeOnOff(const char* attributeName, bool flag, Compare compare = strcmp);
  const char* GetAttribute(const char* attributeName, Compare compare = strcmp) const;
  int32_t GetAttributeInt(const char* attributeName, Compare compare = strcmp) const;
  bool GetAttributeBool(const char* attributeName, Compare compare = strcmp) const;
  bool HasAttributes() const;
  CSZList* GetAttributeNames() const { return attributes ? &attributes->names : nullptr; }
  CSZList* GetAttributeValues() const { return attributes ? &attributes->values : nullptr; }

  // --- Text (every setter answers 1) ---------------------------------------------
  int32_t SetText(const char* text);
  // Takes the malloc'ed text *heapText as the node's text and clears the pointer.
  int32_t SetTextFrom(char** heapText);
  int32_t SetTextInt(int32_t number);
  int32_t SetTextLong(int64_t number);
  int32_t SetTextFloat(double number);
  int32_t SetTextOnOff(bool flag);
  // FindChild's result's text; null when nothing is found or its text was never set.
  const char* GetChildText(const char* childName, CXMLNode* start = kFromFirstChild,
                           int32_t mode = kSearchLevel, Compare compare = strcmp);

  // --- Searches (xml_node_search.cpp) --------------------------------------------
  // An element named `name` among the children from start. A name "*:local" matches
  // any prefix; with this node's prefix set, only names carrying that prefix match and
  // the match receives the prefix. Mode 1 then looks inside each scanned child in
  // order, mode 2 among the parent's children and so on upward.
  CXMLNode* FindChild(const char* childName, CXMLNode* start = kFromFirstChild,
                      int32_t mode = kSearchLevel, Compare compare = strcmp);
  // Match number n (from 0) of successive FindChild calls.
  CXMLNode* FindNthChild(const char* childName, int32_t n, int32_t mode = kSearchLevel,
                         Compare compare = strcmp);
  // Depth-first: an element named `name` whose attribute equals value.
  CXMLNode* FindChildWithAttribute(const char* childName, const char* attributeName,
                                   const char* value, CXMLNode* start = kFromFirstChild,
                                   int32_t mode = kSearchDepth, Compare compare = strcmp);
  // Follows a '/'-separated path of element names (empty steps skipped); a step equal
  // to the current node's own name (ignoring case) stays on that node.
  CXMLNode* FindByPath(const char* path, CXMLNode* start = kFromFirstChild);
  // An element whose name begins with prefix (ignoring case; none: any name) and whose
  // remainder passes test(remainder, argument).
  CXMLNode* FindChildByNamePrefix(const char* namePrefix, const char* argument,
                                  CXMLNode* start, int32_t mode, NameTest test);
  // Namespace prefixes: the prefix declared for uri here or below ("D:"), 1/0.
  int32_t FindNamespacePrefix(const char* uri, CStr& out) const;
  // Makes the prefix that an "xmlns:" attribute of this node declares for uri the
  // node's prefix; 1/0.
  int32_t SetPrefixForNamespace(const char* uri);
  // The prefix, derived from the name ("D:" of "D:prop") when not yet set; null when
  // there is none.
  const char* GetPrefix();

  // --- Output (xml_node_write.cpp); each answers 0 ---------------------------------
  // The node and its subtree as XML text; mode is the CStr::AppendEscaped mode of texts
  // and attribute values (1 for whole documents).
  int32_t Write(CStr& out, int32_t mode) const;
  // The parts chosen by simple paths separated by '|': "name/child", "*/child",
  // "name/@attribute", "name/@*".
  int32_t WriteSelected(const char* selection, CStr& out, int32_t mode) const;
  int32_t WriteSelectedList(const CSZList& paths, CStr& out, int32_t mode) const;
  int32_t WriteSelectedPath(const char* path, CStr& out, int32_t mode) const;

  // Namespace prefix including its colon ("D:"), empty when none is known.
  CStr prefix;
  // 1: texts and attribute values are UTF-8 as parsed; else 8-bit text.
  int32_t rawText;
  // The text is written as a CDATA section.
  int32_t cdata;

 private:
  bool NameMatchesWithPrefix(const char* childName, const CStr& searchPrefix,
                             Compare compare) const;
  // Writes the start tag, the attributes and the text; answers whether the element was
  // left open (a closing tag is then due).
  bool WriteOpening(CStr& out, int32_t mode) const;
  void WriteClosing(CStr& out, bool open) const;
  void WriteAttributes(CStr& out, int32_t mode) const;
  void WriteWhole(CStr& out, int32_t mode) const;
  void WriteAttributeElements(const char* attributeName, CStr& out, int32_t mode) const;
  int32_t FindAttributeIndex(const char* attributeName, Compare compare) const;

  // The attribute lists, made together on the first attribute; index i of names belongs
  // to index i of values.
  struct Attributes {
    Attributes();
    CSZList names;
    CSZList values;
  };

  // Documents have many nodes, made and freed in bulk: a node is kept small and short
  // names live inside it instead of in a heap block of their own.
  static constexpr size_t kInlineNameSize = 16;
  void SetName(const char* text);

  char* name = nullptr;  // null, inlineName, or an owned heap copy (freed with free())
  CXMLNode* next = nullptr;        // owned by the parent's chain
  CXMLNode* firstChild = nullptr;  // owned
  CXMLNode* lastChild = nullptr;   // the end of the chain from firstChild
  std::unique_ptr<Attributes> attributes;
  CXMLNode* parent = nullptr;      // not owned; null for a root or a detached node
  char inlineName[kInlineNameSize];
};

#endif  // SHARED_STORAGE_XML_XML_NODE_H
