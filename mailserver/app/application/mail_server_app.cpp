// The mail server's product layer (see mail_server_app.h).
#include "mailserver/app/application/mail_server_app.h"

#include <strings.h>

#include <cstdio>

#include "mailserver/app/email_processor_component.h"
#include "shared/app/application/application_admin_endpoint.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/process_helpers.h"
#include "shared/email/charsets/charset_xml_byte_tables.h"
#include "shared/base/lists/sz_list.h"
#include "shared/net/ip/ip_location_self_test.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/user_database.h"

CMailServerApp::CMailServerApp()
    : CServiceApplication(kMailServerAdminPort, kMailServerCompany, "", kMailServerProductName,
                          kMailServerDescription, kMailServerVersion, kMailServerBuild) {
  // Documents in Windows-1252 and the other single-byte sets parse from here on.
  RegisterCharsetXmlByteTables();
}

CMailServerApp::~CMailServerApp() {
  // The servers hold the database as their lookup; they must not use it once it is gone.
  if (GetAdminEndpoint() != nullptr) GetAdminEndpoint()->GetServer().SetUserLookup(nullptr);
}

// A database that cannot be opened is logged and left out: every user of it handles its
// absence, while a half-open one would fail each of their calls.
void CMailServerApp::OpenUserStore() {
  CStr folder(GetProgramFolder());
  folder.Append(kUserDatabaseFolder);
  auto database = std::make_unique<CUserDatabase>();
  if (!CreateDirectoryPath(folder.GetTextOrEmpty()) ||
      database->Open(folder.GetTextOrEmpty(), kUserDatabaseName) != 0) {
    GetLog()->Write(kLogKindError, kLogLevelCritical,
                    "User store contains corrupt data please clear data/users and restore from "
                    "backup");
    return;
  }
  userDatabase = std::move(database);
  if (GetAdminEndpoint() != nullptr) {
    GetAdminEndpoint()->GetServer().SetUserLookup(userDatabase.get());
  }
}

void CMailServerApp::CloseUserStore() {
  if (GetAdminEndpoint() != nullptr) GetAdminEndpoint()->GetServer().SetUserLookup(nullptr);
  if (emailProcessor != nullptr) emailProcessor->SetUserDatabase(nullptr);
  if (userDatabase != nullptr) userDatabase->CommitTransaction();
  userDatabase.reset();
}

// Components not built yet have no line here; each caller handles their absence.
int32_t CMailServerApp::CreateComponents() {
  OpenUserStore();
  auto processor = std::make_unique<CEmailProcessorComponent>();
  processor->SetUserDatabase(userDatabase.get());
  emailProcessor = processor.get();
  AddComponent(std::move(processor));
  return 0;
}

int32_t CMailServerApp::DeleteComponents() {
  const int32_t result = CServiceApplication::DeleteComponents();
  emailProcessor = nullptr;
  CloseUserStore();
  return result;
}

// The product's own settings are read here as its parts are built; the application's
// log and service settings are read by the layers below.
int32_t CMailServerApp::Configure(CConfig&, CXMLNode*, const char*) { return 1; }

int32_t CMailServerApp::RunMainLoop() {
  GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Starting...");
  GetLog()->Flush(true);
  int32_t passes = 0;
  while (ServicePausedLoop() != 0) {
    // Busy while the e-mail processor still has work from its last steps; nothing
    // processes mail yet.
    const int32_t busy = 0;
    const int32_t worked = MultiplexerCycle(busy);
    // The pause of every 50th pass is for a loop that does not wait (the processor's
    // work keeps the network wait at zero) and moved no socket: an idle loop waits in
    // its network wait, and a client waiting for an answer must never wait for a pause.
    if (++passes % kMainLoopSleepPasses == 0 && busy != 0 && worked == 0) {
      SleepMs(kMainLoopSleepMs);
    }
  }
  GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Terminating");
  GetLog()->Flush(true);
  return 0;
}

void CMailServerApp::IdleWork(int32_t idleCount) {
  CServiceApplication::IdleWork(idleCount);
  // A lone user change is not left waiting in the open batch.
  if (userDatabase != nullptr) userDatabase->CommitIfDue();
}

int64_t CMailServerApp::GetMemoryUsage(CStr& items) {
  return CServiceApplication::GetMemoryUsage(items) +
         static_cast<int64_t>(sizeof(*this) - sizeof(CServiceApplication));
}

// The e-mail that may have caused an unclean end is moved out of the stores here once
// the stores exist; until then there is nothing to move.
void CMailServerApp::RecoverAfterUncleanShutdown() {}

int32_t CMailServerApp::HandleProductCommandLine() { return CommandLineTools(); }

int32_t CMailServerApp::CommandLineTools() {
  const CSZList& arguments = GetArguments();
  if (arguments.GetCount() < 2 || strcasecmp(arguments.GetAt(1), "-iplocator") != 0) return 0;
  const char* csvPath = arguments.GetCount() > 2 ? arguments.GetAt(2) : nullptr;
  const char* address = arguments.GetCount() > 3 ? arguments.GetAt(3) : nullptr;
  CStr dataFolder(GetProgramFolder());
  dataFolder.Append("data");
  CreateDirectoryPath(dataFolder.GetTextOrEmpty());
  CStr dataPath(GetProgramFolder());
  dataPath.Append(kIPLocationFile);
  CStr result;
  const int32_t status = address != nullptr
                             ? TestIPLocationLookup(csvPath, dataPath.GetTextOrEmpty(), address, result)
                             : TestIPLocationTiming(csvPath, dataPath.GetTextOrEmpty(), result);
  std::printf("%s\n", result.GetTextOrEmpty());
  std::fflush(stdout);
  if (status != 0) SetExitStatus(1);
  return 1;
}
