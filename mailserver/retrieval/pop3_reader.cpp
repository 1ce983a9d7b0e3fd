// CPOP3Reader (see pop3_reader.h).
#include "mailserver/retrieval/pop3_reader.h"

#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/pop3_client.h"
#include "shared/app/config/config.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/user.h"

namespace {

// Connects one download manager to the application's component hooks. Configure stores the
// defaults for user accounts and passes the log and the settings on to the manager, and
// RegisterStatistics hands it the counters. From then on idle calls drive its account updates and
// commands go straight to it. The stored defaults are used when a user record changes:
// OnUserChanged copies them into fields that are still empty.
constexpr int32_t kUserSyncIdleCalls = 4;

// Writes the text into the field when the field is missing or empty.
void DefaultField(CUser& user, const char* name, const char* value) {
  // An empty default writes nothing, so with no server configured "p3dserver" stays as it is
  // instead of being set to an empty text.
  if (value == nullptr || *value == 0) return;
  const char* current = user.GetField(name);
  if (current == nullptr || *current == 0) user.SetField(name, value);
}

// Zero is formatted as "0", which is not empty and therefore gets stored. A caller for which zero
// means "no default" has to test for it first, as OnUserChanged does for the port.
void DefaultNumber(CUser& user, const char* name, int32_t value) {
  CStr text;
  text.Format("%ld", static_cast<long>(value));
  DefaultField(user, name, text.GetTextOrEmpty());
}

}  // namespace

CPOP3Reader::CPOP3Reader() : CServiceAppComponent(kPOP3ReaderName, kPOP3ReaderKey) {}

CPOP3Reader::~CPOP3Reader() = default;

int32_t CPOP3Reader::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) {
  (void)section;
  CLogFile* log = GetLog();
  if (log != nullptr) {
    LogSettings settings;
    // Starts from the level the log has now, so ReadLogSettings is given the current state and not
    // the level of a fresh LogSettings.
    settings.level = log->level;
    ReadLogSettings(configuration, schemaRoot, kPOP3ReaderKey, settings, nullptr);
    log->Configure(settings);
    log->Printf(kLogKindConfig, kLogLevelVerbose, "Initializing %s...", GetDisplayName());
  }
  configuration.GetBool(schemaRoot, "pop3reader:userpop3readerdefaultwebui", defaultWebPage, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "pop3reader:userpop3readerdefaultserver", defaultServer, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "pop3reader:userpop3readerdefaultprot", defaultProtocol, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "pop3reader:userpop3readerdefaultaction", defaultAction, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "pop3reader:userpop3readerdefaultport", defaultPort, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "pop3reader:userpop3readerdefaultssl", defaultTls, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "pop3reader:userpop3readerdefaultsched", defaultSchedule, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "pop3reader:userpop3readerdefaultexpire", defaultExpiry, nullptr, -1, -1);
  // Set before the manager's Configure runs, so that the manager already has the log by then. The
  // pointer is null when the component has no log.
  manager.SetLog(log);
  return manager.Configure(configuration, schemaRoot);
}

void CPOP3Reader::RegisterStatistics() {
  CStatisticsSet* set = GetStatisticsSet();
  CStatCounter* downloaded = nullptr;
  CStatCounter* kilobytes = nullptr;
  // Without a statistics set both pointers stay null, and the manager is still given them.
  if (set != nullptr) {
    set->GetCounter(4, "EmailPOP3Downloaded", &downloaded);
    set->GetCounter(4, "EmailPOP3DownloadedKBytes", &kilobytes);
  }
  manager.SetCounters(downloaded, kilobytes);
}

int32_t CPOP3Reader::OnIdle(int32_t idlePasses) {
  // Nonzero only for a pass that read the users, so that the components after this one
  // and the application's own idle work get their turns.
  if (idlePasses % kUserSyncIdleCalls != 0) return 0;
  // Passes 0, 4 and 8 get here, while 1 to 3 and 5 to 7 have already returned 0.
  return manager.UpdateUserAccounts(GetCachedTime()) ? 1 : 0;
}

// Only missing or empty fields are filled, so a value the user or administrator has set survives
// each later call. isNew is ignored: an existing account that lacks a field gets the default too.
void CPOP3Reader::OnUserChanged(CUser* user, int32_t isNew) {
  (void)isNew;
  if (user == nullptr) return;
  DefaultField(*user, "p3denableui", defaultWebPage != 0 ? "On" : "Off");
  DefaultField(*user, "p3dserver", defaultServer.GetTextOrEmpty());
  // Port 0 means no default and leaves the field alone; the initial 110 is written as "110". The
  // schedule and expiry below have no such test, so a configured 0 is stored as "0".
  if (defaultPort != 0) DefaultNumber(*user, "p3dport", defaultPort);
  DefaultField(*user, "p3dssl", defaultTls != 0 ? "On" : "Off");
  DefaultField(*user, "p3dprot", defaultProtocol.GetTextOrEmpty());
  DefaultField(*user, "p3daction", defaultAction.GetTextOrEmpty());
  DefaultNumber(*user, "p3dschedule", defaultSchedule);
  DefaultNumber(*user, "p3dexpiretime", defaultExpiry);
}

int64_t CPOP3Reader::ReportMemory(CStr& items) {
  (void)items;
  // sizeof already covers the manager, which is a member held by value. The buffer sizes its two
  // clients report are added on top.
  return GetBaseMemoryUsage() + static_cast<int64_t>(sizeof(*this)) + manager.GetPOP3Client().GetBufferBytes() +
         manager.GetIMAPClient().GetBufferBytes();
}

int32_t CPOP3Reader::HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request, CStr& reply) {
  (void)authenticated;
  return manager.HandleCommand(action, request, reply);
}
