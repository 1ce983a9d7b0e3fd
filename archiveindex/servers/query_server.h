// CQueryServer: the archive index service's query port "QueryServer" (key "queryserver",
// default ports 23023 and 23033 with TLS): e-mail searches ("query"), the fetch of one
// stored e-mail ("emlget", "geteml"), "status", and the XML document index's record
// actions: "getxml" (the stored record, under its own XML declaration), "getcontent"
// (its text without markup, in UTF-8) and "listfields" (the field table as of the last
// commit) and "xpath" (a query of the XML query language: one "result" element per record
// with its weight, its reference, size, date and time, and, by "fmt", the record's XML or
// the parts that "filter" or the matched group's path select). Every reply is an XML
// "response" element (shared/web/archive/archive_protocol.h).
//
// Interface: CQueryServer(); HandleRequest(session, request, response, challenge) -> 200,
// or 404 for a missing or unknown action (400 and 403 from the shared admission);
// Query, XPathQuery, GetEml, GetXml, GetContent, ListFields (the actions, each -> 0, -3, -6, -9 or
// -11); ClearCache().
//
// Searches: an e-mail search ("query") that the cache cannot answer runs on a search thread
// (search_workers.h), over that thread's read connection to the e-mail index's database
// (email_search_reader.h), which sees the last commit; its reply goes out once it is there
// (on a connection that closes after it), and the main loop goes on serving the ports
// meanwhile, so a slow search holds no other. There are as many search threads as
// "queryserver:connections" says, and the port takes four times as many connections, on
// which searches wait for their turn. Searches are shared out by client: the mail server's
// searches, which carry the archive client key (archive_client_key.h), are one client
// whatever address they come from, and every other caller is the client of its address.
// Each client runs at most half of the search threads, and each user its searches name in
// "restrict" half of its client's threads, so neither a client, whatever users it names,
// nor one user of a client can keep the others' searches waiting. A client of an address
// has at most half of the connections' searches waiting or running, and each of its users
// three quarters of them (a search beyond that is answered at once as a failed search with
// kTooManySearchesText), and the clients of addresses together have at most the
// connections the mail server does not keep for itself (a quarter of them, and a quarter
// of the search threads, which they never run: kKeyedShareDivisor), so that however many
// addresses search, the mail server's searches find a connection and a thread; the mail
// server's searches are never refused so: they wait their
// turn, for as long as a search may run, and one still waiting then is answered as a failed
// search with kSearchWaitLimitText. A process that merely shares the mail server's address
// thus takes nothing of its users' share. A search that runs longer than
// "queryserver:searchseconds" (default 30, 0: no limit on the run or the wait) is stopped
// and answered as a failed search: the error element "Query failure" with
// kSearchTimeLimitText in its detail, an empty results element, and nothing cached. The
// other actions are answered on the main loop.
//
// Cache: the replies of searches are kept for 300 s under the request line, so paging and
// repeated searches do not search again; "refresh=true" searches anew. The cache holds at
// most 2048 replies and 16 MiB, the oldest going first, and never a reply above 1 MiB
// (query_reply_cache.h).
//
// Security: see archive_port_server.h. The stored message of emlget is sent in a CDATA
// section in which every "]]>" is split, so no message can end the section early; error
// texts and attribute values are XML-escaped. "debugdump" writes the reply to
// "queryrequest.txt" only while "queryserver:debugrequests" is on.
#ifndef ARCHIVEINDEX_SERVERS_QUERY_SERVER_H
#define ARCHIVEINDEX_SERVERS_QUERY_SERVER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archiveindex/servers/archive_port_server.h"
#include "archiveindex/servers/query_reply_cache.h"
#include "archiveindex/servers/search_workers.h"
#include "shared/base/time/time_value.h"

inline constexpr char kQueryServerName[] = "QueryServer";
inline constexpr char kQueryServerKey[] = "queryserver";
inline constexpr TimeValue kQueryCacheSeconds = 300;
inline constexpr size_t kQueryCacheLimit = 2048;
inline constexpr size_t kQueryCacheBytes = size_t{16} << 20;
inline constexpr size_t kQueryCacheLargestReply = size_t{1} << 20;
inline constexpr char kQueryDumpFile[] = "queryrequest.txt";
inline constexpr int32_t kDefaultSearchSeconds = 30;
inline constexpr int32_t kConnectionsPerSearchThread = 4;
inline constexpr char kTooManySearchesText[] = "Too many searches of this client or user at once";
// The error detail of a search stopped at its time limit ("%d": the limit in seconds).
inline constexpr char kSearchTimeLimitText[] = "The search was stopped after %d seconds";
// The error detail of a search of the mail server that waited that long for a thread.
inline constexpr char kSearchWaitLimitText[] = "The search waited %d seconds for its turn";
// The client name of the mail server's searches (no address looks so).
inline constexpr char kMailServerClient[] = "<mail server>";

// Results of the actions.
inline constexpr int32_t kQueryOk = 0;
inline constexpr int32_t kQueryBadParameter = -3;
inline constexpr int32_t kQueryNotFound = -6;
inline constexpr int32_t kQueryNotReady = -9;
inline constexpr int32_t kQueryTooLong = -11;

class CEmailSearchReader;
class CXmlIndexEntry;
struct SSearchOutcome;

class CQueryServer : public CArchivePortServer {
 public:
  CQueryServer();
  ~CQueryServer() override;

  int32_t HandleRequest(CWebSession* session, CHTTPRequest& request, CSendBuffer& response,
                        int32_t& challenge) override;

  // The reply parts an action fills.
  struct Reply {
    CStr declaration;  // empty: the service's own
    CStr body;
    CStr errorText;
    CStr errorDetail;
    // Set when the action goes on on a search thread: the reply is sent once it is there.
    std::shared_ptr<SSearchOutcome> deferred;
  };
  int32_t Query(int32_t selector, CHTTPRequest& request, Reply& reply);
  int32_t XPathQuery(int32_t selector, CHTTPRequest& request, Reply& reply);
  int32_t GetEml(CHTTPRequest& request, Reply& reply);
  int32_t GetXml(CHTTPRequest& request, Reply& reply);
  int32_t GetContent(int32_t selector, CHTTPRequest& request, Reply& reply);
  int32_t ListFields(int32_t selector, Reply& reply);
  void ClearCache() { cache.Clear(); }
  // The whole XML reply of an action's result.
  static void ComposeReply(int32_t result, const Reply& reply, CStr& text);

 protected:
  // The search threads ("connections" of them; the port takes kConnectionsPerSearchThread
  // times as many connections) and the searches' time limit.
  void ConfigureMore(CConfig& config, CXMLNode* schemaRoot) override;

 private:
  int32_t Dispatch(const char* action, CHTTPRequest& request, Reply& reply, bool& known);
  // Finds the XML record of the request's "ref" and uses it under the index lock: 0, -3
  // (no ready XML index, no ref) or -6 (no such record).
  int32_t WithXmlRecord(CHTTPRequest& request, const std::function<void(CXmlIndexEntry&)>& use);
  static void WriteXmlRecord(CXmlIndexEntry& document, Reply& reply);
  static void WriteRecordContent(CXmlIndexEntry& document, const char* filter, Reply& reply);
  static std::string CacheKey(CHTTPRequest& request);
  // Appends the cached reply of the request to the body: false when there is none.
  bool AnswerFromCache(CHTTPRequest& request, const std::string& key, Reply& reply);
  // The user a search names in "restrict" ("" for none): within its client's share of the
  // search threads, each user has a share of its own.
  static std::string UserOf(CHTTPRequest& request);
  // On a search thread: the e-mail search of the request line over the thread's read
  // connection; the reply of Query's result.
  void SearchEmails(const std::string& requestLine, const std::string& key, SSearchOutcome& outcome,
                    CEmailSearchReader& reader);
  int32_t SearchOnReader(CHTTPRequest& request, const std::string& key, Reply& reply,
                         CEmailSearchReader& reader);

  CQueryReplyCache cache{kQueryCacheLimit, kQueryCacheBytes, kQueryCacheLargestReply, kQueryCacheSeconds};
  std::atomic<int32_t> searchSeconds{kDefaultSearchSeconds};  // 0: no limit
  // Last: its destructor waits for the running searches, which use the members above.
  CSearchWorkers searches;
};

#endif  // ARCHIVEINDEX_SERVERS_QUERY_SERVER_H
