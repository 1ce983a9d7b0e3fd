// CAttachProcess's admin verbs, the attachment query and the command-line re-index:
// GETATTACHSTORESTATISTICS, ATTACHGETFILE, ATTACHEMPTY, ATTACHDELETE and ATTACHSEND
// answer at once; ATTACHQUERYLIST asks the archive index service from a background task
// (CHTTPProxyTask), so the main loop never waits for it.
//
// Security: the query language of kovra has no quoting (blanks, brackets, parentheses,
// "|" and the words and/or/not end a value), so every value of a query is checked or cut
// to characters that cannot end it: recipient, sender, content type and extension must
// be one token of address or type characters (else 7 "Bad parameter"); subject and name
// words keep only letters, digits and bytes from 0x80 up. The condition goes into the
// URL encoded. Item keys are checked by the store before any path is built from them.
#include <strings.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "mailserver/app/archive_client/archive_query_conditions.h"
#include "mailserver/archive/archive_retrieval.h"
#include "mailserver/archive/attach/attach_process.h"
#include "mailserver/archive/request_body_lines.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/application/service_application.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/disk_file.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_parse.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/web/client/http_client.h"
#include "shared/platform/file_system.h"
#include "shared/storage/binstore/bin_store.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/web/admin/http_proxy_task.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_status_text.h"
#include "shared/web/http/regular_file_open.h"
#include "shared/web/interface/request_tags.h"

namespace {

// Serves three kinds of work on stored attachments: small admin commands, a search against the
// index server, and a rebuild of the index from the store. Commands write their answer straight
// into the reply. A search is split in steps: the request becomes a path and a separate raw
// condition, both become a URL, a task fetches it, and a finish step on the main loop logs
// failures. The rebuild walks the store and queues record files in batches, and the drain loop
// then drives the HTTP client until it has no work. The commands and the rebuild share the store;
// the search and the rebuild share the endpoint settings.
constexpr int32_t kFileChunk = 65536;
constexpr char kUnparseableReplyFile[] = "xmlerr.txt";
// The separators of subject and name words.
constexpr char kWordSeparators[] = " \t\r\n{}()[]:;@'~#<>,.?/!\\$%^&*_-+=`\xA3\xAC";

bool IsVerb(const char* action, const char* verb) { return action != nullptr && strcasecmp(action, verb) == 0; }

// Folds a null request and an absent variable into "", so callers can dereference the result or
// scan it without a null check. They therefore cannot tell a missing variable from an empty one.
const char* QueryVarOrEmpty(CHTTPRequest* request, const char* name) {
  const char* value =
      request != nullptr ? request->GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true) : nullptr;
  return value != nullptr ? value : "";
}

// Takes an unsigned char because plain char may be signed, and then no byte would ever compare as
// 0x80 or above. The bytes 0xA3 and 0xAC are held out of the high range and so split words.
bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c >= 0x80 && c != 0xA3 && c != 0xAC);
}

// The words of a search text joined by ","; a double-quoted phrase gives its words too.
std::string JoinWords(const char* text) {
  std::string out;
  std::string word;
  const auto finish = [&] {
    // Runs of separators, as in "a - b", call this several times in a row; without the test they
    // would leave empty entries between commas.
    if (word.empty()) return;
    if (!out.empty()) out += ',';
    out += word;
    word.clear();
  };
  for (const char* at = text; *at != '\0'; at++) {
    const unsigned char c = static_cast<unsigned char>(*at);
    if (IsWordByte(c)) {
      word += static_cast<char>(c);
    } else {
      finish();
    }
  }
  // The last word has no separator after it, so it must be closed here or it would be lost.
  finish();
  return out;
}

// One token of the allowed bytes (letters and digits always).
bool IsToken(const char* text, const char* allowed) {
  for (const char* at = text; *at != '\0'; at++) {
    const unsigned char c = static_cast<unsigned char>(*at);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // strchr also matches the terminating zero of its list, but c is never zero here because the
    // loop stops at the end of the text.
    if (!plain && std::strchr(allowed, c) == nullptr) return false;
  }
  return true;
}

// Puts " and " only between conditions: the first one is added bare, so an empty condition still
// means that nothing was asked for.
void AppendJoined(CStr& condition, const char* text) {
  if (condition.GetLength() > 0) condition.Append(" and ");
  condition.Append(text);
}

}  // namespace

// --- Verbs answered at once ---------------------------------------------------------------

int32_t CAttachProcess::HandleCommand(const char* action, int32_t, CHTTPRequest* request, CStr& reply) {
  if (IsVerb(action, "GETATTACHSTORESTATISTICS")) {
    reply.Append("<statistics time=\"");
    reply.AppendInt64(ReadSystemClock());
    reply.Append("\">");
    if (store != nullptr) store->WriteStatistics(reply);
    reply.Append("</statistics>\r\n");
    return kServiceResultSuccess;
  }
  if (IsVerb(action, "ATTACHGETFILE")) {
    const char* key = QueryVarOrEmpty(request, "uid");
    // A request without a uid gets the same answer as an unknown verb, and so does one that
    // arrives while no store is open.
    if (*key == '\0' || store == nullptr) return kServiceResultMethodNotFound;
    CXStr name;
    CStr contentType;
    CXStr dataPath;
    const int32_t found = store->GetItemPath(key, &name, &contentType, &dataPath);
    if (found == kBinStoreBadKey) return kServiceResultBadParameter;
    if (found == kBinStoreNothing || found == kBinStoreMissing) return kServiceResultFileNotFound;
    if (found != kBinStoreOk && found != kBinStoreAlreadyStored) return kServiceResultInternal;
    // The reply is one line with the download name, then CRLF, then the raw bytes of the file. A
    // reader must split at the first CRLF only, since the content may hold more of them.
    CStr downloadName;
    MakeDownloadName(name.GetTextOrEmpty(), contentType.GetTextOrEmpty(), downloadName);
    reply.AppendCStr(downloadName);
    reply.Append("\r\n");
    CDiskFile file;
    FileStatus opened;
    if (!OpenRegularFileForReading(file, dataPath.GetTextOrEmpty(), &opened)) return kServiceResultFileNotFound;
    // Collects the whole content in the reply, in pieces of at most 65536 bytes. With full reads,
    // 150000 bytes arrive as 65536, 65536 and 18928, and the next null or empty piece ends the
    // loop.
    for (std::unique_ptr<CStr> piece = file.ReadBytes(kFileChunk); piece != nullptr && piece->GetLength() > 0;
         piece = file.ReadBytes(kFileChunk)) {
      reply.AppendCStr(*piece);
    }
    file.Close();
    return kServiceResultSuccess;
  }
  if (IsVerb(action, "ATTACHEMPTY")) {
    if (store == nullptr) return kServiceResultMethodNotFound;
    return store->Clear(nullptr) == kBinStoreOk ? kServiceResultSuccess : kServiceResultInternal;
  }
  if (IsVerb(action, "ATTACHDELETE")) {
    CSZList keys;
    RequestBodyLines(request, keys);
    if (keys.GetCount() == 0 || store == nullptr) return kServiceResultMethodNotFound;
    // One key that cannot be removed does not stop the others. Failures reach only the log; the
    // caller gets success once the list was not empty and a store is open.
    for (int32_t index = 0; index < keys.GetCount(); index++) {
      const int32_t result = store->RemoveItem(keys.GetAt(index), nullptr, true);
      if (result != kBinStoreOk) {
        LogLine(kLogKindWarning, kLogLevelGeneral, "Could not delete attachment '%s' (Error:%ld)",
                keys.GetAt(index), static_cast<long>(-result));
      }
    }
    return kServiceResultSuccess;
  }
  if (IsVerb(action, "ATTACHSEND")) return kServiceResultInternal;
  return kServiceResultMethodNotFound;
}

// --- The attachment query ------------------------------------------------------------------

bool CAttachProcess::BuildQueryPath(CHTTPRequest* request, CStr& path, CStr& condition) {
  const char* recipient = QueryVarOrEmpty(request, "rcpt");
  const char* sender = QueryVarOrEmpty(request, "sndr");
  const char* contentType = QueryVarOrEmpty(request, "ctype");
  const char* extension = QueryVarOrEmpty(request, "type");
  constexpr char kAddressBytes[] = "._@+-";
  // The check comes before any output is written, so a refusal leaves path and condition as the
  // caller passed them.
  if (!IsToken(recipient, kAddressBytes) || !IsToken(sender, kAddressBytes) ||
      !IsToken(contentType, "./+-") || !IsToken(extension, "")) {
    return false;
  }
  path.AssignCString("/?action=xpath&flags=255&index=xml&fmt=xpath&sort=");
  const char* sort = QueryVarOrEmpty(request, "sort");
  if (*sort == '\0') {
    path.Append("weight");
  } else {
    AppendUrlValue(sort, path);
  }
  path.Append("&batchstart=");
  // strtol turns missing or non-numeric text into 0, so the batch start is always sent, while a
  // count of 0 leaves the batch length out of the URL.
  path.AppendInt(static_cast<int32_t>(std::strtol(QueryVarOrEmpty(request, "startfrom"), nullptr, 10)));
  const int32_t count = static_cast<int32_t>(std::strtol(QueryVarOrEmpty(request, "count"), nullptr, 10));
  if (count != 0) {
    path.Append("&batchlength=");
    path.AppendInt(count);
  }
  // The bracket stays open on purpose: IndexServerQueryURL appends the encoded condition and
  // closes it. The condition is kept apart and unencoded so that it can be logged and tested for
  // being empty.
  path.Append("&path=[");
  condition.Empty();
  const std::string subjectWords = JoinWords(QueryVarOrEmpty(request, "sbj"));
  // The subject "Q3 invoice" gives /file/@sbj ftcontains {Q3,invoice}.
  if (!subjectWords.empty()) AppendJoined(condition, ("/file/@sbj ftcontains {" + subjectWords + "}").c_str());
  const std::string nameWords = JoinWords(QueryVarOrEmpty(request, "name"));
  if (!nameWords.empty()) AppendJoined(condition, ("/file/@name ftcontains {" + nameWords + "}").c_str());
  AppendQueryCondition(12, "/file/@ctype", contentType, condition);
  AppendQueryCondition(10, "/file/@ext", extension, condition);
  // The dates go into the condition as parsed time values, not as the text of the request.
  const TimeValue dateMin = ParseDateTime(QueryVarOrEmpty(request, "datemin"));
  const TimeValue dateMax = ParseDateTime(QueryVarOrEmpty(request, "datemax"));
  AppendDateRangeCondition(10, "/file/@mod", dateMin, dateMax, condition);
  AppendSizeRangeCondition(11, "/file/@size", QueryVarOrEmpty(request, "sizemin"), QueryVarOrEmpty(request, "sizemax"),
                           condition);
  AppendQueryCondition(11, "/file/@rcpt", recipient, condition);
  AppendQueryCondition(11, "/file/@sndr", sender, condition);
  return true;
}

std::string CAttachProcess::IndexServerQueryURL(const CStr& path, const CStr& condition) {
  LogLine(kLogKindMessage, kLogLevelDebug, "Performing query '%s'", condition.GetTextOrEmpty());
  CStr url("http://");
  url.Append(endpoint.host.GetTextOrEmpty());
  url.AppendChar(':');
  url.AppendInt(endpoint.queryPort);
  url.AppendCStr(path);
  AppendUrlValue(condition.GetTextOrEmpty(), url);
  url.Append("]");
  LogLine(kLogKindMessage, kLogLevelDebug, "Query: %s", url.GetTextOrEmpty());
  return url.GetTextOrEmpty();
}

// Finish step of the query. A failed fetch still answers success, with an empty body, so a client
// sees no results and the cause stands only in the log.
int32_t CAttachProcess::TakeIndexServerReply(bool fetched, int32_t status, const std::string& condition,
                                             CStr& body) {
  if (!fetched) {
    // A fetch that failed although the status is 200 is not logged, as the status text would name
    // no error.
    if (status != 200) {
      CStr reason;
      AppendHTTPStatusText(status, reason, 0);
      LogLine(kLogKindError, kLogLevelCritical, "Query '%s' failed: %s", condition.c_str(), reason.GetTextOrEmpty());
    }
    body.Empty();
    return kServiceResultSuccess;
  }
  CLogFile* log = GetLog();
  // The parse serves diagnosis only and its cost is paid only when debug messages are logged. The
  // body goes to the client unchanged whether it parses or not.
  if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug)) {
    CXMLDocument document;
    CStr error;
    if (document.Parse(body.GetLength(), body.GetTextOrEmpty(), &error) != 0) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Query '%s' returned unparseable xml: %s, saved as xmlerr.txt",
                  condition.c_str(), error.GetTextOrEmpty());
      WriteFileData(kUnparseableReplyFile, body.GetLength(), body.GetTextOrEmpty(), "wb", 1, 0);
    }
  }
  return kServiceResultSuccess;
}

int32_t CAttachProcess::HandleReplyCommand(const char* action, int32_t, CHTTPRequest* request,
                                           CServiceReply& reply) {
  if (!IsVerb(action, "ATTACHQUERYLIST")) return kServiceResultMethodNotFound;
  CStr path;
  CStr condition;
  if (!BuildQueryPath(request, path, condition)) return kServiceResultBadParameter;
  // Without a single condition the answer is an empty success and the index server is not asked.
  if (condition.GetLength() == 0) return kServiceResultSuccess;
  // The thread holds values only: a kovra that answers late may answer after this
  // process was reloaded or the program stopped. What touches the process runs on the
  // main loop, in the finish step.
  const std::string url = IndexServerQueryURL(path, condition);
  // Written by the fetch on the thread and read by the finish step. Both lambdas share ownership,
  // so it lives as long as either does. It starts at 0, so a fetch that fails before setting a
  // status is still logged.
  auto status = std::make_shared<int32_t>(0);
  CServiceApplication* application = GetOwner();
  CHTTPProxyTask::Wake wake = application != nullptr ? application->LoopWaker() : nullptr;
  // The fetch reports 1 for success, the task expects 0, hence the swap; the finish step turns it
  // back with failed == 0. The condition is copied into the lambda because the local CStr is gone
  // by then.
  auto task = std::make_unique<CHTTPProxyTask>(
      [url, status](CStr& text) { return FetchArchiveQuery(url.c_str(), text, *status) == 1 ? 0 : 1; },
      [this, status, logged = std::string(condition.GetTextOrEmpty())](int32_t failed, CStr& text) {
        return TakeIndexServerReply(failed == 0, *status, logged, text);
      },
      std::move(wake));
  // Started before it is handed over, so that a thread that cannot start gives an error instead of
  // a deferred reply that would never finish.
  if (!task->Start()) return kServiceResultThreadError;
  reply.SetDeferred(std::move(task));
  return kServiceResultSuccess;
}

// --- The command-line re-index -----------------------------------------------------------

int32_t CAttachProcess::ReindexAttachmentStore(CConfig& configuration, CXMLNode* schemaRoot) {
  CXStr folder;
  configuration.GetStringBuf(schemaRoot, "attach:storepath", folder, nullptr, -1, -1);
  if (folder.GetLength() == 0) folder = CXStr(kAttachDefaultStorePath);
  if (!OpenStore(folder.GetTextOrEmpty())) return -1;
  endpoint.Load(configuration, schemaRoot, kAttachKeyName);
  CStr text;
  int32_t inFile = 0;
  int32_t fileNumber = 0;
  int32_t written = 0;
  bool failed = false;
  // Ends a batch: queues the text under the next number and starts afresh. Were the batch size
  // 100, 250 records would give reindex_0 and reindex_1 from the walk and reindex_2 with 50 from
  // the final call. A failure is remembered while the walk goes on.
  const auto flush = [&] {
    if (inFile == 0) return;
    CStr baseName("reindex_");
    baseName.AppendInt(fileNumber++);
    if (!QueueRecordFile(baseName.GetTextOrEmpty(), text)) failed = true;
    text.Empty();
    inFile = 0;
  };
  store->ForEachFile([&](CBinStoreFile& file) {
    // The walk reads a content's first instance; every instance is wanted.
    int32_t count = -1;
    if (file.ReadMeta(count) != kBinStoreOk) return;
    for (int32_t index = 0; index < file.GetInstanceCount(); index++) {
      if (!file.IsInstanceLive(index)) continue;
      file.current = index;
      // A ".meta" file keeps the content type with each instance.
      if (file.GetInstanceType(index) != nullptr) file.ctype.AssignCString(file.GetInstanceType(index));
      CStr key;
      file.BuildKey(index, key);
      // The instance's e-mail element holds the e-mail's attributes.
      const char* element = file.GetInstanceXml(index);
      std::string attributes;
      if (element != nullptr && std::strncmp(element, "<eml", 4) == 0) {
        // Keeps what lies between the element name and its end: <eml a="1"/> gives a="1" with its
        // leading blank. The search for "/>" runs from the back, so the same characters inside a
        // value do not cut the text short.
        attributes = element + 4;
        const size_t end = attributes.rfind("/>");
        if (end != std::string::npos) attributes.resize(end);
      }
      FileStatus status;
      const int64_t size = FsStat(file.dataPath.GetTextOrEmpty(), &status) == FsError::kNone ? status.size : 0;
      // For a zipped content the size on disk is the compressed one, so the size held in the
      // store's file data is used instead.
      WriteFileRecord(attributes.c_str(), file, key.GetTextOrEmpty(), file.GetInstanceName(index),
                      (file.flags & kBinStoreFileZipped) != 0 ? file.status.size : size, text);
      written++;
      if (++inFile >= kAttachReindexBatch) flush();
    }
  });
  // Queues the last, partly filled batch; an empty one writes nothing.
  flush();
  LogLine(kLogKindMessage, kLogLevelGeneral, "Re-indexed %ld stored attachments", static_cast<long>(written));
  return failed ? -1 : 0;
}

// Returns true once the client has no work left, false when the time limit passes first. The limit
// is tested once a round, so the call may overrun it by one wait.
bool CAttachProcess::DrainIndexRequests(int32_t limitSeconds) {
  // No main loop runs for a command-line tool: the client is driven here, once, without
  // its delayed retries (files kovra does not take stay queued for the next start).
  httpClient->jobs.maxRetries = 0;
  const auto started = std::chrono::steady_clock::now();
  CSocketSet set;
  while (httpClient->HasWork()) {
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(limitSeconds)) return false;
    // Rebuilt each round, because a select leaves only the ready sockets in a set and the client's
    // connections change between rounds.
    set.Clear();
    httpClient->AddSockets(set);
    // With no socket to wait on, the short sleep keeps the loop from spinning; Poll still runs
    // afterwards so that the client can move on.
    if (set.GetHandleCount() == 0) {
      SleepMs(10);
    } else {
      set.Select(100);
    }
    httpClient->Poll(&set);
  }
  return true;
}
