// CMailServerProductApp: the mail server program's application object, the final class
// on top of CMailServerApp. It adds only the product's entry to the command line: the
// test modes of the program run there, and every option that is no test mode goes on to
// the mail server's command-line tools.
//
// Interface: CMailServerProductApp(); HandleProductCommandLine() -> 1 when an option was
// handled (the program then ends), 0 otherwise.
#ifndef MAILSERVER_APPLICATION_MAIL_SERVER_PRODUCT_APP_H
#define MAILSERVER_APPLICATION_MAIL_SERVER_PRODUCT_APP_H

#include <cstdint>

#include "mailserver/application/mail_server_app.h"

class CMailServerProductApp final : public CMailServerApp {
 public:
  CMailServerProductApp() = default;

  int32_t HandleProductCommandLine() override;
};

#endif  // MAILSERVER_APPLICATION_MAIL_SERVER_PRODUCT_APP_H
