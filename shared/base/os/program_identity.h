// The running program's identity for code at any layer: its exe name ("brindlowtarlen",
// "kovra"), its program folder, its product name ("Brindlow Tarlen", "Kovra"), whether it
// runs as a service, and where its notices are logged, as the application set them. Lower
// layers read them here instead of reaching up to the application object.
//
// Interface:
//   SetRunningProgramIdentity(exeName, programFolder)  once, by the application at
//     start (null leaves a text empty);
//   GetRunningExeName(), GetRunningProgramFolder()  the texts; empty before the start (and in
//     tests that set nothing). The folder ends with '/'.
//   SetRunningProductName(name), GetRunningProductName()  by the application's
//     constructor; empty until then;
//   SetRunningProductVersion(version, build), GetRunningProductVersion(),
//     GetRunningProductBuild()  likewise (pages show them); empty until then;
//   SetProgramRunningAsService(flag), IsProgramRunningAsService() -> 1/0  1 while the
//     service layer runs the program for the service manager (message boxes then show
//     nothing and take their service answers); 0 until the service layer says so;
//   SetProgramNoticeLog(writer)  the function that writes a notice line into the
//     application's log (null: none); WriteProgramNotice(text) calls it when one is set.
//
// Concurrency: the texts are set on the main thread before any other thread of the
// program starts and read from any thread afterwards; the flag and the log writer may
// change while other threads read them (atomics). The writer must be callable from any
// thread (the application's log is a locked log).
#ifndef SHARED_BASE_OS_PROGRAM_IDENTITY_H
#define SHARED_BASE_OS_PROGRAM_IDENTITY_H

#include <cstdint>

void SetRunningProgramIdentity(const char* exeName, const char* programFolder);
const char* GetRunningExeName();
const char* GetRunningProgramFolder();

void SetRunningProductName(const char* productName);
const char* GetRunningProductName();

void SetRunningProductVersion(const char* version, const char* build);
const char* GetRunningProductVersion();
const char* GetRunningProductBuild();

void SetProgramRunningAsService(int32_t flag);
int32_t IsProgramRunningAsService();

using ProgramNoticeWriter = void (*)(const char* text);
void SetProgramNoticeLog(ProgramNoticeWriter writer);
void WriteProgramNotice(const char* text);

#endif  // SHARED_BASE_OS_PROGRAM_IDENTITY_H
