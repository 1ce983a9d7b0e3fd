// The XML document index's expat run over one document (see xml_indexer.h).
#include "archiveindex/xmlindex/xml_indexer.h"

#include <expat.h>

#include "archiveindex/fulltext/field_ref_table.h"
#include "archiveindex/fulltext/full_text_index.h"
#include "archiveindex/fulltext/word_case.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/date_parse.h"
#include "shared/storage/xml/xml_expat_support.h"

namespace {

// Turns one XML document into postings, or takes the same postings out again. Run resets the
// per-document state and hands the text to expat, whose callbacks keep the current path and a
// stack of open elements. An attribute is filed when its element opens, an element's own text when
// it closes. The field is looked up by path or created from a matching pattern, and its type picks
// the store and the form of the value. Removal repeats the run, so it needs the same text and
// occurrence counters that start from the same point.
constexpr uint32_t kOccurrenceShift = 18;
constexpr uint32_t kOccurrenceMask = 0x3FFFFFF;
constexpr uint32_t kFieldShift = 4;
constexpr uint32_t kFieldMask = 0x3FFFF;
constexpr uint32_t kHighIdMask = 0xF;

void XMLCALL StartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
  static_cast<CXmlIndexer*>(userData)->OnStartElement(name, attributes);
}

void XMLCALL EndElement(void* userData, const XML_Char*) { static_cast<CXmlIndexer*>(userData)->OnEndElement(); }

void XMLCALL CharacterData(void* userData, const XML_Char* bytes, int count) {
  static_cast<CXmlIndexer*>(userData)->OnCharacterData(bytes, count);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(text[first])) first++;
  while (last > first && IsBlank(text[last - 1])) last--;
  return text.substr(first, last - first);
}

// Leading non-digits skipped, then a decimal integer (a sign and a fraction are lost);
// a value past 32 bits stays at the largest one.
uint32_t LeadingNumber(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && (text[at] < '0' || text[at] > '9')) at++;
  uint64_t value = 0;
  // Stopping once the value passes 32 bits keeps the 64-bit sum from overflowing on a long digit
  // run. "no. 12.5" gives 12, and a text without digits gives 0.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

// Every section from '<' to the next '>' overwritten with blanks.
void BlankMarkup(std::string& text) {
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string::npos) {
    const size_t end = text.find('>', at);
    if (end == std::string::npos) break;
    // One blank per byte keeps the words on both sides apart and the length unchanged, so the next
    // search can go on at end + 1.
    text.replace(at, end - at + 1, end - at + 1, ' ');
    at = end + 1;
  }
}

std::string LowerCased(const std::string& text) {
  // Lower case can take more UTF-8 bytes than upper case, so the buffer starts larger than the
  // input.
  std::string out(text.size() * 3 + 4, '\0');
  const int32_t length = Utf8LowerSimple(text.data(), static_cast<int32_t>(text.size()), out.data(),
                                         static_cast<int32_t>(out.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace

uint32_t XmlPostingHigh(uint64_t recordId, int32_t fieldId, int32_t occurrence) {
  // Each part is masked after its shift, so an oversized one wraps instead of spilling into its
  // neighbour. Field 3, occurrence 2 and a record id below 2^32 give 0x80000 | 0x30 = 0x80030;
  // occurrence 256 gives the same bits as 0.
  return ((static_cast<uint32_t>(occurrence) << kOccurrenceShift) & kOccurrenceMask) |
         ((static_cast<uint32_t>(fieldId) << kFieldShift) & kFieldMask) |
         (static_cast<uint32_t>(recordId >> 32) & kHighIdMask);
}

CXmlIndexer::CXmlIndexer(CFullTextIndex& index, CFieldRefTable& patterns) : index(index), patterns(patterns) {}

int32_t CXmlIndexer::Run(const char* text, int32_t length, uint64_t record, bool adding, CSZList* collect) {
  if (text == nullptr || length <= 0 || *text == 0) return kXmlIndexerEmptyText;
  recordId = record;
  add = adding;
  collectList = collect;
  elements.clear();
  path.clear();
  firstDate = 0;
  errorText.Empty();
  // Numbering restarts for every document, so that a removal run computes the occurrence numbers
  // the adding run used; with other numbers the postings would not match.
  if (CFieldRefTable* fields = index.GetFieldTable()) fields->ResetOccurrences();

  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) {
    errorText.AssignCString("error 'out of memory'");
    return kXmlIndexerParseError;
  }
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, StartElement, EndElement);
  XML_SetCharacterDataHandler(parser, CharacterData);
  XML_SetUnknownEncodingHandler(parser, ServeUnknownXmlEncoding, nullptr);
  int32_t result = 0;
  if (XML_Parse(parser, text, length, XML_TRUE) != XML_STATUS_OK) {
    FormatXmlParseError(XML_ErrorString(XML_GetErrorCode(parser)), static_cast<long>(XML_GetCurrentLineNumber(parser)),
                        static_cast<long>(XML_GetCurrentByteIndex(parser)), length, text, errorText);
    result = kXmlIndexerParseError;
  }
  XML_ParserFree(parser);
  // After an error the stack still holds the elements left open; their text is dropped, since only
  // OnEndElement files it.
  elements.clear();
  return result;
}

void CXmlIndexer::OnStartElement(const char* name, const char** attributes) {
  path.push_back('/');
  path.append(name != nullptr ? name : "");
  elements.push_back({path.size(), std::string()});
  for (int32_t i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
    std::string attributePath = path;
    attributePath.append("/@");
    attributePath.append(attributes[i]);
    IndexText(attributePath, attributes[i + 1] != nullptr ? attributes[i + 1] : "");
  }
}

void CXmlIndexer::OnEndElement() {
  if (elements.empty()) return;
  OpenElement element = std::move(elements.back());
  elements.pop_back();
  path.resize(element.pathLength);
  IndexText(path, std::move(element.text));
  // The name just closed is cut off: "/item/title" becomes "/item", and closing the root leaves an
  // empty path.
  const size_t parent = path.rfind('/');
  path.resize(parent != std::string::npos ? parent : 0);
}

void CXmlIndexer::OnCharacterData(const char* bytes, int count) {
  if (elements.empty() || bytes == nullptr || count <= 0) return;
  // expat may deliver one text in several pieces, and child elements interrupt it: an element
  // holding x, a child and then z is filed with "xz".
  elements.back().text.append(bytes, static_cast<size_t>(count));
}

// The exact path is tried before the patterns. A pattern hit adds a field under the concrete path,
// so the next text of that path finds it directly; this happens on removal and collecting runs
// too.
CFieldRef* CXmlIndexer::FieldOf(const std::string& fieldPath) {
  CFieldRefTable* fields = index.GetFieldTable();
  if (fields == nullptr) return nullptr;
  if (CFieldRef* field = fields->Find(fieldPath.c_str())) return field;
  const CFieldRef* pattern = patterns.FindMatch(fieldPath.c_str());
  if (pattern == nullptr) return nullptr;
  int32_t result = 0;
  return fields->AddNew(fieldPath.c_str(), pattern->type, pattern->flags, &result);
}

void CXmlIndexer::IndexText(const std::string& fieldPath, std::string text) {
  CFieldRef* field = FieldOf(fieldPath);
  if (field == nullptr) return;
  if (!text.empty()) {
    BlankMarkup(text);
    FileValue(*field, text);
  }
  // Empty texts count as well: if the first of two title elements is empty, the second one's words
  // carry occurrence 1.
  field->occurrences++;
}

void CXmlIndexer::FileWord(const std::string& word, uint32_t high) {
  CKeywordStore* strings = index.GetStringStore();
  if (word.empty() || strings == nullptr) return;
  const auto low = static_cast<uint32_t>(recordId);
  const auto length = static_cast<int32_t>(word.size());
  if (add) {
    strings->AddWordOccurrence(length, word.c_str(), low, high);
  } else {
    strings->RemoveWordOccurrence(length, word.c_str(), low, high);
  }
}

void CXmlIndexer::FileValue(CFieldRef& field, std::string& text) {
  const auto low = static_cast<uint32_t>(recordId);
  const uint32_t high = XmlPostingHigh(recordId, field.id, field.occurrences);
  const uint64_t posting = (static_cast<uint64_t>(high) << 32) | low;
  // Only full-text words are collected; nothing else is stored for a parse-only run.
  if (collectList != nullptr && field.type != kFieldTypeText) return;
  auto fileNode = [&](CNodeTable* store, uint32_t value) {
    if (store == nullptr) return;
    if (add) {
      store->Add(value, posting);
    } else {
      store->Remove(value, posting);
    }
  };
  switch (field.type) {
    case kFieldTypeText: {
      CKeywordStore* words = index.GetTextStore();
      if (words == nullptr) return;
      std::string filed = (field.flags & kFieldFlagKeepCase) != 0 ? text : LowerCased(text);
      CStr value(static_cast<int32_t>(filed.size()), filed.data());
      if (add) {
        words->AddText(std::move(value), low, high, collectList);
      } else {
        words->RemoveText(std::move(value), low, high);
      }
      return;
    }
    case kFieldTypeNumber:
      fileNode(index.GetNumberStore(), LeadingNumber(text));
      return;
    case kFieldTypeLength:
      fileNode(index.GetLengthStore(), LeadingNumber(text));
      return;
    case kFieldTypeDate: {
      const TimeValue date = ParseDateTime(text.c_str());
      // A date that parses to 0 does not set firstDate but is still filed as 0. A collecting run
      // returned above, so its first date stays 0.
      if (date != 0 && firstDate == 0) firstDate = date;
      fileNode(index.GetDateStore(), static_cast<uint32_t>(date));
      return;
    }
    case kFieldTypeString:
      FileWord(text, high);
      return;
    case kFieldTypeStringList: {
      size_t start = 0;
      // The bound lets the last piece through and then ends the loop: for "a, b" the pieces start
      // at 0 and 2, and start then becomes 5, past the size of 4. All pieces share one posting,
      // and empty ones are dropped by FileWord.
      while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        FileWord(Trimmed(text.substr(start, comma - start)), high);
        start = comma + 1;
      }
      return;
    }
    default:
      return;  // counted only
  }
}
