// The mail server program's final application class (see mail_server_product_app.h).
#include "mailserver/application/mail_server_product_app.h"

// The program has no test modes yet, so every option goes to the command-line tools.
int32_t CMailServerProductApp::HandleProductCommandLine() { return CommandLineTools(); }
