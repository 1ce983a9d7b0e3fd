// CStoredObject: the fields and the plain slots every stored object shares.
#include "shared/storage/objects/stored_object.h"

#include <cstdlib>
#include <cstring>

CStoredObjectBase::~CStoredObjectBase() = default;

CStoredObject::~CStoredObject() { std::free(path); }

void CStoredObject::SetModified(int32_t flag) { modified = flag; }

void CStoredObject::SetStored(int32_t flag) { stored = flag; }

void CStoredObject::WaitForPrecedingCommit() {
  if (precedingCommit != nullptr) precedingCommit->Wait();
  precedingCommit.reset();
}

const char* CStoredObject::GetPath() { return path; }

const char* CStoredObject::SetPath(const char* text) {
  // The copy is made first: text may be the current path itself.
  char* copy = text != nullptr ? strdup(text) : nullptr;
  std::free(path);
  path = copy;
  return path;
}
