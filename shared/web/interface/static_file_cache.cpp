// CStaticFileCache: cached static files by path (see static_file_cache.h).
#include "shared/web/interface/static_file_cache.h"

namespace {

// Device and inode catch a file swapped in under the same path; size and modification time catch
// an edit in place, which keeps the inode.
bool IsSameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedTime == b.modifiedTime && a.modifiedNanoseconds == b.modifiedNanoseconds;
}

}  // namespace

CCachedStaticFile::CCachedStaticFile(const char* path, const FileStatus& fileStatus,
                                     CStr& fileBytes)
    : CNamedItem(path, nullptr), status(fileStatus) {
  bytes.TakeBuffer(fileBytes);
}

CStaticFileCache::CStaticFileCache() : files(kBuckets) { files.caseSensitive = 1; }

const CStr* CStaticFileCache::Find(const char* path, const FileStatus& status) const {
  const CCachedStaticFile* cached = files.Find(path);
  // The pointer leads into the cached entry, so it holds only until Store or Remove is called for
  // this path. A stale entry is not dropped here.
  return cached != nullptr && IsSameFile(cached->status, status) ? &cached->bytes : nullptr;
}

const CStr& CStaticFileCache::Store(const char* path, const FileStatus& status, CStr& bytes) {
  // Clears the path first so that it never has two entries; this also ends references handed out
  // earlier for it.
  Remove(path);
  auto* cached = new CCachedStaticFile(path, status, bytes);
  files.AddToBucket(cached);
  return cached->bytes;
}

// Repeats until no entry of that name is left, so an unknown path is harmless.
void CStaticFileCache::Remove(const char* path) {
  while (CCachedStaticFile* stale = files.RemoveFromBucket(path)) delete stale;
}

int32_t CStaticFileCache::GetBucketsInUse() const {
  int32_t used = 0;
  for (int32_t index = 0; index < files.GetBucketCount(); ++index) {
    const CHashIndex<CCachedStaticFile>::Bucket* bucket = files.GetBucket(index);
    if (bucket != nullptr && bucket->count > 0) ++used;
  }
  return used;
}
