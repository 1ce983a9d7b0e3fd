// The service level's diagnostic options (see diagnostic_options.h).
#include "shared/application/diagnostic_options.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "shared/application/exchange_iis_integration.h"
#include "shared/application/service_application.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/os/message_box.h"
#include "shared/base/os/wow64.h"
#include "shared/base/strings/xstr.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/socket/network_startup.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/objects/object_file_name.h"
#include "shared/web/client/web_client.h"
#include "shared/web/images/image_resize.h"

namespace {

// Runs one-shot diagnostic commands in place of the service: the process does the asked job,
// prints or shows the outcome and is then marked stopped. HandleDiagnosticOption is the way in
// from the application; it starts the network for the two options that need it and hands the
// argument list to RunDiagnosticOption, which picks the job by argument 1. Positional values are
// read by index, named ones through NamedValue. The result travels back as -1 for an option that
// is not one of these, 0 for done and 1 for failed, and the handler turns it into the exit status.
constexpr char kMXLookupOption[] = "-mxlookup";
constexpr char kProxyTestOption[] = "-testproxy";
constexpr char kResizeImagesOption[] = "-resizeimages";
// The family is matched by its first 11 characters with regard to case.
constexpr char kPowerShellPrefix[] = "-powershell";
// sizeof counts the closing zero byte, so one is taken off: 12 - 1 = 11. With the zero included,
// the comparison would match the bare "-powershell" and no longer "-powershellpresent".
constexpr size_t kPowerShellPrefixLength = sizeof(kPowerShellPrefix) - 1;
// With the limit of 30000 ms this makes at most 30000 / 50 = 600 repeats of a pending lookup.
constexpr int32_t kLookupPollMs = 50;
constexpr int32_t kProxyTestTimeoutSeconds = 60;
constexpr int32_t kDefaultThumbnailSize = 16;

// Indexed by the type number that SetProxy gets, so the order must stay in step with
// kProxyTypeWords.
const char* const kProxyTypeNames[] = {"Direct", "Preconfig", "CERN", "SOCKS", "NTLM"};
// The names "-type" accepts, by type number.
const char* const kProxyTypeWords[] = {"DIRECT", "Preconfig", "CERN", "SOCKS", "NTLM"};
// Bounds the search in ProxyTypeOf and the loop of the proxy test; a new type needs an entry in
// both tables, or the loops would read past an end.
constexpr int32_t kProxyTypeCount = 5;

struct TestHeader {
  const char* name;
  const char* value;
};

// The headers of "-testheaders": variant k carries the last k of them.
constexpr TestHeader kTestHeaders[] = {
    {"Connection", "Keep-Alive"},
    {"Referer", "None"},
    {"Cache-Control", "no-cache"},
    {"Pragma", "no-cache"},
    {"User-Agent", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"},
    {"Accept-Charset", "windows-1252, utf-8, utf-16, iso-8859-1;q=0.6, *"},
    {"Accept-Language", "en"},
    {"Accept", "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
               "application/vnd.ms-powerpoint, application/vnd.ms-excel, application/msword, "
               "application/x-shockwave-flash, */*"},
};
// Taken from the table, so a header added there also adds a variant: 8 headers give variants 0 to
// 8, nine requests for a proxy type.
constexpr int32_t kTestHeaderCount = sizeof(kTestHeaders) / sizeof(kTestHeaders[0]);

// A named value: the argument after the first argument equal to the name (exact case).
const char* NamedValue(const CSZList& arguments, const char* name) {
  return arguments.GetValueAfter(name, CompareTextExact);
}

// Sends a line to the log and to standard output; with a null log just the output is left. The log
// gets it at Debug level, which is why RunProxyTest raises the log's level before its first call.
void Emit(CLogFile* log, const CStr& line) {
  if (log != nullptr) log->Write(kLogKindMessage, kLogLevelDebug, line.GetTextOrEmpty());
  std::printf("%s\n", line.GetTextOrEmpty());
}

// Takes the result of a first call and repeats the lookup while it stays kDNSWaiting; a final
// first result returns without a sleep. waited adds up the sleeps alone, not the time spent in the
// lookups. After the limit kDNSWaiting itself is returned, which the callers treat like a failure
// because they test for kDNSFound.
int32_t PollLookup(int result, const std::function<int()>& lookup) {
  for (int32_t waited = 0; result == kDNSWaiting && waited < kMXLookupLimitMs;
       waited += kLookupPollMs) {
    SleepMs(kLookupPollMs);
    result = lookup();
  }
  return result;
}

// Builds the line that opens the proxy test. Format starts the text anew and the later parts are
// appended, so the url part has to come first. Port 0 counts as not given, and a negative type
// means all types.
void AppendSummary(CStr& line, const char* url, const char* user, const char* password,
                   const char* host, int32_t port, int32_t type) {
  if (url != nullptr) {
    line.Format("Testing proxy settings against '%s'", url);
  } else {
    line.Format("Testing proxy settings (no url specified with -url option, using %s)",
                kProxyTestDefaultUrl);
  }
  if (user != nullptr) {
    line.AppendFormat(" for user '%s'", user);
  } else {
    line.Append(" (no user specified with -user option)");
  }
  // The password itself is never written anywhere.
  line.Append(password != nullptr ? " with a password" : " (no password specified with -pass option)");
  if (host != nullptr) {
    line.AppendFormat(" using host '%s'", host);
  } else {
    line.Append(" (no host specified with -host option)");
  }
  if (port != 0) {
    line.AppendFormat(" using port '%d'", port);
  } else {
    line.Append(" (no port specified with -port option)");
  }
  if (type < 0) line.Append(" for all types");
}

// Finds the word after "-type" without regard to case, so "cern" gives 2. A missing word and an
// unknown one both give -1, which RunProxyTest takes as no restriction: a misspelt type tests all
// five.
int32_t ProxyTypeOf(const char* word) {
  if (word == nullptr) return -1;
  for (int32_t type = 0; type < kProxyTypeCount; ++type) {
    if (strcasecmp(word, kProxyTypeWords[type]) == 0) return type;
  }
  return -1;
}

// The text completes the line "<path>: not resized, ...". The default takes in every nonzero
// result without a case of its own.
const char* ResizeFailureText(int32_t result) {
  switch (result) {
    case -2:
      return "not named as a GIF, PNG, JPEG or bitmap file";
    case -5:
      return "cannot be read, or the thumbnail cannot be written";
    default:
      return "unreadable, or no larger than the size";
  }
}

}  // namespace

// Collects the whole answer before writing it, so the file or the console gets it in one piece.
// The result follows the MX lookup and the writing: an exchange without a known address is listed
// by name alone and does not turn 0 into 1.
int32_t RunMXLookup(const char* host, const char* outputFile) {
  if (host == nullptr || *host == 0) {
    std::printf("Usage: -mxlookup <hostname>\n");
    return 1;
  }
  std::unique_ptr<CSZList> exchanges;
  // The repeats capture exchanges by reference, so a later call can fill the same list as the
  // first one.
  const int found = PollLookup(DNSLookupMX(host, exchanges),
                               [&] { return DNSLookupMX(host, exchanges); });
  CStr text(host);
  text.Append("\n");
  if (found == kDNSFound && exchanges != nullptr) {
    for (int32_t index = 0; index < exchanges->GetCount(); ++index) {
      const char* exchange = exchanges->GetAt(index);
      text.Append("\t");
      text.Append(exchange);
      CStr address;
      // This lookup has a time limit of its own, so the sleeps can add up: with two exchanges to
      // (1 + 2) * 30 = 90 seconds. address is new for each exchange, so a failed lookup cannot
      // show the one before.
      if (PollLookup(DNSLookupA(exchange, address),
                     [&] { return DNSLookupA(exchange, address); }) == kDNSFound &&
          address.IsNotEmpty()) {
        text.Append(" - ");
        text.Append(address.GetTextOrEmpty());
      }
      text.Append("\n");
    }
    text.Append("\n");
  } else {
    text.Append("No results\n");
  }
  // An empty file name counts as none. When the file cannot be written the result is 1 even if the
  // lookup succeeded.
  if (outputFile != nullptr && *outputFile != 0) {
    if (!WriteFileAtomically(outputFile, text.GetTextOrEmpty(),
                             static_cast<size_t>(text.GetLength()))) {
      std::printf("-mxlookup: cannot write %s\n", outputFile);
      return 1;
    }
  } else {
    std::fwrite(text.GetTextOrEmpty(), 1, static_cast<size_t>(text.GetLength()), stdout);
  }
  return found == kDNSFound ? 0 : 1;
}

// Makes one request for each chosen proxy type and header variant. A failure does not end the
// loops; allPassed remembers it and the rest is still tried, so the output shows which
// combinations work. Without "-type" that is 5 * 2 = 10 requests, or 5 * 9 = 45 with
// "-testheaders".
int32_t RunProxyTest(const CSZList& arguments, CLogFile* log) {
  if (log != nullptr) {
    log->level = kLogLevelDebug;
    log->Write(kLogKindMessage, kLogLevelDebug, "-testproxy commandline option called");
  }
  const char* url = NamedValue(arguments, "-url");
  const char* user = NamedValue(arguments, "-user");
  const char* password = NamedValue(arguments, "-pass");
  const char* host = NamedValue(arguments, "-host");
  const char* portText = NamedValue(arguments, "-port");
  // atoi gives 0 for text that is not a number, and the summary then reports that no port was
  // given.
  const int32_t port = portText != nullptr ? std::atoi(portText) : 0;
  const int32_t onlyType = ProxyTypeOf(NamedValue(arguments, "-type"));
  const bool testHeaders = arguments.ContainsExact("-testheaders");
  CStr line;
  AppendSummary(line, url, user, password, host, port, onlyType);
  Emit(log, line);
  // Set only after the summary, which needs the null to tell that no url was named.
  if (url == nullptr) url = kProxyTestDefaultUrl;

  const int32_t variants = testHeaders ? kTestHeaderCount + 1 : 2;
  bool allPassed = true;
  for (int32_t type = 0; type < kProxyTypeCount; ++type) {
    if (onlyType >= 0 && type != onlyType) continue;
    for (int32_t variant = 0; variant < variants; ++variant) {
      // A new client for each request keeps the headers of one variant out of the next.
      CWebClient client(true, "Mozilla/4.0");
      client.SetProxy(type, host, port, user, password);
      client.SetURL(url);
      line.Format("Testing type '%s' ", kProxyTypeNames[type]);
      if (!testHeaders) {
        if (variant == 0) {
          line.Append(" (raw) ");
        } else {
          client.request.SetDefaultAcceptHeaders();
          line.Append("(IE compatible)");
        }
      } else {
        line.Append("(");
        // Starts variant places before the table's end: with 8 headers, variant 3 sets the entries
        // 5, 6 and 7, and variant 0 sets none.
        for (int32_t index = kTestHeaderCount - variant; index < kTestHeaderCount; ++index) {
          client.request.SetHeader(kTestHeaders[index].name, kTestHeaders[index].value);
          line.Append(" ");
          line.Append(kTestHeaders[index].name);
        }
        line.Append(")");
      }
      std::unique_ptr<CStr> head;
      std::unique_ptr<CStr> body;
      const int32_t status = client.ExecuteWinInet(&head, &body, kProxyTestTimeoutSeconds,
                                                   kProxyTestTimeoutSeconds);
      // A 200 with an empty body counts as failed, so the url must name a page with content.
      const bool passed = status == 200 && body != nullptr && body->GetLength() > 0;
      line.Append(passed ? " - Success." : " - Failed.");
      allPassed = allPassed && passed;
      Emit(log, line);
    }
  }
  return allPassed ? 0 : 1;
}

// Splits source at its last separator into the folder to scan and the pattern for the names. A
// file that cannot be resized gets its line but leaves the result at 0.
int32_t RunImageResizing(const char* source, const char* targetFolder, const char* sizeText) {
  if (source == nullptr || *source == 0 || targetFolder == nullptr || *targetFolder == 0) {
    std::printf("Usage: -resizeimages <source pattern> <target folder> [size]\n");
    return 1;
  }
  // Text that is not a number gives 0 here and so ends up with the default size, as "0" does.
  int32_t size = sizeText != nullptr ? std::atoi(sizeText) : 0;
  if (size == 0) size = kDefaultThumbnailSize;
  CXStr folder(targetFolder);
  // The names are appended to the folder directly, so without the separator "thumbs" and "a.png"
  // would become "thumbsa.png".
  EnsureTrailingBackslash(folder);
  if (!FsCanRead(folder.GetTextOrEmpty()) &&
      !CreateDirectoryPath(folder.GetTextOrEmpty(), kPrivateFolderMode)) {
    std::printf("-resizeimages: cannot create %s\n", folder.GetTextOrEmpty());
    return 1;
  }
  // The source is a folder and a file-name pattern: "icons/*.gif".
  const char* pattern = PathLeafStart(source);
  CXStr sourceFolder(source);
  // A pattern without a folder part, such as "*.gif", is looked for in the current folder.
  if (!sourceFolder.CutAtLastAnyOf("/\\")) sourceFolder.SetText("./");
  CDirectoryScan scan(sourceFolder.GetTextOrEmpty());
  scan.SetFlags(kScanFiles);
  // A source that ends in a separator leaves an empty pattern; the scan then gets null instead.
  scan.SetPattern(*pattern != 0 ? pattern : nullptr);
  int32_t matched = 0;
  CXStr name;
  CXStr target;
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    ++matched;
    // A GIF's thumbnail is a PNG; only the file's own name changes.
    name.SetText(PathLeafStart(entry->GetPath()));
    name.ReplaceAll(".gif", ".png");
    target.Assign(folder);
    target.AppendStr(name);
    const int32_t result = ResizeImageFile(entry->GetPath(), target.GetTextOrEmpty(), size, size);
    if (result == 0) {
      std::printf("%s -> %s\n", entry->GetPath(), target.GetTextOrEmpty());
    } else {
      std::printf("%s: not resized, %s\n", entry->GetPath(), ResizeFailureText(result));
    }
    // The entry is given back only after the last use of its path.
    scan.RecycleFileEntry(&entry);
  }
  if (matched == 0) {
    std::printf("-resizeimages: no file matches %s\n", source);
    return 1;
  }
  return 0;
}

namespace {

// The "-powershell..." family: the Exchange shell commands from the command line.
void RunPowerShellOption(const CSZList& arguments) {
  const char* option = arguments.GetAt(1);
  CStr information;
  // 18 is the length of the whole word, so a longer option that begins with it is answered here
  // too.
  if (std::strncmp(option, "-powershellpresent", 18) == 0) {
    CStr text;
    if (IsPowerShellInstalled(&information) != 0) {
      text.AssignCString("Powershell present");
    } else {
      int32_t wow64 = 0;
      text.AssignCString("Powershell not present:\n");
      text.Append(IsWow64(&wow64) == 0 && wow64 != 0 ? "64bit\n" : "32bit\n");
      text.AppendCStr(information);
    }
    ShowMessageBoxStr(kBoxInformation, "", text, nullptr);
    return;
  }
  // DetectExchangeVersion returns 1 without writing a version when Exchange is forced present; the
  // scripts then get this 4.
  int32_t version = 4;
  if (IsPowerShellInstalled(&information) == 0 || DetectExchangeVersion(&version, nullptr) == 0) {
    ShowMessageBox(kBoxInformation, "", "Powershell not present\n", nullptr);
    return;
  }
  const char* command = arguments.GetCount() > 2 ? arguments.GetAt(2) : nullptr;
  if (command == nullptr) {
    ShowMessageBox(kBoxInformation, "", "Powershell missing argument\n", nullptr);
    return;
  }
  auto flag = [&arguments](const char* name) {
    for (int32_t index = 0; index < arguments.GetCount(); index++) {
      if (std::strcmp(arguments.GetAt(index), name) == 0) return true;
    }
    return false;
  };
  auto value = [&arguments](const char* name, const char* fallback) {
    const char* text = NamedValue(arguments, name);
    return text != nullptr ? text : fallback;
  };
  const int32_t show = flag("-show") ? 1 : 0;
  const int32_t debug = flag("-debug") ? 1 : 0;
  CPowerShell shell;
  CStr output;
  if (std::strncmp(command, "anonymous", 9) == 0) {
    // Argument 3 names the connector. Show and debug are fixed at 1 here, whatever flags were
    // given.
    shell.PSSetAnonymousRelay(version, 1, arguments.GetCount() > 3 ? arguments.GetAt(3) : "",
                              &output, 1, 1);
    ShowMessageBoxStr(kBoxInformation, "", output, "Test");
  } else if (std::strncmp(command, "ExportMailbox", 13) == 0) {
    // Each list is its value split at ','; none when the value is missing or empty.
    auto list = [&value](const char* name) {
      std::unique_ptr<CSZList> entries;
      const std::string text = value(name, "");
      if (text.empty()) return entries;
      entries = std::make_unique<CSZList>();
      // For "a,b" the first pass takes "a" and sets begin to 2, the second finds no comma and
      // takes the rest. Two commas in a row give an empty entry.
      for (size_t begin = 0;;) {
        const size_t comma = text.find(',', begin);
        entries->Add(text.substr(begin, comma - begin).c_str());
        if (comma == std::string::npos) break;
        begin = comma + 1;
      }
      return entries;
    };
    const auto subjectInclude = list("-subj+");
    const auto subjectExclude = list("-subj-");
    const auto folderInclude = list("-fldr+");
    const auto folderExclude = list("-fldr-");
    shell.PSGrantExportRights(version, value("-name", ""), std::atoll(value("-after", "0")),
                              std::atoll(value("-before", "0")), std::atoll(value("-min", "0")),
                              std::atoll(value("-max", "0")), subjectInclude.get(),
                              subjectExclude.get(), folderInclude.get(), folderExclude.get(), 1,
                              flag("-delete") ? 1 : 0, value("-pst", ""), &output, show, debug);
  } else if (std::strncmp(command, "recvconnector", 13) == 0) {
    shell.PSNewReceiveConnector(version, value("-name", "BrindlowConnector"),
                                value("-bindings", "127.0.0.1"),
                                static_cast<int32_t>(std::atol(value("-port", "2500"))),
                                value("-acceptips", "127.0.0.1"), value("-fqdn", ""),
                                value("-server", ""), flag("-bypass") ? 1 : 0, &output, show,
                                debug);
  } else {
    // A command that is none of the known words is itself the script. It needs a CStr of its own
    // because RunExchangeScript may append a line end to it.
    CStr script(command);
    shell.RunExchangeScript(version, script, &output, show, debug);
  }
  ShowMessageBoxStr(kBoxInformation, "", shell.error, nullptr);
}

}  // namespace

int32_t RunDiagnosticOption(const CSZList& arguments, CLogFile* log) {
  if (arguments.GetCount() < 2) return -1;
  const char* option = arguments.GetAt(1);
  const char* first = arguments.GetCount() > 2 ? arguments.GetAt(2) : nullptr;
  const char* second = arguments.GetCount() > 3 ? arguments.GetAt(3) : nullptr;
  if (strcasecmp(option, kMXLookupOption) == 0) return RunMXLookup(first, second);
  if (strcasecmp(option, kProxyTestOption) == 0) return RunProxyTest(arguments, log);
  if (std::strncmp(option, kPowerShellPrefix, kPowerShellPrefixLength) == 0) {
    // The family shows its outcome in boxes and returns nothing, so the result is a fixed 1.
    RunPowerShellOption(arguments);
    return 1;
  }
  if (strcasecmp(option, kResizeImagesOption) == 0) {
    return RunImageResizing(first, second, arguments.GetCount() > 4 ? arguments.GetAt(4) : nullptr);
  }
  return -1;
}

// Returns 1 when the option was dealt with and the program is to end, 0 when startup goes on. A
// network layer that cannot be started counts as dealt with: the option is not run and the exit
// status is 1.
int32_t HandleDiagnosticOption(CServiceApplication& application) {
  const CSZList& arguments = application.GetArguments();
  if (arguments.GetCount() < 2) return 0;
  // The lookups need the network layer and its resolver, which Main starts only later.
  const bool needsNetwork = strcasecmp(arguments.GetAt(1), kMXLookupOption) == 0 ||
                            strcasecmp(arguments.GetAt(1), kProxyTestOption) == 0;
  if (needsNetwork && NetworkStartup(1) != 0) {
    std::printf("%s: the network layer cannot be used\n", arguments.GetAt(1));
    application.SetExitStatus(1);
    application.SetStopped(1);
    return 1;
  }
  const int32_t result = RunDiagnosticOption(arguments, application.GetLog());
  // None of these options: the exit status and the stopped flag stay as they were.
  if (result < 0) return 0;
  std::fflush(stdout);
  if (result != 0) application.SetExitStatus(1);
  application.SetStopped(1);
  if (application.GetLog() != nullptr) application.GetLog()->Flush(true);
  return 1;
}
