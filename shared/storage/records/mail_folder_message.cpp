// The text readers of a mail folder's message record: plain or compressed text, and the
// header block of a message's first record.
#include <string_view>

#include "shared/base/compression/compressed_str.h"
#include "shared/base/strings/str_search.h"
#include "shared/storage/records/record_stores.h"

int32_t CMailFolderMessage::GetTextUnchecked(CStr& out) const {
  CCompressedStr text;
  text.SetBytes(static_cast<int32_t>(data.size()), data.data());
  const int32_t compressed = text.IsCompressed() ? 1 : 0;
  out.TakeBuffer(text);
  return compressed;
}

int32_t CMailFolderMessage::GetText(CStr& out) const {
  CCompressedStr text;
  text.SetBytes(static_cast<int32_t>(data.size()), data.data());
  if (!text.IsCompressed()) {
    out.TakeBuffer(text);
    return 0;
  }
  const int32_t result = text.Decompress();
  if (result != kCompressOk) {
    out.Empty();
    return result;
  }
  out.TakeBuffer(text);
  return 1;
}

std::unique_ptr<CHeaderLines> CMailFolderMessage::GetHeaderBlock(CStr& buffer, int32_t maxFields) const {
  GetText(buffer);
  // The library's search: a header of millions of short lines holds a line break every
  // few bytes, which a compare at each one makes slow.
  const auto blankLine = [&buffer] {
    const char* found = MemFind(buffer.GetTextOrEmpty(), buffer.GetLength(), "\r\n\r\n", 4);
    return found != nullptr ? static_cast<size_t>(found - buffer.GetTextOrEmpty()) : std::string_view::npos;
  };
  for (int added = 0; added < 2 && blankLine() == std::string_view::npos; added++) buffer.Append("\r\n");
  const size_t end = blankLine();
  const int32_t length = end != std::string_view::npos ? static_cast<int32_t>(end) + 2 : buffer.GetLength();
  auto lines = std::make_unique<CHeaderLines>();
  lines->SetMaxParts(maxFields);
  lines->SetBytes(length, buffer.GetTextOrEmpty(), true);
  return lines;
}
