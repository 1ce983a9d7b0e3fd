// The diagnostic options of the command line's service level: "-mxlookup" (the mail
// exchanges of a domain), "-testproxy" (one request through every proxy type and header
// variant), "-resizeimages" (thumbnails of a set of image files), and the "-powershell..."
// family (the Exchange shell commands; "-powershellpresent" tells whether PowerShell is
// there, the others answer "Powershell not present" in a box when it or Exchange is not).
//
// Interface:
//   HandleDiagnosticOption(application) -> 1 when argument 1 is one of these options (it
//     ran; the program ends, exit status 1 on failure), 0 otherwise.
//   RunDiagnosticOption(arguments, log) -> -1 none of them, 0 done, 1 failed; the same on
//     an argument list (program path first) with the log the proxy test writes to.
//   RunMXLookup(host, outputFile) -> 0, or 1 when the lookup failed: "<host>\n", then
//     "\t<exchange>[ - <IPv4 address>]\n" per exchange in preference order and "\n", or
//     "No results\n"; printed, or written to outputFile when one is given. Without a host
//     it prints "Usage: -mxlookup <hostname>\n".
//   RunProxyTest(arguments, log) -> 0 when every request succeeded, else 1; each line
//     ("Testing type '<name>' <label> - Success." or " - Failed.") is logged (kind
//     Message, level Debug; the log's level is raised to Debug) and printed.
//   RunImageResizing(source, targetFolder, sizeText) -> 0, or 1 when the target folder
//     cannot be made or no file matches: every file matching source (a folder and a
//     file-name pattern, "icons/*.gif") is shrunk to fit a square of sizeText pixels (16
//     when missing or 0) into the target folder (created with its parents), under its own
//     name with every ".gif" made ".png" (ResizeImageFile); one line per file says what
//     became of it.
//
// Security: the proxy password is never logged or printed; the summary line says only
// whether one was given. The MX lookup waits at most kMXLookupLimitMs for its answer.
#ifndef SHARED_APPLICATION_DIAGNOSTIC_OPTIONS_H
#define SHARED_APPLICATION_DIAGNOSTIC_OPTIONS_H

#include <cstdint>

class CLogFile;
class CServiceApplication;
class CSZList;

inline constexpr int32_t kMXLookupLimitMs = 30000;
// The page the proxy test asks for when "-url" names none.
inline constexpr char kProxyTestDefaultUrl[] = "http://www.example.com/";

int32_t HandleDiagnosticOption(CServiceApplication& application);
int32_t RunDiagnosticOption(const CSZList& arguments, CLogFile* log);
int32_t RunMXLookup(const char* host, const char* outputFile);
int32_t RunProxyTest(const CSZList& arguments, CLogFile* log);
int32_t RunImageResizing(const char* source, const char* targetFolder, const char* sizeText);

#endif  // SHARED_APPLICATION_DIAGNOSTIC_OPTIONS_H
