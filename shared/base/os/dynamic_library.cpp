// CDynamicLibrary over the platform's dynamic loader.
#include "shared/base/os/dynamic_library.h"

#include "shared/platform/dynamic_loader.h"

CDynamicLibrary::~CDynamicLibrary() { Free(); }

int32_t CDynamicLibrary::Load(const char* path) {
  // Freed before the new load, so a failed load leaves the object empty rather than holding the
  // old library.
  Free();
  module = LoadDynamicLibrary(path);
  if (module == nullptr) return 0;
  missingFunction = 0;
  return 1;
}

void* CDynamicLibrary::GetFunction(const char* name) {
  void* address = FindLibrarySymbol(module, name);
  if (address == nullptr) missingFunction = 1;
  return address;
}

int32_t CDynamicLibrary::Free() {
  if (module == nullptr) return 0;
  bool freed = FreeDynamicLibrary(module);
  // Cleared even when the loader reports failure, so a later Free or the destructor won't release
  // the handle twice.
  module = nullptr;
  return freed ? 1 : 0;
}
