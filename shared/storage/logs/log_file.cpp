// CLogFile: filtering, line building, buffering, flushing, rotation and configuration.
// Read-back lives in log_read_back.cpp.
#include "shared/storage/logs/log_file.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "shared/base/files/disk_file.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/time_conversions.h"
#include "shared/base/time/time_zone_bias.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_folder.h"

namespace {

constexpr const char* kLevelNames[] = {"Off", "Critical", "General", "Verbose", "Full", "Debug"};
constexpr const char* kKindNames[] = {"None", "Error", "Warning", "Message", "Config", "Service"};
constexpr int32_t kKindCount = 6;
// Bits 0 to 5, one per kind name: (1 << 6) - 1 = 0x3F.
constexpr uint32_t kAllKindBits = (1u << kKindCount) - 1;

constexpr char kStartLine[] = " Log started.\r\n";
constexpr char kEndLine[] = " Log ended.\r\n";
constexpr uint32_t kLogFileMode = 0600;
// Part of GetMemoryUsage: the file object and its transfer buffer.
constexpr int64_t kFileObjectMemory = 65576;
constexpr int64_t kLogObjectMemory = 96;

// Open codes of file_handles.h.
constexpr int32_t kAppendCode = 4;
constexpr int32_t kTruncateCode = 3;

// Makes sure the file exists, created with the log mode when it did not.
void CreateWithLogMode(const char* path) {
  // The descriptor is closed at once: this open only fixes the mode at creation, and
  // OpenCurrentFile then opens the same path through CDiskFile.
  int descriptor =
      FsOpenDescriptor(path, kFsOpenWrite | kFsOpenCreate | kFsOpenNoFollow, kLogFileMode, nullptr);
  if (descriptor >= 0) FsCloseDescriptor(descriptor);
}

// Narrows a file that group or others may read to its owner.
void NarrowToOwner(FILE* stream) {
  FileStatus status;
  if (stream == nullptr || FsStreamStatus(stream, &status) != FsError::kNone) return;
  // Masking with 0700 drops the group and other bits and keeps the owner's, so 0644 becomes 0600.
  if ((status.mode & 077) != 0) FsStreamChangePermissions(stream, status.mode & 0700);
}

}  // namespace

const char* LogLevelName(int32_t level) {
  return level >= 0 && level < 6 ? kLevelNames[level] : "?";
}

const char* LogKindName(int32_t kind) {
  return kind >= 0 && kind < kKindCount ? kKindNames[kind] : "?";
}

CLogFile::CLogFile(const char* name, bool barePath, bool startEndLines, bool kindPrefix)
    : name(name != nullptr ? name : ""),
      barePath(barePath),
      startEndLines(startEndLines),
      kindPrefix(kindPrefix),
      monthFirst(IsAmericasTimeZone() != 0),
      lastFlush(ReadSystemClock()) {
  if (startEndLines) {
    // The start line only enters the buffer, so it precedes every other line and reaches the file
    // with the first flush that writes.
    RefreshPrefix(lastFlush);
    buffer.AppendCStr(prefix);
    buffer.AppendCStr(this->name);
    buffer.Append(kStartLine);
  }
}

CLogFile::~CLogFile() {
  // With no file open, nothing is written: a log that holds only its start line leaves no file
  // behind.
  if (file == nullptr) return;
  if (startEndLines) {
    RefreshPrefix(ReadSystemClock());
    buffer.AppendCStr(prefix);
    buffer.AppendCStr(name);
    buffer.Append(kEndLine);
  }
  // The derived part of a locked log, its lock included, is already destroyed here, so the base
  // version is named outright. Flush reopens the file after writing, hence the Close that follows.
  CLogFile::Flush(true);
  file->Close();
}

void CLogFile::GetFilePath(int32_t number, CStr& out) const {
  BuildLogFilePath(name.GetTextOrEmpty(), barePath, number, out);
}

bool CLogFile::Passes(int32_t kind, int32_t lineLevel) const {
  if (lineLevel == kLogLevelCritical) return true;
  // The range check keeps the shift below within the 32 bits of the mask. A critical line has
  // already passed, whatever its kind.
  if (level < lineLevel || kind < 0 || kind > 31) return false;
  return ((kindMask >> kind) & 1u) != 0;
}

void CLogFile::RefreshPrefix(TimeValue now) {
  // Lines written within the same second share one formatted prefix.
  if (now == prefixTime && prefix.IsNotEmpty()) return;
  const struct tm* local = LocalTimeOf(now);
  // When the time cannot be converted, the previous prefix stays in use.
  if (local == nullptr) return;
  const int first = monthFirst ? local->tm_mon + 1 : local->tm_mday;
  const int second = monthFirst ? local->tm_mday : local->tm_mon + 1;
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%4d %02d:%02d:%02d ", first, second,
                local->tm_year + 1900, local->tm_hour, local->tm_min, local->tm_sec);
  prefix.AssignCString(text);
  prefixTime = now;
}

void CLogFile::AppendLine(int32_t kind, const char* text) {
  RefreshPrefix(ReadSystemClock());
  buffer.AppendCStr(prefix);
  if (kindPrefix) {
    buffer.Append(LogKindName(kind));
    buffer.Append(": ");
  }
  // Lines carry peers' texts (addresses, names, commands): a line break or a terminal
  // sequence among them must not start a line of the peer's making, nor drive the
  // terminal of whoever reads the log, nor a right-to-left override show the line's
  // text in another order than it has.
  if (text != nullptr) buffer.AppendEscaped(static_cast<int32_t>(strlen(text)), text, kLogTextEscape);
  buffer.Append("\r\n");
}

void CLogFile::Write(int32_t kind, int32_t lineLevel, const char* text) {
  if (Passes(kind, lineLevel)) AppendLine(kind, text);
  // Flush runs even when the line was filtered out, so earlier lines still waiting can go out once
  // their period has passed.
  Flush(lineLevel == kLogLevelCritical);
}

void CLogFile::WriteLines(int32_t kind, int32_t lineLevel, const char* prefix, const char* text) {
  if (text == nullptr) return;
  const char* end = text + strlen(text);
  // A text ending in LF gives no extra empty line, because at then equals end; an empty text
  // writes nothing.
  for (const char* at = text; at < end;) {
    const char* feed = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
    const char* lineEnd = feed != nullptr ? feed : end;
    CStr line(prefix != nullptr ? prefix : "");
    // The test lineEnd > at keeps the CR check from reading before the current line. "250-one\r\n"
    // appends 7 bytes, while a bare "\r\n" appends none and logs the prefix alone.
    line.AppendBytes(static_cast<int32_t>(lineEnd - at) - (lineEnd > at && lineEnd[-1] == '\r' ? 1 : 0), at);
    // Each line is a separate virtual Write, so a locked log takes its lock per line and other
    // threads' lines may fall between them.
    Write(kind, lineLevel, line.GetTextOrEmpty());
    at = feed != nullptr ? feed + 1 : end;
  }
}

void CLogFile::Printf(int32_t kind, int32_t lineLevel, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // PrintfV is virtual, so a locked log's Printf runs under the lock without an override of its
  // own.
  PrintfV(kind, lineLevel, format, arguments);
  va_end(arguments);
}

void CLogFile::PrintfV(int32_t kind, int32_t lineLevel, const char* format, va_list arguments) {
  // Tested before formatting, so a rejected line costs no string work.
  if (!Passes(kind, lineLevel)) return;
  CStr line(1024);
  line.FormatV(format != nullptr ? format : "", arguments);
  AppendLine(kind, line.GetTextOrEmpty());
  Flush(lineLevel == kLogLevelCritical);
}

void CLogFile::WriteStr(int32_t kind, int32_t lineLevel, const char* format, const CStr& text) {
  Printf(kind, lineLevel, format, text.GetTextOrEmpty());
}

bool CLogFile::OpenCurrentFile(int32_t modeCode) {
  CStr path;
  GetFilePath(-1, path);
  CreateWithLogMode(path.GetTextOrEmpty());
  if (file == nullptr) file.reset(new (std::nothrow) CDiskFile(path.GetTextOrEmpty()));
  if (file == nullptr) return false;
  if (!file->Open(modeCode)) {
    // Flush, the destructor and GetMemoryUsage take a non-null file to mean an open one, so a
    // failed open must clear it.
    file.reset();
    return false;
  }
  NarrowToOwner(file->GetFile());
  return true;
}

void CLogFile::Flush(bool force) {
  // Nothing waits: the periodic flush of every log costs no file work.
  if (!force && buffer.GetLength() == 0) return;
  // Opening comes before the waiting test, so the file exists from the first line on even while
  // that line stays buffered. The size is read from disk so that content from earlier runs counts
  // toward rotation.
  if (file == nullptr && OpenCurrentFile(kAppendCode)) {
    fileSize = GetOpenFileSize(file->GetFile());
  }
  const TimeValue now = ReadSystemClock();
  // Lines wait only while both limits hold. Sizes count in whole KB: with flushSizeKB 4, 5119
  // bytes still wait and 5120 are written.
  if (!force && now - lastFlush <= flushPeriodSeconds && buffer.GetLength() / 1024 <= flushSizeKB) {
    return;
  }
  if (file == nullptr) {
    // Nothing can be written; keep the lines for the next try, within bounds.
    if (buffer.GetLength() > kLogUnwritableLimit) buffer.Empty();
    return;
  }
  if (buffer.GetLength() == 0) return;
  file->Write(buffer.GetLength(), buffer.GetData(), true);
  file->Close();
  fileSize += buffer.GetLength();
  // Whole KB again: with maxSizeKB 1, a file of 2047 bytes stays and one of 2048 is rotated.
  // Rotate reopens the file itself, so only the other branch does so here.
  if (fileSize / 1024 > maxSizeKB) {
    Rotate();
  } else if (!OpenCurrentFile(kAppendCode)) {
    file.reset();
  }
  buffer.Empty();
  lastFlush = now;
}

void CLogFile::Rotate() {
  if (file != nullptr) file->Close();
  CStr from;
  CStr to;
  if (history >= 1) {
    GetFilePath(history - 1, to);
    FsRemoveFile(to.GetTextOrEmpty());
  }
  // Runs from the highest number down, so that no rename overwrites a file not yet moved. With
  // history 3, file 2 is removed, then 1 becomes 2 and 0 becomes 1. With history 0 or 1 the loop
  // does nothing.
  for (int32_t number = history - 2; number >= 0; number--) {
    GetFilePath(number, from);
    GetFilePath(number + 1, to);
    FsRename(from.GetTextOrEmpty(), to.GetTextOrEmpty(), FsRenameMode::kReplace);
  }
  GetFilePath(-1, from);
  GetFilePath(0, to);
  // The count returns to zero only if the file really moved; otherwise lines are still appended to
  // the old file, whose size must keep counting.
  if (FsRename(from.GetTextOrEmpty(), to.GetTextOrEmpty(), FsRenameMode::kReplace) ==
      FsError::kNone) {
    fileSize = 0;
  }
  OpenCurrentFile(kAppendCode);
}

void CLogFile::Restart() {
  // Waiting lines go out first, so that they are emptied with the file instead of appearing in the
  // new one.
  Flush(true);
  if (file != nullptr) file->Close();
  if (OpenCurrentFile(kTruncateCode)) fileSize = 0;
}

int64_t CLogFile::GetMemoryUsage() const {
  // Buffer and prefix count by capacity, the memory they hold, not by the text in them.
  int64_t total = kLogObjectMemory + name.GetLength() + buffer.GetCapacity() + prefix.GetCapacity();
  if (file != nullptr) total += kFileObjectMemory;
  return total;
}

void CLogFile::Configure(const LogSettings& settings) { ApplySettings(settings, true, true); }

void CLogFile::ConfigureFrom(const LogSettings& settings) {
  ApplySettings(settings, startEndLines, startEndLines);
}

void CLogFile::ApplySettings(const LogSettings& settings, bool withMessage, bool withDebugSwitch) {
  level = settings.level < kLogLevelCritical ? kLogLevelCritical : settings.level;
  kindMask = settings.kindMask;
  maxSizeKB = settings.maxSizeKB;
  history = settings.history;
  flushSizeKB = settings.flushSizeKB;
  flushPeriodSeconds = settings.flushPeriodSeconds;
  // Written after the new settings apply, so it must pass the new filter, and before the debug
  // switch, so it names the configured level.
  if (withMessage) WriteConfigurationMessage();
  fileSize = file != nullptr ? GetOpenFileSize(file->GetFile()) : 0;
  if (withDebugSwitch && settings.previousRunUnclean) {
    // Raised before the Write, since a debug line passes only at this level.
    level = kLogLevelDebug;
    Write(kLogKindConfig, kLogLevelDebug, "Resume log switched to debug");
  }
}

void CLogFile::WriteConfigurationMessage() {
  CStr kinds("[");
  // Bits above the known kinds are ignored, so the default 0xFFFF shows as "[*]", while 0x16 gives
  // "[Error|Warning|Config]".
  if ((kindMask & kAllKindBits) == kAllKindBits) {
    kinds.Append("*");
  } else {
    bool first = true;
    for (int32_t kind = 0; kind < kKindCount; kind++) {
      if (((kindMask >> kind) & 1u) == 0) continue;
      if (!first) kinds.Append("|");
      kinds.Append(kKindNames[kind]);
      first = false;
    }
  }
  kinds.Append("]");
  CStr levelText(LogLevelName(level));
  // A level without a name is shown as its number, so 7 appears as "7" and not "?".
  if (level < 0 || level > kLogLevelDebug) {
    levelText.Empty();
    levelText.AppendInt(level);
  }
  Printf(kLogKindConfig, kLogLevelVerbose,
         "Log configuration (Level %s, Types %s, MaxSizeKBytes %ld, History %ld, "
         "FlushSizeKBytes %ld, Flush Period %ld)",
         levelText.GetTextOrEmpty(), kinds.GetTextOrEmpty(), static_cast<long>(maxSizeKB),
         static_cast<long>(history), static_cast<long>(flushSizeKB),
         static_cast<long>(flushPeriodSeconds));
}
