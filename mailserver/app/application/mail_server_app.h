// CMailServerApp: the product layer of the mail server "brindlowtarlen": its
// names, version and admin port, its settings (the product's own Configure), its
// components and its main loop. The program runs the thin final class
// CMailServerProductApp (mail_server_product_app.h) on top of it. The mail server's
// components register in CreateComponents as they are built.
//
// The user database (data/users/email.db) is opened when the components are created and
// closed after they are deleted; it is the user lookup of the admin endpoint (which
// still admits only its Administrator) and of every HTTP server, the e-mail processor
// records routes in it, and its open batch is committed from the idle work.
//
// Interface: CMailServerApp(); the CServiceApplication hooks it answers
// (CreateComponents, DeleteComponents, Configure, RunMainLoop, IdleWork, GetMemoryUsage,
// RecoverAfterUncleanShutdown, HandleProductCommandLine); CommandLineTools(), its own
// command-line options ("-iplocator [csv file] [address]" builds the IP location file
// from the list and looks up the address or a sample); GetUserDatabase() (null until
// opened, or when it could not be); GetEmailProcessor() (null before CreateComponents);
// the constants below.
#ifndef MAILSERVER_APP_APPLICATION_MAIL_SERVER_APP_H
#define MAILSERVER_APP_APPLICATION_MAIL_SERVER_APP_H

#include <cstdint>
#include <memory>

#include "shared/app/application/service_application.h"

class CEmailProcessorComponent;
class CUserDatabase;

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
// The user database: <program folder>/data/users/email.db.
inline constexpr char kUserDatabaseFolder[] = "data/users/";
inline constexpr char kUserDatabaseName[] = "email";

class CMailServerApp : public CServiceApplication {
 public:
  CMailServerApp();
  ~CMailServerApp() override;

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  int32_t RunMainLoop() override;
  void IdleWork(int32_t idleCount) override;
  int64_t GetMemoryUsage(CStr& items) override;
  void RecoverAfterUncleanShutdown() override;
  int32_t HandleProductCommandLine() override;
  int32_t CreateComponents() override;
  int32_t DeleteComponents() override;

  // The mail server's own command-line options: 1 when one was handled (the program
  // then ends), 0 otherwise.
  int32_t CommandLineTools();

  CUserDatabase* GetUserDatabase() { return userDatabase.get(); }
  CEmailProcessorComponent* GetEmailProcessor() { return emailProcessor; }

 private:
  // Opens the user database and hands it to the servers that log users in; a database
  // that cannot be opened is logged and leaves every login to the servers' own settings.
  void OpenUserStore();
  // Commits what is pending, takes the database from its users and closes it.
  void CloseUserStore();

  std::unique_ptr<CUserDatabase> userDatabase;
  CEmailProcessorComponent* emailProcessor = nullptr;  // registered component, owned by the framework
};

#endif  // MAILSERVER_APP_APPLICATION_MAIL_SERVER_APP_H
