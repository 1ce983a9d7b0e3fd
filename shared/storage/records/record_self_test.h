// The record engine's timing self-tests of the mail server's "-testclasses" option:
// IndexSpeedTest (the B-tree index) and LinkTableTest (the link table). Both write their
// figures to "testindexer.log" in the current folder for a person to read; nothing is
// checked. Each works in a scratch folder of its own and removes it at the end.
//
// Interface: IndexSpeedTest(upTo) inserts in batches of 250,000 until `upTo` (25,000,000
// at full size) into "testindex/testname..." with a line per batch; LinkTableTest(base,
// steps) opens and closes tables in base + "testlinktable" and logs its sections, with
// `steps` timing lines where the full run has ten (and 300 speed lines at full size).
#ifndef SHARED_STORAGE_RECORDS_RECORD_SELF_TEST_H
#define SHARED_STORAGE_RECORDS_RECORD_SELF_TEST_H

#include <cstdint>

inline constexpr uint32_t kIndexSpeedTestInserts = 25000000;
inline constexpr uint32_t kIndexSpeedTestBatch = 250000;
inline constexpr const char* kRecordTestLog = "testindexer.log";

void IndexSpeedTest(uint32_t upTo = kIndexSpeedTestInserts);
void LinkTableTest(const char* baseFolder, uint32_t steps = 10);

#endif  // SHARED_STORAGE_RECORDS_RECORD_SELF_TEST_H
