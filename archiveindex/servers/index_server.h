// CIndexServer: the archive index service's index port "IndexServer" (key "indexserver",
// default ports 23022 and 23032 with TLS), through which documents are queued for
// indexing and deletions are queued, and which answers status, info, statistics and the
// job lists. Every answered action is an XML "response" element
// (shared/web/archive/archive_protocol.h); "Initializing" is the body while the indexes
// are not ready.
//
// Interface: CIndexServer(); HandleRequest(session, request, response, challenge) -> 200,
// 404 for a missing or unknown action, 405 for a change not sent by POST (400 and 403
// from the shared admission).
// Settings beyond the shared ones: "indexserver:debugcurrentindexfile" switches the e-mail
// index's debug copy of the file it indexes (archive/emlindex/current.index).
//
// Security: see archive_port_server.h. Actions that queue documents or deletions ("add..."
// and "del...") are taken by POST only (405 for any other method): an image or a link of
// any web page makes a browser send a GET, and the archive client posts its "add". A document named by path ("file", "staticfile",
// POST "file=") must be a regular file inside the program folder tree: no ".." part, no
// symbolic link that leads out. A document that cannot be queued answers status "error"
// with the reason, so the sender keeps its file and knows it.
#ifndef ARCHIVEINDEX_SERVERS_INDEX_SERVER_H
#define ARCHIVEINDEX_SERVERS_INDEX_SERVER_H

#include <cstdint>

#include "archiveindex/servers/archive_port_server.h"
#include "shared/base/strings/str.h"

inline constexpr char kIndexServerName[] = "IndexServer";
inline constexpr char kIndexServerKey[] = "indexserver";

class CIndexServer : public CArchivePortServer {
 public:
  CIndexServer();
  ~CIndexServer() override;

  int32_t HandleRequest(CWebSession* session, CHTTPRequest& request, CSendBuffer& response,
                        int32_t& challenge) override;
  // The folder every document path must lie in (the program folder).
  void SetRootFolder(const char* folder) { rootFolder.AssignCString(folder); }

  // What one action answers.
  struct Outcome {
    CStr body;
    CStr logText;
    bool error = false;
    int32_t queue = -1;     // -1: not reported
    int64_t diskSpace = 0;  // -1: not reported
  };

 protected:
  // "indexserver:debugcurrentindexfile", handed to the e-mail index.
  void ConfigureMore(CConfig& config, CXMLNode* schemaRoot) override;

 private:
  bool Dispatch(const char* action, CHTTPRequest& request, Outcome& outcome);
  void Add(const char* action, CHTTPRequest& request, Outcome& outcome);
  void QueueByPath(const char* path, Outcome& outcome);
  // The reply and log line of a queueing result (kQueueResult*) for a document.
  static void ReportQueueResult(int32_t result, const char* name, Outcome& outcome);
  void DeleteRecords(const char* action, CHTTPRequest& request, Outcome& outcome);
  void WriteInfo(CHTTPRequest& request, Outcome& outcome, bool statistics);
  // A document path from a request: inside the root folder and a regular file.
  bool IsAcceptablePath(const char* path);

  CStr rootFolder;
};

#endif  // ARCHIVEINDEX_SERVERS_INDEX_SERVER_H
