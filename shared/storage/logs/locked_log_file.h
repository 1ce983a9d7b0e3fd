// CLockedLogFile: a CLogFile whose every operation first takes the object's own lock, for
// logs written from several threads (the application's log, the SQL trace logs).
//
// Interface: CLockedLogFile(name, barePath, startEndLines), always with the kind prefix;
// the operations of CLogFile; SetLock (of CLockHolder) to share one lock among objects.
//
// The lock is re-entrant, so an operation that calls another (Write calling Flush) takes
// it again. Configuration takes it too, so that no writer sees settings half changed.
#ifndef SHARED_STORAGE_LOGS_LOCKED_LOG_FILE_H
#define SHARED_STORAGE_LOGS_LOCKED_LOG_FILE_H

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "shared/base/threads/lock_holder.h"
#include "shared/storage/logs/log_file.h"

class CLockedLogFile : public CLogFile, public CLockHolder {
 public:
  CLockedLogFile(const char* name, bool barePath, bool startEndLines);
  ~CLockedLogFile() override;

  void Configure(const LogSettings& settings) override;
  void ConfigureFrom(const LogSettings& settings) override;
  void Write(int32_t kind, int32_t level, const char* text) override;
  void PrintfV(int32_t kind, int32_t level, const char* format, va_list arguments) override
      QZV_PRINTF_FORMAT(4, 0);
  void Flush(bool force) override;
  std::unique_ptr<CStr> ReadBack(int32_t lines, const char* filter) override;
  void Restart() override;
};

#endif  // SHARED_STORAGE_LOGS_LOCKED_LOG_FILE_H
