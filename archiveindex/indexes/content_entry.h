// CContentEntry: one stored e-mail of the e-mail index's content store: the whole message,
// compressed, under the record engine's key.
//
// Interface: SetFromEmail(email, content, raw) fills the entry; GetContent / TakeContent;
// the record operations Read, Write, StoredSize, Footprint, Reset. MakeStoredContent(email,
// content) makes the stored form without an entry, so that it can be made ahead.
//
// Record (after the engine's record marker), little-endian: u64 key (0, unused), u32 n
// (bytes of content, 0 when there is none), n bytes in the CCompressedStr form (plain
// zlib, kind 1). Stored size n + 12; a cache charges n + 272.
//
// Security: a stored length is checked against the bytes left in the data file before
// anything is allocated for it, so a damaged record fails its read.
#ifndef ARCHIVEINDEX_INDEXES_CONTENT_ENTRY_H
#define ARCHIVEINDEX_INDEXES_CONTENT_ENTRY_H

#include <cstdint>
#include <memory>

#include "shared/base/compression/compressed_str.h"
#include "shared/storage/records/entry.h"

class CEmail;

// A message is stored up to this size; the chunk that crosses it is still taken whole.
inline constexpr int32_t kContentEntryMaxMessageBytes = 10485760;

// The message as the store keeps it: the given bytes (plain or already compressed), or
// without them the e-mail's output up to the size above; compressed.
std::unique_ptr<CCompressedStr> MakeStoredContent(CEmail& email,
                                                  std::unique_ptr<CCompressedStr> given);

class CContentEntry : public CKeyEntry {
 public:
  // With content, the entry takes it over (content is cleared); otherwise it collects the
  // e-mail's output. Either way the content is compressed afterwards, so that the stored
  // size is known before the record is placed. raw 1 stores the whole message.
  void SetFromEmail(CEmail& email, std::unique_ptr<CCompressedStr>& content, int32_t raw);
  // Takes over a text (plain or already compressed) and compresses it.
  void SetContent(std::unique_ptr<CCompressedStr> content);
  const CCompressedStr* GetContent() const { return content.get(); }
  std::unique_ptr<CCompressedStr> TakeContent();

  bool Read(CBufferedFile& file) override;
  bool Write(CBufferedFile& file, uint32_t& size) override;
  void Reset() override;
  uint32_t StoredSize() const override { return storedLength + 12; }
  uint32_t Footprint() const override { return storedLength + 272; }

  uint32_t storedLength = 0;  // bytes of content as stored
  CEmail* email = nullptr;    // the e-mail being added; not owned
  int32_t raw = 1;

 private:
  std::unique_ptr<CCompressedStr> content;
};

#endif  // ARCHIVEINDEX_INDEXES_CONTENT_ENTRY_H
