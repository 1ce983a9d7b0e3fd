// CXMLNode output: the tree as XML text, whole or through selections (see xml_node.h).
#include <cstring>
#include <memory>
#include <vector>

#include "shared/base/strings/escapes.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/storage/xml/xml_text_codec.h"

namespace {

// Two routes append to a caller's CStr and leave the tree unchanged. Write pairs WriteOpening with
// WriteClosing for every element, and the flag returned by the first tells the second which end
// the tag needs. WriteSelected splits its argument at "|", and WriteSelectedPath then matches one
// path step per tree level until it reaches WriteWhole or WriteAttributeElements. WriteWhole goes
// back to Write for the children, so both routes share the layout below a selected element.
constexpr char kLeadingBlanks[] = " \r\n\t";

// The element name as written: the prefix goes in front of a bare name only, so a name
// that carries its own prefix ("D:prop") is not written twice-prefixed.
void AppendQualifiedName(CStr& out, const CStr& prefix, const char* name) {
  if (name == nullptr) return;
  // The prefix holds its own colon: "D:" and "prop" give "D:prop".
  if (prefix.IsNotEmpty() && strchr(name, ':') == nullptr) out.AppendCStr(prefix);
  out.Append(name);
}

}  // namespace

void CXMLNode::WriteAttributes(CStr& out, int32_t mode) const {
  int32_t count = attributes != nullptr ? attributes->names.GetCount() : 0;
  // Raw text is UTF-8, so its values take the UTF-8 escape whatever mode the caller passes.
  int32_t valueMode = rawText == 1 ? kXmlEscapeUtf8 : mode;
  for (int32_t i = 0; i < count; ++i) {
    const char* attributeName = attributes->names.GetAt(i);
    if (attributeName == nullptr) continue;
    const char* value = attributes->values.GetAt(i);
    out.AppendChar(' ');
    out.Append(attributeName);
    out.Append("=\"");
    // A null value still gets its quotes, as name="", because XML has no attribute without a
    // value.
    if (value != nullptr) {
      out.AppendEscaped(static_cast<int32_t>(strlen(value)), value, valueMode);
    }
    out.AppendChar('"');
  }
}

// Returns true once '>' is written; on false the tag is still unfinished and WriteClosing must end
// it with "/>".
bool CXMLNode::WriteOpening(CStr& out, int32_t mode) const {
  out.AppendChar('<');
  AppendQualifiedName(out, prefix, name);
  WriteAttributes(out, mode);
  bool open = false;
  if (IsNotEmpty()) {
    out.AppendChar('>');
    if (cdata) {
      AppendCDataSection(out, data, length, rawText == 1);
    } else if (rawText == 1) {
      AppendRawTextEscaped(out, data, length);
    } else {
      // For "\n  x" of length 4, three blanks are skipped and one character is written. strspn
      // stops only at a non-blank or the terminator, so the clamp keeps the count below from going
      // negative.
      int32_t skipped = static_cast<int32_t>(strspn(data, kLeadingBlanks));
      if (skipped > length) skipped = length;
      out.AppendEscaped(length - skipped, data + skipped, mode);
    }
    open = true;
  }
  // Without text the '>' is still due before the first child; after text it must not be written
  // twice.
  if (firstChild != nullptr && !open) {
    out.AppendChar('>');
    open = true;
  }
  return open;
}

void CXMLNode::WriteClosing(CStr& out, bool open) const {
  if (open) {
    out.Append("</");
    AppendQualifiedName(out, prefix, name);
    out.Append(">\n");
  } else {
    out.Append("/>\n");
  }
}

int32_t CXMLNode::Write(CStr& out, int32_t mode) const {
  // Depth first with an explicit stack, so that no tree depth can exhaust the call stack.
  struct Frame {
    const CXMLNode* node;
    const CXMLNode* nextChild;
    bool open;
  };
  std::vector<Frame> stack;
  stack.push_back({this, firstChild, WriteOpening(out, mode)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (const CXMLNode* child = top.nextChild) {
      // Advance before the push: push_back may reallocate the vector and leave top dangling.
      top.nextChild = child->next;
      bool open = child->WriteOpening(out, mode);
      stack.push_back({child, child->firstChild, open});
    } else {
      top.node->WriteClosing(out, top.open);
      stack.pop_back();
    }
  }
  return 0;
}

// --- Selections ------------------------------------------------------------------------

int32_t CXMLNode::WriteSelected(const char* selection, CStr& out, int32_t mode) const {
  if (selection == nullptr) return 0;
  CStr text(selection);
  std::unique_ptr<CSZList> paths = text.Tokenize("|", 4, nullptr, false, false, false);
  if (paths == nullptr) return WriteSelectedPath(selection, out, mode);
  return WriteSelectedList(*paths, out, mode);
}

int32_t CXMLNode::WriteSelectedList(const CSZList& paths, CStr& out, int32_t mode) const {
  int32_t count = paths.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    // Output follows the order of the paths, not of the document, and an element matched by two
    // paths is written twice.
    if (const char* path = paths.GetAt(i)) WriteSelectedPath(path, out, mode);
  }
  return 0;
}

// The first step names this node itself, not a child. On doc, "doc/body" leaves "/body" for each
// child, which drops the slash and compares its own name. Recursion is bounded by the steps in the
// path.
int32_t CXMLNode::WriteSelectedPath(const char* path, CStr& out, int32_t mode) const {
  if (path == nullptr) return 0;
  while (*path == '/') ++path;
  size_t stepLength;
  if (*path == '*') {
    stepLength = 1;
  } else {
    const char* own = name;
    // An empty name would match any path and consume none of it.
    if (own == nullptr || *own == 0) return 0;
    stepLength = strlen(own);
    if (strncmp(path, own, stepLength) != 0) return 0;
  }
  // The comparison covers only the length of the name, so the next character decides: "docx" on
  // doc leaves "x", which fits no branch and writes nothing.
  const char* after = path + stepLength;
  if (*after == 0 || (after[0] == '/' && after[1] == 0)) {
    WriteWhole(out, mode);
  } else if (*after == '/' && after[1] == '@') {
    WriteAttributeElements(after + 2, out, mode);
  } else if (*after == '/') {
    for (const CXMLNode* child = firstChild; child != nullptr; child = child->next) {
      child->WriteSelectedPath(after, out, mode);
    }
  }
  return 0;
}

// Each match becomes an element of its own, so "@*" on id and lang gives two.
void CXMLNode::WriteAttributeElements(const char* attributeName, CStr& out, int32_t mode) const {
  int32_t count = attributes != nullptr ? attributes->names.GetCount() : 0;
  bool every = strcmp(attributeName, "*") == 0;
  int32_t valueMode = rawText == 1 ? kXmlEscapeUtf8 : mode;
  for (int32_t i = 0; i < count; ++i) {
    const char* entry = attributes->names.GetAt(i);
    const char* value = attributes->values.GetAt(i);
    if (entry == nullptr || value == nullptr) continue;
    if (!every && strcmp(entry, attributeName) != 0) continue;
    out.AppendChar('<');
    out.Append(name != nullptr ? name : "");
    out.AppendChar(' ');
    out.Append(entry);
    out.Append("=\"");
    out.AppendEscaped(static_cast<int32_t>(strlen(value)), value, valueMode);
    out.Append("\" />");
  }
}

void CXMLNode::WriteWhole(CStr& out, int32_t mode) const {
  // A selected element keeps its attributes, written as Write writes them.
  out.AppendChar('<');
  out.Append(name != nullptr ? name : "");
  WriteAttributes(out, mode);
  out.AppendChar('>');
  if (rawText == 1) {
    AppendRawTextEscaped(out, data, length);
  } else {
    // Unlike WriteOpening, this keeps leading blanks.
    out.AppendEscaped(length, data, mode);
  }
  for (const CXMLNode* child = firstChild; child != nullptr; child = child->next) {
    child->Write(out, kXmlEscape);
  }
  out.Append("</");
  out.Append(name != nullptr ? name : "");
  out.AppendChar('>');
}
