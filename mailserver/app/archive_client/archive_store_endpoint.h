// CArchiveStoreEndpoint: where the archive index service listens for one component, read
// from the component's "<section>:location" and port settings.
//
// Interface: Load(configuration, schema, section) -> 1 (missing settings keep their
//   defaults; an empty host becomes 127.0.0.1). The section is the calling component's
//   ("archiver" when none is given).
#ifndef MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_STORE_ENDPOINT_H
#define MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_STORE_ENDPOINT_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/web/archive/archive_protocol.h"

class CConfig;
class CXMLNode;

// The admin port of the archive index service (its service application's own port).
inline constexpr int32_t kArchiveServicePort = 23016;
inline constexpr char kArchiveLoopbackHost[] = "127.0.0.1";

class CArchiveStoreEndpoint {
 public:
  CArchiveStoreEndpoint() : host(kArchiveLoopbackHost) {}

  int32_t Load(CConfig& configuration, CXMLNode* schemaRoot, const char* section);

  int32_t local = 1;
  CStr host;
  int32_t servicePort = kArchiveServicePort;
  int32_t indexPort = kArchiveIndexPort;
  int32_t queryPort = kArchiveQueryPort;
};

// "<section>:<name>", the section being "archiver" when none is given.
CStr ArchiveSettingName(const char* section, const char* name);

#endif  // MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_STORE_ENDPOINT_H
