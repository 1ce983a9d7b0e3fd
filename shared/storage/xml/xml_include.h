// The include element "xmlinclude": which file it may read, and the element it brings
// into the document being parsed. The parser (xml_document.cpp) grafts the element in.
//
// Interface:
//   ReadIncludeRequest(attributes)          the element's attributes file, type, node,
//                                           matchatt, replace and flatten;
//   ResolveIncludePath(base, file, &path)   the confinement check;
//   LoadIncludedElement(base, request, maxDepth)  reads, rewrites and parses the file and
//                                           takes out the element it names.
//
// Security: an include reads a file named inside the XML. The parser resolves includes
// only for documents whose owner enabled them (never for XML from the network), and
// ResolveIncludePath keeps every include below the owner's base folder: absolute paths
// and ".." steps are refused, and the canonical path (symbolic links resolved) must lie
// inside the canonical base folder. Included files are parsed with includes off, so
// includes neither nest nor loop, and with the depth that the including element leaves.
#ifndef SHARED_STORAGE_XML_XML_INCLUDE_H
#define SHARED_STORAGE_XML_XML_INCLUDE_H

#include <cstdint>
#include <memory>

#include "shared/storage/xml/xml_node.h"

inline constexpr char kXmlIncludeElement[] = "xmlinclude";

// Pointers into the parser's attribute array; valid while the start handler runs.
struct XmlIncludeRequest {
  const char* file = nullptr;
  const char* type = nullptr;            // present and not "encrypted...": a plain file
  const char* node = nullptr;            // the element to take: "name" or "outer/name"
  const char* matchAttribute = nullptr;  // "attribute=value" the element must carry
  const char* replace = nullptr;         // "$name=value,$other=value" rewritten in the file
  bool flatten = false;                  // present: only the element's children arrive
};

// attributes: expat's null-terminated array of name, value, name, value...
XmlIncludeRequest ReadIncludeRequest(const char** attributes);

// The canonical path of file below baseFolder (the current folder when empty). False for
// a null or empty file, an absolute path, a ".." step, a path that does not exist or one
// that leads outside the folder.
bool ResolveIncludePath(const char* baseFolder, const char* file, CStr* resolved);

// The element the request names, unlinked from its file's tree; null when the path is
// refused, the file yields nothing, or the element is not there.
std::unique_ptr<CXMLNode> LoadIncludedElement(const char* baseFolder,
                                              const XmlIncludeRequest& request,
                                              int32_t maxDepth);

#endif  // SHARED_STORAGE_XML_XML_INCLUDE_H
