// The mail server's entry point: the application object runs the program.
#include "mailserver/app/mail_server_application.h"

int main(int argc, char** argv) {
  CMailServerApplication application;
  return application.RunProgram(argc, argv);
}
