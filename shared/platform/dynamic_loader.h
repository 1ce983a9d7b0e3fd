// Libraries loaded at run time, in place of LoadLibraryEx, GetProcAddress and
// FreeLibrary.
//
// Interface:
//   LoadDynamicLibrary(path)         dlopen of the library (its path through the file
//                                    funnel, symbols bound at once and kept local); null
//                                    when it cannot be loaded;
//   FindLibrarySymbol(library, name) the address of an exported symbol, or null;
//   FreeDynamicLibrary(library)      dlclose; true on success.
//
// A path with a '/' names the file; a bare name is looked up the way the dynamic loader
// looks up libraries. The library's own dependencies are found through its run path, the
// Linux form of Windows' "altered search path".
//
// Security: loading a library runs its code; callers load only files they trust.
#ifndef SHARED_PLATFORM_DYNAMIC_LOADER_H
#define SHARED_PLATFORM_DYNAMIC_LOADER_H

void* LoadDynamicLibrary(const char* path);

void* FindLibrarySymbol(void* library, const char* name);

bool FreeDynamicLibrary(void* library);

#endif  // SHARED_PLATFORM_DYNAMIC_LOADER_H
