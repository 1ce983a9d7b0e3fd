// CAppComponent: names, the main switch, the state word and the component's log.
#include "shared/app/components/app_component.h"

#include "shared/app/config/config.h"
#include "shared/app/config/config_param.h"
#include "shared/base/threads/single_lock.h"

CAppComponent::CAppComponent(const char* displayName, const char* keyName)
    : displayName(displayName != nullptr ? displayName : ""),
      keyName(keyName != nullptr ? keyName : "") {}

// Members go in reverse order: names, then the log (its end line written), then the lock.
CAppComponent::~CAppComponent() = default;

int32_t CAppComponent::OnIdle(int32_t /*idlePasses*/) { return 0; }

void CAppComponent::OnUserChanged(CUser* /*user*/, int32_t /*isNew*/) {}

std::unique_ptr<CLogFile> CAppComponent::CreateLog() {
  return std::make_unique<CLogFile>(GetDisplayName(), false, true, true);
}

// The old log goes first, so that its end line is flushed before the new log's start
// line reaches the same file.
void CAppComponent::ResetLog() {
  log.reset();
  log = CreateLog();
}

void CAppComponent::SetStateWord(int32_t value) {
  CSingleLock guard(&componentLock, 1);
  stateWord = value;
}

int32_t CAppComponent::GetStateWord() {
  CSingleLock guard(&componentLock, 1);
  return stateWord;
}

// The switch starts on, and only a schema that describes "mainswitch" for this component
// can turn it off: by its default when the settings file has no value, or without a
// default (off) when it describes the parameter without one. The schema is asked first
// because a typed read of an undescribed setting falls back to "off" whenever the file
// has neither the section "default" nor a [Default] section, which would switch a
// component off just because its settings file is new.
int32_t CAppComponent::ConfigureComponent(CConfig& configuration, CXMLNode* schemaRoot) {
  static constexpr char kSuffix[] = ":mainswitch";
  CStr settingName(GetKeyName());
  settingName.Append(kSuffix);
  // A name cut short by a failed allocation would read some other setting.
  if (settingName.GetLength() != keyName.GetLength() + int32_t{sizeof(kSuffix) - 1}) return 0;
  int32_t on = 1;
  if (CConfigParam(schemaRoot, settingName.GetTextOrEmpty(), nullptr, 0).IsKnown()) {
    configuration.GetBool(schemaRoot, settingName.GetTextOrEmpty(), on, nullptr, -1, -1);
  }
  if (on != 0) {
    enabled = true;
    return Configure(configuration, schemaRoot, nullptr);
  }
  enabled = false;
  Disable();
  return 1;
}
