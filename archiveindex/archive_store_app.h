// CArchiveStoreApp: the product layer of the archive index service "kovra": its names,
// version and admin port, its settings (the indexer: archive folder, indexes, hot folder
// and pause), the indexer thread it creates at the first configuration and relocates at
// later ones, its main loop, and its web interface (the shared web UI component, set up
// as the program's one web interface).
//
// Interface: CArchiveStoreApp(); the CServiceApplication hooks it answers (Configure,
// RunMainLoop, FindLog, GetMemoryUsage); HandleProductCommandLine(), its maintenance tools
// (archive_store_tools.cpp); GetIndexer(); MakeEmailIndex(), the e-mail index object the
// indexer is given (a CEmailIndex); the constants below.
//
// Settings: "indexer:dir" (the archive folder, "./archive/" when empty), "indexer:nicejob"
// (the indexer's pause in ms), "indexer:hotfolder", "xmlindex:enable", "emlindex:enable".
// The archive folder and the hot folder must lie in the program folder; one that leads
// elsewhere is refused and logged (the archive folder then is "./archive/").
#ifndef ARCHIVEINDEX_ARCHIVE_STORE_APP_H
#define ARCHIVEINDEX_ARCHIVE_STORE_APP_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/application/service_application.h"

class CDatabaseIndex;
class CIndexServer;
class CIndexerThread;
class CQueryServer;

inline constexpr char kArchiveIndexProductName[] = "Kovra";
// The web UI component's name and log file ("logs/Archive Web UI.log").
inline constexpr char kArchiveWebUIDisplayName[] = "Archive Web UI";
inline constexpr char kArchiveIndexDescription[] =
    "Archive index service: keeps and indexes the archived e-mail and answers searches";
inline constexpr char kArchiveIndexCompany[] = "Brindlow";
inline constexpr char kArchiveIndexVersion[] = "1.0";
inline constexpr char kArchiveIndexBuild[] = "1";
// The first check interval of its downloaded files, in seconds.
inline constexpr int32_t kArchiveIndexFileCacheInterval = 3600;
// The admin endpoint's default port.
inline constexpr int32_t kArchiveIndexAdminPort = 23016;
inline constexpr char kDefaultArchiveFolder[] = "./archive/";
// Below the archive folder.
inline constexpr char kXmlIndexFolder[] = "xmlindex/";
inline constexpr char kEmailIndexFolder[] = "emlindex/";
inline constexpr char kQueueFolder[] = "indexqueue/";
// The indexer's try limit and the number of finished jobs it lists.
inline constexpr int32_t kIndexerTryLimit = 2;
inline constexpr int32_t kIndexerDoneLimit = 250;

class CArchiveStoreApp : public CServiceApplication {
 public:
  CArchiveStoreApp();
  ~CArchiveStoreApp() override;

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  int32_t RunMainLoop() override;
  // The indexer's log under the name "Indexer" (any case), else the service layer's.
  CLogFile* FindLog(const char* name) override;
  int64_t GetMemoryUsage(CStr& items) override;
  // The index port and the query port, the first components.
  int32_t CreateComponents() override;
  // The service layer's optional components; its web UI server set up as the one web
  // interface of the service (no interface named in its log lines, no autodiscover area).
  int32_t CreateOptionalComponents() override;
  void RegisterListeners() override;
  // The maintenance tools and test modes (archive_store_tools.cpp; the option compared
  // without case, its arguments looked up by name): "-rebuildindex", "-datatest",
  // "-generatetestdata", "-aggregatefiles", "-extractlinkurls", "-testclasses",
  // "-testexpressions", "-testquery", "-testindexclass", "-testindexxml",
  // "-testindexdelete", "-testindexeml", "-testdeleteeml", "-testexpireeml",
  // "-measurespeeds", "-textxmldecode". 1 when the option was one of its tools (run in
  // this process, the service is not started), else 0.
  int32_t HandleProductCommandLine() override;

  CIndexerThread* GetIndexer() { return indexer.get(); }

 protected:
  virtual std::unique_ptr<CDatabaseIndex> MakeEmailIndex();

 private:
  int32_t RebuildIndexTool();
  int32_t TestExpressionsTool();
  int32_t TestQueryTool();
  int32_t DataTestTool();
  int32_t GenerateTestDataTool();
  int32_t AggregateFilesTool();
  int32_t ExtractLinkUrlsTool();
  int32_t TestClassesTool();
  int32_t TestIndexClassTool();
  int32_t TestIndexXmlTool();
  int32_t TestIndexDeleteTool();
  int32_t TestIndexEmlTool();
  int32_t TestDeleteEmlTool();
  int32_t TestExpireEmlTool();
  int32_t MeasureSpeedsTool();
  int32_t TextXmlDecodeTool();
  // A tool's outcome on the console: the failure on standard error (exit status 1), or
  // what was done on standard output; 1 (handled).
  int32_t EndTool(bool failed, const std::string& failure, const std::string& done);
  int32_t EndEmailTest(int64_t added);

  std::unique_ptr<CIndexerThread> indexer;
  CIndexServer* indexServer = nullptr;  // owned by the component list
  CQueryServer* queryServer = nullptr;
};

#endif  // ARCHIVEINDEX_ARCHIVE_STORE_APP_H
