// The downloader's admin verbs: POP3ACCOUNTDOWNLOAD (an account is due at once),
// POP3ACCOUNTRESET (an account's UID cache starts afresh) and IMAPFOLDERS (the folders of
// an IMAP mailbox, for the settings pages).
//
// Interface: CPOP3Manager::HandleCommand(action, request, reply) -> service result code;
// 11 for every other verb.
//
// Security: IMAPFOLDERS takes its login from the request body only, so the password never
// stands in a URL or an access log, and its exchange is cut off after
// kFolderListSeconds so that a slow or silent server cannot hold the admin endpoint.
// The UID cache files of POP3ACCOUNTRESET are named by BuildUidCachePath, which makes the
// requested login and server plain file names inside the cache folder.
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/imap_job.h"
#include "mailserver/retrieval/pop3_manager.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/xstr.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/http/http_request.h"

namespace {

inline constexpr char kSuccessReply[] = "<result>success</result>";
inline constexpr int32_t kDefaultImapPort = 143;

bool IsVerb(const char* action, const char* name) {
  return AsciiStrEqualNoCaseN(action, name, static_cast<int32_t>(std::strlen(name)) + 1);
}

const char* QueryParameter(CHTTPRequest* request, const char* name) {
  if (request == nullptr) return nullptr;
  const char* value = request->GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true);
  return value != nullptr && *value != 0 ? value : nullptr;
}

const char* BodyParameter(CHTTPRequest* request, const char* name) {
  if (request == nullptr) return nullptr;
  request->ParsePostVars();
  const char* value = request->GetPostVar(static_cast<int32_t>(std::strlen(name)), name, true);
  return value != nullptr && *value != 0 ? value : nullptr;
}

// "account", else "useremail".
const char* AccountParameter(CHTTPRequest* request) {
  const char* value = QueryParameter(request, "account");
  return value != nullptr ? value : QueryParameter(request, "useremail");
}

// Keeps the folders a LIST reply named; the job's own list goes with the job.
class CFolderCollector : public CEmailProtClientManager {
 public:
  int32_t OnFolderList(const char*, const char*, CEmailFolderList* folders, int32_t) override {
    for (int32_t index = 0; folders != nullptr && index < folders->count; index++) {
      const char* name = folders->items[index]->name.GetTextOrEmpty();
      if (std::strcmp(name, "[Gmail]") != 0 && names.FindNoCase(name) < 0) names.Add(name);
    }
    return 1;
  }
  CSZList names;
};

}  // namespace

int32_t CPOP3Manager::HandleCommand(const char* action, CHTTPRequest* request, CStr& reply) {
  if (action == nullptr) return kServiceResultMethodNotFound;
  if (IsVerb(action, "POP3ACCOUNTDOWNLOAD")) return RequestDownload(AccountParameter(request), reply);
  if (IsVerb(action, "POP3ACCOUNTRESET")) {
    return ResetAccount(AccountParameter(request), QueryParameter(request, "server"), QueryParameter(request, "name"),
                        reply);
  }
  if (IsVerb(action, "IMAPFOLDERS")) {
    const char* port = BodyParameter(request, "port");
    const char* tls = BodyParameter(request, "ssl");
    ListImapFolders(BodyParameter(request, "user"), BodyParameter(request, "pass"), BodyParameter(request, "host"),
                    port != nullptr ? std::atoi(port) : 0,
                    tls != nullptr && (std::strcmp(tls, "1") == 0 || strcasecmp(tls, "true") == 0 ||
                                       strcasecmp(tls, "yes") == 0 || strcasecmp(tls, "on") == 0),
                    reply);
    return kServiceResultSuccess;
  }
  return kServiceResultMethodNotFound;
}

int32_t CPOP3Manager::RequestDownload(const char* address, CStr& reply) {
  if (address == nullptr) return kServiceResultBadParameter;
  bool matched = false;
  for (const auto& account : accounts) {
    if (std::strcmp(account->email.GetTextOrEmpty(), address) != 0) continue;
    matched = true;
    if (!account->IsBusy()) account->lastCheck = 0;
  }
  if (!matched) return kServiceResultBadParameter;
  reply.Append(kSuccessReply);
  return kServiceResultSuccess;
}

int32_t CPOP3Manager::ResetAccount(const char* address, const char* server, const char* name, CStr& reply) {
  bool matched = false;
  for (const auto& account : accounts) {
    if (address == nullptr || std::strcmp(account->email.GetTextOrEmpty(), address) != 0) continue;
    matched = true;
    account->uidCache.Reset();
    account->uidCache.DeleteFiles();
    if (account->busy) {
      if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelGeneral, "Cancelled fetch of user '%s' on server '%s:%ld'", address,
                    account->endpoint.host.GetTextOrEmpty(), static_cast<long>(account->endpoint.port));
      }
      account->busy = false;
      account->lastCheck = 0;
      account->uidCache.Touch();
    }
  }
  if (!matched) {
    if (server == nullptr || name == nullptr) return kServiceResultBadParameter;
    CXStr path;
    BuildUidCachePath(kUidCacheFolder, name, server, path);
    DeleteFileIfExists(path.GetTextOrEmpty());
    path.Append(".new");
    DeleteFileIfExists(path.GetTextOrEmpty());
  }
  reply.Append(kSuccessReply);
  return kServiceResultSuccess;
}

void CPOP3Manager::ListImapFolders(const char* user, const char* password, const char* host, int32_t port, bool tls,
                                   CStr& reply) {
  if (user == nullptr || password == nullptr) return;
  CFolderCollector collector;
  CIMAPClient client(&collector, log);
  client.SetConnectionTimeout(kFolderListSeconds);
  auto job = std::make_unique<CIMAPJob>(&collector, "", nullptr);
  job->login.Set(0, user, password, 0, nullptr);
  job->endpoint.Set(host != nullptr ? host : "", port > 0 ? port : kDefaultImapPort, tls ? 1 : 0);
  // The administrator chose the connection: without "ssl" the login goes as asked.
  job->allowPlainLogin = tls ? 0 : 1;
  job->AddListOps(false, "LIST", kAllFoldersArguments, 2);
  job->AddClosingOp();
  CEmlJob* queued = job.release();
  client.QueueJob(&queued);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFolderListSeconds);
  CSocketSet set;
  while (client.HasJobs() && std::chrono::steady_clock::now() < deadline) {
    set.Clear();
    client.AddSockets(set);
    set.Select(1);
    client.Poll(&set);
  }
  for (int32_t index = 0; index < collector.names.GetCount(); index++) {
    reply.Append(collector.names.GetAt(index));
    reply.Append("\r\n");
  }
}
