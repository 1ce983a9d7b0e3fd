// CXMLDocument: parsing with expat into the node tree, writing, loading and saving (see
// xml_document.h).
#include "shared/storage/xml/xml_document.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/escapes.h"
#include "shared/storage/xml/xml_expat_support.h"
#include "shared/storage/xml/xml_include.h"
#include "shared/storage/xml/xml_text_codec.h"

namespace {

constexpr unsigned char kUtf8ByteOrderMark[] = {0xEF, 0xBB, 0xBF};
constexpr char kTooDeepError[] = "elements nested too deep";
constexpr char kTooManyError[] = "too many elements";

const char* ParserEncodingName(int32_t encoding) {
  switch (encoding) {
    case kXmlEncodingUtf8: return "UTF-8";
    case kXmlEncodingUtf16: return "UTF-16";
    case kXmlEncodingLatin1: return "ISO-8859-1";
    default: return nullptr;
  }
}

}  // namespace

// One run of the parser over one text: the handlers and the state they share.
class CXmlParseSession {
 public:
  CXmlParseSession(CXMLDocument& document, XML_Parser parser)
      : document(document), parser(parser) {}

  void Install() {
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, StartElement, EndElement);
    XML_SetCharacterDataHandler(parser, CharacterData);
    XML_SetCdataSectionHandler(parser, StartCData, EndCData);
    XML_SetUnknownEncodingHandler(parser, ServeUnknownXmlEncoding, nullptr);
  }

  bool TooDeep() const { return tooDeep; }
  bool TooMany() const { return tooMany; }

 private:
  static CXmlParseSession& From(void* userData) {
    return *static_cast<CXmlParseSession*>(userData);
  }

  static void XMLCALL StartElement(void* userData, const XML_Char* name,
                                   const XML_Char** attributes) {
    From(userData).OnStartElement(name, attributes);
  }
  static void XMLCALL EndElement(void* userData, const XML_Char*) {
    From(userData).OnEndElement();
  }
  static void XMLCALL CharacterData(void* userData, const XML_Char* bytes, int count) {
    From(userData).OnCharacterData(bytes, count);
  }
  static void XMLCALL StartCData(void* userData) {
    CXMLDocument& document = From(userData).document;
    document.inCData = 1;
    if (document.keepCData && document.current != nullptr) document.current->cdata = 1;
  }
  static void XMLCALL EndCData(void* userData) { From(userData).document.inCData = 0; }

  void OnStartElement(const char* name, const char** attributes);
  void OnEndElement();
  void OnCharacterData(const char* bytes, int count);
  // Appends node to the current element (or makes it the root); it becomes current.
  CXMLNode* Graft(std::unique_ptr<CXMLNode> node);
  bool Include(const char** attributes);

  CXMLDocument& document;
  XML_Parser parser;
  // For each open element, the node that was current before its start tag: its end tag
  // returns there, whatever the element (an include among them) did to current.
  std::vector<CXMLNode*> openElements;
  int32_t elements = 0;
  bool tooDeep = false;
  bool tooMany = false;
};

void CXmlParseSession::OnStartElement(const char* name, const char** attributes) {
  if (static_cast<int64_t>(openElements.size()) >= document.maxDepth) {
    tooDeep = true;
    XML_StopParser(parser, XML_FALSE);
    return;
  }
  if (document.maxElements > 0 && ++elements > document.maxElements) {
    tooMany = true;
    XML_StopParser(parser, XML_FALSE);
    return;
  }
  openElements.push_back(document.current);
  if (name == nullptr || *name == 0) return;
  if (strcmp(name, kXmlIncludeElement) == 0 && Include(attributes)) return;
  CXMLNode* node = Graft(std::make_unique<CXMLNode>(name, document.rawText, 0));
  if (node == nullptr) return;
  for (int32_t i = 0; attributes[i] != nullptr; i += 2) {
    node->AddAttributeDecoded(attributes[i], attributes[i + 1]);
  }
}

void CXmlParseSession::OnEndElement() {
  if (openElements.empty()) return;
  document.current = openElements.back();
  openElements.pop_back();
}

void CXmlParseSession::OnCharacterData(const char* bytes, int count) {
  CXMLNode* current = document.current;
  if (current == nullptr || count <= 0 || bytes[0] == 0) return;
  if (document.rawText == 1) {
    current->AppendBytes(count, bytes);
  } else {
    AppendUtf8As8Bit(*current, bytes, count);
  }
}

CXMLNode* CXmlParseSession::Graft(std::unique_ptr<CXMLNode> node) {
  CXMLNode* added = node.get();
  if (document.current != nullptr) {
    document.current->AppendChild(std::move(node));
  } else if (document.root == nullptr) {
    document.root = std::move(node);
  } else {
    return nullptr;  // a document has one root; expat never reports a second one
  }
  document.current = added;
  return added;
}

bool CXmlParseSession::Include(const char** attributes) {
  if (!document.includesEnabled) return false;
  XmlIncludeRequest request = ReadIncludeRequest(attributes);
  // The included tree takes the include element's level; it may use what is left.
  int32_t depthLeft = document.maxDepth - static_cast<int32_t>(openElements.size()) + 1;
  std::unique_ptr<CXMLNode> taken =
      LoadIncludedElement(document.baseFolder.GetData(), request, depthLeft);
  if (taken == nullptr) return false;
  if (!request.flatten) {
    CXMLNode* node = Graft(std::move(taken));
    for (int32_t i = 0; node != nullptr && attributes[i] != nullptr; i += 2) {
      node->AddAttributeDecoded(attributes[i], attributes[i + 1]);
    }
    return true;
  }
  CXMLNode* first = taken->GetFirstChild();
  if (first == nullptr) return true;
  if (document.current == nullptr) {
    // At the top only the first child can become the root; the others go with taken.
    if (document.root == nullptr) {
      document.root = taken->DetachChild(first);
      document.current = first;
    }
    return true;
  }
  while (CXMLNode* child = taken->GetFirstChild()) {
    document.current->AppendChild(taken->DetachChild(child));
  }
  document.current = first;
  return true;
}

// --- CXMLDocument ------------------------------------------------------------------------

CXMLDocument::CXMLDocument(int32_t rawText, int32_t keepCData)
    : rawText(rawText), keepCData(keepCData) {}

CXMLDocument::~CXMLDocument() = default;

namespace {

void BuildErrorText(XML_Parser parser, const char* ownReason, int32_t length, const char* text,
                    CStr* errorText) {
  const char* reason = ownReason != nullptr ? ownReason : XML_ErrorString(XML_GetErrorCode(parser));
  FormatXmlParseError(reason, static_cast<long>(XML_GetCurrentLineNumber(parser)),
                      static_cast<long>(XML_GetCurrentByteIndex(parser)), length, text, *errorText);
}

}  // namespace

int32_t CXMLDocument::Parse(int32_t length, const char* text, CStr* errorText) {
  if (text == nullptr || length <= 0 || text[0] == 0) return -3;
  XML_Parser parser = XML_ParserCreate(ParserEncodingName(encoding));
  if (parser == nullptr) {
    if (errorText != nullptr) errorText->AssignCString("error 'out of memory'");
    return -2;
  }
  CXmlParseSession session(*this, parser);
  session.Install();
  root.reset();
  current = nullptr;
  inCData = 0;
  if (length >= 3 && memcmp(text, kUtf8ByteOrderMark, 3) == 0) {
    text += 3;
    length -= 3;
  }
  int32_t result = 0;
  if (XML_Parse(parser, text, length, XML_TRUE) != XML_STATUS_OK) {
    const char* ownReason = session.TooMany() ? kTooManyError : session.TooDeep() ? kTooDeepError : nullptr;
    if (errorText != nullptr) BuildErrorText(parser, ownReason, length, text, errorText);
    result = session.TooMany() ? kXmlTooManyElements : -2;
  }
  XML_ParserFree(parser);
  current = nullptr;
  inCData = 0;
  return result;
}

namespace {

// The UTF-8 text as ISO-8859-1 bytes; false when it holds a character above U+00FF or a
// broken sequence.
bool Utf8ToLatin1(const CStr& text, CStr& latin1) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.GetTextOrEmpty());
  const int32_t n = text.GetLength();
  for (int32_t i = 0; i < n; ++i) {
    unsigned char c = bytes[i];
    if (c < 0x80) {
      latin1.AppendChar(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < n && (bytes[i + 1] & 0xC0) == 0x80) {
      latin1.AppendChar(static_cast<char>(((c & 0x03) << 6) | (bytes[i + 1] & 0x3F)));
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

bool HasHighBytes(const char* text) {
  for (; text != nullptr && *text != 0; ++text) {
    if (static_cast<unsigned char>(*text) >= 0x80) return true;
  }
  return false;
}

// Whether an element or attribute name of the tree holds a byte above 0x7F.
bool NamesHaveHighBytes(const CXMLNode* root) {
  std::vector<const CXMLNode*> pending{root};
  while (!pending.empty()) {
    const CXMLNode* node = pending.back();
    pending.pop_back();
    if (HasHighBytes(node->GetName())) return true;
    if (const CSZList* names = node->GetAttributeNames()) {
      for (int32_t i = 0; i < names->GetCount(); ++i) {
        if (HasHighBytes(names->GetAt(i))) return true;
      }
    }
    for (const CXMLNode* child = node->GetFirstChild(); child != nullptr; child = child->NextSibling()) {
      pending.push_back(child);
    }
  }
  return false;
}

}  // namespace

int32_t CXMLDocument::Write(CStr& out) const {
  if (root == nullptr) return 0;
  // Text and attribute values are written as character references; names keep their
  // own bytes (UTF-8, as the parser gives them). Expat reads some Latin-1 name
  // characters (U+00AA, U+00B5, U+00BA) only in an ISO-8859-1 document, so names
  // within Latin-1 are written in it, under a declaration that says so: what Write
  // produces parses back to the same tree.
  CStr written;
  root->Write(written, kXmlEscape);
  CStr latin1;
  if (NamesHaveHighBytes(root.get()) && Utf8ToLatin1(written, latin1)) {
    out.Append("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
    out.AppendCStr(latin1);
  } else {
    out.AppendCStr(written);
  }
  return 0;
}

int32_t CXMLDocument::Load(const char* path, CStr* errorText) {
  char* buffer = nullptr;
  int32_t length = ReadFileData(path, &buffer, nullptr, nullptr, "rb");
  if (buffer == nullptr) return -1;
  CStr content;
  content.Adopt(length + 1, length, &buffer);
  return Parse(content.GetLength(), content.GetData(), errorText);
}

int32_t CXMLDocument::Save(const char* path) const {
  if (root == nullptr) return -1;
  CStr out;
  Write(out);
  return WriteFileAtomically(path, out.GetData(), static_cast<size_t>(out.GetLength())) ? 0
                                                                                       : -1;
}
