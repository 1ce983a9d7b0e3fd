// The archive index service's query port (see query_server.h).
#include "archiveindex/servers/query_server.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "archiveindex/indexer/indexer_thread.h"
#include "archiveindex/indexes/email_index.h"
#include "archiveindex/indexes/email_index_query.h"
#include "archiveindex/servers/email_search_reader.h"
#include "archiveindex/xmlindex/xml_document_index.h"
#include "archiveindex/xmlindex/xml_query_evaluator.h"
#include "shared/application/service_application.h"
#include "shared/base/compression/compressed_str.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/url_encode.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/sql/sql_database.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/web/archive/archive_protocol.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"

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

// Browsers get the reply as "text/xml".
const char* ContentTypeOf(CHTTPRequest& request) {
  return request.GetUserAgentFacts() != 0 ? "text/xml" : "application/xml";
}

void AppendEmptyResults(CStr& body) { body.Append("<results number=\"0\">\r\n</results>\r\n"); }

// A search that did not run, or did not run to its end: the "Query failure" error with
// the detail, and no results.
int32_t AnswerFailedSearch(const char* detail, CQueryServer::Reply& reply) {
  reply.errorText.AssignCString(kQueryFailureText);
  reply.errorDetail.AssignCString(detail);
  AppendEmptyResults(reply.body);
  return kQueryOk;
}

}  // namespace

// What a search thread hands the main loop: the whole XML reply, written before `done` is
// set; `abandoned` tells the thread that the client went before the search began.
// `withdraw` (main loop only) takes the search back while it still waits for a thread,
// and `waitUntil` is when it stops waiting (none without a limit).
struct SSearchOutcome {
  std::atomic<bool> done{false};
  std::atomic<bool> abandoned{false};
  CStr text;
  std::function<bool()> withdraw;
  std::optional<std::chrono::steady_clock::time_point> waitUntil;
  int32_t waitSeconds = 0;
};

namespace {

// The reply of a search on a search thread: ready once the search is done, then written
// whole (head and body), on a connection that closes after it. A search that still waits
// for a thread when its wait is over is taken back and answered as failed, with why.
class CSearchReplySource : public CSendSource {
 public:
  CSearchReplySource(std::shared_ptr<SSearchOutcome> outcome, const char* contentType,
                     int32_t minorVersion, bool dump)
      : outcome(std::move(outcome)), contentType(contentType), minorVersion(minorVersion), dump(dump) {}
  ~CSearchReplySource() override { outcome->abandoned = true; }

  int32_t IsReady() override {
    if (outcome->done) return 1;
    if (!outcome->waitUntil || std::chrono::steady_clock::now() < *outcome->waitUntil || !outcome->withdraw ||
        !outcome->withdraw()) {
      return 0;
    }
    CStr detail;
    detail.AppendFormat(kSearchWaitLimitText, outcome->waitSeconds);
    CQueryServer::Reply reply;
    AnswerFailedSearch(detail.GetTextOrEmpty(), reply);
    CQueryServer::ComposeReply(kQueryOk, reply, outcome->text);
    outcome->done = true;
    return 1;
  }
  int32_t Fill(CSendBuffer& buffer) override {
    WriteHTTPResponseHeader(buffer, 200, nullptr, outcome->text.GetLength(), 0, contentType, 0, 0,
                            nullptr, minorVersion, 1);
    buffer.AppendCStr(outcome->text);
    if (dump) WriteFileData(kQueryDumpFile, buffer.GetLength(), buffer.GetTextOrEmpty(), "wb", 1, 0);
    return 0;
  }

 private:
  std::shared_ptr<SSearchOutcome> outcome;
  const char* contentType;  // a literal
  int32_t minorVersion;
  bool dump;
};

}  // namespace

CQueryServer::CQueryServer()
    : CArchivePortServer(kQueryServerName, kQueryServerKey, kQueryServerConnections,
                         kQueryServerInitialPort, kArchiveQueryPort, kArchiveQuerySSLPort),
      searches([] { return std::make_unique<CEmailSearchReader>(); }) {}

CQueryServer::~CQueryServer() { ClearCache(); }

std::string CQueryServer::CacheKey(CHTTPRequest& request) {
  // The request target as sent: the same search and page give the same key.
  std::string key = request.GetPath().GetTextOrEmpty();
  const char* query = request.GetQueryString();
  if (query != nullptr) key.append("?").append(query);
  return key;
}

void CQueryServer::ConfigureMore(CConfig& config, CXMLNode* schemaRoot) {
  const int32_t threads = GetConnectionCount() > 0 ? GetConnectionCount() : 1;
  searches.SetThreadCount(static_cast<size_t>(threads));
  // Searches wait for their turn on the connection they came on: the port takes more
  // connections than it runs searches, so that one client's waiting searches do not keep
  // everyone else's out, and a client may fill half of them.
  SetConnectionCount(threads * kConnectionsPerSearchThread);
  searches.SetCallerLimit(static_cast<size_t>(threads * kConnectionsPerSearchThread / 2));
  searches.SetReserve(static_cast<size_t>(threads / kKeyedShareDivisor),
                      static_cast<size_t>(GetConnectionCount() - GetReservedConnections()));
  int32_t seconds = kDefaultSearchSeconds;
  config.GetInt(schemaRoot, SettingName(GetKey(), "searchseconds").GetTextOrEmpty(), seconds, nullptr, -1, -1);
  searchSeconds = seconds > 0 ? seconds : 0;
}

std::string CQueryServer::UserOf(CHTTPRequest& request) {
  const char* user = Var(request, kArchiveVarRestrict);
  return user != nullptr ? user : "";
}

bool CQueryServer::AnswerFromCache(CHTTPRequest& request, const std::string& key, Reply& reply) {
  const char* refresh = Var(request, kArchiveVarRefresh);
  std::string text;
  if (!cache.LookUp(key, refresh != nullptr && std::strcmp(refresh, "true") == 0, ReadSystemClock(), text)) {
    return false;
  }
  reply.body.AppendBytes(static_cast<int32_t>(text.size()), text.data());
  return true;
}

int32_t CQueryServer::Query(int32_t selector, CHTTPRequest& request, Reply& reply) {
  if (selector != kIndexSelectorEmail) return kQueryBadParameter;
  CIndexerThread* indexer = GetReadyIndexer();
  auto* index = indexer != nullptr ? dynamic_cast<CEmailIndex*>(indexer->GetEmailIndex()) : nullptr;
  if (index == nullptr) return kQueryNotReady;
  const std::string key = CacheKey(request);
  if (GetLog() != nullptr) GetLog()->Printf(kLogKindMessage, kLogLevelDebug, "Query:%s", key.c_str());
  if (AnswerFromCache(request, key, reply)) return kQueryOk;
  auto outcome = std::make_shared<SSearchOutcome>();
  // The mail server's searches are a client of their own, whatever address they come
  // from, whose users each have their share and whose searches wait their turn; every
  // other caller is a client of its address, refused past that address's limit.
  const bool mailServer = IsKeyedRequest(request);
  const std::string client = mailServer ? kMailServerClient : ClientOf(request);
  const std::string user = UserOf(request);
  // The search thread parses a copy of the request of its own: the search reads only the
  // target's query variables.
  const uint64_t ticket = searches.Post(
      client, user,
      [this, line = "GET " + key + " HTTP/1.1", key, outcome, owner = GetOwner()](CSearchThreadState* state) {
        SearchEmails(line, key, *outcome, *static_cast<CEmailSearchReader*>(state));
        // The main loop may be in its idle wait: the reply goes out now, not at its end.
        if (owner != nullptr) owner->GetLoopWakeup().Wake();
      },
      !mailServer);
  if (ticket == 0) return AnswerFailedSearch(kTooManySearchesText, reply);
  // The mail server's searches, never refused for their number, wait a bounded time; the
  // others are bounded by their number.
  const int32_t limit = searchSeconds;
  if (mailServer && limit > 0) {
    outcome->waitSeconds = limit;
    outcome->waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    outcome->withdraw = [this, client, user, ticket] { return searches.Withdraw(client, user, ticket); };
  }
  reply.deferred = outcome;
  return kQueryOk;
}

void CQueryServer::SearchEmails(const std::string& requestLine, const std::string& key,
                                SSearchOutcome& outcome, CEmailSearchReader& reader) {
  if (!outcome.abandoned) {
    CStr text;
    text.AppendFormat("%s\r\n\r\n", requestLine.c_str());
    CHTTPRequest request;
    request.Load(0, "", text.GetLength(), &text, nullptr);
    Reply reply;
    const int32_t result = SearchOnReader(request, key, reply, reader);
    ComposeReply(result, reply, outcome.text);
  }
  outcome.done = true;
}

int32_t CQueryServer::SearchOnReader(CHTTPRequest& request, const std::string& key, Reply& reply,
                                     CEmailSearchReader& reader) {
  CIndexerThread* indexer = GetReadyIndexer();
  auto* index = indexer != nullptr ? dynamic_cast<CEmailIndex*>(indexer->GetEmailIndex()) : nullptr;
  if (index == nullptr) return kQueryNotReady;
  CStr reason;
  CSQLDatabase* connection = reader.Connect(*index, reason);
  if (connection == nullptr) return AnswerFailedSearch(reason.GetTextOrEmpty(), reply);
  const int32_t limit = searchSeconds;
  CStr results;
  bool found = false;
  {
    // The clock stops before the search ends its read transaction, which must not be cut.
    CEmailIndexQuery search(*index, connection);
    reader.StartClock(int64_t{limit} * 1000);
    // The options one by one: GetQueryOptions also notes the dedup option in the index.
    search.PrepareSearch(request, index->GetBatchStart(request), index->GetBatchLength(request),
                         index->GetThreshold(request), index->GetSort(request, nullptr));
    found = search.Execute(reply.errorText, reply.errorDetail) == 0;
    if (found) search.WriteResults(results);
    reader.StopClock();
  }
  // A search stopped anywhere, also while counting or paging, gives no page: its total or
  // its rows would be short.
  if (reader.PassedLimit()) {
    CStr detail;
    detail.AppendFormat(kSearchTimeLimitText, limit);
    return AnswerFailedSearch(detail.GetTextOrEmpty(), reply);
  }
  if (!found) {
    AppendEmptyResults(reply.body);
    return kQueryOk;
  }
  results.Append("</results>\r\n");
  reply.body.AppendCStr(results);
  cache.Store(key, std::string(results.GetTextOrEmpty(), static_cast<size_t>(results.GetLength())),
              ReadSystemClock());
  return kQueryOk;
}

int32_t CQueryServer::XPathQuery(int32_t selector, CHTTPRequest& request, Reply& reply) {
  const char* path = Var(request, "path");
  if (path == nullptr) return kQueryBadParameter;
  const char* format = Var(request, "fmt");
  const char* filter = Var(request, "filter");
  CIndexerThread* indexer = GetReadyIndexer();
  if (indexer == nullptr) return kQueryOk;
  const std::string key = CacheKey(request);
  if (GetLog() != nullptr) GetLog()->Printf(kLogKindMessage, kLogLevelDebug, "Xpath:%s", path);
  if (AnswerFromCache(request, key, reply)) return kQueryOk;
  std::string decoded(path);
  decoded.resize(static_cast<size_t>(UrlDecodeInPlace(decoded.data(), true)));
  if (decoded.size() > kMaxPathLength) return kQueryTooLong;
  CXmlDocumentIndex* index = indexer->GetXmlIndex();
  if (selector == kIndexSelectorEmail || index == nullptr) return kQueryOk;

  // The lock is held from the lookups to the last result written, and the evaluator (its
  // cursors hold the stores' lists) goes before the lock.
  CSingleLock held(&index->GetIndexLock(), 1);
  auto evaluator = std::make_unique<CXmlQueryEvaluator>(*index);
  int32_t start = 0;
  int32_t length = 0;
  int32_t threshold = 0;
  int32_t sort2 = 0;
  const bool dedup = index->GetQueryOptions(request, &start, &length, &threshold, nullptr);
  const int32_t sort1 = index->GetSort(request, nullptr, &sort2, evaluator.get());
  if (index->Query(decoded.c_str(), evaluator.get(), start, length, reply.errorText, reply.errorDetail) != 0) {
    return kQueryBadParameter;
  }
  std::unique_ptr<CResultBatch> batch;
  if (evaluator->GetResults(start, length, threshold, batch, sort1, sort2, dedup) != 0 || batch == nullptr) {
    AppendEmptyResults(reply.body);
    return kQueryOk;
  }
  const bool haveFilter = filter != nullptr && *filter != 0;
  CStr results;
  results.AppendFormat("<results number=\"%ld\">\r\n", static_cast<long>(batch->GetFilled()));
  for (int32_t i = 0; i < batch->GetFilled(); i++) {
    const CKeywordHit* hit = batch->GetItem(i);
    const uint64_t record = hit->recordLow | (uint64_t{hit->recordHigh & 0xF} << 32);
    results.AppendFormat("<result weight=\"%ld\"", static_cast<long>(hit->score));
    const char* paths = haveFilter ? filter : evaluator->GetResultPath(*hit);
    const bool content = index->FormatRecord(record, format, paths, results) == 1;
    results.Append(content ? "</result>\r\n" : "/>");
  }
  results.Append("</results>\r\n");
  reply.body.AppendCStr(results);
  if (batch->GetFilled() > 0) {
    cache.Store(key, std::string(results.GetTextOrEmpty(), static_cast<size_t>(results.GetLength())),
                ReadSystemClock());
  }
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

int32_t CQueryServer::WithXmlRecord(CHTTPRequest& request, const std::function<void(CXmlIndexEntry&)>& use) {
  CIndexerThread* indexer = GetReadyIndexer();
  CXmlDocumentIndex* index = indexer != nullptr ? indexer->GetXmlIndex() : nullptr;
  const uint64_t ref = ParseRef(Var(request, kArchiveVarRef));
  if (index == nullptr || ref == 0) return kQueryBadParameter;
  // The record stays the store's: it is used under the index lock.
  CSingleLock held(&index->GetIndexLock(), 1);
  CXmlIndexEntry* document = index->GetRecord(ref);
  if (document == nullptr) return kQueryNotFound;
  use(*document);
  return kQueryOk;
}

int32_t CQueryServer::GetXml(CHTTPRequest& request, Reply& reply) {
  return WithXmlRecord(request, [&reply](CXmlIndexEntry& document) { WriteXmlRecord(document, reply); });
}

void CQueryServer::WriteXmlRecord(CXmlIndexEntry& document, Reply& reply) {
  const std::unique_ptr<CStr> text = document.GetText();
  const char* all = text->GetTextOrEmpty();
  const char* declarationEnd = std::strstr(all, "?>");
  // The record's own declaration names the encoding its bytes are in.
  const char* rest = all;
  if (declarationEnd != nullptr) {
    rest = declarationEnd + 2;
    reply.declaration.AppendBytes(static_cast<int32_t>(rest - all), all);
  }
  reply.body.Append("<results>");
  reply.body.AppendBytes(static_cast<int32_t>(text->GetLength() - (rest - all)), rest);
  reply.body.Append("</results>\r\n");
}

int32_t CQueryServer::GetContent(int32_t selector, CHTTPRequest& request, Reply& reply) {
  if (selector != kIndexSelectorXml) return kQueryBadParameter;
  const char* filter = Var(request, "filter");
  return WithXmlRecord(request, [&](CXmlIndexEntry& document) { WriteRecordContent(document, filter, reply); });
}

void CQueryServer::WriteRecordContent(CXmlIndexEntry& document, const char* filter, Reply& reply) {
  const std::unique_ptr<CStr> text = document.GetText();
  // The reply is UTF-8: the record is written out from its parse, whatever encoding it
  // was stored in; only a record that does not parse goes out as stored.
  CXMLDocument xml(1);
  CStr content;
  if (xml.Parse(text->GetLength(), text->GetTextOrEmpty()) == 0 && xml.root != nullptr) {
    if (filter != nullptr && *filter != 0) {
      xml.root->WriteSelected(filter, content, 1);
    } else {
      xml.root->Write(content, 1);
    }
  } else {
    content.AppendCStr(*text);
  }
  content.RemoveSections(1, "<", 1, ">", ' ', true);
  reply.body.Append("<results><contents>");
  reply.body.AppendCStr(content);
  reply.body.Append("</contents></results>");
}

int32_t CQueryServer::ListFields(int32_t selector, Reply& reply) {
  CIndexerThread* indexer = GetReadyIndexer();
  if (indexer == nullptr) return kQueryBadParameter;
  if (selector == kIndexSelectorEmail) return kQueryOk;
  CXmlDocumentIndex* index = indexer->GetXmlIndex();
  if (index == nullptr) return kQueryBadParameter;
  CSingleLock held(&index->GetIndexLock(), 1);
  // The fields as of the last commit, as "fieldref.tbl" holds them.
  CFieldRefTable* fields = index->GetReadFieldTable();
  if (fields == nullptr) return kQueryBadParameter;
  reply.body.AppendFormat("<results number=\"%ld\">\r\n", static_cast<long>(fields->GetCount()));
  for (const CFieldRef* field = fields->GetHead(); field != nullptr; field = field->GetNext()) {
    reply.body.AppendFormat("<field id=\"%ld\" type=\"%d\">", static_cast<long>(field->id), field->type);
    reply.body.AppendAmpEscaped(static_cast<int32_t>(std::strlen(field->GetPath())), field->GetPath());
    reply.body.Append("</field>");
  }
  reply.body.Append("</results>\r\n");
  return kQueryOk;
}

int32_t CQueryServer::Dispatch(const char* action, CHTTPRequest& request, Reply& reply,
                               bool& known) {
  known = true;
  if (IsOneOf(action, {"status", "getstatus", "statusget"})) return kQueryOk;
  if (IsOneOf(action, {"getxml", "xmlget"})) return GetXml(request, reply);
  if (IsOneOf(action, {"geteml", "emlget"})) return GetEml(request, reply);
  const char* indexWord = Var(request, kArchiveVarIndex);
  if (indexWord == nullptr) {
    CIndexerThread* indexer = GetReadyIndexer();
    const bool email = indexer != nullptr && indexer->GetEmailIndex() != nullptr;
    const bool xml = indexer != nullptr && indexer->GetXmlIndex() != nullptr;
    // No index object to choose, or two of them.
    if (email == xml) return kQueryBadParameter;
    indexWord = email ? kArchiveIndexEmail : kArchiveIndexXml;
  }
  const int32_t selector =
      std::strcmp(indexWord, kArchiveIndexEmail) == 0 ? kIndexSelectorEmail : kIndexSelectorXml;
  if (strcasecmp(action, "xpath") == 0) return XPathQuery(selector, request, reply);
  if (strcasecmp(action, "query") == 0) return Query(selector, request, reply);
  if (strcasecmp(action, "search") == 0) {
    return Var(request, "text") == nullptr ? kQueryBadParameter : kQueryOk;
  }
  if (strcasecmp(action, "getcontent") == 0) return GetContent(selector, request, reply);
  if (IsOneOf(action, {"listfieldspecifiers", "listfieldspecs"})) return kQueryBadParameter;
  if (IsOneOf(action, {"getterms", "listrecords"})) return kQueryOk;
  if (strcasecmp(action, "listfields") == 0) return ListFields(selector, reply);
  if (strcasecmp(action, "listterms") == 0) return GetReadyIndexer() == nullptr ? kQueryBadParameter : kQueryOk;
  known = false;
  return kQueryOk;
}

void CQueryServer::ComposeReply(int32_t result, const Reply& reply, CStr& text) {
  text.Append(reply.declaration.GetLength() > 0 ? reply.declaration.GetTextOrEmpty() : kArchiveXmlDeclaration);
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
    } else if (reply.deferred != nullptr) {
      // The search thread writes the reply (and the dump); the client waits for it alone.
      response.SetSource(std::make_unique<CSearchReplySource>(reply.deferred, ContentTypeOf(request),
                                                              request.GetMinorVersion(), dump));
      response.closeAfterSend = 1;
      return 200;
    } else {
      CStr text;
      ComposeReply(result, reply, text);
      WriteXmlReply(response, request, ContentTypeOf(request), text);
    }
  }
  if (dump) WriteFileData(kQueryDumpFile, response.GetLength(), response.GetTextOrEmpty(), "wb", 1, 0);
  return status;
}
