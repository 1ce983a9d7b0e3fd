// CMailServerApplication: the product layer of the mail server "brindlowtarlen": its
// names, version and admin port, its settings (the product's own Configure), and its
// main loop. The application itself is the only component so far; the mail server's
// components register here as they are built.
//
// Interface: CMailServerApplication(); the CServiceApplication hooks it answers
// (Configure, RunMainLoop, GetMemoryUsage, RecoverAfterUncleanShutdown) and its own
// command-line options (HandleProductCommandLine: "-iplocator [csv file] [address]"
// builds the IP location file from the list and looks up the address or a sample); the
// constants below.
#ifndef MAILSERVER_APP_MAIL_SERVER_APPLICATION_H
#define MAILSERVER_APP_MAIL_SERVER_APPLICATION_H

#include <cstdint>

#include "shared/app/application/service_application.h"

inline constexpr char kMailServerProductName[] = "Brindlow Tarlen";
inline constexpr char kMailServerDescription[] =
    "Watches, routes and filters the site's incoming and outgoing e-mail";
inline constexpr char kMailServerCompany[] = "Brindlow";
inline constexpr char kMailServerVersion[] = "1.0";
inline constexpr char kMailServerBuild[] = "1";
// The admin endpoint's default port.
inline constexpr int32_t kMailServerAdminPort = 10000;
// The main loop sleeps this long once every kMainLoopSleepPasses passes, so that a busy
// loop leaves the processor to other threads now and then.
inline constexpr int32_t kMainLoopSleepMs = 5;
inline constexpr int32_t kMainLoopSleepPasses = 50;

class CMailServerApplication : public CServiceApplication {
 public:
  CMailServerApplication();
  ~CMailServerApplication() override;

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  int32_t RunMainLoop() override;
  int64_t GetMemoryUsage(CStr& items) override;
  void RecoverAfterUncleanShutdown() override;
  int32_t HandleProductCommandLine() override;
};

#endif  // MAILSERVER_APP_MAIL_SERVER_APPLICATION_H
