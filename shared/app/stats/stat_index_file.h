// The text index "<name>meta.dat" of a statistics set: which counters exist, of which
// kind, and where their blocks lie in the four ring files.
//
// Interface:
//   ParseStatIndexText(text, &lines)   splits the text in place (it writes terminators
//                                      into the buffer) into the lines of kinds 0 and 4;
//   AppendStatIndexLine(out, counter)  one line for a bound counter (nothing otherwise);
//   MakeStatIndexName(name)            the name made fit for a line (in place).
//
// Format: one line per counter, "\n"-terminated: the lower-case name, ":", the kind in
// decimal, ":", then for kind 0 the block offset in "<name>.dat", for kind 4 four
// comma-separated offsets (current, minute, hour, day), e.g. "emailin:4:12,12,12,12".
// Reading splits at CR and LF, each line at ":", the offsets at ","; a missing number
// reads as 0; lines of another kind are ignored; a line without a name is ignored.
//
// Untrusted input: offsets are parsed as 64-bit values and handed on unchecked for the
// ring files to accept or refuse; nothing here indexes by them. A name holding ":" or a
// line break could not be read back as written, so such characters become "_".
#ifndef SHARED_APP_STATS_STAT_INDEX_FILE_H
#define SHARED_APP_STATS_STAT_INDEX_FILE_H

#include <cstdint>
#include <vector>

#include "shared/base/strings/str.h"

class CStatCounter;

// The file's suffix after the set's path.
inline constexpr const char* kStatIndexSuffix = "meta.dat";
// An index larger than this is not one this system wrote (16,384 counters with long
// names stay far below it); it is not read.
inline constexpr int64_t kStatIndexMaxBytes = 4 * 1024 * 1024;

struct StatIndexLine {
  const char* name = nullptr;  // inside the parsed text
  int32_t kind = 0;            // 0 or 4
  int64_t offsets[4] = {};     // current, minute, hour, day (kind 0: the first only)
};

void ParseStatIndexText(CStr& text, std::vector<StatIndexLine>* lines);

void AppendStatIndexLine(CStr& out, const CStatCounter& counter);

void MakeStatIndexName(char* name);

#endif  // SHARED_APP_STATS_STAT_INDEX_FILE_H
