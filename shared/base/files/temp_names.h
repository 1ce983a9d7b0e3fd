// Temporary files: fresh names that nobody else can predict or take first.
//
// Interface:
//   OpenNewTempFile(folder, permissions, &name)  creates a new file under a fresh name
//       in the folder and answers it open for reading and writing ("wb+"); null on
//       failure;
//   MakeTempFileName(out, outSize, folder)  creates a new empty file (mode 0600) under a
//       fresh name and writes its path into out; answers out, or null (out emptied);
//   MakeTempFileNameStr(out, folder)        the same into a CXStr; false on failure;
//   EnsureProgramTempFolder()               creates the program's temp folder when
//                                           missing; false when it is not safe to use;
//   RemoveTempLeftovers(folder)             deletes the files of the folder (not of its
//                                           sub-folders) that bear a temporary name and
//                                           were last written kTempLeftoverAgeSeconds
//                                           ago or earlier: what a crashed writer left.
//
// Names are the folder (separators made '/', a trailing '/' ensured), "qz", sixteen
// lower-case hexadecimal digits drawn from the operating system's random source, and
// ".tmp". Without a folder the program's own "./temp/" is used (the program runs in its
// program folder), never a shared system folder.
//
// Security: every name is created with O_CREAT|O_EXCL|O_NOFOLLOW (FsCreateTempFileIn,
// shared/platform/temp_file.h) before it is handed out, so a name cannot be taken over
// by a file or link planted under it; a name that exists is replaced by another random
// one (a few tries). The program's temp folder is created with
// mode 0700 and used only when it is a real folder (not a link) owned by the program's
// user; looser permission bits on it are tightened to 0700.
#ifndef SHARED_BASE_FILES_TEMP_NAMES_H
#define SHARED_BASE_FILES_TEMP_NAMES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

class CXStr;

inline constexpr const char* kProgramTempFolder = "./temp/";
// The naming rule of the program's temporary files, also used by the writers that
// replace files through a temporary one beside them.
inline constexpr const char* kTempNamePrefix = "qz";
inline constexpr const char* kTempNameSuffix = ".tmp";
inline constexpr uint32_t kTempFileMode = 0600;
// A writer holds its temporary file for the moments of one write; one this old is a
// leftover. The margin spares the files of another program that shares the folder (the
// archive index service may run from the mail server's folder) while it writes them.
inline constexpr int64_t kTempLeftoverAgeSeconds = 600;

bool EnsureProgramTempFolder();

FILE* OpenNewTempFile(const char* folder, uint32_t permissions, CXStr& name);

char* MakeTempFileName(char* out, size_t outSize, const char* folder);

bool MakeTempFileNameStr(CXStr& out, const char* folder);

void RemoveTempLeftovers(const char* folder);

#endif  // SHARED_BASE_FILES_TEMP_NAMES_H
