// The stored e-mail of the content store (see content_entry.h).
#include "archiveindex/indexes/content_entry.h"

#include <cstdlib>
#include <cstring>

#include "shared/email/message/email.h"

namespace {

// zlib's fastest level: a message stores about 4% larger than at the default level, and
// compresses in well under half the time, which the indexer spends once per e-mail.
constexpr int32_t kContentCompressionLevel = 1;

}  // namespace

std::unique_ptr<CCompressedStr> MakeStoredContent(CEmail& email,
                                                  std::unique_ptr<CCompressedStr> given) {
  std::unique_ptr<CCompressedStr> content = std::move(given);
  if (content == nullptr) {
    content = std::make_unique<CCompressedStr>();
    email.RewindOutput();
    while (content->GetLength() < kContentEntryMaxMessageBytes) {
      std::unique_ptr<CStr> chunk = email.GetNextOutputChunk();
      if (chunk == nullptr || chunk->GetLength() == 0) break;
      content->AppendBytes(chunk->GetLength(), chunk->GetData());
    }
  }
  if (content->GetLength() > 0 && !content->IsCompressed()) {
    content->Compress(kCompressPlain, kContentCompressionLevel);
  }
  return content;
}

void CContentEntry::SetFromEmail(CEmail& email, std::unique_ptr<CCompressedStr>& given,
                                 int32_t rawFlag) {
  raw = rawFlag;
  this->email = &email;
  SetContent(MakeStoredContent(email, std::move(given)));
}

void CContentEntry::SetContent(std::unique_ptr<CCompressedStr> given) {
  content = std::move(given);
  if (content != nullptr && content->GetLength() > 0 && !content->IsCompressed()) {
    content->Compress(kCompressPlain, kContentCompressionLevel);
  }
  storedLength = content != nullptr ? static_cast<uint32_t>(content->GetLength()) : 0;
  dirty = 1;
}

std::unique_ptr<CCompressedStr> CContentEntry::TakeContent() {
  storedLength = 0;
  return std::move(content);
}

bool CContentEntry::Read(CBufferedFile& file) {
  uint32_t length = 0;
  if (!CKeyEntry::Read(file) || !file.ReadU32(length)) return false;
  if (int64_t{length} > file.BytesLeft() || length > INT32_MAX - 64) return false;
  // n + 64 zeroed bytes, so that the text is always terminated.
  char* buffer = static_cast<char*>(std::calloc(size_t{length} + 64, 1));
  if (buffer == nullptr) return false;
  if (length > 0 && file.Read(buffer, 1, length) != length) {
    std::free(buffer);
    return false;
  }
  auto loaded = std::make_unique<CCompressedStr>();
  loaded->Adopt(static_cast<int32_t>(length) + 64, static_cast<int32_t>(length), &buffer);
  std::free(buffer);
  content = std::move(loaded);
  storedLength = length;
  return true;
}

bool CContentEntry::Write(CBufferedFile& file, uint32_t& size) {
  if (content != nullptr && content->GetLength() > 0 && !content->IsCompressed()) {
    // Only an entry filled behind SetContent's back gets here; its placement was sized
    // for the old length, which the store checks before it writes.
    content->Compress(kCompressPlain, kContentCompressionLevel);
    storedLength = static_cast<uint32_t>(content->GetLength());
  }
  const uint32_t length = content != nullptr ? static_cast<uint32_t>(content->GetLength()) : 0;
  if (!CKeyEntry::Write(file, size) || !file.WriteU32(length)) return false;
  if (length > 0 && file.Write(content->GetData(), 1, length) != length) return false;
  size += 4 + length;
  return true;
}

void CContentEntry::Reset() {
  CKeyEntry::Reset();
  content.reset();
  storedLength = 0;
  email = nullptr;
  raw = 1;
}
