// CServiceAppComponent: a component of a service application, the class every concrete
// component of both programs derives from. To CAppComponent it adds the owning
// application, the admin verbs (HandleCommand), the stop hook, the e-mail stores and
// non-delivery settings a component may expose, the memory report, and the settings of
// remote folder browsing.
//
// Interface:
//   SetOwner(application) / GetOwner(): set when the application registers the component.
//   SetFileCacheUpdater(updater): a component that keeps downloaded files current adds its
//     entries here at registration; nothing by default.
//   Stop(): called for every component, runnable or not, when the service stops.
//   HandleCommand(action, authenticated, request, reply) -> service result code; the
//     default answers kServiceResultMethodNotFound (11: not this component's verb), so
//     the application asks the next component. The action is the verb as sent;
//     authenticated is 1 for an authenticated admin request; the request is borrowed
//     (null when a verb comes without one); the reply is appended to.
//   HandleReplyCommand(action, authenticated, request, reply): asked first, with the whole
//     admin reply (CServiceReply of shared/web/admin), for a verb whose answer is not a
//     text made at once (a background task becomes the reply's body); 11 by default.
//   HandleBrowseCommand(...): the entry the application's admin dispatch calls for every
//     component; the folder-browsing verbs belong here, every other verb goes on to
//     HandleCommand.
//   GetStoreCount() -> 0, GetStore(index) -> null, GetNDRSettings() -> null by default.
//   ReportMemory(items) -> bytes held; every concrete component implements it, starting
//     from GetBaseMemoryUsage() and appending item elements for its big parts to items.
//   SetBrowseSettings(root, overlay, folderPattern, include, exclude): copies; null or
//     empty clears a text; '\\' separators become '/'.
//   Remote folder browsing (service_app_component_browse.cpp): HandleBrowseVerb answers
//     DIRBROWSE, DIRRENAME, DIRCOPY, DIRRESTORE, DIRENABLE, DIRGET and DIRPUT over the
//     browse root with the overlay folder laid over it; reads list both, every change is
//     written into the overlay only, and files of the root are hidden through the list
//     of hidden paths in "data/<key name>.browse" (one path per line, '/' separators,
//     written whole and renamed into place; lines with '\\' are read too).
//     IsBrowseAllowed, IsInSecondRoot, ResolveBrowsePath (-> 0, or 16 when the path
//     does not lead into the overlay), BrowseCopy, BrowseCopyFolder, LoadBrowseList,
//     SaveBrowseList.
//
// Security: the browse root and overlay folder bound what remote browsing may show and
// change. An empty text would be a prefix of every path, so an empty root or overlay
// counts as none. A path from a request is allowed only when it is the root's or the
// overlay's text, a separator, and then named parts only (no empty, "." or ".." part),
// and when the file system agrees that it leads there (no symbolic link out); writes go
// only to paths that resolve inside the overlay.
#ifndef SHARED_APP_COMPONENTS_SERVICE_APP_COMPONENT_H
#define SHARED_APP_COMPONENTS_SERVICE_APP_COMPONENT_H

#include <cstdint>
#include <memory>
#include <utility>

#include "shared/app/components/app_component.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"

class CBrowseRequest;
class CEmailStore;
class CHTTPFileCacheUpdater;
class CHTTPRequest;
class CNDRSettings;
class CServiceApplication;
class CServiceReply;

class CServiceAppComponent : public CAppComponent {
 public:
  CServiceAppComponent(const char* displayName, const char* keyName);
  ~CServiceAppComponent() override;

  virtual void SetFileCacheUpdater(CHTTPFileCacheUpdater* updater);
  virtual void Stop() {}
  virtual int32_t HandleCommand(const char* action, int32_t authenticated,
                                CHTTPRequest* request, CStr& reply);
  virtual int32_t HandleReplyCommand(const char* action, int32_t authenticated,
                                     CHTTPRequest* request, CServiceReply& reply);
  virtual int32_t GetStoreCount() { return 0; }
  virtual CEmailStore* GetStore(int32_t index);
  virtual CNDRSettings* GetNDRSettings() { return nullptr; }
  virtual int64_t ReportMemory(CStr& items) = 0;

  int32_t HandleBrowseCommand(const char* action, int32_t authenticated,
                              CHTTPRequest* request, CStr& reply);
  // The browse verbs on the request's values; 11 for any other verb.
  int32_t HandleBrowseVerb(const char* action, CBrowseRequest& request, CStr& reply);
  bool IsBrowseAllowed(const char* path) const;
  bool IsInSecondRoot(const char* path) const;
  int32_t ResolveBrowsePath(const char* path, CXStr& out);
  int32_t BrowseCopy(const char* source, const char* target);
  int32_t BrowseCopyFolder(const char* source, const char* target);
  void LoadBrowseList();
  void SaveBrowseList();

  void SetOwner(CServiceApplication* application) { owner = application; }
  CServiceApplication* GetOwner() const { return owner; }

  void SetBrowseSettings(const char* root, const char* overlay, const char* pattern,
                         const char* include, const char* exclude);
  // Null when not set.
  const char* GetBrowseRoot() const { return TextOrNull(browseRoot); }
  const char* GetOverlayFolder() const { return TextOrNull(overlayFolder); }
  const char* GetFolderPattern() const { return TextOrNull(folderPattern); }
  const char* GetIncludePatterns() const { return TextOrNull(includePatterns); }
  const char* GetExcludePatterns() const { return TextOrNull(excludePatterns); }
  // The paths hidden from browsing; null until the browse list was loaded.
  CXSZList* GetHiddenPaths() const { return hiddenPaths.get(); }
  void SetHiddenPaths(std::unique_ptr<CXSZList> paths) { hiddenPaths = std::move(paths); }

  // The lengths of the five browse texts plus what the hidden paths hold.
  int64_t GetBaseMemoryUsage() const;

 private:
  static const char* TextOrNull(const CStr& text) {
    return text.IsNotEmpty() ? text.GetTextOrEmpty() : nullptr;
  }
  static void CopyBrowseText(const char* text, CStr& out);
  // The path's form below the browse root when it lies in the overlay; else the path.
  void ToRootForm(CXStr& path) const;
  void HideBrowsePath(const char* path);
  bool ShowBrowsePath(const char* path);
  int32_t BrowseList(CStr& reply);
  int32_t BrowseRename(CBrowseRequest& request);
  int32_t BrowseRestore(CBrowseRequest& request);
  int32_t BrowseEnable(CBrowseRequest& request);
  int32_t BrowseGet(CBrowseRequest& request, CStr& reply);
  int32_t BrowsePut(CBrowseRequest& request);

  CServiceApplication* owner = nullptr;  // borrowed: the application owns the component
  // Empty means not set (see Security above).
  CStr browseRoot;
  CStr overlayFolder;
  CStr folderPattern;
  CStr includePatterns;
  CStr excludePatterns;
  std::unique_ptr<CXSZList> hiddenPaths;
};

#endif  // SHARED_APP_COMPONENTS_SERVICE_APP_COMPONENT_H
