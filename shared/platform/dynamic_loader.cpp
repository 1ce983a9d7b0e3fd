// Run-time libraries over dlopen, dlsym and dlclose.
#include "shared/platform/dynamic_loader.h"

#include <dlfcn.h>

#include "shared/platform/file_system.h"

// Thin wrappers over the dlopen family that report failure as null or false.
void* LoadDynamicLibrary(const char* path) {
  char native[kFsPathMax];
  if (FsNativePath(path, native) != FsError::kNone) return nullptr;
  return dlopen(native, RTLD_NOW | RTLD_LOCAL);
}

void* FindLibrarySymbol(void* library, const char* name) {
  // glibc defines RTLD_DEFAULT as null, so a null library would make dlsym search the global
  // scope.
  if (library == nullptr || name == nullptr || *name == 0) return nullptr;
  return dlsym(library, name);
}

bool FreeDynamicLibrary(void* library) { return library != nullptr && dlclose(library) == 0; }
