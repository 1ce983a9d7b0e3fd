// CAppComponent: a long-lived part of a program that the application drives: it has a
// key name (its settings section and the name admin requests use) and a display name
// (for logs and reports), owns a log, is switched on and off by "<key name>:mainswitch",
// registers statistics counters, can be offered idle time and carries a state word.
//
// Interface:
//   CAppComponent(displayName, keyName)      enabled, no log, state and state word 0.
//   ConfigureComponent(configuration, schemaRoot) -> nonzero on success: reads
//     "<key name>:mainswitch" (schema default; 1 when the schema does not define it); on
//     calls Configure(configuration, schemaRoot, null), off calls Disable and answers 1.
//   IsEnabled()                              runnable: started, offered idle time.
//   Disable, GetState, RegisterStatistics, OnIdle(idlePasses) -> nonzero when it did
//     work, RecoverAfterUncleanShutdown, OnUserChanged(user, isNew): hooks with empty
//     defaults (OnIdle 0, GetState the state field).
//   SetStateWord(value), GetStateWord(), ClearStateWord(): the state word, under the
//     component lock.
//   CreateLog() -> a new "<display name>" log with start and end lines and kind names;
//     ResetLog() replaces the component's log by a new one from CreateLog. GetLog() is
//     null until the first ResetLog (the application calls it on registration).
//   SetStatisticsSet(set) / GetStatisticsSet(): the application's set, not owned; given
//     just before RegisterStatistics, where a component looks its counters up.
//
// Concurrency: components are driven from the main-loop thread. The component lock
// guards the state word only; components with worker threads bring locks of their own,
// and one whose log is written from several threads returns a CLockedLogFile from
// CreateLog.
#ifndef SHARED_APP_COMPONENTS_APP_COMPONENT_H
#define SHARED_APP_COMPONENTS_APP_COMPONENT_H

#include <cstdint>
#include <memory>

#include "shared/app/components/configurable.h"
#include "shared/base/strings/str.h"
#include "shared/base/threads/critical_section.h"
#include "shared/storage/logs/log_file.h"

class CStatisticsSet;
class CUser;

class CAppComponent : public CConfigurable {
 public:
  CAppComponent(const char* displayName, const char* keyName);
  ~CAppComponent() override;

  virtual void Disable() {}
  virtual int32_t GetState() { return state; }
  // Components look their counters up in GetStatisticsSet() here and keep the pointers.
  virtual void RegisterStatistics() {}
  virtual int32_t OnIdle(int32_t idlePasses);
  virtual void RecoverAfterUncleanShutdown() {}
  // A user account was created (isNew nonzero) or changed.
  virtual void OnUserChanged(CUser* user, int32_t isNew);
  virtual void ClearStateWord() { SetStateWord(0); }
  virtual std::unique_ptr<CLogFile> CreateLog();

  int32_t ConfigureComponent(CConfig& configuration, CXMLNode* schemaRoot);
  void ResetLog();

  void SetStateWord(int32_t value);
  int32_t GetStateWord();

  bool IsEnabled() const { return enabled; }
  const char* GetDisplayName() const { return displayName.GetTextOrEmpty(); }
  const char* GetKeyName() const { return keyName.GetTextOrEmpty(); }
  CLogFile* GetLog() const { return log.get(); }
  void SetStatisticsSet(CStatisticsSet* set) { statistics = set; }
  CStatisticsSet* GetStatisticsSet() const { return statistics; }

 protected:
  // The component's own status for GetState; what the numbers mean is the component's.
  int32_t state = 0;

 private:
  CCriticalSection componentLock;  // guards stateWord
  int32_t stateWord = 0;
  std::unique_ptr<CLogFile> log;
  CStr displayName;
  CStr keyName;
  bool enabled = true;
  CStatisticsSet* statistics = nullptr;  // borrowed from the application
};

#endif  // SHARED_APP_COMPONENTS_APP_COMPONENT_H
