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
// Cache: the replies of searches are kept for 300 s under the request line, so paging and
// repeated searches do not search again; "refresh=true" searches anew.
//
// Security: see archive_port_server.h. The stored message of emlget is sent in a CDATA
// section in which every "]]>" is split, so no message can end the section early; error
// texts and attribute values are XML-escaped. "debugdump" writes the reply to
// "queryrequest.txt" only while "queryserver:debugrequests" is on.
#ifndef ARCHIVEINDEX_SERVERS_QUERY_SERVER_H
#define ARCHIVEINDEX_SERVERS_QUERY_SERVER_H

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "archiveindex/servers/archive_port_server.h"
#include "shared/base/time/time_value.h"

inline constexpr char kQueryServerName[] = "QueryServer";
inline constexpr char kQueryServerKey[] = "queryserver";
inline constexpr TimeValue kQueryCacheSeconds = 300;
inline constexpr size_t kQueryCacheLimit = 2048;
inline constexpr char kQueryDumpFile[] = "queryrequest.txt";

// Results of the actions.
inline constexpr int32_t kQueryOk = 0;
inline constexpr int32_t kQueryBadParameter = -3;
inline constexpr int32_t kQueryNotFound = -6;
inline constexpr int32_t kQueryNotReady = -9;
inline constexpr int32_t kQueryTooLong = -11;

class CXmlIndexEntry;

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
  };
  int32_t Query(int32_t selector, CHTTPRequest& request, Reply& reply);
  int32_t XPathQuery(int32_t selector, CHTTPRequest& request, Reply& reply);
  int32_t GetEml(CHTTPRequest& request, Reply& reply);
  int32_t GetXml(CHTTPRequest& request, Reply& reply);
  int32_t GetContent(int32_t selector, CHTTPRequest& request, Reply& reply);
  int32_t ListFields(int32_t selector, Reply& reply);
  void ClearCache() { cache.clear(); }

 private:
  struct CacheEntry {
    TimeValue created;
    std::string text;
  };
  int32_t Dispatch(const char* action, CHTTPRequest& request, Reply& reply, bool& known);
  // Finds the XML record of the request's "ref" and uses it under the index lock: 0, -3
  // (no ready XML index, no ref) or -6 (no such record).
  int32_t WithXmlRecord(CHTTPRequest& request, const std::function<void(CXmlIndexEntry&)>& use);
  static void WriteXmlRecord(CXmlIndexEntry& document, Reply& reply);
  static void WriteRecordContent(CXmlIndexEntry& document, const char* filter, Reply& reply);
  static std::string CacheKey(CHTTPRequest& request);
  const CacheEntry* LookUp(const std::string& key, bool refresh);
  void Store(const std::string& key, const CStr& text);

  std::unordered_map<std::string, CacheEntry> cache;
};

#endif  // ARCHIVEINDEX_SERVERS_QUERY_SERVER_H
