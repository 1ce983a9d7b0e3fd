// CMimeTypeTable: the system's table of file extensions and the content types they stand
// for, read in both directions.
//
// Interface (static, over the one process-wide table):
//   TypeForExtension(extension)  the content type of an extension ("jpg", ".JPG");
//   TypeForFileName(path)        the content type of a path's extension;
//   FindType(contentType)        the extension registered for a content type, or null.
// Both type lookups answer "application/octet-stream" when nothing is registered.
//
// The table is a case-insensitive hash index of 64 buckets whose items carry the
// extension (stored lower-cased) and the content type (a constant text, borrowed). It is
// filled once, on first use, and only read afterwards, so every thread may use it
// without a lock. Some extensions are registered more than once (eml, ics, vcf); a
// lookup answers the entry added last. FindType walks the buckets in index order and
// each bucket in insertion order and answers the first extension whose type equals the
// text byte for byte: for a type with several extensions the answer follows from the
// bucket hash (image/jpeg gives "jpe", text/html "html").
//
// Security: extensions and content types come from mail and from uploads; lookups do
// not allocate and never write.
#ifndef SHARED_BASE_MIME_MIME_TYPE_TABLE_H
#define SHARED_BASE_MIME_MIME_TYPE_TABLE_H

#include <cstdint>

#include "shared/base/hash/hash_index.h"
#include "shared/base/hash/named_item.h"

class CMimeTypeTable : public CHashIndex<CNamedItem> {
 public:
  static constexpr int32_t kBucketCount = 64;
  static constexpr const char* kDefaultType = "application/octet-stream";

  // The process-wide table, filled on first use (safe from any thread).
  static const CMimeTypeTable& Instance();

  // Leading dots are skipped and the rest is looked up ignoring case; a file name is no
  // extension ("a.jpg" is unknown). Null or unknown gives kDefaultType.
  static const char* TypeForExtension(const char* extension);
  // The type of the text after the last '.' of the path's last part; kDefaultType when
  // the path is null, has no extension or an unknown one.
  static const char* TypeForFileName(const char* path);
  // The extension registered for exactly this content type (case-sensitive), or null.
  static const char* FindType(const char* contentType);

 private:
  CMimeTypeTable();
  // Adds one entry; an entry that cannot be stored (memory) is left out.
  void AddEntry(const char* extension, const char* contentType);
  const char* LookUpType(const char* extension) const;
  const char* LookUpExtension(const char* contentType) const;
};

#endif  // SHARED_BASE_MIME_MIME_TYPE_TABLE_H
