// CWebFolderDAVServer: the WebDAV handler of the Web Folders component. To the request
// layer (webdav_server.h) it adds the web folders defined in the definition folder, the
// users' own folders made on their first request, the rule that only its owner reaches a
// user folder, and GET and HEAD: the browse page of a folder and file downloads.
//
// Interface:
//   the folder list (web_folder_dav_server.cpp): LoadAllFolders(quotaKB, directory) (the
//       definition folder made 0700 when missing, then LoadFolders); LoadFolders (every
//       "*.dat" of the folder, the name's case ignored, that parses; a quota of 0 becomes
//       the user-folder or the module quota; an address stored before addresses were kept
//       in their one spelling (no "plainuri" mark) is brought to it as WEBFOLDERADD
//       spells it, a user folder's left as it was made, and saved so at once; a
//       definition whose address another folder loaded has, in any case, or whose
//       address holds an escaped NUL, is not loaded and the log says why, and so is one
//       brought from an old spelling to an address inside another folder's tree, which
//       would take that folder's sub-folder from its users; addresses stored plain take
//       theirs first); CreateFolder(name, folder, uri, &folder,
//       save) -> 0; SaveChanged -> 0, -9 when a definition could not be written;
//       CountInBackground(wake): the folders' usage counted off the main loop from then
//       on (a folder never counted is asked for its count as it joins the list); a
//       reload (LoadFolders) keeps the usage, counts under way and the remover's share
//       taken off them of the folders it replaces (same uid and folder);
//       FindFolder(uid, &folder) -> 0, -2; FindFolderAt(uri, except) -> a folder other
//       than except whose URI is the given one (normalised, case ignored), else null;
//       DeleteFolder(uid) -> 0, -2, -9;
//       ClearFolder(uid) -> 0, -2, -9: the folder's entries out of reach at once
//       (CWebFolder::ClearEntries) and removed in the background; a -9 is logged with
//       its reason (a refused folder, the first entry that stayed and why);
//       SetUserFolderOptions(enabled, quotaKB, root, uri);
//   removals: every folder loaded or made hands what DELETE and CLEAR take away to the
//       handler's remover (GetRemovals, web_folder_removals.h), which outlives every
//       reload; each load has it resume the removals a stop or a crash cut short; a
//       usage count, on the counter's thread too, walks the folder while the remover
//       removes nothing; what the remover has to tell (a removal that could not finish,
//       and where what is left went) is logged by LogRemovalReports, which every
//       request and every load calls;
//   user folders: PrepareRequest(path, session) makes the folder of the session's user
//       when the path asks for it; IsFolderOwner(url, userName);
//       IsValidUserFolderName(userName);
//   copies: every folder loaded or made has the handler's copier (web_folder_copier.h)
//       copy the bytes of its COPYs and file moves between file systems, and asks the
//       handler where the locks of a path are kept when it lands them;
//       WakeAfterCopies(wake): the loop woken as each copy ends;
//   access: IsAccessAllowed adds the owner rule for collections below the user-folder URI;
//       IsPathAccessAllowed also asks the collection that owns the file the path leads to
//       (FindFileOwner): a folder published inside another one, reached through the outer
//       collection's URL or a link in its folder, keeps its own access list, and a user
//       folder inside a published folder its owner rule;
//   locks: LockHomeOf follows the links of a path (up to its parent, or through its last
//       name too) and names the collection that owns the file it leads to, as access
//       does, with the file's path below that collection's URI: a lock holds however
//       the file is reached, by a link in the folder or through an outer folder;
//   GET and HEAD (web_folder_browse.cpp): Get.
//
// Answers of Get: 501 for a path outside every enabled collection (the web server's own
// pages answer it); 401 or 403 when access is refused; 403 for a path the folder refuses;
// a folder: the browse page (200, text/html; 404 without a browse template); a file: the
// download (200, 206 for ranges, multipart/byteranges for several, 304, 412, 416) with
// its entity tag and the content type of WebFolderContentType (web_folder_listing.h),
// "X-Content-Type-Options: nosniff" and "Content-Security-Policy: sandbox"; a file of a
// type a browser would run or show as a page (download_media_type.h) goes as
// application/octet-stream with "Content-Disposition: attachment"; else 404.
//
// The browse page walks the template's tokens: QZV_HASPARENT ... QZV_HASPARENTEND (left out
// when no collection covers the parent), QZV_HOST, QZV_FOLDERPARENT, QZV_FOLDER and
// QZV_ITEMLIST[options] (one item per entry, folders first; options not beginning with
// "QZV_" are copied, QZV_DATETIME, QZV_DATE, QZV_TIME, QZV_SIZE, QZV_EXT, QZV_URI and
// QZV_NAME replaced). The item lists are read from the folder while the page goes out, a
// few entries at a time (web_folder_browse_stream.h): the page is chunked for HTTP/1.1
// (ended by the close for HTTP/1.0), and HEAD answers its head alone.
//
// Security: every value the page takes from the request or the disk (the Host header,
// paths, file names) is HTML-escaped; URLs are segment-encoded first. Folders share the
// web UI's origin, so a file one user puts there must never run as a page or script of
// that origin for another (a logged-in webmail reader): active types are only saved,
// never sniffed, and a file opened as a document is sandboxed into an origin of its own. A user folder is
// made only for a name that can be one file name (no '/', '\\', control byte, not "."
// or ".."), and its folder must lie inside the user-folder root. ClearFolder refuses
// short paths, the operating system's folders and any folder that holds the program's
// own folder. Definitions are replaced whole (a temporary file renamed into place).
//
// RFCs: 9110 (ranges, conditional requests), 4918.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_DAV_SERVER_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_DAV_SERVER_H

#include <cstdint>
#include <functional>
#include <memory>

#include "mailserver/webapps/webdav/webdav_server.h"
#include "mailserver/webapps/webfolders/web_folder.h"
#include "mailserver/webapps/webfolders/web_folder_copier.h"
#include "mailserver/webapps/webfolders/web_folder_removals.h"
#include "mailserver/webapps/webfolders/web_folder_usage_counter.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"

inline constexpr char kWebFolderDefinitionFolder[] = "data/webfolders";
inline constexpr char kWebFolderAdministrator[] = "Administrator";

class CWebFolderDAVServer : public CWebDAVServer {
 public:
  explicit CWebFolderDAVServer(CHTTPServer* webServer);
  ~CWebFolderDAVServer() override;

  int32_t Get(CWebSession* session, const CStr& path, CHTTPRequest& request, bool isHead,
              CSendBuffer& response, CStr& detail) override;
  void PrepareRequest(const CStr& path, CWebSession* session) override;
  int32_t IsAccessAllowed(CDAVCollection* collection, CWebSession* session, char right) override;
  int32_t IsPathAccessAllowed(CDAVCollection* collection, const CStr& path, CWebSession* session,
                              char right) override;
  // The collection that owns the file a path of the folder leads to, links followed: the
  // one whose folder holds it most closely, the folder itself when no other does.
  CWebFolder* FindFileOwner(CWebFolder& folder, const CStr& path);
  SDAVLockHome LockHomeOf(CDAVCollection* collection, const CStr& path, bool throughLastLink) override;

  // From now on the folders' usage is counted off the main loop (web_folder_usage_counter.h);
  // wake is called on the counter's thread whenever a count is done. Once only.
  void CountInBackground(std::function<void()> wake);
  // wake is called on the copier's thread whenever a copy has ended: its answer goes out
  // at once.
  void WakeAfterCopies(std::function<void()> wake);
  int32_t LoadAllFolders(int32_t quotaKB, const char* directory);
  int32_t LoadFolders();
  int32_t CreateFolder(const char* folderName, const char* folder, const char* uri,
                       CWebFolder** created, bool save);
  int32_t SaveChanged();
  int32_t FindFolder(const char* folderUid, CWebFolder** found);
  CWebFolder* FindFolderAt(const char* uri, const CWebFolder* except);
  int32_t DeleteFolder(const char* folderUid);
  int32_t ClearFolder(const char* folderUid);
  void SetUserFolderOptions(int32_t enabled, int32_t quotaKB, const char* root, const char* uri);
  CWebFolderRemovals& GetRemovals() { return removals; }
  void LogRemovalReports();

  bool IsFolderOwner(const char* url, const char* userName) const;
  static bool IsValidUserFolderName(const char* userName);

  int32_t quota = kDAVDefaultQuotaKB;
  int32_t userFolders = 0;
  int32_t userFolderQuota = 0;
  CStr userFolderPath;
  CStr userFolderURI;
  CStr folderDirectory;

 private:
  // The browse page of the folder on disk that the decoded path maps to.
  int32_t WriteBrowsePage(const CStr& path, const CStr& folder, CHTTPRequest& request,
                          bool isHead, CSendBuffer& response);
  bool BeginsWithUserFolderURI(const char* url) const;
  // The folder that owns a real path: of the folder and the others whose folders hold it,
  // the one whose folder holds it most closely (its real folder in ownerFolder); null
  // when not even the folder holds it.
  CWebFolder* OwnerOfRealPath(CWebFolder& folder, const CXStr& file, CXStr& ownerFolder);
  enum class ESpelling { kPlain, kMarkedPlain, kRespelled, kRefused };
  // Brings an address stored before the one spelling to it (kRespelled, the definition
  // modified); kMarkedPlain for one that is plain but must be saved marked so; kRefused
  // for one that no spelling reaches.
  static ESpelling BringToPlainSpelling(CWebFolder& folder);
  // A folder joins the list: it hands its removals to the remover, which resumes those
  // left in its folder, and its usage is counted by the counter when there is one.
  CWebFolder* AdoptFolder(std::unique_ptr<CWebFolder> folder);
  // A loaded folder whose tree holds the address (below its own, case ignored), else null.
  const CWebFolder* EnclosingFolder(const char* uri) const;

  // Before the counter, so that it goes after it: a count under way pauses its removals.
  CWebFolderRemovals removals;
  // Null until CountInBackground: the folders' counts are made at once then.
  std::unique_ptr<CWebFolderUsageCounter> usageCounter;
  // The copies of COPY and of file moves between file systems; goes first, ending the
  // copies under way.
  CWebFolderCopier copier;
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_DAV_SERVER_H
