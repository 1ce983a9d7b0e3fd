// The archive index service's index port (see index_server.h).
#include "archiveindex/servers/index_server.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "archiveindex/indexer/index_jobs.h"
#include "archiveindex/indexer/indexer_thread.h"
#include "archiveindex/indexes/database_index.h"
#include "archiveindex/xmlindex/xml_document_index.h"
#include "shared/app/config/config.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/path_confinement.h"
#include "shared/base/strings/url_encode.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/archive/archive_protocol.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_uploaded_file.h"

namespace {

// With kKeyedShareDivisor at 4, GetReservedConnections gives 4 / 4 = 1, so one of these places is
// kept for the keyed client. Below four the division would give 0 and nothing would be reserved.
constexpr int32_t kIndexServerConnections = 4;
constexpr int32_t kIndexServerInitialPort = 8000;

// Callers treat null as a variable that was not sent and test separately for an empty value where
// that matters.
const char* Var(CHTTPRequest& request, const char* name) {
  return request.GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true);
}

// Compares whole words without regard to case, unlike the case-sensitive prefix tests that pick
// out the "add" and "del" families.
bool IsOneOf(const char* action, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (strcasecmp(action, name) == 0) return true;
  }
  return false;
}

// A path value decoded once more ('%XX', '+' as a blank), as the archive client encodes it.
std::string DecodedPath(const char* value) {
  // Decoding only ever shortens the text, so it runs in the string's own buffer and the returned
  // length cuts off the leftover tail: "a%20b" goes from 5 characters to the 3 of "a b".
  std::string path(value);
  path.resize(static_cast<size_t>(UrlDecodeInPlace(path.data(), true)));
  return path;
}

// Looks at whole path parts, split at both kinds of slash: "a/../b" and "a\..\b" are caught, while
// "a..b/c" passes because its dots are only part of a name.
bool HasParentPart(const std::string& path) {
  size_t start = 0;
  // The bound includes the size itself, so a path that ends in a slash has its empty last part
  // looked at too; compare accepts a start equal to the size and throws only beyond it.
  while (start <= path.size()) {
    const size_t end = path.find_first_of("/\\", start);
    const size_t stop = end == std::string::npos ? path.size() : end;
    if (path.compare(start, stop - start, "..") == 0 && stop - start == 2) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// The actions that queue documents or deletions (Dispatch's "add" and "del" families).
bool ChangesTheArchive(const char* action) {
  // HandleRequest demands POST by this test, so it must stay the same as the prefix tests in
  // Dispatch: an action that Dispatch took for a change but this did not would be carried out on a
  // GET.
  return std::strncmp(action, kArchiveActionAdd, 3) == 0 || std::strncmp(action, "del", 3) == 0;
}

}  // namespace

CIndexServer::CIndexServer()
    : CArchivePortServer(kIndexServerName, kIndexServerKey, kIndexServerConnections,
                         kIndexServerInitialPort, kArchiveIndexPort, kArchiveIndexSSLPort) {}

CIndexServer::~CIndexServer() = default;

// The flag is kept by the index itself, so it holds from the first file on, also while the
// indexer thread still opens the index at start.
void CIndexServer::ConfigureMore(CConfig& config, CXMLNode* schemaRoot) {
  int32_t debugCopy = 0;
  config.GetBool(schemaRoot, "indexserver:debugcurrentindexfile", debugCopy, nullptr, -1, -1);
  CIndexerThread* indexer = GetIndexer();
  // GetIndexer gives null until the application has called SetIndexer, and the flag is then not
  // passed on; the indexer has to be set before the configuration for the setting to take effect.
  if (indexer != nullptr && indexer->GetEmailIndex() != nullptr) {
    indexer->GetEmailIndex()->SetDebugCopy(debugCopy != 0);
  }
}

bool CIndexServer::IsAcceptablePath(const char* path) {
  // The order matters: null is ruled out before HasParentPart makes a string of the pointer.
  // Without a root folder no path is accepted at all. The ".." test works on the text alone, the
  // folder test on where the path leads, and the last one turns away folders and names that do not
  // exist.
  return path != nullptr && *path != '\0' && rootFolder.GetLength() > 0 &&
         !HasParentPart(path) && ResolvesInsideFolder(path, rootFolder.GetTextOrEmpty()) &&
         IsRegularFile(path);
}

// Queues one file the request names by path. The text of a refusal repeats the path, so it is left
// to HandleRequest to escape it.
void CIndexServer::QueueByPath(const char* path, Outcome& outcome) {
  CIndexerThread* indexer = GetReadyIndexer();
  if (!IsAcceptablePath(path)) {
    outcome.logText.Empty();
    outcome.logText.AppendFormat("Add document request - file not found '%s'", path);
    outcome.body.Empty();
    outcome.body.AppendFormat("File '%s' not found", path);
    outcome.error = true;
    return;
  }
  int32_t count = -1;
  int64_t freeKB = 0;
  // The null stands where Add gives an upload's own file name; here the path is the only name
  // there is.
  const int32_t result = indexer->QueueDocumentFile(path, nullptr, &count, &freeKB);
  outcome.diskSpace = freeKB;
  ReportQueueResult(result, path, outcome);
  // The count is taken over only for a queued document; on a failure outcome.queue keeps what it
  // held.
  if (result == kQueueResultOk) outcome.queue = count;
}

// Turns a queue result into the log line and the reply's body. Success leaves the body empty,
// which HandleRequest writes as a response element without content.
void CIndexServer::ReportQueueResult(int32_t result, const char* name, Outcome& outcome) {
  // Add may come here several times with one outcome, and AppendFormat would join the new texts to
  // those of the document before.
  outcome.logText.Empty();
  outcome.body.Empty();
  outcome.error = result != kQueueResultOk;
  if (result == kQueueResultOk) {
    outcome.logText.AppendFormat("Add document request queued for '%s'", name);
  } else if (result == kQueueResultUnsupported) {
    outcome.logText.AppendFormat("Add document request - unsupported format '%s' ", name);
    outcome.body.AppendFormat("Unsupported format '%s'", name);
  } else {
    outcome.logText.AppendFormat("Add document request - failed to add '%s' to queue", name);
    outcome.body.AppendFormat("Failed to add '%s' to queue", name);
  }
}

// Takes documents from one of three sources: a "file" path first, then a static file, and only
// without either the uploads and posted paths. Relies on Dispatch having found the indexer ready,
// as the pointer is used without a check.
void CIndexServer::Add(const char* action, CHTTPRequest& request, Outcome& outcome) {
  CIndexerThread* indexer = GetReadyIndexer();
  const char* indexWord = std::strcmp(action, kArchiveActionAddXml) == 0     ? kArchiveIndexXml
                          : std::strcmp(action, kArchiveActionAddEmail) == 0 ? kArchiveIndexEmail
                                                                             : Var(request, kArchiveVarIndex);
  if (indexWord == nullptr) {
    outcome.logText.AssignCString("Add document request - missing index parameter");
    outcome.body.AssignCString("Missing index parameter");
    return;
  }
  // Every word but the e-mail index's exact one selects the XML index; DeleteRecords reads the
  // word the same way.
  const int32_t selector =
      std::strcmp(indexWord, kArchiveIndexEmail) == 0 ? kIndexSelectorEmail : kIndexSelectorXml;
  const char* file = Var(request, kArchiveVarFile);
  const char* staticFile = Var(request, kArchiveVarStaticFile);
  if (file != nullptr && *file != '\0') {
    QueueByPath(DecodedPath(file).c_str(), outcome);
    return;
  }
  // Called after the documents were handed over, so that the figures are those of the queue after
  // this request.
  const auto reportQueue = [&] {
    outcome.queue = indexer->GetQueueCount();
    outcome.diskSpace = indexer->GetQueueDiskSpace();
  };
  if (staticFile != nullptr && *staticFile != '\0') {
    const std::string path = DecodedPath(staticFile);
    // Indexed where it lies: only an index that exists can take it.
    if (!IsAcceptablePath(path.c_str()) || selector != kIndexSelectorEmail) {
      outcome.error = true;
      outcome.logText.AppendFormat("Add document request - file not found '%s'", path.c_str());
      outcome.body.AppendFormat("File '%s' not found", path.c_str());
      return;
    }
    ReportQueueResult(indexer->QueueStaticDocument(path.c_str(), nullptr), path.c_str(), outcome);
    if (!outcome.error) reportQueue();
    return;
  }
  // Set as soon as a document is offered, even if it is then refused, so the message about a
  // missing file does not replace the reason for a refusal.
  bool any = false;
  for (int32_t at = 0; at < request.GetUploadedFileCount(); at++) {
    CHTTPUploadedFile* upload = request.GetUploadedFile(at);
    if (upload == nullptr) continue;
    any = true;
    const char* name = upload->fileName.GetTextOrEmpty();
    // The upload is read from its temporary file, while the client's name for it serves as the
    // document's name and in the messages.
    ReportQueueResult(
        indexer->QueueDocumentFile(upload->tempPath.GetTextOrEmpty(), name, nullptr, nullptr),
        name, outcome);
  }
  for (int32_t at = 0; at < request.GetPostVarCount(); at++) {
    const char* variable = request.GetPostVarAt(at);
    // Only the first five characters of the variable's name count, so one request can post several
    // paths under names that differ after them. These values are not decoded once more, unlike the
    // query's paths.
    if (variable == nullptr || std::strncmp(variable, kArchivePostFilePrefix, 5) != 0) continue;
    const char* value = request.GetPostValueAt(at);
    if (value == nullptr || *value == '\0') continue;
    any = true;
    QueueByPath(value, outcome);
  }
  if (!any) {
    outcome.error = true;
    outcome.logText.AssignCString(
        "Add document request - file parameter invalid or missing file content");
    outcome.body.AssignCString("Missing file parameter or file content");
  }
  reportQueue();
}

// Only queues the deletion: a success in the reply means the job was accepted, not that the
// records are gone.
void CIndexServer::DeleteRecords(const char* action, CHTTPRequest& request, Outcome& outcome) {
  CIndexerThread* indexer = GetReadyIndexer();
  // This action does not say which index it means, so the word must come from the index variable;
  // the two actions that name their index need none.
  const bool wholeIndex = std::strcmp(action, kArchiveActionDeleteIndex) == 0;
  const char* indexWord = !wholeIndex && std::strcmp(action, kArchiveActionDeleteXml) == 0 ? kArchiveIndexXml
                          : !wholeIndex && std::strcmp(action, kArchiveActionDeleteEmail) == 0
                              ? kArchiveIndexEmail
                              : Var(request, kArchiveVarIndex);
  if (indexWord == nullptr) {
    outcome.error = true;
    outcome.logText.AssignCString("Delete record request - missing index parameter");
    outcome.body.AssignCString("Missing index parameter");
    return;
  }
  const int32_t selector =
      std::strcmp(indexWord, kArchiveIndexEmail) == 0 ? kIndexSelectorEmail : kIndexSelectorXml;
  // Handled before the ref is read, since deleting a whole index needs no ref.
  if (wholeIndex) {
    indexer->QueueJob(std::make_unique<CDeleteIndexJob>(selector), nullptr);
    outcome.logText.AssignCString("DeleteIndex request queued");
    return;
  }
  const char* ref = Var(request, kArchiveVarRef);
  if (ref == nullptr || *ref == '\0') {
    outcome.error = true;
    outcome.logText.AssignCString("Delete record request - missing ref parameter");
    outcome.body.AssignCString("Missing ref parameter");
    return;
  }
  indexer->QueueJob(std::make_unique<CDeleteRecordsJob>(selector, ref, ","), nullptr);
  outcome.logText.AppendFormat("Delete record queued for ref '%s'", ref);
}

void CIndexServer::WriteInfo(CHTTPRequest& request, Outcome& outcome, bool statistics) {
  CIndexerThread* indexer = GetReadyIndexer();
  const char* indexWord = Var(request, kArchiveVarIndex);
  const char* flagsText = Var(request, kArchiveVarFlags);
  // Text that is not a number gives 0, the same as no flags; only the info report uses them.
  const int32_t flags = flagsText != nullptr ? static_cast<int32_t>(std::strtol(flagsText, nullptr, 10)) : 0;
  if (statistics) {
    outcome.body.AppendFormat("<statistics  time=\"%lld\">\n",
                              static_cast<long long>(ReadSystemClock()));
  }
  // "eml" asks the e-mail index, any other index word the XML index, none both.
  const bool emailWanted = indexWord == nullptr || std::strcmp(indexWord, kArchiveIndexEmail) == 0;
  const bool xmlWanted = indexWord == nullptr || std::strcmp(indexWord, kArchiveIndexEmail) != 0;
  // A generic lambda, since the two indexes are reached through pointers of different types. When
  // both report statistics, the disk space kept is that of the XML index, which comes second, if
  // its call succeeds.
  auto report = [&](auto* index) {
    CStr part;
    if (statistics) {
      int64_t freeSpace = 0;
      if (index->GetStatisticsXml(part, &freeSpace) == 0) outcome.diskSpace = freeSpace;
    } else {
      index->GetInfoXml(flags, part);
    }
    outcome.body.AppendCStr(part);
  };
  // The e-mail index answers from the last commit's figures: no wait behind the indexer.
  if (CDatabaseIndex* email = indexer->GetEmailIndex(); email != nullptr && emailWanted) report(email);
  if (CXmlDocumentIndex* xml = indexer->GetXmlIndex(); xml != nullptr && xmlWanted) report(xml);
  if (statistics) {
    outcome.queue = indexer->GetQueueCount();
    outcome.body.Append("</statistics>");
  }
}

bool CIndexServer::Dispatch(const char* action, CHTTPRequest& request, Outcome& outcome) {
  // Answered before the indexer is looked at, so a status request gets its reply while the indexes
  // are still being opened.
  if (IsOneOf(action, {"status", "statusget", "getstatus"})) {
    outcome.body.AssignCString(kArchiveBodyIdle);
    return true;
  }
  const bool info = IsOneOf(action, {"info", "infoget", "getinfo"});
  const bool statistics =
      IsOneOf(action, {"stats", "getstats", "statsget", "getstatistics", "statisticsget"});
  const bool jobs = IsOneOf(action, {"jobget", "jobgettodo", "jobgetdone"});
  const bool add = std::strncmp(action, kArchiveActionAdd, 3) == 0;
  const bool remove = std::strncmp(action, "del", 3) == 0;
  // Unknown actions leave before the indexer check, so they get their 404 during the start too,
  // rather than the word that the service is initializing.
  if (!info && !statistics && !jobs && !add && !remove) return false;
  CIndexerThread* indexer = GetReadyIndexer();
  if (indexer == nullptr) {
    outcome.body.AssignCString(kArchiveBodyInitializing);
    return true;
  }
  if (info || statistics) {
    WriteInfo(request, outcome, statistics);
  } else if (strcasecmp(action, kArchiveActionJobGet) == 0) {
    indexer->WriteJobListXml(outcome.body);
  } else if (strcasecmp(action, kArchiveActionJobTodo) == 0) {
    indexer->WriteTodoListXml(outcome.body);
  } else if (strcasecmp(action, kArchiveActionJobDone) == 0) {
    indexer->WriteDoneListXml(outcome.body);
  } else if (add) {
    Add(action, request, outcome);
  } else {
    DeleteRecords(action, request, outcome);
  }
  return true;
}

int32_t CIndexServer::HandleRequest(CWebSession*, CHTTPRequest& request, CSendBuffer& response,
                                    int32_t&) {
  const int32_t refused = AdmitPeer(request, response);
  if (refused != 0) return refused;
  CLogFile* log = GetLog();
  const char* action = Var(request, kArchiveVarAction);
  // Comes before Dispatch, so a refused request has queued nothing. Status, reports and job lists
  // change nothing and are answered for other methods too.
  if (action != nullptr && ChangesTheArchive(action) &&
      std::strcmp(request.GetMethod().GetTextOrEmpty(), "POST") != 0) {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelGeneral, "Refused %.255s request from %s: not a POST",
                  action, ClientOf(request));
    }
    return WriteRefusal(response, request, 405);
  }
  Outcome outcome;
  // The null and empty tests must come first, as Dispatch compares the action's text at once.
  if (action == nullptr || *action == '\0' || !Dispatch(action, request, outcome)) {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelGeneral, "Unknown index request (%.255s) from %s",
                  action != nullptr ? action : "", ClientOf(request));
    }
    return WriteRefusal(response, request, 404);
  }
  if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelVerbose, "%s from client '%s'",
                outcome.logText.GetLength() > 0 ? outcome.logText.GetTextOrEmpty() : action,
                ClientOf(request));
  }
  CStr text;
  text.Append(kArchiveXmlDeclaration);
  text.Append("<response");
  // An error reply carries no queue or disk figures, even if some were collected before the
  // failure.
  if (outcome.error) {
    text.AppendXMLAttribute(kArchiveAttrStatus, kArchiveStatusError);
  } else {
    text.AppendXMLAttribute(kArchiveAttrStatus, kArchiveStatusSuccess);
    // A queue of 0 is written, as an empty queue is an answer; a negative count means there is
    // none to report.
    if (outcome.queue >= 0) text.AppendIntAttribute(kArchiveAttrQueue, outcome.queue);
    if (outcome.diskSpace != -1) text.AppendIntAttribute(kArchiveAttrDiskSpace, outcome.diskSpace);
  }
  if (outcome.body.GetLength() == 0) {
    text.Append("/>");
  } else {
    text.Append(">");
    // Report XML is written by the indexes; every other body is text from the request.
    const bool markup = outcome.body.GetTextOrEmpty()[0] == '<';
    if (markup) {
      text.AppendCStr(outcome.body);
    } else {
      text.AppendAmpEscaped(outcome.body.GetLength(), outcome.body.GetTextOrEmpty());
    }
    text.Append("</response>\r\n");
  }
  WriteXmlReply(response, request, "application/xml", text);
  // A document or deletion that failed is still answered with 200: the client has to read the
  // status attribute. Other HTTP codes are kept for requests turned away before any work was done.
  return 200;
}
