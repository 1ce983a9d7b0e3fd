// CArchiveIndexApplication: the product layer of the archive index service "kovra": its
// names, version and admin port, its settings (the product's own Configure), and its
// main loop. The application itself is the only component so far; the service's index
// components register here as they are built.
//
// Interface: CArchiveIndexApplication(); the CServiceApplication hooks it answers
// (Configure, RunMainLoop, GetMemoryUsage); the constants below.
#ifndef ARCHIVEINDEX_ARCHIVE_INDEX_APPLICATION_H
#define ARCHIVEINDEX_ARCHIVE_INDEX_APPLICATION_H

#include <cstdint>

#include "shared/application/service_application.h"

inline constexpr char kArchiveIndexProductName[] = "Kovra";
inline constexpr char kArchiveIndexDescription[] =
    "Archive index service: keeps and indexes the archived e-mail and answers searches";
inline constexpr char kArchiveIndexCompany[] = "Brindlow";
inline constexpr char kArchiveIndexVersion[] = "1.0";
inline constexpr char kArchiveIndexBuild[] = "1";
// The first check interval of its downloaded files, in seconds.
inline constexpr int32_t kArchiveIndexFileCacheInterval = 3600;
// The admin endpoint's default port.
inline constexpr int32_t kArchiveIndexAdminPort = 23016;

class CArchiveIndexApplication : public CServiceApplication {
 public:
  CArchiveIndexApplication();
  ~CArchiveIndexApplication() override;

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  int32_t RunMainLoop() override;
  int64_t GetMemoryUsage(CStr& items) override;
};

#endif  // ARCHIVEINDEX_ARCHIVE_INDEX_APPLICATION_H
