// CAntiVirusUpdateThread: runs the embedded engine's update at the configured interval.
// The first update comes 180 s after the interval is first set when the signatures are
// new or older than the interval; the thread starts itself when it is made.
//
// Interface: CAntiVirusUpdateThread(engine, startDelayMs, intervalMs); SetInterval(seconds);
// RunOnce (the thread's step); GetMark() (the time of the last update run, 0 = none yet).
#ifndef MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_UPDATE_THREAD_H
#define MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_UPDATE_THREAD_H

#include <atomic>
#include <cstdint>

#include "shared/base/threads/thread.h"
#include "shared/base/time/time_value.h"

class CAntivirusEngineBase;
class CLogFile;

class CAntiVirusUpdateThread : public CThread {
 public:
  CAntiVirusUpdateThread(CAntivirusEngineBase* engine, int32_t startDelayMs, int32_t intervalMs);
  ~CAntiVirusUpdateThread() override;

  void SetInterval(int32_t seconds, CLogFile* log = nullptr);
  int32_t RunOnce() override;
  TimeValue GetMark() const { return mark.load(); }

 private:
  std::atomic<TimeValue> mark{0};
  std::atomic<int32_t> intervalSeconds{3600};
  CAntivirusEngineBase* engine;  // owns this thread
};

#endif  // MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_UPDATE_THREAD_H
