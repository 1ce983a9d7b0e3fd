// CLockedLogFile: each CLogFile operation under the holder's lock.
#include "shared/storage/logs/locked_log_file.h"

#include "shared/base/threads/single_lock.h"

CLockedLogFile::CLockedLogFile(const char* name, bool barePath, bool startEndLines)
    : CLogFile(name, barePath, startEndLines, true) {}

// The end line is written by CLogFile's destructor; a logger still writing while the log
// is destroyed is a fault of its owner, so no lock is taken here.
CLockedLogFile::~CLockedLogFile() = default;

void CLockedLogFile::Configure(const LogSettings& settings) {
  CSingleLock guard(GetLock(), 1);
  CLogFile::Configure(settings);
}

void CLockedLogFile::ConfigureFrom(const LogSettings& settings) {
  CSingleLock guard(GetLock(), 1);
  CLogFile::ConfigureFrom(settings);
}

void CLockedLogFile::Write(int32_t kind, int32_t level, const char* text) {
  CSingleLock guard(GetLock(), 1);
  CLogFile::Write(kind, level, text);
}

void CLockedLogFile::PrintfV(int32_t kind, int32_t level, const char* format,
                             va_list arguments) {
  CSingleLock guard(GetLock(), 1);
  CLogFile::PrintfV(kind, level, format, arguments);
}

void CLockedLogFile::Flush(bool force) {
  CSingleLock guard(GetLock(), 1);
  CLogFile::Flush(force);
}

std::unique_ptr<CStr> CLockedLogFile::ReadBack(int32_t lines, const char* filter) {
  CSingleLock guard(GetLock(), 1);
  return CLogFile::ReadBack(lines, filter);
}

void CLockedLogFile::Restart() {
  CSingleLock guard(GetLock(), 1);
  CLogFile::Restart();
}
