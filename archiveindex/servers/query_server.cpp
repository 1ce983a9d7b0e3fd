// The archive index service's query port (see query_server.h).
#include "archiveindex/servers/query_server.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archiveindex/indexer/indexer_thread.h"
#include "archiveindex/indexes/email_index.h"
#include "archiveindex/indexes/email_index_query.h"
#include "shared/base/compression/compressed_str.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/url_encode.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/archive/archive_protocol.h"
#include "shared/web/http/http_request.h"

namespace {

constexpr int32_t kQueryServerConnections = 1;
constexpr int32_t kQueryServerInitialPort = 9000;
constexpr size_t kMaxPathLength = 2047;
constexpr size_t kLoggedActionLength = 255;

const char* Var(CHTTPRequest& request, const char* name) {
  return request.GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true);
}

bool IsOneOf(const char* action, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (strcasecmp(action, name) == 0) return true;
  }
  return false;
}

// A reference: a decimal number above 0, else 0.
uint64_t ParseRef(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  return errno == 0 && *end == '\0' ? value : 0;
}

const char* ErrorAttribute(int32_t result) {
  switch (result) {
    case kQueryTooLong: return kArchiveErrorQueryTooLong;
    case kQueryNotFound: return kArchiveErrorNotFound;
    case kQueryBadParameter: return kArchiveErrorBadParameter;
    default: return kArchiveErrorInitialization;
  }
}

// The message in a CDATA section; every "]]>" in it is split over two sections.
void AppendCData(CStr& out, const char* bytes, int32_t length) {
  out.Append(kArchiveCDataOpen);
  const std::string_view text(bytes, static_cast<size_t>(length));
  size_t from = 0;
  for (size_t at = text.find(kArchiveCDataClose); at != std::string_view::npos;
       at = text.find(kArchiveCDataClose, from)) {
    out.AppendBytes(static_cast<int32_t>(at - from), bytes + from);
    out.Append(kArchiveCDataSplit);
    from = at + 3;
  }
  out.AppendBytes(static_cast<int32_t>(text.size() - from), bytes + from);
  out.Append(kArchiveCDataClose);
}

void AppendEmptyResults(CStr& body) { body.Append("<results number=\"0\">\r\n</results>\r\n"); }

}  // namespace

CQueryServer::CQueryServer()
    : CArchivePortServer(kQueryServerName, kQueryServerKey, kQueryServerConnections,
                         kQueryServerInitialPort, kArchiveQueryPort, kArchiveQuerySSLPort) {}

CQueryServer::~CQueryServer() { ClearCache(); }

std::string CQueryServer::CacheKey(CHTTPRequest& request) {
  // The request target as sent: the same search and page give the same key.
  std::string key = request.GetPath().GetTextOrEmpty();
  const char* query = request.GetQueryString();
  if (query != nullptr) key.append("?").append(query);
  return key;
}

const CQueryServer::CacheEntry* CQueryServer::LookUp(const std::string& key, bool refresh) {
  auto found = cache.find(key);
  if (found == cache.end()) return nullptr;
  if (refresh || ReadSystemClock() - found->second.created >= kQueryCacheSeconds) {
    cache.erase(found);
    return nullptr;
  }
  return &found->second;
}

void CQueryServer::Store(const std::string& key, const CStr& text) {
  const TimeValue now = ReadSystemClock();
  if (cache.size() >= kQueryCacheLimit) {
    std::erase_if(cache, [now](const auto& entry) {
      return now - entry.second.created >= kQueryCacheSeconds;
    });
  }
  cache[key] = CacheEntry{now, std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()))};
}

int32_t CQueryServer::Query(int32_t selector, CHTTPRequest& request, Reply& reply) {
  if (selector != kIndexSelectorEmail) return kQueryBadParameter;
  CIndexerThread* indexer = GetReadyIndexer();
  auto* index = indexer != nullptr ? dynamic_cast<CEmailIndex*>(indexer->GetEmailIndex()) : nullptr;
  if (index == nullptr) return kQueryNotReady;
  const char* refresh = Var(request, kArchiveVarRefresh);
  const std::string key = CacheKey(request);
  if (GetLog() != nullptr) GetLog()->Printf(kLogKindMessage, kLogLevelDebug, "Query:%s", key.c_str());
  if (const CacheEntry* hit = LookUp(key, refresh != nullptr && std::strcmp(refresh, "true") == 0)) {
    reply.body.AppendBytes(static_cast<int32_t>(hit->text.size()), hit->text.data());
    return kQueryOk;
  }
  int32_t start = 0;
  int32_t length = 0;
  int32_t threshold = 0;
  int32_t sort = 0;
  index->GetQueryOptions(request, &start, &length, &threshold, &sort);
  CEmailIndexQuery search(*index);
  search.PrepareSearch(request, start, length, threshold, sort);
  if (search.Execute(reply.errorText, reply.errorDetail) != 0) {
    AppendEmptyResults(reply.body);
    return kQueryOk;
  }
  CStr results;
  search.WriteResults(results);
  results.Append("</results>\r\n");
  reply.body.AppendCStr(results);
  Store(key, results);
  return kQueryOk;
}

int32_t CQueryServer::GetEml(CHTTPRequest& request, Reply& reply) {
  const char* refText = Var(request, kArchiveVarRef);
  CIndexerThread* indexer = GetReadyIndexer();
  auto* index = indexer != nullptr ? dynamic_cast<CEmailIndex*>(indexer->GetEmailIndex()) : nullptr;
  const uint64_t ref = ParseRef(refText);
  if (index == nullptr || ref == 0) return kQueryBadParameter;
  CSingleLock held(&index->GetIndexLock(), 1);
  CContentEntry* entry = index->GetContent(ref);
  if (entry == nullptr || entry->GetContent() == nullptr) {
    reply.errorText.AppendFormat("%s%s", kArchiveRecordNotFound, refText);
    return kQueryNotFound;
  }
  CCompressedStr message;
  message.SetBytes(entry->GetContent()->GetLength(), entry->GetContent()->GetData());
  if (message.IsCompressed() && message.Decompress() != 0) {
    reply.errorText.AppendFormat("%s%s", kArchiveRecordNotFound, refText);
    return kQueryNotFound;
  }
  CEmailIndexQuery description(*index);
  description.PrepareGetEmail(ref);
  CStr attributes;
  if (description.Execute(reply.errorText, reply.errorDetail) == 0) {
    description.WriteCurrentRow(attributes);
  }
  reply.body.Append("<result");
  reply.body.AppendCStr(attributes);
  reply.body.Append(">");
  AppendCData(reply.body, message.GetData(), message.GetLength());
  reply.body.Append("</result>");
  return kQueryOk;
}

int32_t CQueryServer::Dispatch(const char* action, CHTTPRequest& request, Reply& reply,
                               bool& known) {
  known = true;
  if (IsOneOf(action, {"status", "getstatus", "statusget"})) return kQueryOk;
  // The XML document index does not exist: its record actions find nothing to read.
  if (IsOneOf(action, {"getxml", "xmlget"})) return kQueryBadParameter;
  if (IsOneOf(action, {"geteml", "emlget"})) return GetEml(request, reply);
  const char* indexWord = Var(request, kArchiveVarIndex);
  if (indexWord == nullptr) {
    CIndexerThread* indexer = GetReadyIndexer();
    if (indexer == nullptr || indexer->GetEmailIndex() == nullptr) {
      // No index object to choose yet.
      return kQueryBadParameter;
    }
    indexWord = kArchiveIndexEmail;
  }
  const int32_t selector =
      std::strcmp(indexWord, kArchiveIndexEmail) == 0 ? kIndexSelectorEmail : kIndexSelectorXml;
  if (strcasecmp(action, "xpath") == 0) {
    const char* path = Var(request, "path");
    if (path == nullptr) return kQueryBadParameter;
    std::string decoded(path);
    decoded.resize(static_cast<size_t>(UrlDecodeInPlace(decoded.data(), true)));
    if (GetReadyIndexer() == nullptr) return kQueryOk;
    if (decoded.size() > kMaxPathLength) return kQueryTooLong;
    return kQueryOk;  // no XML document index to search
  }
  if (strcasecmp(action, "query") == 0) return Query(selector, request, reply);
  if (strcasecmp(action, "search") == 0) {
    return Var(request, "text") == nullptr ? kQueryBadParameter : kQueryOk;
  }
  if (IsOneOf(action, {"getcontent", "listfieldspecifiers", "listfieldspecs"})) {
    return kQueryBadParameter;
  }
  if (IsOneOf(action, {"getterms", "listrecords"})) return kQueryOk;
  if (IsOneOf(action, {"listfields", "listterms"})) {
    return GetReadyIndexer() == nullptr ? kQueryBadParameter : kQueryOk;
  }
  known = false;
  return kQueryOk;
}

int32_t CQueryServer::HandleRequest(CWebSession*, CHTTPRequest& request, CSendBuffer& response,
                                    int32_t&) {
  const int32_t refused = AdmitPeer(request, response);
  if (refused != 0) return refused;
  CLogFile* log = GetLog();
  // Archive content is written to disk only while request debugging is on.
  const bool dump = dumpRequests != 0 && ParseBool(Var(request, kArchiveVarDebugDump));
  const char* action = Var(request, kArchiveVarAction);
  int32_t status = 200;
  if (action == nullptr || *action == '\0') {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelGeneral, "Bad Request (%ld) received from %s", 404L,
                  ClientOf(request));
    }
    status = WriteRefusal(response, request, 404);
  } else {
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelVerbose, "Query command (%s) received from %s",
                  action, ClientOf(request));
    }
    Reply reply;
    bool known = false;
    const int32_t result = Dispatch(action, request, reply, known);
    if (!known) {
      if (log != nullptr) {
        log->Printf(kLogKindWarning, kLogLevelGeneral, "Unknown command (%.*s) received from %s",
                    static_cast<int>(kLoggedActionLength), action, ClientOf(request));
      }
      status = WriteRefusal(response, request, 404);
    } else {
      CStr text;
      text.Append(kArchiveXmlDeclaration);
      text.Append("<response");
      if (result == kQueryOk) {
        text.AppendXMLAttribute(kArchiveAttrStatus, kArchiveStatusSuccess);
      } else {
        text.AppendXMLAttribute(kArchiveAttrStatus, kArchiveStatusError);
        text.AppendXMLAttribute(kArchiveAttrError, ErrorAttribute(result));
      }
      text.Append(">");
      if (reply.errorText.GetLength() > 0) {
        text.Append("<error");
        text.AppendXMLAttribute("text", reply.errorText.GetTextOrEmpty());
        if (reply.errorDetail.GetLength() > 0) {
          text.Append(">");
          text.AppendAmpEscaped(reply.errorDetail.GetLength(), reply.errorDetail.GetTextOrEmpty());
          text.Append("</error>\r\n");
        } else {
          text.Append("/>");
        }
      }
      text.AppendCStr(reply.body);
      text.Append("</response>\r\n");
      WriteXmlReply(response, request,
                    request.GetUserAgentFacts() != 0 ? "text/xml" : "application/xml", text);
    }
  }
  if (dump) WriteFileData(kQueryDumpFile, response.GetLength(), response.GetTextOrEmpty(), "wb", 1, 0);
  return status;
}
