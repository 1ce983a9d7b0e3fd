// The archive index service's product layer (see archive_store_app.h).
#include "archiveindex/archive_store_app.h"

#include <strings.h>

#include <cstring>

#include "archiveindex/indexer/indexer_thread.h"
#include "archiveindex/indexes/database_index.h"
#include "archiveindex/indexes/email_index.h"
#include "archiveindex/servers/index_server.h"
#include "archiveindex/servers/query_server.h"
#include "shared/app/config/config.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/path_confinement.h"
#include "shared/base/files/process_helpers.h"
#include "shared/email/charsets/charset_xml_byte_tables.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/net/multiplexer/multiplexer.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/client/http_file_cache_entry.h"
#include "shared/web/webui/web_ui_component.h"

namespace {

constexpr int32_t kPassesPerPause = 50;
constexpr int32_t kPauseAtPass = 5;
constexpr int32_t kLoopPauseMs = 5;

// The loop's rest: a wait of at most ms on the ports' sockets rather than a sleep, so that
// a request arriving meanwhile is served at once. A plain sleep held one request in
// fifty or so for the whole rest, which was most of the port's latency at p99.
void RestUnlessAPortWakes(CServiceApplication& application, int32_t ms) {
  CSocketSet& set = application.GetSocketSet();
  set.Clear();
  for (int32_t index = 0; index < application.GetListenerCount(); index++) {
    CMultiplexer* multiplexer = application.GetListener(index);
    if (multiplexer != nullptr && multiplexer->IsEnabled() != 0) multiplexer->AddSockets(set);
  }
  application.WaitForSockets(set, ms);
}

// A hot folder that names a file system's root is never emptied.
bool IsRootFolderName(const char* folder) {
  return std::strcmp(folder, "\\") == 0 || std::strcmp(folder, "/") == 0 ||
         std::strcmp(folder, "c:\\") == 0;
}

}  // namespace

CArchiveStoreApp::CArchiveStoreApp()
    : CServiceApplication(kArchiveIndexAdminPort, kArchiveIndexCompany, "",
                          kArchiveIndexProductName, kArchiveIndexDescription,
                          kArchiveIndexVersion, kArchiveIndexBuild) {
  // The archive index service's integer settings without a schema default read 0.
  SetKeepPresetIntDefaults(false);
  // Its TLS sessions close the archive index service's way.
  SetTLSSessionVariant(TLSSessionVariant::kArchiveIndex);
  // Documents in Windows-1252 and the other single-byte sets parse from here on.
  RegisterCharsetXmlByteTables();
  // Archived e-mails list their attachments by the archive's narrower rules.
  CMimeEntity::SetArchiveAttachmentRules(true);
  // Its downloaded files are checked hourly unless their owner says otherwise.
  CHTTPFileCacheEntry::SetDefaultInterval(kArchiveIndexFileCacheInterval);
  // Its administration pages are served by the shared web UI component.
  SetWebUIWanted(1);
  // The archiver runs this service from the mail server's program folder: its web UI
  // keeps a log of its own.
  SetWebUIDisplayName(kArchiveWebUIDisplayName);
}

int32_t CArchiveStoreApp::CreateOptionalComponents() {
  const int32_t result = CServiceApplication::CreateOptionalComponents();
  // Its one web interface: set-up lines that name none, and no autodiscover area, since
  // the service announces no mail service.
  if (GetWebUIComponent() != nullptr) GetWebUIComponent()->GetServer().SetSingleInterface(true);
  return result;
}

// The indexer saves its pending list and stops its thread before the service layer goes.
CArchiveStoreApp::~CArchiveStoreApp() {
  // The servers go first: no request may reach the indexer once it is stopped.
  DeleteComponents();
  indexServer = nullptr;
  queryServer = nullptr;
  indexer.reset();
}

std::unique_ptr<CDatabaseIndex> CArchiveStoreApp::MakeEmailIndex() {
  return std::make_unique<CEmailIndex>();
}

int32_t CArchiveStoreApp::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char*) {
  long nice = kDefaultNiceMs;
  configuration.GetLong(schemaRoot, "indexer:nicejob", nice, nullptr, -1, -1);
  CXStr archiveFolder;
  configuration.GetStringBuf(schemaRoot, "indexer:dir", archiveFolder, nullptr, -1, -1);
  if (archiveFolder.GetLength() > 0 &&
      !ResolvesInsideFolder(archiveFolder.GetTextOrEmpty(), GetProgramFolder())) {
    GetLog()->Printf(kLogKindError, kLogLevelCritical,
                     "Archive folder '%s' lies outside the program folder; using '%s'",
                     archiveFolder.GetTextOrEmpty(), kDefaultArchiveFolder);
    archiveFolder.Empty();
  }
  if (archiveFolder.GetLength() == 0) archiveFolder.SetText(kDefaultArchiveFolder);
  EnsureTrailingBackslash(archiveFolder);
  if (!IsPathReadable(archiveFolder.GetTextOrEmpty())) {
    CreateDirectoryPath(archiveFolder.GetTextOrEmpty(), kPrivateFolderMode);
  }
  int32_t xmlEnabled = 0;
  configuration.GetBool(schemaRoot, "xmlindex:enable", xmlEnabled, nullptr, -1, -1);
  int32_t emailEnabled = 0;
  configuration.GetBool(schemaRoot, "emlindex:enable", emailEnabled, nullptr, -1, -1);
  CXStr xmlFolder;
  if (xmlEnabled != 0) {
    xmlFolder.Assign(archiveFolder);
    xmlFolder.Append(kXmlIndexFolder);
  }
  CXStr emailFolder;
  if (emailEnabled != 0) {
    emailFolder.Assign(archiveFolder);
    emailFolder.Append(kEmailIndexFolder);
  }
  CXStr queueFolder(archiveFolder);
  queueFolder.Append(kQueueFolder);

  const bool created = indexer == nullptr;
  if (created) {
    GetLog()->Write(kLogKindConfig, kLogLevelCritical, "Creating Indexer");
    indexer = std::make_unique<CIndexerThread>();
    indexer->SetRootFolder(GetProgramFolder());
    indexer->Setup(archiveFolder.GetTextOrEmpty(), emailFolder.GetTextOrEmpty(),
                   xmlFolder.GetTextOrEmpty(), queueFolder.GetTextOrEmpty(), kIndexerTryLimit,
                   kIndexerDoneLimit);
    // The XML index exists only when enabled: a disabled one would never open, and an
    // index object that is not open keeps both servers waiting (IndexesReady).
    std::unique_ptr<CXmlDocumentIndex> xmlIndex;
    if (xmlEnabled != 0) {
      xmlIndex = std::make_unique<CXmlDocumentIndex>();
      xmlIndex->Configure(configuration, schemaRoot);
    }
    indexer->CreateIndexes(MakeEmailIndex(), std::move(xmlIndex));
  } else {
    indexer->Relocate(archiveFolder.GetTextOrEmpty(), emailFolder.GetTextOrEmpty(),
                      xmlFolder.GetTextOrEmpty(), queueFolder.GetTextOrEmpty());
  }
  indexer->SetNice(static_cast<int32_t>(nice));
  CXStr hotFolder;
  configuration.GetStringBuf(schemaRoot, "indexer:hotfolder", hotFolder, nullptr, -1, -1);
  if (hotFolder.GetLength() > 0 && !IsRootFolderName(hotFolder.GetTextOrEmpty())) {
    indexer->SetHotFolder(hotFolder.GetTextOrEmpty());
  }
  if (indexServer != nullptr) {
    indexServer->SetIndexer(indexer.get());
    indexServer->SetRootFolder(GetProgramFolder());
  }
  if (queryServer != nullptr) queryServer->SetIndexer(indexer.get());
  // The indexer thread opens the indexes after the first configuration, so these lines
  // tell, at a reconfiguration, that the ports answer from the indexes.
  if (indexServer != nullptr && indexServer->GetReadyIndexer() != nullptr) {
    GetLog()->Write(kLogKindConfig, kLogLevelCritical, "Index server engaged");
  }
  if (queryServer != nullptr && queryServer->GetReadyIndexer() != nullptr) {
    GetLog()->Write(kLogKindConfig, kLogLevelCritical, "Query server engaged");
  }
  if (created) indexer->Start(nullptr, 0);
  return 1;
}

int32_t CArchiveStoreApp::CreateComponents() {
  auto index = std::make_unique<CIndexServer>();
  indexServer = index.get();
  AddComponent(std::move(index));
  auto query = std::make_unique<CQueryServer>();
  queryServer = query.get();
  AddComponent(std::move(query));
  return 0;
}

void CArchiveStoreApp::RegisterListeners() {
  CServiceApplication::RegisterListeners();
  if (indexServer != nullptr) AddListener(indexServer);
  if (queryServer != nullptr) AddListener(queryServer);
}

int32_t CArchiveStoreApp::RunMainLoop() {
  GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Starting...");
  GetLog()->Write(kLogKindMessage, kLogLevelFull, "Starting processing");
  GetLog()->Flush(true);
  for (int64_t pass = 0; ServicePausedLoop() != 0; pass++) {
    // The indexing runs on its own thread: the loop is never busy, so it waits in its
    // network wait.
    MultiplexerCycle(0);
    if (pass % kPassesPerPause == kPauseAtPass) RestUnlessAPortWakes(*this, kLoopPauseMs);
  }
  GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Terminating");
  GetLog()->Flush(true);
  return 0;
}

CLogFile* CArchiveStoreApp::FindLog(const char* name) {
  if (indexer != nullptr && name != nullptr && strcasecmp(name, kIndexerLogName) == 0) {
    return indexer->GetLog();
  }
  return CServiceApplication::FindLog(name);
}

int64_t CArchiveStoreApp::GetMemoryUsage(CStr& items) {
  return CServiceApplication::GetMemoryUsage(items) +
         static_cast<int64_t>(sizeof(*this) - sizeof(CServiceApplication));
}
