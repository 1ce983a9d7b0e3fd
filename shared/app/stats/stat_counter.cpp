// CStatCounter: the parts every statistics block shares.
#include "shared/app/stats/stat_counter.h"

#include <cstdlib>
#include <cstring>

#include "shared/app/stats/stat_ring_file.h"
#include "shared/base/threads/single_lock.h"

// Holds a private copy of the name, freed on destruction, and a ring file pointer that Bind sets
// without taking ownership. Until a file is bound, marking it dirty does nothing.
CStatCounter::CStatCounter(const char* name, int32_t counterKind) : kind(counterKind) {
  if (name != nullptr) key = strdup(name);
}

CStatCounter::~CStatCounter() { free(key); }

int32_t CStatCounter::GetLocked() {
  CSingleLock guard(lock, 1);
  return Get();
}

void CStatCounter::Bind(CStatRingFile* file, int32_t blockOffset) {
  ringFile = file;
  offset = blockOffset;
}

void CStatCounter::MarkRingFileDirty() {
  if (ringFile != nullptr) ringFile->MarkDirty();
}
