// The transport-sink plug-in's file search and registration (see transport_sink_plugin.h).
#include "mailserver/exchange/transport_sink_plugin.h"

#include <cstdlib>
#include <cstring>

#include "shared/application/application.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/os/com_registration.h"

namespace {

// Picks one plug-in DLL by file name and passes its path to the COM registration, to register it
// or to remove it. The search tries exact names before the wildcard and answers an empty path when
// nothing matches, on which the registration returns without a report. A failure reaches the
// application's error report only when the call gave a negative result together with a text.
constexpr char kPluginPrefix[] = "sinkbridge";
constexpr char kPluginExtension[] = ".dll";
constexpr char kPluginPattern[] = "sinkbridge*.dll";

std::string FolderWithSeparator(const char* folder) {
  std::string text = folder != nullptr && *folder != 0 ? folder : "./";
  if (text.back() != '/' && text.back() != '\\') text.push_back('/');
  return text;
}

}  // namespace

std::string FindTransportSinkPlugin(const char* suffix, const char* folder) {
  const std::string base = FolderWithSeparator(folder);
  const char* version = suffix != nullptr ? suffix : "";
  // With suffix 7.1 in folder data the first name tried is data/sinkbridge7.1.dll; a null suffix
  // counts as empty and gives the plain name.
  if (std::strpbrk(version, "/\\") == nullptr) {
    std::string versioned = base + kPluginPrefix + version + kPluginExtension;
    if (IsRegularFile(versioned.c_str())) return versioned;
  }
  std::string plain = base + kPluginPrefix + kPluginExtension;
  if (IsRegularFile(plain.c_str())) return plain;
  char* found = FindFileInFolder(kPluginPattern, base.c_str(), false);
  std::string first = found != nullptr ? found : "";
  // The name is copied into a string first because the buffer ends here; free accepts the null of
  // a search without a match.
  std::free(found);
  return first;
}

void RegisterTransportSinkPlugin(int32_t registerFlag, const char* suffix) {
  const std::string plugin = FindTransportSinkPlugin(suffix);
  if (plugin.empty()) return;
  char* message = nullptr;
  const int32_t result = CallDllRegisterServer(plugin.c_str(), registerFlag != 0, &message);
  if (result < 0 && message != nullptr) {
    if (CApplication* application = CApplication::GetApplication()) application->ShowError(message);
  }
  std::free(message);
}
