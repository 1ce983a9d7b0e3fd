// CXmlIndexer: runs expat over one XML document of the XML document index and files the
// text of every element and attribute whose path is a field (or matches a field
// pattern) in the index's stores, or removes exactly those postings again.
//
// Interface:
//   CXmlIndexer(index, patterns): the index whose stores and field table it writes, the
//     field patterns that turn new paths into fields (both borrowed);
//   Run(text, length, recordId, add, collectList) -> 0; -3 for an empty text; -2 on a
//     parse error (GetErrorText: "error '...' at line ..., byte index ..."; what was
//     delivered before the error is filed); collectList (when not null) collects the
//     words of full-text fields instead of storing them;
//   GetFirstDate(): the first non-zero date of a date field (0: none).
//
// Paths: "/" and the element names from the root ("/item/title"); an attribute adds
// "/@" and its name. A text is filed with markup sections ('<' .. '>') blanked, so
// escaped markup in character data gives no words.
//
// Postings: the record id's low 32 bits, and a word of occurrence (bits 18-25, wrapping
// at 256), field id (bits 4-17) and the record id's high 4 bits.
//
// Encodings: the document's declaration decides; expat's own four are served by expat,
// the others from the code tables (ServeUnknownXmlEncoding); a name that no table
// knows ends the run as a parse error. The caller holds the index lock.
#ifndef ARCHIVEINDEX_XMLINDEX_XML_INDEXER_H
#define ARCHIVEINDEX_XMLINDEX_XML_INDEXER_H

#include <cstdint>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CFieldRef;
class CFieldRefTable;
class CFullTextIndex;
class CSZList;

inline constexpr int32_t kXmlIndexerParseError = -2;
inline constexpr int32_t kXmlIndexerEmptyText = -3;

// The second posting word of a value of `fieldId` in `recordId`.
uint32_t XmlPostingHigh(uint64_t recordId, int32_t fieldId, int32_t occurrence);

class CXmlIndexer {
 public:
  CXmlIndexer(CFullTextIndex& index, CFieldRefTable& patterns);

  int32_t Run(const char* text, int32_t length, uint64_t recordId, bool add, CSZList* collectList);
  TimeValue GetFirstDate() const { return firstDate; }
  const char* GetErrorText() const { return errorText.GetTextOrEmpty(); }

  // expat's callbacks.
  void OnStartElement(const char* name, const char** attributes);
  void OnEndElement();
  void OnCharacterData(const char* bytes, int count);

 private:
  struct OpenElement {
    size_t pathLength;  // of `path` up to and including this element's name
    std::string text;   // the element's own character data
  };
  // The field of a path: the table's, or a new one when a pattern matches; else null.
  CFieldRef* FieldOf(const std::string& fieldPath);
  void IndexText(const std::string& fieldPath, std::string text);
  void FileValue(CFieldRef& field, std::string& text);
  void FileWord(const std::string& word, uint32_t high);

  CFullTextIndex& index;
  CFieldRefTable& patterns;
  uint64_t recordId = 0;
  bool add = true;
  CSZList* collectList = nullptr;
  std::vector<OpenElement> elements;
  std::string path;
  TimeValue firstDate = 0;
  CStr errorText;
};

#endif  // ARCHIVEINDEX_XMLINDEX_XML_INDEXER_H
