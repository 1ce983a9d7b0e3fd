// CArchiveStoreEndpoint: the archive index service's address from the settings.
#include "mailserver/app/archive_client/archive_store_endpoint.h"

#include <strings.h>

#include "shared/app/config/config.h"

// Finds the archive service for one component by reading its settings one after another.
// ArchiveSettingName builds each key, so a null section and "location" give "archiver:location",
// and Load puts the values into the endpoint's public fields.
CStr ArchiveSettingName(const char* section, const char* name) {
  CStr setting(section != nullptr && *section != '\0' ? section : "archiver");
  setting.AppendChar(':');
  setting.Append(name);
  return setting;
}

int32_t CArchiveStoreEndpoint::Load(CConfig& configuration, CXMLNode* schemaRoot,
                                    const char* section) {
  CStr location;
  configuration.GetString(schemaRoot, ArchiveSettingName(section, "location").GetTextOrEmpty(),
                          location, nullptr, -1, -1);
  // The comparison ignores case, and any text other than "local" gives 0.
  local = strcasecmp(location.GetTextOrEmpty(), "local") == 0 ? 1 : 0;
  CStr newHost;
  configuration.GetString(schemaRoot,
                          ArchiveSettingName(section, "archivestorehost").GetTextOrEmpty(),
                          newHost, nullptr, -1, -1);
  // The setting is read into a local string first, so an empty one falls back to the loopback
  // address instead of leaving the host blank.
  host.AssignCString(newHost.IsNotEmpty() ? newHost.GetTextOrEmpty() : kArchiveLoopbackHost);
  // The port fields are passed as the output themselves, so they hold their defaults going into
  // the read.
  configuration.GetInt(schemaRoot, ArchiveSettingName(section, "archivestoreport").GetTextOrEmpty(),
                       servicePort, nullptr, -1, -1);
  configuration.GetInt(schemaRoot,
                       ArchiveSettingName(section, "archivestorequeryport").GetTextOrEmpty(),
                       queryPort, nullptr, -1, -1);
  configuration.GetInt(schemaRoot,
                       ArchiveSettingName(section, "archivestoreindexport").GetTextOrEmpty(),
                       indexPort, nullptr, -1, -1);
  return 1;
}
