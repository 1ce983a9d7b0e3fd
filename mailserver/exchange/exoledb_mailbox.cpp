// One opened Exchange mailbox: folder list and message queries (see exoledb_mailbox.h).
#include "mailserver/exchange/exoledb_mailbox.h"

#include <utility>
#include <vector>

#include "mailserver/exchange/exoledb_maildir_provider.h"
#include "mailserver/exchange/exoledb_message_set.h"
#include "mailserver/exchange/exoledb_store.h"
#include "shared/base/lists/sz_list.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Answers folder and message queries of one mailbox by URL. Open must come first: it stores the
// mailbox URL that later queries build on and sets the connected flag that each of them checks.
// The query text is built for the log alone, while the lookup itself goes by URL, so a template
// changes what is logged and not what is found. Failed lookups leave their error in the shared
// store.
constexpr char kQueryFailed[] = "Open Mailbox Exception";
constexpr int32_t kLogKind = 3;
constexpr int32_t kLogLevel = 5;

}  // namespace

CExOleDBMailbox::CExOleDBMailbox(CExOleDBStore* owner) : store(owner) {}

CExOleDBMailbox::~CExOleDBMailbox() = default;

// The URL is kept even when the folder lookup fails; only a zero code lets the queries run. The
// folder path is needed just for the call and is dropped.
uint32_t CExOleDBMailbox::Open(const char* domain, const char* local) {
  mailboxUrl.AssignCString(ExOleDBMailboxUrl(domain, local).c_str());
  std::string path;
  const uint32_t code = ExOleDBMailboxFolder(domain, local, &path);
  connected = code == 0;
  return code;
}

void CExOleDBMailbox::Log(const std::string& text) {
  if (log != nullptr) log->Write(kLogKind, kLogLevel, text.c_str());
}

int32_t CExOleDBMailbox::ListFolders(CSZList* folders, const char* queryTemplate) {
  // An unconnected mailbox fails here without recording an error in the store.
  if (!connected) return kExOleDBFailed;
  const std::string url = mailboxUrl.GetTextOrEmpty();
  Log(BuildExOleDBQuery(queryTemplate, url, kExOleDBFolderQueryHead, kExOleDBFolderQueryTail));
  std::vector<ExOleDBFolder> found;
  if (ExOleDBListFolders(url.c_str(), &found) != 0) {
    store->SetError(kQueryFailed, 0);
    return kExOleDBFailed;
  }
  // An empty mailbox is a success: the line is logged, nothing is added and 0 is returned.
  if (found.empty()) Log("There are no folders in the mailbox.");
  for (const ExOleDBFolder& folder : found) {
    Log(folder.url);
    folders->Add(folder.url.c_str());
  }
  return 0;
}

// The stand-in answers a message query by its URL: the folder's messages in received order.
int32_t CExOleDBMailbox::RunMessageQuery(const std::string& folderUrl, CExOleDBMessageSet* set) {
  ExOleDBFolder folder;
  std::vector<ExOleDBRow> rows;
  // The messages are listed only once the folder has resolved. On either failure the set stays
  // unloaded.
  if (ExOleDBResolveFolder(folderUrl.c_str(), &folder) != 0 || ExOleDBListMessages(folder, &rows) != 0) {
    store->SetError(kQueryFailed, 0);
    return kExOleDBFailed;
  }
  set->Load(std::move(rows));
  return 0;
}

int32_t CExOleDBMailbox::ListMessages(const char* folderUrl, std::unique_ptr<CExOleDBMessageSet>* set,
                                      const char* queryTemplate) {
  if (!connected) return kExOleDBFailed;
  *set = std::make_unique<CExOleDBMessageSet>(store);
  // A null folder URL becomes an empty string, since a std::string must not be built from null.
  const std::string url = folderUrl != nullptr ? folderUrl : "";
  // Logged without the order clause, which every message query gets behind it; the
  // stand-in's rows come in that order anyway.
  Log(BuildExOleDBQuery(queryTemplate, url, kExOleDBMessageQueryHead, kExOleDBMessageQueryTail));
  return RunMessageQuery(url, set->get());
}

int32_t CExOleDBMailbox::ListInboxMessages(std::unique_ptr<CExOleDBMessageSet>* set) {
  if (!connected) return kExOleDBFailed;
  *set = std::make_unique<CExOleDBMessageSet>(store);
  const std::string inbox = std::string(mailboxUrl.GetTextOrEmpty()) + "/" + kExOleDBInboxName;
  (*set)->folderUrl.AssignCString(inbox.c_str());
  // The null template selects the built-in Inbox query.
  Log(BuildExOleDBQuery(nullptr, inbox, kExOleDBInboxQueryHead, kExOleDBInboxQueryTail));
  return RunMessageQuery(inbox, set->get());
}
