// The e-mail process base (see email_process.h).
#include "mailserver/app/email_process.h"

#include "mailserver/app/email_processor.h"
#include "mailserver/app/email_processor_component.h"
#include "shared/app/config/config.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"

// Supplies the defaults that the mail processes share: always ready, no local addresses, a
// priority from the settings. Data about domains and administrators is not kept here but asked of
// the processor the process was added to, and e-mails a process makes itself go back through that
// processor in HandDirect.
CEmailProcess::CEmailProcess(const char* displayName, const char* keyName)
    : CState(-1, -1, -1, displayName), CServiceAppComponent(displayName, keyName) {}

CEmailProcess::~CEmailProcess() = default;

int32_t CEmailProcess::IsReadyFor(CEmail& email) {
  (void)email;
  return 1;
}

void CEmailProcess::RegisterDestinations(CLocalDestinationIndex& index) { (void)index; }

int32_t CEmailProcess::Configure(CConfig& configuration, CXMLNode* schemaRoot,
                                 const char* section) {
  return ConfigurePriority(configuration, schemaRoot, section);
}

int32_t CEmailProcess::ConfigurePriority(CConfig& configuration, CXMLNode* schemaRoot,
                                         const char* section) {
  CStr name(section != nullptr && *section != 0 ? section : GetKeyName());
  name.Append(":processpriority");
  // Reads straight into the field, so a priority given earlier through SetPriority is the value in
  // place before the read.
  configuration.GetInt(schemaRoot, name.GetTextOrEmpty(), priority, nullptr, -1, -1);
  return 1;
}

int64_t CEmailProcess::ReportMemory(CStr& items) {
  (void)items;
  return GetBaseMemoryUsage();
}

const char* CEmailProcess::GetPrimaryDomain() const {
  // A process can exist before it is added to a processor, so callers of this getter and the two
  // below must expect null.
  return owner != nullptr ? owner->GetPrimaryDomain() : nullptr;
}

CProcessDomainList* CEmailProcess::GetLocalDomains() const {
  return owner != nullptr ? owner->GetLocalDomains() : nullptr;
}

const CSZList* CEmailProcess::GetAdminAddresses() const {
  return owner != nullptr ? owner->GetAdminAddresses() : nullptr;
}

void CEmailProcess::ConfigureLog(CConfig& configuration, CXMLNode* schemaRoot, const char* section) {
  CLogFile* log = GetLog();
  if (log == nullptr) return;
  LogSettings settings;
  // Starts from the log's present level, since Configure receives the whole record and would
  // otherwise get the level of a fresh LogSettings when the read supplies none.
  settings.level = log->level;
  ReadLogSettings(configuration, schemaRoot, section, settings, nullptr);
  log->Configure(settings);
}

void CEmailProcess::HandDirect(CEmailStore* store, std::unique_ptr<CEmail> email) {
  auto* processor = dynamic_cast<CEmailProcessor*>(GetProcessor());
  // With no processor, or one of another class, the unique_ptr still owns the e-mail and deletes
  // it on return.
  if (processor == nullptr) return;
  // Ownership is given up before the call because the processor may take the e-mail. What is left
  // in the pointer afterwards is deleted here, and deleting null does nothing.
  CEmail* handed = email.release();
  processor->ProcessDirect(store, handed, 0, 1);
  delete handed;
}
