// CLogFile: a component's or the application's log: the text file "<log folder><name>.log"
// with numbered history files "<name><n>.log", a date-and-time prefix on every line, a
// level and a kind mask that decide which lines are written, and a memory buffer written
// out by time and by size.
//
// Interface:
//   CLogFile(name, barePath, startEndLines, kindPrefix); settings as public fields (level,
//     kindMask, maxSizeKB, history, flushSizeKB, flushPeriodSeconds) or through
//     Configure / ConfigureFrom with a LogSettings read from the configuration;
//   Write (kind, level, text), WriteLines (kind, level, prefix, text), Printf, WriteStr;
//     Flush(force); ReadBack(n, filter) for the
//     admin verb that shows a log; Restart (empties the current file); GetMemoryUsage.
//   Levels 0 Off .. 5 Debug and kinds 1 Error .. 5 Service (kLogLevel*, kLogKind*);
//   LogLevelName, LogKindName.
//
// A line is written when its level is 1, or when the log's level is at least the line's
// and the kind's bit is set in the mask. A line is the prefix "MM/DD/YYYY hh:mm:ss " (day
// first outside the Americas time zones), with the kind prefix the kind name and ": ",
// the text and CR LF; every control character of the text but TAB, and every
// bidirectional formatting character, is written escaped ("\x1B", "\xE2\x80\xAE";
// kLogTextEscape), so that a text holds no line break, terminal sequence or reordering.
// Lines wait in the buffer until more seconds than the flush period
// have passed or more whole KB than the flush size wait (by default: once a second, or
// as soon as 1024 bytes wait); a level-1 line is written at once. When the file grows
// past the maximum size it is moved to history file 0, the older ones move up by one and
// the oldest is deleted.
//
// Security: log files are created with mode 0600, and a log file found readable by
// group or others is narrowed to the owner when it is opened, since logs record
// addresses, queries and SQL. Callers never write secrets into log lines.
//
// Failures are not reported to the writer: a file that cannot be opened keeps the lines
// in the buffer until the next flush (up to kLogUnwritableLimit bytes, past which the
// waiting lines are dropped so that memory stays bounded).
//
// Concurrency: none; CLockedLogFile (locked_log_file.h) is the locked form.
#ifndef SHARED_STORAGE_LOGS_LOG_FILE_H
#define SHARED_STORAGE_LOGS_LOG_FILE_H

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CDiskFile;

inline constexpr int32_t kLogLevelOff = 0;
inline constexpr int32_t kLogLevelCritical = 1;
inline constexpr int32_t kLogLevelGeneral = 2;
inline constexpr int32_t kLogLevelVerbose = 3;
inline constexpr int32_t kLogLevelFull = 4;
inline constexpr int32_t kLogLevelDebug = 5;

inline constexpr int32_t kLogKindNone = 0;
inline constexpr int32_t kLogKindError = 1;
inline constexpr int32_t kLogKindWarning = 2;
inline constexpr int32_t kLogKindMessage = 3;
inline constexpr int32_t kLogKindConfig = 4;
inline constexpr int32_t kLogKindService = 5;

// Read-back works in windows of this many bytes from the end of a file.
inline constexpr int32_t kLogReadBackWindow = 262144;
// Lines waiting for a file that cannot be opened are dropped past this size.
inline constexpr int32_t kLogUnwritableLimit = 4 * 1024 * 1024;

// "Off" .. "Debug"; "?" for other values.
const char* LogLevelName(int32_t level);
// "None" .. "Service"; "?" for other values.
const char* LogKindName(int32_t kind);

// The six settings of a log as read from its configuration section, plus whether the
// application's previous run ended uncleanly (the log then switches to debug).
struct LogSettings {
  int32_t level = kLogLevelFull;
  uint32_t kindMask = 0xFFFF;
  int32_t maxSizeKB = 1024;
  int32_t history = 3;
  int32_t flushSizeKB = 0;
  int64_t flushPeriodSeconds = 0;
  bool previousRunUnclean = false;
};

class CLogFile {
 public:
  // No file is opened yet; with startEndLines the buffer starts with the start line.
  CLogFile(const char* name, bool barePath, bool startEndLines, bool kindPrefix);
  // With an open file: the end line (with start and end lines), a forced flush, close.
  virtual ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // Takes the settings (a level below 1 counts as 1), writes the configuration message,
  // re-reads the file size, and switches to debug after an unclean previous run.
  virtual void Configure(const LogSettings& settings);
  // The same for a log configured from a prefixed part of another section: the message
  // and the debug switch only for a log with start and end lines.
  virtual void ConfigureFrom(const LogSettings& settings);
  // Appends the line when it passes the filter; then Flush (forced for level 1).
  virtual void Write(int32_t kind, int32_t level, const char* text);
  // A text of several lines (a reply, a report, a usage text), one log line per line of
  // it: split at LF (a CR before it dropped), each line written as prefix + line. A
  // text without a line end is one line.
  void WriteLines(int32_t kind, int32_t level, const char* prefix, const char* text);
  // Printf with the string's text as the one argument.
  virtual void WriteStr(int32_t kind, int32_t level, const char* format, const CStr& text);
  // The formatted line; flushes only when the line was written.
  virtual void PrintfV(int32_t kind, int32_t level, const char* format, va_list arguments)
      QZV_PRINTF_FORMAT(4, 0);
  virtual void Flush(bool force);
  // Without a filter: the last n lines preceded by the line feed before them (n < 0: the
  // whole last window). With a filter (wildcards, "a + b" for both): up to n matching
  // lines (n < 0: all) from the current and the history files, oldest first, each with
  // CR LF, or "No filter matches". Null when the current file cannot be opened.
  virtual std::unique_ptr<CStr> ReadBack(int32_t lines, const char* filter);
  // Flushes, then empties the current file; the history files stay.
  virtual void Restart();

  void Printf(int32_t kind, int32_t level, const char* format, ...) QZV_PRINTF_FORMAT(4, 5);
  // Whether a line of this kind and level would be written.
  bool Passes(int32_t kind, int32_t level) const;
  int64_t GetMemoryUsage() const;
  const char* GetName() const { return name.GetTextOrEmpty(); }
  // Bytes in the current file as the log counts them.
  int64_t GetFileSize() const { return fileSize; }
  // The current file (number -1) or history file `number`.
  void GetFilePath(int32_t number, CStr& out) const;

  // --- Settings (defaults as in LogSettings) -------------------------------------------
  int32_t level = kLogLevelFull;
  uint32_t kindMask = 0xFFFF;
  int32_t maxSizeKB = 1024;
  int32_t history = 3;
  int32_t flushSizeKB = 0;
  int64_t flushPeriodSeconds = 0;

 private:
  void ApplySettings(const LogSettings& settings, bool withMessage, bool withDebugSwitch);
  void WriteConfigurationMessage();
  // Appends prefix, kind name (with the kind prefix on), text and CR LF to the buffer.
  void AppendLine(int32_t kind, const char* text);
  void RefreshPrefix(TimeValue now);
  // Opens the current file for appending (created 0600); false when it cannot be opened.
  bool OpenCurrentFile(int32_t modeCode);
  void Rotate();
  std::unique_ptr<CStr> ReadBackTail(CDiskFile& file, int32_t lines);
  std::unique_ptr<CStr> ReadBackFiltered(CDiskFile& current, int32_t lines, const char* filter);

  CStr name;
  bool barePath;
  bool startEndLines;
  bool kindPrefix;
  bool monthFirst;
  int64_t fileSize = 0;
  TimeValue lastFlush;
  CStr buffer;                       // lines not yet written
  std::unique_ptr<CDiskFile> file;   // the open current file, or null
  CStr prefix;                       // the date and time prefix of prefixTime
  TimeValue prefixTime = -1;
};

#endif  // SHARED_STORAGE_LOGS_LOG_FILE_H
