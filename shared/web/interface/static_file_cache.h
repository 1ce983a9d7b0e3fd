// CStaticFileCache: the bytes of the small static files a web area serves (style
// sheets, scripts, images), kept in memory by path so that a request costs a status call
// instead of a read.
//
// Interface:
//   Find(path, status)   the cached bytes of the path when they were read from the very
//                        file the status describes (same device, inode, size and
//                        modification time to the nanosecond); null otherwise, also when
//                        the file was replaced or touched since;
//   Store(path, status, bytes)  keeps the bytes (taken over) with their status, in place
//                        of what the path held; answers the stored text;
//   Remove(path)         forgets the path (its file is gone);
//   GetBucketsInUse()    buckets holding at least one file, for the memory report.
//
// Keys are the paths exactly as the area built them, compared case-sensitively (Linux
// file names are). An entry is trusted only for the file it was read from, so a file
// swapped in under a cached name (another inode) is checked and read again by the
// caller, never served from the cache.
#ifndef SHARED_WEB_INTERFACE_STATIC_FILE_CACHE_H
#define SHARED_WEB_INTERFACE_STATIC_FILE_CACHE_H

#include <cstdint>

#include "shared/base/hash/hash_index.h"
#include "shared/base/hash/named_item.h"
#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"

class CCachedStaticFile : public CNamedItem {
 public:
  CCachedStaticFile(const char* path, const FileStatus& status, CStr& bytes);

  FileStatus status;
  CStr bytes;
};

class CStaticFileCache {
 public:
  static constexpr int32_t kBuckets = 256;

  CStaticFileCache();

  const CStr* Find(const char* path, const FileStatus& status) const;
  const CStr& Store(const char* path, const FileStatus& status, CStr& bytes);
  void Remove(const char* path);
  int32_t GetBucketsInUse() const;

 private:
  CHashIndex<CCachedStaticFile> files;
};

#endif  // SHARED_WEB_INTERFACE_STATIC_FILE_CACHE_H
