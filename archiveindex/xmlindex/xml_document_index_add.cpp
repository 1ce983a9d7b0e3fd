// The XML document index cuts files and texts into records and adds each one (see
// xml_document_index.h and xml_record_scan.h).
#include <algorithm>
#include <cstdio>
#include <memory>

#include "archiveindex/xmlindex/xml_document_index.h"
#include "archiveindex/xmlindex/xml_record_scan.h"

namespace {

constexpr size_t kPieceBytes = 65535;
constexpr size_t kRecordLimit = 0x800000;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

template <typename ReadMore>
int32_t CXmlDocumentIndex::AddRecords(std::string& buffer, const std::string& declaration, bool limited,
                                      ReadMore&& more, int64_t* bytes, int32_t* documents) {
  int32_t result = kXmlResultBadFormat;
  size_t longest = 0;
  for (const std::string& name : recordNames) longest = std::max(longest, name.size());
  size_t consumed = 0;
  for (;;) {
    size_t at = 0;
    size_t tagLength = 0;
    while (FindRecordStart(buffer.data() + consumed, buffer.size() - consumed, recordNames, at, tagLength) < 0) {
      // Without a start tag only a tag cut by the piece's end can still matter.
      consumed = std::max(consumed, buffer.size() > 2 * longest ? buffer.size() - 2 * longest : 0);
      buffer.erase(0, consumed);
      consumed = 0;
      if (!more(buffer)) return result;
    }
    buffer.erase(0, consumed + at);
    consumed = 0;
    const std::string name = buffer.substr(1, tagLength);
    size_t searchFrom = 1 + tagLength;
    int64_t end = FindRecordEnd(buffer.data(), buffer.size(), searchFrom, name.c_str(), name.size());
    while (end < 0 && limited && buffer.size() < kRecordLimit) {
      // Search again only where a new end tag can be: from before the old end's blanks.
      size_t from = buffer.size();
      while (from > 0 && IsBlank(buffer[from - 1])) from--;
      searchFrom = std::max(searchFrom, from > name.size() + 2 ? from - name.size() - 2 : 0);
      if (!more(buffer)) break;
      end = FindRecordEnd(buffer.data(), buffer.size(), searchFrom, name.c_str(), name.size());
    }
    if (limited && (end >= 0 ? static_cast<size_t>(end) : buffer.size()) >= kRecordLimit) return kXmlResultTooLong;
    if (end < 0) return result;
    std::string document = declaration;
    document.append(buffer, 0, static_cast<size_t>(end));
    int64_t documentBytes = 0;
    uint64_t recordId = 0;
    AddDocument(document.c_str(), &documentBytes, &recordId);
    if (bytes != nullptr) *bytes += documentBytes;
    if (documents != nullptr) (*documents)++;
    result = kIndexResultOk;
    consumed = static_cast<size_t>(end);
  }
}

int32_t CXmlDocumentIndex::AddFile(const char* path, int64_t* bytes, int32_t* documents) {
  int32_t result = kXmlResultBadParameter;
  if (path != nullptr && *path != 0) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    std::string buffer(kPieceBytes, '\0');
    const size_t first = file != nullptr ? std::fread(buffer.data(), 1, kPieceBytes, file.get()) : 0;
    if (first == 0) {
      result = kXmlResultOpenFailed;
    } else {
      buffer.resize(first);
      const std::string declaration = BuildRecordDeclaration(buffer.data(), buffer.size(), defaultDeclaration);
      CControlCleaner cleaner;
      cleaner.Clean(buffer.data(), buffer.size());
      auto more = [&](std::string& data) {
        const size_t had = data.size();
        data.resize(had + kPieceBytes);
        const size_t read = std::fread(data.data() + had, 1, kPieceBytes, file.get());
        data.resize(had + read);
        cleaner.Clean(data.data() + had, read);
        return read > 0;
      };
      result = AddRecords(buffer, declaration, true, more, bytes, documents);
    }
  }
  if (result == kIndexResultOk) {
    ClearLastError();
  } else {
    SetLastError("%s", XmlIndexResultText(result));
  }
  return result;
}

int32_t CXmlDocumentIndex::AddText(const char* text, int64_t* bytes, int32_t* documents) {
  if (text == nullptr || *text == 0) return kXmlResultBadParameter;
  std::string buffer(text);
  const std::string declaration = TextDeclaration(buffer, defaultDeclaration);
  return AddRecords(buffer, declaration, false, [](std::string&) { return false; }, bytes, documents);
}
