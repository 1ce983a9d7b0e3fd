// The mail server's product layer (see mail_server_application.h).
#include "mailserver/app/mail_server_application.h"

#include "shared/base/files/process_helpers.h"
#include "shared/email/charsets/charset_xml_byte_tables.h"
#include "shared/storage/logs/log_file.h"

CMailServerApplication::CMailServerApplication()
    : CServiceApplication(kMailServerAdminPort, kMailServerCompany, "", kMailServerProductName,
                          kMailServerDescription, kMailServerVersion, kMailServerBuild) {
  // Documents in Windows-1252 and the other single-byte sets parse from here on.
  RegisterCharsetXmlByteTables();
}

CMailServerApplication::~CMailServerApplication() = default;

// The product's own settings are read here as its parts are built; the application's
// log and service settings are read by the layers below.
int32_t CMailServerApplication::Configure(CConfig&, CXMLNode*, const char*) { return 1; }

int32_t CMailServerApplication::RunMainLoop() {
  GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Starting...");
  GetLog()->Flush(true);
  int32_t passes = 0;
  while (ServicePausedLoop() != 0) {
    // Busy while the e-mail processor still has work from its last steps; nothing
    // processes mail yet.
    const int32_t busy = 0;
    const int32_t worked = MultiplexerCycle(busy);
    // The pause of every 50th pass is for a loop that does not wait (the processor's
    // work keeps the network wait at zero) and moved no socket: an idle loop waits in
    // its network wait, and a client waiting for an answer must never wait for a pause.
    if (++passes % kMainLoopSleepPasses == 0 && busy != 0 && worked == 0) {
      SleepMs(kMainLoopSleepMs);
    }
  }
  GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Terminating");
  GetLog()->Flush(true);
  return 0;
}

int64_t CMailServerApplication::GetMemoryUsage(CStr& items) {
  return CServiceApplication::GetMemoryUsage(items) +
         static_cast<int64_t>(sizeof(*this) - sizeof(CServiceApplication));
}

// The e-mail that may have caused an unclean end is moved out of the stores here once
// the stores exist; until then there is nothing to move.
void CMailServerApplication::RecoverAfterUncleanShutdown() {}
