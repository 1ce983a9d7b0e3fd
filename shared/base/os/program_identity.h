// The running program's identity for code at any layer: its exe name ("brindlowtarlen",
// "kovra") and its program folder, as the application found them when it started. Lower
// layers read them here instead of reaching up to the application object.
//
// Interface:
//   SetRunningProgramIdentity(exeName, programFolder)  once, by the application at
//     start (null leaves a text empty);
//   GetRunningExeName(), GetRunningProgramFolder()  the texts; empty before the start (and in
//     tests that set nothing). The folder ends with '/'.
//
// Concurrency: set on the main thread before any other thread of the program starts;
// read from any thread afterwards.
#ifndef SHARED_BASE_OS_PROGRAM_IDENTITY_H
#define SHARED_BASE_OS_PROGRAM_IDENTITY_H

void SetRunningProgramIdentity(const char* exeName, const char* programFolder);
const char* GetRunningExeName();
const char* GetRunningProgramFolder();

#endif  // SHARED_BASE_OS_PROGRAM_IDENTITY_H
