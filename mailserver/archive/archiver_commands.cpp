// CArchiver's admin verbs: EXPORTQUERYLIST, EXPORTGETEMAIL, EXPORTSEND, EXPORTFORWARD and
// GETARCHIVESTORESTATISTICS ask the archive index service and answer through a
// background task (CHTTPProxyTask), so that the main loop never waits for the service;
// EXPORT/EXPORTALL start the export thread; ARCHIVERIMPORTRESET and EXCHANGEJOURNALENABLE
// answer at once.
//
// Security: export folders and ZIP files named by a request must lie below the export
// root (archiver:exportroot); references and other values reach the service's URLs
// URL-encoded only. Every forward of an archived e-mail is logged.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/archive/archive_export_thread.h"
#include "mailserver/archive/import/mailbox_importer.h"
#include "mailserver/archive/archive_retrieval.h"
#include "mailserver/archive/archiver.h"
#include "mailserver/archive/request_body_lines.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/application/exchange_iis_integration.h"
#include "shared/application/service_application.h"
#include "shared/base/archive/zip_archive.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/path_confinement.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/unique_names.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_parse.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/admin/http_proxy_task.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"

namespace {

// Applies to the statistics request alone; the list query and the resend fetches pass timeout
// constants of their own.
constexpr int32_t kStatisticsTimeoutSeconds = 60;
// A client has to read these texts as well as the result code: a busy exporter answers
// kServiceResultSuccess with an ERROR status inside, while a refused path comes with
// kServiceResultBadParameter.
constexpr char kExporterBusy[] = "<status>ERROR:Exporter is currently busy</status>";
constexpr char kExportStarted[] = "<status>Exporting emails in background. Check log for status</status>";
constexpr char kExportPathRefused[] = "<status>ERROR:Export path is outside the export folder</status>";

// A null action matches no verb, so both dispatchers then end in kServiceResultMethodNotFound.
// Case is ignored: "exportsend" and "EXPORTSEND" are the same verb.
bool IsVerb(const char* action, const char* verb) { return action != nullptr && strcasecmp(action, verb) == 0; }

// Null stands for a parameter that is not there, and a null request counts as having none. Callers
// that must tell "absent" from "empty" use this one, as HandleExportResend does for the address;
// the others take QueryVarOrEmpty.
const char* QueryVar(CHTTPRequest* request, const char* name) {
  if (request == nullptr) return nullptr;
  return request->GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true);
}

const char* QueryVarOrEmpty(CHTTPRequest* request, const char* name) {
  const char* value = QueryVar(request, name);
  return value != nullptr ? value : "";
}

// strtol stops at the first character that is no digit, so "20abc" gives 20, and a missing or
// non-numeric value gives 0. No range is checked here.
int32_t QueryInt(CHTTPRequest* request, const char* name) {
  return static_cast<int32_t>(std::strtol(QueryVarOrEmpty(request, name), nullptr, 10));
}

// The references of the request body, one per line; empty lines are skipped.
std::unique_ptr<CSZList> BodyReferences(CHTTPRequest* request) {
  // The list is allocated even when the body yields no reference, so callers read GetCount without
  // a null test.
  auto references = std::make_unique<CSZList>();
  RequestBodyLines(request, *references);
  return references;
}

// A folder (relative: below root) that lies below the export root; false when it does not.
bool ConfineToRoot(const char* root, const char* requested, CStr& out) {
  // Without a path the export goes to the root itself.
  if (requested == nullptr || *requested == '\0') {
    out.AssignCString(root);
  } else if (IsPlainRelativePath(requested)) {
    // Both parts are joined as they stand, so the root has to bring its own trailing slash. Only
    // the form of a relative path is judged here, not where its links lead; HandleExport therefore
    // resolves the folder again once it exists.
    out.AssignCString(root);
    out.Append(requested);
  } else if (requested[0] == '/' && ResolvesInsideFolder(requested, root)) {
    // An absolute path is taken unchanged, but only if it resolves inside the root. When neither
    // form fits, out is left untouched and the caller must not use it.
    out.AssignCString(requested);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// --- Verbs answered at once -------------------------------------------------------------

int32_t CArchiver::HandleCommand(const char* action, int32_t, CHTTPRequest* request, CStr& reply) {
  if (IsVerb(action, "ARCHIVERIMPORTRESET")) {
    // Having no importer is no error: there is nothing to reset, and the answer is still success.
    if (CMailboxImporter* importer = GetMailboxImporter()) importer->Reset();
    reply.Append("<result>success</result>");
    return kServiceResultSuccess;
  }
  if (IsVerb(action, "EXPORT") || IsVerb(action, "EXPORTALL")) return HandleExport(request, reply);
  if (IsVerb(action, "EXCHANGEJOURNALENABLE")) return HandleJournalEnable(request, reply);
  return kServiceResultMethodNotFound;
}

// Checks the request, settles the target folder and the optional ZIP file, then hands everything
// to a new CExportThread. The reply only says that the export was started; what becomes of the
// single e-mails is not known here.
int32_t CArchiver::HandleExport(CHTTPRequest* request, CStr& reply) {
  std::unique_ptr<CSZList> references = BodyReferences(request);
  if (references->GetCount() == 0) return kServiceResultInternal;
  // Held to the end of the method, so that the busy test and the replacement of the exporter are
  // one step. Otherwise two requests could both find it idle, and the second would destroy the
  // export just started by the first.
  CSingleLock guard(&storeLock, 1);
  if (exporter != nullptr && exporter->IsBusy()) {
    reply.Append(kExporterBusy);
    return kServiceResultSuccess;
  }
  // The checks below resolve paths against the root, which may not exist yet on the first export.
  CreateDirectoryPath(exportRoot.GetTextOrEmpty());
  CStr folder;
  if (!ConfineToRoot(exportRoot.GetTextOrEmpty(), QueryVar(request, "path"), folder)) {
    reply.Append(kExportPathRefused);
    return kServiceResultBadParameter;
  }
  if (!IsPathReadable(folder.GetTextOrEmpty())) {
    CreateDirectoryPath(folder.GetTextOrEmpty());
    SleepMs(50);
  }
  // A link inside the root that leads out of it is refused once the folder exists.
  if (!ResolvesInsideFolder(folder.GetTextOrEmpty(), exportRoot.GetTextOrEmpty())) {
    reply.Append(kExportPathRefused);
    return kServiceResultBadParameter;
  }
  // The ZIP name is appended directly: "/exp/june" and "a.zip" would otherwise become
  // "/exp/junea.zip", next to the folder instead of in it.
  if (folder.GetTextOrEmpty()[folder.GetLength() - 1] != '/') folder.AppendChar('/');
  const char* output = QueryVarOrEmpty(request, "output");
  const char* format = QueryVarOrEmpty(request, "format");
  std::unique_ptr<CZipArchive> zip;
  CXStr zipPath;
  if (strcasecmp(output, "zip") == 0) {
    CStr requested(QueryVarOrEmpty(request, "zipfile"));
    if (requested.GetLength() == 0) requested.AssignCString("export");
    CStr zipFile;
    // An absolute name is not tied to the chosen folder, only to the export root, which the test
    // below enforces. A name that is neither absolute nor plainly relative leaves zipFile empty
    // and is refused there too.
    if (requested.GetTextOrEmpty()[0] == '/') {
      zipFile.AssignCString(requested.GetTextOrEmpty());
    } else if (IsPlainRelativePath(requested.GetTextOrEmpty())) {
      zipFile.AssignCString(folder.GetTextOrEmpty());
      zipFile.AppendCStr(requested);
    }
    if (zipFile.GetLength() == 0 || !ResolvesInsideFolder(zipFile.GetTextOrEmpty(), exportRoot.GetTextOrEmpty())) {
      reply.Append(kExportPathRefused);
      return kServiceResultBadParameter;
    }
    // Only the last path component is searched for a dot, since folders may contain dots as well:
    // "/exp/v1.2/june" has the leaf "/june" and becomes "/exp/v1.2/june.zip", while "june.dat"
    // keeps its ending.
    const char* leaf = std::strrchr(zipFile.GetTextOrEmpty(), '/');
    if (std::strchr(leaf != nullptr ? leaf : zipFile.GetTextOrEmpty(), '.') == nullptr) zipFile.Append(".zip");
    zipPath.SetText(zipFile.GetTextOrEmpty());
    // Runs after the ending is settled, because the name to be made unique is the one that is
    // opened. It may change zipPath, so later steps must read zipPath and not zipFile.
    MakeUniqueFileName(zipPath, false);
    zip = std::make_unique<CZipArchive>();
    if (zip->Open(zipPath.GetTextOrEmpty(), 1) != 0) {
      LogLine(kLogKindError, kLogLevelCritical, "Export failed, Could not open export zip file '%s'", zipPath.GetTextOrEmpty());
      zip.reset();
    }
  }
  // Unlike the output parameter, the format is compared with its case: "Text" gives txt, but
  // "text" gives eml, as does an empty format.
  const char* extension = std::strcmp(format, "Text") == 0 ? "txt" : "eml";
  // Destroys the previous exporter, which the busy test above has found idle under the same lock.
  exporter = std::make_unique<CExportThread>();
  reply.Append(kExportStarted);
  exporter->StartExport(GetLog(), endpoint.host.GetTextOrEmpty(), endpoint.queryPort, GetClientKey(), output,
                        format,
                        folder.GetTextOrEmpty(), zipPath.GetTextOrEmpty(), std::move(zip), extension,
                        std::move(references));
  return kServiceResultSuccess;
}

int32_t CArchiver::HandleJournalEnable(CHTTPRequest*, CStr& reply) {
  // A forced presence tells no version: Exchange 2010 is assumed.
  int32_t version = 4;
  // Every outcome of this method returns kServiceResultSuccess; the text alone tells the client
  // what happened.
  if (DetectExchangeVersion(&version, nullptr) == 0) {
    reply.Append("Exchange not detected on this machine");
    return kServiceResultSuccess;
  }
  // Exchange 2007 and 2010 are set up through their shell, which does nothing here.
  if (version == 3 || version == 4) {
    reply.Append("Success");
    return kServiceResultSuccess;
  }
  reply.Append("Couldn't get journal mailbox from Exchange (no directory access on this machine)");
  // The reply is passed as an argument and not as the format, so a percent sign in it would do no
  // harm.
  LogLine(kLogKindError, kLogLevelCritical, "%s", reply.GetTextOrEmpty());
  return kServiceResultSuccess;
}

// --- Verbs answered by a background task ---------------------------------------------------

int32_t CArchiver::HandleReplyCommand(const char* action, int32_t, CHTTPRequest* request, CServiceReply& reply) {
  if (IsVerb(action, "EXPORTQUERYLIST")) return HandleExportQueryList(request, reply);
  if (IsVerb(action, "EXPORTGETEMAIL")) return HandleExportGetEmail(request, reply);
  if (IsVerb(action, "EXPORTSEND")) return HandleExportResend(request, reply, false);
  if (IsVerb(action, "EXPORTFORWARD")) return HandleExportResend(request, reply, true);
  if (IsVerb(action, "GETARCHIVESTORESTATISTICS")) return HandleStoreStatistics(request, reply);
  return kServiceResultMethodNotFound;
}

// Common path of the deferred verbs. The work functions passed in capture copies and shared
// objects but never the archiver itself; only finish functions capture this. Keep to that when
// adding a verb, since work runs in the background while the archiver can be reconfigured.
int32_t CArchiver::StartTask(CServiceReply& reply, std::function<int32_t(CStr&)> work,
                             std::function<int32_t(int32_t, CStr&)> finish) {
  CServiceApplication* application = GetOwner();
  CHTTPProxyTask::Wake wake = application != nullptr ? application->LoopWaker() : nullptr;
  auto task = std::make_unique<CHTTPProxyTask>(std::move(work), std::move(finish), std::move(wake));
  // The reply receives only a task that is running. If the start fails, the task is destroyed here
  // and the client gets an immediate error.
  if (!task->Start()) return kServiceResultThreadError;
  reply.SetDeferred(std::move(task));
  return kServiceResultSuccess;
}

int32_t CArchiver::HandleExportQueryList(CHTTPRequest* request, CServiceReply& reply) {
  ArchiveQuery query;
  query.dateMin = ParseDateTime(QueryVarOrEmpty(request, "datemin"));
  query.dateMax = ParseDateTime(QueryVarOrEmpty(request, "datemax"));
  // One bound is enough to switch the date filter on: with datemin set and datemax 0 the flag is
  // 1, and only two zeros leave it 0.
  query.dateFlag = query.dateMin != 0 || query.dateMax != 0 ? 1 : 0;
  query.batchLength = QueryInt(request, "count");
  query.batchStart = QueryInt(request, "startfrom");
  query.sort.AssignCString(QueryVarOrEmpty(request, "order"));
  query.sizeMaxKB.AssignCString(QueryVarOrEmpty(request, "sizemax"));
  query.sizeMinKB.AssignCString(QueryVarOrEmpty(request, "sizemin"));
  query.sender.AssignCString(QueryVarOrEmpty(request, "sender"));
  query.recipient.AssignCString(QueryVarOrEmpty(request, "rcpt"));
  query.text.AssignCString(QueryVarOrEmpty(request, "text"));
  query.subject.AssignCString(QueryVarOrEmpty(request, "subj"));
  CStr path;
  CStr conditions;
  // The path goes into the URL; the conditions serve the log alone, here and in the failure
  // message later.
  BuildArchiveQueryPath(query, nullptr, ReadSystemClock(), path, conditions);
  LogLine(kLogKindMessage, kLogLevelDebug, "Performing query '%s'", conditions.GetTextOrEmpty());
  std::string url = "http://" + std::string(endpoint.host.GetTextOrEmpty()) + ":" +
                    std::to_string(endpoint.queryPort) + path.GetTextOrEmpty();
  // Shared by both functions below: the work stores the service's status in it, and the finish
  // function logs it after this method has long returned.
  auto status = std::make_shared<int32_t>(0);
  const std::string logged = conditions.GetTextOrEmpty();
  return StartTask(
      reply,
      [url, status, key = GetClientKey()](CStr& text) {
        // The fetch reports success as 1, whereas the finish function expects 0 for success, hence
        // the reversal.
        return FetchArchiveQuery(url.c_str(), text, *status, kArchiveQueryConnectSeconds, kArchiveQueryTransferSeconds,
                                 key.c_str()) == 1
                   ? 0
                   : 1;
      },
      [this, status, logged](int32_t failed, CStr& text) {
        if (failed != 0) {
          LogLine(kLogKindWarning, kLogLevelCritical, "Query '%s' failed: %ld", logged.c_str(), static_cast<long>(*status));
          // Drops whatever was received before the failure, so the client gets an empty list and
          // not a truncated one. The result code is success in both cases.
          text.Empty();
        }
        return kServiceResultSuccess;
      });
}

int32_t CArchiver::HandleExportGetEmail(CHTTPRequest* request, CServiceReply& reply) {
  // "ref" wins when both are given; "uid" is read only if "ref" is missing or empty.
  std::string reference = QueryVarOrEmpty(request, "ref");
  if (reference.empty()) reference = QueryVarOrEmpty(request, "uid");
  const std::string host = endpoint.host.GetTextOrEmpty();
  const int32_t port = endpoint.queryPort;
  return StartTask(
      reply,
      [host, port, reference, key = GetClientKey()](CStr& text) {
        CMemoryStream record;
        // A failed fetch leaves the text empty and still counts as success, so an empty answer is
        // the client's only sign of it.
        if (GetArchivedEmail(host.c_str(), port, reference.c_str(), record, 1, key.c_str()) == 1) record.ReadAll(text);
        return kServiceResultSuccess;
      },
      nullptr);
}

// Serves resending and forwarding in two steps: the work fetches all e-mails from the service,
// then the finish function sends them one by one.
int32_t CArchiver::HandleExportResend(CHTTPRequest* request, CServiceReply& reply, bool forward) {
  std::shared_ptr<CSZList> references(BodyReferences(request).release());
  const char* address = QueryVar(request, "address");
  const bool addressGiven = address != nullptr;
  // Copied because the task outlives this call, while the pointer belongs to the request.
  // addressGiven keeps the difference between no address and an empty one, which the string alone
  // loses.
  const std::string target = address != nullptr ? address : "";
  const std::string host = endpoint.host.GetTextOrEmpty();
  const int32_t port = endpoint.queryPort;
  auto fetched = std::make_shared<std::vector<std::unique_ptr<ArchivedEmail>>>();
  return StartTask(
      reply,
      [host, port, references, fetched, key = GetClientKey()](CStr&) {
        for (int32_t index = 0; index < references->GetCount(); index++) {
          auto email = std::make_unique<ArchivedEmail>();
          if (FetchArchivedEmail(host.c_str(), port, references->GetAt(index), *email, kArchiveFetchSeconds,
                                 key.c_str()) != 1) {
            email.reset();
          }
          // A failed fetch is stored as null and not left out, so that entry n always belongs to
          // reference n.
          fetched->push_back(std::move(email));
        }
        return kServiceResultSuccess;
      },
      [this, forward, references, fetched, target, addressGiven](int32_t, CStr&) {
        int32_t sent = 0;
        for (int32_t index = 0; index < references->GetCount(); index++) {
          const char* reference = references->GetAt(index);
          const ArchivedEmail empty;
          // An e-mail that could not be fetched is still passed on, as an empty one, so the
          // sending methods see every reference.
          const ArchivedEmail& email = (*fetched)[static_cast<size_t>(index)] != nullptr
                                           ? *(*fetched)[static_cast<size_t>(index)]
                                           : empty;
          if (forward) {
            sent += ForwardArchivedEmail(reference, email, target.c_str(), addressGiven);
          } else {
            sent += ResendArchivedEmailToUser("Resend", reference, email, "");
          }
        }
        // One sent e-mail is enough for success: of three references with one sent, sent is 1.
        // With none sent, or an empty request body, it stays 0 and the verb fails.
        return sent > 0 ? kServiceResultSuccess : kServiceResultInternal;
      });
}

int32_t CArchiver::HandleStoreStatistics(CHTTPRequest* request, CServiceReply& reply) {
  const char* url = QueryVar(request, "url");
  // A request that brings a url of its own is answered with success at once; that address is not
  // contacted.
  if (url != nullptr && *url != '\0') return kServiceResultSuccess;
  CStr target("http://");
  target.AppendCStr(endpoint.host);
  target.AppendChar(':');
  // Statistics come from the index port, whereas the other deferred verbs use queryPort.
  target.AppendInt(endpoint.indexPort);
  target.Append("/?action=statisticsget");
  CServiceApplication* application = GetOwner();
  CHTTPProxyTask::Wake wake = application != nullptr ? application->LoopWaker() : nullptr;
  // ForURL builds the whole task, so StartTask is not used, but its order is kept: start first,
  // then hand over.
  std::unique_ptr<CHTTPProxyTask> task = CHTTPProxyTask::ForURL(target.GetTextOrEmpty(), kStatisticsTimeoutSeconds, wake);
  if (!task->Start()) return kServiceResultThreadError;
  reply.SetDeferred(std::move(task));
  return kServiceResultSuccess;
}
