// The archive index service's product layer (see archive_index_application.h).
#include "archiveindex/archive_index_application.h"

#include "shared/base/files/process_helpers.h"
#include "shared/email/charsets/charset_xml_byte_tables.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/storage/logs/log_file.h"

CArchiveIndexApplication::CArchiveIndexApplication()
    : CServiceApplication(kArchiveIndexAdminPort, kArchiveIndexCompany, "",
                          kArchiveIndexProductName, kArchiveIndexDescription,
                          kArchiveIndexVersion, kArchiveIndexBuild) {
  // The archive index service's integer settings without a schema default read 0.
  SetKeepPresetIntDefaults(false);
  // Its TLS sessions close the archive index service's way.
  SetTLSSessionVariant(TLSSessionVariant::kArchiveIndex);
  // Documents in Windows-1252 and the other single-byte sets parse from here on.
  RegisterCharsetXmlByteTables();
}

CArchiveIndexApplication::~CArchiveIndexApplication() = default;

int32_t CArchiveIndexApplication::Configure(CConfig&, CXMLNode*, const char*) { return 1; }

int32_t CArchiveIndexApplication::RunMainLoop() {
  GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Starting...");
  GetLog()->Flush(true);
  while (ServicePausedLoop() != 0) {
    // The indexing runs on its own thread: the loop is never busy, so it waits in its
    // network wait and needs none of the mail server's pause (there for a busy loop).
    MultiplexerCycle(0);
  }
  GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Terminating");
  GetLog()->Flush(true);
  return 0;
}

int64_t CArchiveIndexApplication::GetMemoryUsage(CStr& items) {
  return CServiceApplication::GetMemoryUsage(items) +
         static_cast<int64_t>(sizeof(*this) - sizeof(CServiceApplication));
}
