// TimeValue: the one type of a point in time in memory, everywhere in the system.
//
// Interface: TimeValue, signed 64-bit seconds since 1970-01-01 00:00:00 UTC.
//
// 64 bits so that dates past January 2038 (recurring calendar events, retention dates)
// work. Stored formats keep their own width: a binary field that a file format defines as
// 32 bits is converted at the edge, never widened on disk.
#ifndef SHARED_BASE_TIME_TIME_VALUE_H
#define SHARED_BASE_TIME_TIME_VALUE_H

#include <cstdint>

using TimeValue = int64_t;

#endif  // SHARED_BASE_TIME_TIME_VALUE_H
