// The text readers of a mail folder's message record: plain or compressed text, and the
// header block of a message's first record.
#include <string_view>

#include "shared/base/compression/compressed_str.h"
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

std::unique_ptr<CHeaderLines> CMailFolderMessage::GetHeaderBlock(CStr& buffer) const {
  GetText(buffer);
  const auto blankLine = [&buffer] {
    return std::string_view(buffer.GetTextOrEmpty(), static_cast<size_t>(buffer.GetLength())).find("\r\n\r\n");
  };
  for (int added = 0; added < 2 && blankLine() == std::string_view::npos; added++) buffer.Append("\r\n");
  const size_t end = blankLine();
  const int32_t length = end != std::string_view::npos ? static_cast<int32_t>(end) + 2 : buffer.GetLength();
  auto lines = std::make_unique<CHeaderLines>();
  lines->SetBytes(length, buffer.GetTextOrEmpty(), true);
  return lines;
}
