// CDynamicLibrary: a library loaded at run time and the functions found in it.
//
// Interface:
//   Load(path)           loads the library (a library held from before is freed first);
//                        clears the missing-function flag; 1/0;
//   GetFunction(name)    the exported function's address, or null, which also sets the
//                        missing-function flag (so a caller can look up all it needs and
//                        test once);
//   Free()               frees the library; 1 when it was loaded and freed, else 0;
//   IsLoaded(), HasMissingFunction().
// The destructor frees the library.
//
// Security: loading a library runs its code; callers load only files they trust.
#ifndef SHARED_BASE_OS_DYNAMIC_LIBRARY_H
#define SHARED_BASE_OS_DYNAMIC_LIBRARY_H

#include <cstdint>

class CDynamicLibrary {
 public:
  CDynamicLibrary() = default;
  virtual ~CDynamicLibrary();
  CDynamicLibrary(const CDynamicLibrary&) = delete;
  CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;

  int32_t Load(const char* path);
  void* GetFunction(const char* name);
  int32_t Free();

  bool IsLoaded() const { return module != nullptr; }
  bool HasMissingFunction() const { return missingFunction != 0; }

 private:
  void* module = nullptr;  // the loader's handle while loaded
  int32_t missingFunction = 0;
};

#endif  // SHARED_BASE_OS_DYNAMIC_LIBRARY_H
