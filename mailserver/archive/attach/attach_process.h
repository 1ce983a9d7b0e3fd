// CAttachProcess: the attachment process ("attach", "Attachments"): an e-mail process of
// the pipeline that keeps one copy of every attachment passing the server in the
// attachment store (a content-deduplicating CBinStore), describes each stored attachment
// to the archive index service's XML document index (kovra, index word "xml") so that
// attachments can be searched, and, with detaching on, replaces attachments by download
// links (text, HTML, or ".url" shortcut parts) into the download page "att".
//
// Interface:
//   Configure(configuration, schema, section) -> 1: the archive client's configuration
//     under "attach", the store (first time), the settings, and the download page
//     (detaching needs the web UI server with a URL);
//   Process(store, e-mail): always the e-mail (changed when something was detached);
//   MatchesRules(e-mail, directions, senders, senders excluded, recipients, recipients
//     excluded, explanation) -> 1 when the e-mail matches; MatchesTypeLists(name,
//     include, exclude);
//   WriteEmailElement(e-mail, out), WriteFileRecord(element attributes, stored file, key,
//     name, size, out): the XML texts kovra indexes;
//   InsertLinkText(e-mail, entity, plain, html): the link texts into the body parts;
//   MakeDownloadName(name, content type, out); MakeLink(key, out): a signed link;
//   HandleCommand / HandleReplyCommand: the admin verbs (attach_commands.cpp);
//   IndexServerQueryURL(path, condition) and TakeIndexServerReply(fetched, status,
//     condition, body): the main loop's steps of an ATTACHQUERYLIST, whose fetch runs on
//     a thread (attach_commands.cpp);
//   ReindexAttachmentStore(configuration, schema) (attach_reindex.cpp).
//
// Security: every attribute value kovra receives is XML-escaped; link and summary texts
// hold the file name HTML-escaped where they are HTML. Links carry "sig", an HMAC of the
// item key under the installation key (installation_mac.h); the download page serves
// nothing without it, since item keys are made from a file's size and checksum and
// could be derived from a known file.
//
// Durability: a part is deactivated only after the store answered 0 or 1 for it (the
// store writes through temporary names and renames); an e-mail processed again after a
// kill adds one more instance of each content, never a second data file. Record files
// that kovra has not taken stay in "temp/attachxml/" and are queued again.
//
// RFCs: 2045 (quoted-printable line length of inserted link texts), 2183 (file names).
#ifndef MAILSERVER_ARCHIVE_ATTACH_ATTACH_PROCESS_H
#define MAILSERVER_ARCHIVE_ATTACH_ATTACH_PROCESS_H

#include <cstdint>
#include <memory>
#include <string>

#include "mailserver/app/archive_client/archive_client.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/strings/str.h"

class CAttachDownloadPage;
class CBinStore;
class CBinStoreFile;
class CConfig;
class CEmail;
class CMimeEntity;
class CMimePart;
class CServiceReply;
class CStatCounter;
class CSZList;
class CWebUIServer;
class CXMLNode;

inline constexpr char kAttachKeyName[] = "attach";
inline constexpr char kAttachDisplayName[] = "Attachments";
inline constexpr char kAttachDefaultStorePath[] = "./data/binfile/";
inline constexpr char kAttachTempFolder[] = "./temp/attachments/";
inline constexpr char kAttachXmlFolder[] = "./temp/attachxml/";
inline constexpr char kAttachAddedHeader[] = "X-QZV-Attach:";
inline constexpr char kAttachLinkArea[] = "att";
// The label of the download links' HMAC tokens.
inline constexpr char kAttachLinkMacLabel[] = "attach-download";
// Record files written by the re-index hold at most this many records.
inline constexpr int32_t kAttachReindexBatch = 512;

class CAttachProcess : public CArchiveClient {
 public:
  CAttachProcess();
  ~CAttachProcess() override;

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  void RegisterStatistics() override;
  std::unique_ptr<CLogFile> CreateLog() override;
  CEmail* Process(CEmailStore* store, CEmail* email) override;
  int32_t HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                        CStr& reply) override;
  int32_t HandleReplyCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                             CServiceReply& reply) override;

  int32_t MatchesRules(CEmail& email, int32_t directions, CPatternList* senders,
                       CPatternList* sendersExcluded, CPatternList* recipients,
                       CPatternList* recipientsExcluded, CStr& explanation);
  static int32_t MatchesTypeLists(const char* name, CPatternList* include, CPatternList* exclude);
  static void WriteEmailElement(CEmail& email, CStr& out);
  // The record of one stored attachment: emailAttributes are the e-mail element's
  // attributes (the text between "<eml" and "/>").
  static void WriteFileRecord(const char* emailAttributes, CBinStoreFile& file, const char* key,
                              const char* name, int64_t size, CStr& out);
  void InsertLinkText(CEmail& email, CMimeEntity& entity, CStr& plainText, CStr& htmlText);
  static void MakeDownloadName(const char* name, const char* contentType, CStr& out);
  // "<web UI URL>/att/?act=download|binfile&prm=<key>&sig=<token>"; false without a token.
  bool MakeLink(const char* key, CStr& out);
  // The path and the condition of an attachment query (empty condition: no query), or
  // false when a value cannot be put into the query language.
  static bool BuildQueryPath(CHTTPRequest* request, CStr& path, CStr& condition);
  // ATTACHQUERYLIST: the kovra URL of a query (logged), and its fetched reply judged and
  // logged on the main loop (emptied when the fetch failed).
  std::string IndexServerQueryURL(const CStr& path, const CStr& condition);
  int32_t TakeIndexServerReply(bool fetched, int32_t status, const std::string& condition, CStr& body);
  // The command-line re-index: reads the settings, opens the store and queues every
  // live instance's record with kovra; 0, or -1 when the store cannot be opened.
  int32_t ReindexAttachmentStore(CConfig& configuration, CXMLNode* schemaRoot);
  // Drives the index requests without a main loop until they ended (false when they
  // had not after limitSeconds).
  bool DrainIndexRequests(int32_t limitSeconds);

  // The web UI server the download page joins; the application's store of
  // kAttachDefaultStorePath (used while attach:storepath names that folder).
  void SetWebInterface(CWebUIServer* server) { webInterface = server; }
  void SetApplicationStore(CBinStore* store) { applicationStore = store; }
  CBinStore* GetAttachmentStore() const { return store; }
  CAttachDownloadPage* GetDownloadPage() const { return downloadPage; }
  bool IsDetaching() const { return detachEnabled; }

  // Settings (see the "attach" section of the schema).
  int32_t action = 0;
  int32_t storeDirections = 0;
  int32_t storeMinSizeKB = 0;
  int32_t storeCompress = 0;
  int32_t detachDirections = 0;
  int32_t detachMinSizeKB = 0;
  int32_t detachMinTotalSize = 0;
  int32_t detachLinkType = 0;
  int32_t detachLinkPos = 0;
  int32_t detachDownloadPage = 0;
  CStr detachLinkText;
  CStr detachLinkHtml;

 private:
  struct Counters;
  // Opens the store on the folder (the application's for the default folder).
  bool OpenStore(const char* folder);
  void ReadSettings(CConfig& configuration, CXMLNode* schemaRoot);
  void ConfigureDownloadPage();
  // One attachment of Process; true when its record was appended to records.
  bool StoreAttachment(CEmail& email, CMimePart& part, bool detach, bool large,
                       CStr& emailElement, CStr& records, CStr& plainLinks, CStr& htmlLinks,
                       bool& detached);
  void AddShortcut(CEmail& email, CMimePart& part, const CStr& link);
  void QueueRecords(CEmail& email, const CStr& emailElement, const CStr& records);
  // Writes the text to a new file in the record folder and queues it: true when queued.
  bool QueueRecordFile(const char* baseName, const CStr& text);
  void Count(CStatCounter* counter, int64_t amount);

  CBinStore* store = nullptr;  // ownStore, or the application's
  std::unique_ptr<CBinStore> ownStore;
  CBinStore* applicationStore = nullptr;  // not owned
  CWebUIServer* webInterface = nullptr;   // not owned
  CAttachDownloadPage* downloadPage = nullptr;  // the server's once registered
  bool detachEnabled = false;
  std::unique_ptr<CPatternList> storeSenders, storeSendersExcluded, storeRecipients,
      storeRecipientsExcluded, storeNames, storeNamesExcluded;
  std::unique_ptr<CSZList> storeTypes, storeTypesExcluded;
  std::unique_ptr<CPatternList> detachSenders, detachSendersExcluded, detachRecipients,
      detachRecipientsExcluded, detachNames, detachNamesExcluded;
  std::unique_ptr<CSZList> detachTypes, detachTypesExcluded;
  std::unique_ptr<Counters> counters;
};

#endif  // MAILSERVER_ARCHIVE_ATTACH_ATTACH_PROCESS_H
