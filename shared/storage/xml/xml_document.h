// CXMLDocument: an XML text parsed by expat into a tree of CXMLNodes, the tree written
// back as XML text, and documents loaded from and saved to files.
//
// Interface:
//   CXMLDocument(rawText, keepCData)   an empty document;
//   Parse(length, text, errorText)     0; -3 for a null or empty text; -2 with the
//                                      message for any parse error (the elements read
//                                      before it stay in root); -4 when the text holds
//                                      more than maxElements elements;
//   Write(out)                         the tree (mode 1), no XML declaration;
//   Load(path, errorText)              Parse of a whole file; -1 when it cannot be read;
//   Save(path)                         Write into the file, replaced in one step;
//   the fields root, encoding, rawText, baseFolder, includesEnabled, maxDepth and
//   maxElements, which owners read and set directly.
//
// Each start tag makes one node current and its end tag returns to the node that was
// current before; the element "xmlinclude" splices an element of another file in its
// place (xml_include.h) when the owner enabled includes.
//
// Security: documents from outside (request bodies, uploaded or received documents)
// leave includesEnabled off, so the XML cannot make the program read files; owners
// enable includes only for their own schema, page and side files, and includes then stay
// below baseFolder. Elements nested deeper than maxDepth end the parse with -2 before the
// tree can grow deeper; with maxElements set, the element past it ends the parse with
// -4, so the tree and the work of its owner stay bounded however many elements the text
// holds (the elements read before stay in root). expat never loads external entities or DTDs here, and its own
// limits against entity expansion stay in force.
//
// A document and its tree are used by one thread at a time; the parser's handlers run on
// the caller's thread inside Parse.
#ifndef SHARED_STORAGE_XML_XML_DOCUMENT_H
#define SHARED_STORAGE_XML_XML_DOCUMENT_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/storage/xml/xml_node.h"

// The deepest element nesting a parse accepts; a deeper element ends the parse.
inline constexpr int32_t kXmlMaxDepth = 1000;
// What Parse answers for a text with more elements than maxElements.
inline constexpr int32_t kXmlTooManyElements = -4;

// Values of CXMLDocument::encoding; any other value lets the parser decide from the
// byte-order mark and the XML declaration.
inline constexpr int32_t kXmlEncodingAuto = 0;
inline constexpr int32_t kXmlEncodingUtf8 = 2;
inline constexpr int32_t kXmlEncodingUtf16 = 3;
inline constexpr int32_t kXmlEncodingLatin1 = 4;

class CXMLDocument {
 public:
  explicit CXMLDocument(int32_t rawText = 0, int32_t keepCData = 0);
  virtual ~CXMLDocument();
  CXMLDocument(const CXMLDocument&) = delete;
  CXMLDocument& operator=(const CXMLDocument&) = delete;

  // Replaces the tree by the tree of the text. errorText (may be null) receives
  // "error '<expat's text>' at line L, byte index I [c 0xN] in [context]".
  int32_t Parse(int32_t length, const char* text, CStr* errorText = nullptr);
  // Appends the root written with CXMLNode::Write(out, 1); nothing without a root.
  int32_t Write(CStr& out) const;
  // The whole file parsed; -1 (document unchanged) when it cannot be read.
  int32_t Load(const char* path, CStr* errorText = nullptr);
  // 0, or -1 when there is no root or the file could not be written; a failed save
  // leaves the old file as it was.
  int32_t Save(const char* path) const;

  std::unique_ptr<CXMLNode> root;  // the document element; null before a parse
  // The folder that xmlinclude paths are resolved against (the current folder when
  // empty); includes never leave it.
  CStr baseFolder;
  int32_t encoding = kXmlEncodingAuto;
  int32_t rawText;    // copied into every node the parser creates
  int32_t keepCData;  // an element that holds a CDATA section gets its cdata flag
  // Off by default: "xmlinclude" is then an ordinary element. Only for the program's
  // own files.
  bool includesEnabled = false;
  int32_t maxDepth = kXmlMaxDepth;
  // The most elements a parse accepts (entity expansions count too); 0 for no bound.
  int32_t maxElements = 0;

 private:
  friend class CXmlParseSession;

  int32_t inCData = 0;
  CXMLNode* current = nullptr;  // the element being filled while parsing; not owned
};

#endif  // SHARED_STORAGE_XML_XML_DOCUMENT_H
