// The last mailbox folder the process touched, kept for the crash report: a fixed
// buffer in static memory, written without allocating and read by the crash handler
// from its signal context ("Mailbox folder accessed:").
//
// Interface: SetLastFolderText(path) records a path (cut to kLastFolderTextBytes - 1
// bytes); CopyLastFolderText(out, size) copies it out, zero-terminated, and answers its
// length. Both are async-signal-safe.
//
// Concurrency: every byte is a lock-free atomic, so two threads recording at once never
// make undefined behaviour; the report then shows one path or a mixture of both, which
// is no worse than an unknown folder.
#ifndef SHARED_PLATFORM_LAST_FOLDER_TEXT_H
#define SHARED_PLATFORM_LAST_FOLDER_TEXT_H

#include <cstddef>

inline constexpr size_t kLastFolderTextBytes = 1024;

void SetLastFolderText(const char* path);
size_t CopyLastFolderText(char* out, size_t size);

#endif  // SHARED_PLATFORM_LAST_FOLDER_TEXT_H
