// CAdvertProcess: the e-mail process that appends an advert to the text and HTML parts
// of outgoing e-mails ("advert", "Adverts"): one entry, picked at random, of the advert
// file, or the configured default insert text.
//
// Interface:
//   CAdvertProcess([localPath, cachePath]): the advert file and its download copy
//     ("./data/ad.dat", "./data/cache/ad.dat");
//   Configure: the settings; the advert file is read again after a new download or while
//     there is no list (an empty file keeps the previous list);
//   SetFileCacheUpdater(updater): hands the file's cache entry to the application's
//     updater, which downloads it when due;
//   Process(store, email) -> the e-mail, always (InsertAdvert adds the advert);
//   SplitAdverts(text, entries): the file's entries, split at CR, LF and ',' outside
//     double quotes.
//
// Security: the advert file is downloaded, so nothing comes from anywhere until an
// administrator names the update host (advert:updatehost), and then only over https
// with a verified certificate. Its entries are text: in HTML parts they are escaped
// before line breaks and tabs become markup. Only 7bit and 8bit text parts that are not
// attachments get an advert; encoded parts, replies, forwards, encrypted and inbound mail
// are left as they are.
#ifndef MAILSERVER_APP_PROCESSES_ADVERT_PROCESS_H
#define MAILSERVER_APP_PROCESSES_ADVERT_PROCESS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/email_process.h"
#include "shared/base/strings/str.h"

class CHTTPFileCacheEntry;
class CMimeEntity;

inline constexpr char kAdvertKeyName[] = "advert";
inline constexpr char kAdvertDisplayName[] = "Adverts";
inline constexpr char kAdvertLocalFile[] = "./data/ad.dat";
inline constexpr char kAdvertCacheFile[] = "./data/cache/ad.dat";
inline constexpr char kAdvertUpdatePath[] = "/advertupdates/ad.dat";
inline constexpr int32_t kAdvertUpdateInterval = 86400;
// Marks the advert in an HTML part.
inline constexpr char kAdvertHtmlMarker[] = "<!-- QZV_INSERT -->";

class CAdvertProcess : public CEmailProcess {
 public:
  explicit CAdvertProcess(const char* localPath = kAdvertLocalFile, const char* cachePath = kAdvertCacheFile);
  ~CAdvertProcess() override;

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  void SetFileCacheUpdater(CHTTPFileCacheUpdater* updater) override;
  int64_t ReportMemory(CStr& items) override;

  void InsertAdvert(CEmail& email, CMimeEntity& entity, const std::string& advert);
  static void SplitAdverts(const char* text, int32_t length, std::vector<std::string>& entries);
  const std::vector<std::string>& GetAdverts() const { return adverts; }
  CHTTPFileCacheEntry* GetFileCacheEntry() const { return fileEntry; }

 private:
  void ReadAdvertFile();

  CStr localPath;
  CStr defaultInsert;
  std::vector<std::string> adverts;
  std::unique_ptr<CHTTPFileCacheEntry> ownedEntry;  // until the updater takes it
  CHTTPFileCacheEntry* fileEntry = nullptr;         // the entry, wherever it is owned
};

#endif  // MAILSERVER_APP_PROCESSES_ADVERT_PROCESS_H
