// CHTTPFileCacheEntry: one data file kept current from a download address (the IP
// location table, the spam filter's expression files, the advert data). Update asks the
// server for the file with If-Modified-Since, checks what came back and only then moves
// it over the local file; the owner and the application learn of the new file through
// flags.
//
// Interface:
//   Setup(owner, localPath, tempPath, host, port, path, interval, compressed, checkCRC)
//     and SetupFromURL(owner, localPath, tempPath, url, ...) -> 0 (-1 for an address that
//     is not https); the folder of tempPath is made when missing. SetSourceURL(url) later.
//   SetProxy(type, host, port, user, password): the web client's proxy types.
//   Update() -> 0, or -1 when the download failed (a status other than 200 and 304).
//   TakeNewData() -> the new-data value once after a replacement, else 0; IsUpdated(),
//   ClearUpdated(); ReadLocalFile() -> the whole local file (null when unreadable).
//   CheckData(body) -> 0 when the download may replace the file; owners override it for
//     checks of their own (the default: the CRC trailer, then decompression).
//   GetMemoryUsage(); SetLog(log); interval and last check accessors.
//   SetDefaultInterval(seconds): the interval of entries made afterwards (7200 s; the
//     archive index service uses 3600 s).
//
// The checksum trailer: "CRC0x" + 8 hex digits of Crc16, or "CRC1x" + 8 hex digits of
// Crc32, of everything before it, at the very end of the body; it is cut off before the
// file is stored.
//
// Security: what is downloaded is data, never run. There is no built-in address: an
// entry without a configured source fetches nothing, and sources are https only, so the
// server's certificate chain and name are verified (CWebClient). A download that fails
// its check never replaces the local file; it is kept beside it as "<local>.chkfail"
// for inspection. Bodies are bounded by the web client's body limit and by
// CCompressedStr::Decompress. The proxy password is never logged.
//
// Concurrency: Update runs on the updater thread without the entry's lock; the flags, the
// source and the replacement of the local file are guarded by the entry's lock, which
// ReadLocalFile and the flag operations take on the callers' threads. The owner's
// changed flag is set after the entry's lock is released.
#ifndef SHARED_WEB_CLIENT_HTTP_FILE_CACHE_ENTRY_H
#define SHARED_WEB_CLIENT_HTTP_FILE_CACHE_ENTRY_H

#include <cstdint>
#include <memory>

#include "shared/base/files/disk_file.h"
#include "shared/base/strings/str.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/time/time_value.h"
#include "shared/web/client/web_client.h"

class CLogFile;

inline constexpr char kFileCacheCheckFailSuffix[] = ".chkfail";
inline constexpr char kFileCacheCrc16Trailer[] = "CRC0x";
inline constexpr char kFileCacheCrc32Trailer[] = "CRC1x";
inline constexpr int32_t kFileCacheTrailerLength = 13;  // "CRC0x" and 8 hex digits
inline constexpr int32_t kFileCacheDefaultInterval = 7200;
// If-Modified-Since is sent this long before the local file's time.
inline constexpr int64_t kFileCacheModifiedSlackSeconds = 3605;
inline constexpr int32_t kFileCacheTimeoutSeconds = 60;
// The memory report's fixed part of an entry.
inline constexpr int64_t kFileCacheEntryBaseMemory = 131516;

// The object that uses a kept file: its changed flag is set (under its lock) each time
// the file is replaced, so that it reloads the file.
class CHTTPFileCacheOwner {
 public:
  virtual ~CHTTPFileCacheOwner() = default;
  void SetCacheFileChanged();
  // The flag, cleared.
  int32_t TakeCacheFileChanged();

 private:
  CCriticalSection cacheLock;
  int32_t cacheFileChanged = 0;
};

// The proxy an entry downloads through (types of CWebClient::SetProxy; 0 direct).
struct CFileCacheProxySettings {
  void Set(int32_t newType, const char* newHost, int32_t newPort, const char* newUser, const char* newPassword);
  bool IsSet() const { return type != kWebProxyNone && type != kWebProxyDirect; }

  int32_t type = kWebProxyDirect;
  CStr host;
  int32_t port = 0;
  CStr user;
  CStr password;
};

class CHTTPFileCacheEntry {
 public:
  CHTTPFileCacheEntry();
  virtual ~CHTTPFileCacheEntry();
  CHTTPFileCacheEntry(const CHTTPFileCacheEntry&) = delete;
  CHTTPFileCacheEntry& operator=(const CHTTPFileCacheEntry&) = delete;

  int32_t Setup(CHTTPFileCacheOwner* owner, const char* localPath, const char* tempPath, const char* host,
                int32_t port, const char* path, int32_t interval, int32_t compressed, int32_t checkCRC);
  int32_t SetupFromURL(CHTTPFileCacheOwner* owner, const char* localPath, const char* tempPath,
                       const char* url, int32_t interval, int32_t compressed, int32_t checkCRC);
  // The download address: an https URL, or null/empty for none. -1 (and no source) for
  // any other address.
  int32_t SetSourceURL(const char* url);
  void SetProxy(int32_t type, const char* host, int32_t port, const char* user, const char* password);

  int32_t Update();
  virtual int32_t CheckData(CStr& body);

  int32_t TakeNewData();
  int32_t IsUpdated();
  void ClearUpdated();
  std::unique_ptr<CStr> ReadLocalFile();
  int64_t GetMemoryUsage();

  void SetLog(CLogFile* newLog) { log = newLog; }
  bool HasTempFile() const { return tempFile.GetPath() != nullptr && *tempFile.GetPath() != 0; }
  int32_t GetInterval() const { return interval; }
  void SetInterval(int32_t seconds) { interval = seconds; }
  TimeValue GetLastCheck() const { return lastCheck; }
  void SetNewDataValue(int32_t value) { newDataValue = value; }
  int32_t GetProxyType() const { return proxy.type; }
  const char* GetLocalPath() const { return localFile.GetPath(); }
  bool HasSource();
  // The web client, for its trust and proxy settings.
  CWebClient& GetClient() { return client; }

  static void SetDefaultInterval(int32_t seconds);

 private:
  // The body without its checksum trailer, or -1 when the trailer is missing or wrong.
  static int32_t CheckTrailer(CStr& body);
  // The local file's time, the older of it and the temporary file's when both exist;
  // 0 without a local file (the download must be whole).
  TimeValue LocalFileTime() const;
  // Writes the checked body to the temporary file and moves that over the local file.
  bool ReplaceLocalFile(const CStr& body);
  void LogResult(int32_t status);

  CHTTPFileCacheOwner* owner = nullptr;
  CDiskFile localFile;
  CDiskFile tempFile;
  CCriticalSection lock;  // newData, updated, source, the replacement of the local file
  CWebClient client;
  CStr source;
  int32_t newData = 0;
  int32_t updated = 0;
  int32_t interval;
  TimeValue lastCheck = 0;
  int32_t compressed = 0;
  int32_t checkCRC = 0;
  int32_t newDataValue = 1;
  CLogFile* log = nullptr;
  CFileCacheProxySettings proxy;
};

#endif  // SHARED_WEB_CLIENT_HTTP_FILE_CACHE_ENTRY_H
