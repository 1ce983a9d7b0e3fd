// The thread that keeps the embedded engine's signatures up to date.
#include "mailserver/app/antivirus/antivirus_update_thread.h"

#include "mailserver/app/antivirus/antivirus_engine.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/logs/log_file.h"

namespace {
// Runs the engine's update once the mark plus the interval lies in the past. A mark of 0 keeps
// RunOnce idle until the first SetInterval call seeds it; later calls change only the interval.
// The atomics carry both values between the caller and the thread.
constexpr TimeValue kFreshSignatureSeconds = 300;
constexpr TimeValue kFirstUpdateDelaySeconds = 180;
}  // namespace

CAntiVirusUpdateThread::CAntiVirusUpdateThread(CAntivirusEngineBase* owner, int32_t startDelayMs,
                                               int32_t intervalMs)
    : CThread("CAntiVirusUpdateThread"), engine(owner) {
  CThread::SetInterval(intervalMs);
  Start(nullptr, startDelayMs);
}

CAntiVirusUpdateThread::~CAntiVirusUpdateThread() { Stop(); }

void CAntiVirusUpdateThread::SetInterval(int32_t seconds, CLogFile* log) {
  intervalSeconds.store(seconds);
  if (mark.load() != 0) return;
  TimeValue last = 0;
  engine->GetLastUpdateTime(&last);
  const TimeValue now = ReadSystemClock();
  if (last == 0 || now - last < kFreshSignatureSeconds || seconds < now - last) {
    // Backdates the mark so that the update falls due in 180 s: with now 10000 and seconds 3600 it
    // becomes 6580, and 6580 + 3600 = 10180.
    last = now - seconds + kFirstUpdateDelaySeconds;
    if (log != nullptr) {
      log->Printf(3, 5, "AV will update at %lld, currently %lld, interval set at %ld",
                  static_cast<long long>(last), static_cast<long long>(now), static_cast<long>(seconds));
    }
  }
  mark.store(last);
}

int32_t CAntiVirusUpdateThread::RunOnce() {
  const TimeValue now = ReadSystemClock();
  const TimeValue current = mark.load();
  if (current != 0 && current + intervalSeconds.load() < now) {
    engine->Update(this);
    // Reads the clock again, so the next interval counts from the end of a long update.
    mark.store(ReadSystemClock());
  }
  return 1;
}
