// The folder that holds the log files of the process ("./logs/", relative to the working
// folder, which is the program folder), and the names of the files in it.
//
// Interface:
//   GetLogFolder(out)           the folder, with a trailing '/';
//   SetLogFolder(folder)        another folder (tests; a null or empty folder restores the
//                               default); call before logs are made, not while they run;
//   BuildLogFilePath(name, bare, number, out)   "<folder><name>.log", or with number >= 0
//                               "<folder><name><number>.log"; with bare the folder is
//                               left out (the name is a path of its own).
#ifndef SHARED_STORAGE_LOGS_LOG_FOLDER_H
#define SHARED_STORAGE_LOGS_LOG_FOLDER_H

#include <cstdint>

#include "shared/base/strings/str.h"

inline constexpr char kDefaultLogFolder[] = "./logs/";

void GetLogFolder(CStr& out);
void SetLogFolder(const char* folder);
void BuildLogFilePath(const char* name, bool bare, int32_t number, CStr& out);

#endif  // SHARED_STORAGE_LOGS_LOG_FOLDER_H
