// CHTTPFileCacheEntry: one kept data file (see http_file_cache_entry.h).
#include "shared/web/client/http_file_cache_entry.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "shared/base/checksum/crc.h"
#include "shared/base/compression/compressed_str.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Each entry copies this at construction, so a change reaches only entries made afterwards. It is
// atomic because one thread may set it while another constructs an entry.
std::atomic<int32_t> defaultInterval{kFileCacheDefaultInterval};

constexpr int32_t kStatusOk = 200;
constexpr int32_t kStatusNotModified = 304;
constexpr int32_t kReplacePauseMs = 5;
constexpr int32_t kReadModeCode = 0;  // "rb"

bool IsHttpsURL(const char* url) { return url != nullptr && strncasecmp(url, "https://", 8) == 0; }

// Returns 0 to 15, or -1 so that CheckTrailer can tell a wrong character from the digit 0.
int32_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void CHTTPFileCacheOwner::SetCacheFileChanged() {
  CSingleLock guard(&cacheLock, 1);
  cacheFileChanged = 1;
}

// Reading and clearing share one hold of the lock, so a change signalled in between is not lost.
// Several replacements before a call are reported as one.
int32_t CHTTPFileCacheOwner::TakeCacheFileChanged() {
  CSingleLock guard(&cacheLock, 1);
  const int32_t value = cacheFileChanged;
  cacheFileChanged = 0;
  return value;
}

CHTTPFileCacheEntry::CHTTPFileCacheEntry() : client(true, nullptr), interval(defaultInterval.load()) {}

CHTTPFileCacheEntry::~CHTTPFileCacheEntry() = default;

void CHTTPFileCacheEntry::SetDefaultInterval(int32_t seconds) { defaultInterval.store(seconds); }

int32_t CHTTPFileCacheEntry::Setup(CHTTPFileCacheOwner* newOwner, const char* localPath, const char* tempPath,
                                   const char* host, int32_t port, const char* path, int32_t newInterval,
                                   int32_t newCompressed, int32_t newCheckCRC) {
  std::string url;
  if (host != nullptr && *host != 0) {
    url = std::string("https://") + host + ":" + std::to_string(port);
    if (path == nullptr || *path != '/') url += '/';
    url += path != nullptr ? path : "";
  }
  return SetupFromURL(newOwner, localPath, tempPath, url.c_str(), newInterval, newCompressed, newCheckCRC);
}

// The paths and options are stored before the URL is judged, so after -1 a later SetSourceURL is
// enough to complete the entry. They are written without the lock, so call this before another
// thread runs Update.
int32_t CHTTPFileCacheEntry::SetupFromURL(CHTTPFileCacheOwner* newOwner, const char* localPath,
                                          const char* tempPath, const char* url, int32_t newInterval,
                                          int32_t newCompressed, int32_t newCheckCRC) {
  owner = newOwner;
  localFile.SetPath(localPath);
  tempFile.SetPath(tempPath);
  if (tempPath != nullptr) {
    std::string folder(tempPath);
    const size_t slash = folder.find_last_of('/');
    // "/var/cache/x.tmp" yields the folder "/var/cache"; "x.tmp" and "/x.tmp" name no folder that
    // would have to be made.
    if (slash != std::string::npos && slash > 0) {
      folder.resize(slash);
      if (!IsDirectoryPath(folder.c_str())) CreateDirectoryPath(folder.c_str());
    }
  }
  interval = newInterval;
  compressed = newCompressed;
  checkCRC = newCheckCRC;
  return SetSourceURL(url);
}

int32_t CHTTPFileCacheEntry::SetSourceURL(const char* url) {
  CSingleLock guard(&lock, 1);
  if (url == nullptr || *url == 0) {
    source.Empty();
    return 0;
  }
  // Data is taken only from a server whose certificate proves who it is.
  if (!IsHttpsURL(url)) {
    // The previous address goes too, so a refused change does not leave the entry fetching from
    // the old server.
    source.Empty();
    return -1;
  }
  source.AssignCString(url);
  return 0;
}

bool CHTTPFileCacheEntry::HasSource() {
  CSingleLock guard(&lock, 1);
  return source.IsNotEmpty();
}

void CFileCacheProxySettings::Set(int32_t newType, const char* newHost, int32_t newPort, const char* newUser,
                                  const char* newPassword) {
  type = newType;
  host.AssignCString(newHost);
  port = newPort;
  user.AssignCString(newUser);
  password.AssignCString(newPassword);
}

void CHTTPFileCacheEntry::SetProxy(int32_t type, const char* host, int32_t port, const char* user,
                                   const char* password) {
  proxy.Set(type, host, port, user, password);
}

// With local time 1000 and temporary time 900 the result is 900. The earlier time makes the server
// offer more files as changed, not fewer.
TimeValue CHTTPFileCacheEntry::LocalFileTime() const {
  const TimeValue local = GetFileModifiedTime(localFile.GetPath());
  if (local == 0) return 0;
  const TimeValue temporary = GetFileModifiedTime(tempFile.GetPath());
  return temporary != 0 && temporary < local ? temporary : local;
}

// Works from the end of the body: finds the marker, parses the digits, cuts the trailer and only
// then computes the checksum. Failures before the cut leave the body whole; a mismatch leaves it
// without its trailer.
int32_t CHTTPFileCacheEntry::CheckTrailer(CStr& body) {
  const int32_t length = body.GetLength();
  if (length < kFileCacheTrailerLength) return -1;
  const char* trailer = body.GetData() + length - kFileCacheTrailerLength;
  const bool sixteen = memcmp(trailer, kFileCacheCrc16Trailer, 5) == 0;
  if (!sixteen && memcmp(trailer, kFileCacheCrc32Trailer, 5) != 0) return -1;
  uint32_t expected = 0;
  // The eight digits at positions 5 to 12 fill the 32 bits exactly, highest first: "0000001f" ends
  // as 1 << 4 | 15 = 31.
  for (int32_t position = 5; position < kFileCacheTrailerLength; position++) {
    const int32_t digit = HexDigit(trailer[position]);
    if (digit < 0) return -1;
    expected = expected << 4 | static_cast<uint32_t>(digit);
  }
  // The checksum covers just the data before the trailer, so the cut must come first. The trailer
  // pointer refers into the body and must not be used after this.
  body.KeepMid(0, length - kFileCacheTrailerLength);
  const uint32_t actual = sixteen ? Crc16(body.GetLength(), body.GetData()) : Crc32(body.GetLength(), body.GetData());
  return actual == expected ? 0 : -1;
}

// The trailer is checked first because it covers the compressed bytes. The body is changed in
// place, and on success holds what is stored locally.
int32_t CHTTPFileCacheEntry::CheckData(CStr& body) {
  if (checkCRC != 0 && CheckTrailer(body) != 0) return -1;
  if (compressed != 0) {
    CCompressedStr data;
    static_cast<CStr&>(data) = std::move(body);
    const int32_t result = data.Decompress();
    // Moved back even when decompression failed, because Update writes the body to the failure
    // copy.
    body = std::move(static_cast<CStr&>(data));
    if (result != kCompressOk) return -1;
  }
  return 0;
}

// The slow write goes to the temporary file without the lock, so readers wait just for the move
// and do not see a half-written local file.
bool CHTTPFileCacheEntry::ReplaceLocalFile(const CStr& body) {
  const char* temporary = tempFile.GetPath();
  if (WriteFileData(temporary, body.GetLength(), body.GetData(), "wb", 1, 0) != body.GetLength()) return false;
  {
    CSingleLock guard(&lock, 1);
    localFile.Close();
    if (!MoveFileWithOptions(temporary, localFile.GetPath(), nullptr, true, false, true)) return false;
    // Both flags are set together but cleared separately: newData by TakeNewData or ReadLocalFile,
    // updated by ClearUpdated.
    newData = 1;
    updated = 1;
  }
  if (owner != nullptr) owner->SetCacheFileChanged();
  SleepMs(kReplacePauseMs);
  return true;
}

// The result 0 also covers an unconfigured entry, an empty 200 body and a failed check, so it does
// not prove a replacement; the flags do. The updater ends its pass on -1.
int32_t CHTTPFileCacheEntry::Update() {
  if (localFile.GetPath() == nullptr || !HasTempFile()) return 0;
  CStr url;
  {
    // The source is copied so that the lock is free during the download; an address set meanwhile
    // counts from the next call.
    CSingleLock guard(&lock, 1);
    url.Assign(source);
  }
  // No source configured: nothing is fetched.
  if (url.GetLength() == 0) return 0;
  client.SetURL(url.GetTextOrEmpty());
  if (proxy.IsSet()) {
    client.SetProxy(proxy.type, proxy.host.GetTextOrEmpty(), proxy.port, proxy.user.GetTextOrEmpty(),
                    proxy.password.GetTextOrEmpty());
  }
  const TimeValue fileTime = LocalFileTime();
  if (fileTime != 0) {
    // A local time of 100000 is sent as 96395, so a server file changed at 97000 is still fetched.
    client.SetIfModifiedSince(fileTime - kFileCacheModifiedSlackSeconds);
  } else {
    // The client is reused between calls and would otherwise repeat the header of an earlier
    // update after the local file was deleted.
    client.request.RemoveHeader("If-Modified-Since");
  }
  std::unique_ptr<CStr> head;
  std::unique_ptr<CStr> body;
  const int32_t status =
      client.ExecuteWinInet(&head, &body, kFileCacheTimeoutSeconds, kFileCacheTimeoutSeconds);
  // Set whatever the status, so a failed download also waits out its interval before the updater
  // tries it again.
  lastCheck = ReadSystemClock();
  int32_t result = 0;
  if (status == kStatusOk && body != nullptr && body->GetLength() > 0) {
    if (CheckData(*body) != 0) {
      // The received bytes (without a trailer that was cut) are kept for inspection.
      CStr failed(localFile.GetPathOrEmpty());
      failed.Append(kFileCacheCheckFailSuffix);
      WriteFileData(failed.GetTextOrEmpty(), body->GetLength(), body->GetData(), "wb", 1, 0);
      if (log != nullptr) {
        log->Printf(kLogKindWarning, kLogLevelGeneral, "File %s from Internet Update failed checksum, not updated",
                    localFile.GetPathOrEmpty());
      }
      return 0;
    }
    ReplaceLocalFile(*body);
  } else if (status != kStatusOk && status != kStatusNotModified) {
    result = -1;
  }
  LogResult(status);
  return result;
}

// Writes at most one line: with debug logging on, any status; otherwise just a 200, as a general
// message.
void CHTTPFileCacheEntry::LogResult(int32_t status) {
  if (log == nullptr) return;
  const char* path = localFile.GetPathOrEmpty();
  if (log->Passes(kLogKindConfig, kLogLevelDebug)) {
    if (status == kStatusOk) {
      log->Printf(kLogKindConfig, kLogLevelDebug, "Updating file %s:Success", path);
    } else if (status == kStatusNotModified) {
      log->Printf(kLogKindConfig, kLogLevelDebug, "Updating file %s:Not Modified", path);
    } else {
      log->Printf(kLogKindConfig, kLogLevelDebug, "Updating file %s:Error (%ld)", path, static_cast<long>(status));
    }
  } else if (status == kStatusOk) {
    log->Printf(kLogKindMessage, kLogLevelGeneral, "Updated file %s from Internet Update", path);
  }
}

int32_t CHTTPFileCacheEntry::TakeNewData() {
  CSingleLock guard(&lock, 1);
  if (newData == 0) return 0;
  newData = 0;
  return newDataValue;
}

int32_t CHTTPFileCacheEntry::IsUpdated() {
  CSingleLock guard(&lock, 1);
  return updated;
}

void CHTTPFileCacheEntry::ClearUpdated() {
  CSingleLock guard(&lock, 1);
  updated = 0;
}

// Reading counts as taking the new data, so TakeNewData returns 0 until the next replacement. The
// lock keeps a replacement from landing between the clearing and the read.
std::unique_ptr<CStr> CHTTPFileCacheEntry::ReadLocalFile() {
  CSingleLock guard(&lock, 1);
  newData = 0;
  std::unique_ptr<CStr> text = localFile.ReadAll(kReadModeCode);
  localFile.Close();
  return text;
}

int64_t CHTTPFileCacheEntry::GetMemoryUsage() {
  return kFileCacheEntryBaseMemory + client.GetMemoryUsage() + proxy.host.GetCapacity() + proxy.user.GetCapacity() +
         proxy.password.GetCapacity();
}
