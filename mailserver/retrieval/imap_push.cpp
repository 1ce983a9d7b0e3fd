// CIMAPPush (see imap_push.h).
#include "mailserver/retrieval/imap_push.h"

#include "mailserver/retrieval/imap_client.h"
#include "shared/app/config/config.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/storage/logs/log_file.h"

// Fronts the IMAP push for the mail pipeline by handing nearly all work to the manager it owns.
// Configure must come first, since it gives the manager its log and accounts; Process then passes
// each e-mail straight through and returns the manager's answer unchanged. The main loop polls the
// client inside that same manager.
CIMAPPush::CIMAPPush() : CEmailProcess(kIMAPPushName, kIMAPPushKey) {}

CIMAPPush::~CIMAPPush() = default;

int32_t CIMAPPush::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) {
  CEmailProcess::Configure(configuration, schemaRoot, section != nullptr ? section : kIMAPPushKey);
  CLogFile* log = GetLog();
  // Runs after the base class's Configure. Log settings are read under kIMAPPushKey even when the
  // caller names another section.
  if (log != nullptr) {
    LogSettings settings;
    settings.level = log->level;
    ReadLogSettings(configuration, schemaRoot, kIMAPPushKey, settings, nullptr);
    log->Configure(settings);
    log->Printf(kLogKindConfig, kLogLevelVerbose, "Initializing %s...", GetDisplayName());
  }
  manager.SetLog(log);
  return manager.Configure(configuration, schemaRoot);
}

CEmail* CIMAPPush::Process(CEmailStore* store, CEmail* email) { return manager.ProcessEmail(store, email); }

void CIMAPPush::RegisterStatistics() {
  CStatisticsSet* set = GetStatisticsSet();
  CStatCounter* pushed = nullptr;
  CStatCounter* kilobytes = nullptr;
  // Without a statistics set both pointers stay null, and the manager is still given them.
  if (set != nullptr) {
    set->GetCounter(4, "EmailIMAPPushed", &pushed);
    set->GetCounter(4, "EmailIMAPPushedKBytes", &kilobytes);
  }
  manager.SetCounters(pushed, kilobytes);
}

int64_t CIMAPPush::ReportMemory(CStr& items) {
  (void)items;
  // sizeof covers the embedded manager, so only the client's buffers are added.
  return GetBaseMemoryUsage() + static_cast<int64_t>(sizeof(*this)) + manager.GetClient().GetBufferBytes();
}

CMultiplexer* CIMAPPush::GetMultiplexer() { return &manager.GetClient(); }
