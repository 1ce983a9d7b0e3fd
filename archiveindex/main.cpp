// The archive index service's entry point: the application object runs the program.
#include "archiveindex/archive_store_app.h"
#include "shared/email/message/queued_email.h"

int main(int argc, char** argv) {
  // Queue folders hold e-mail records: the object factory must know the e-mail before
  // any queue is read.
  RegisterEmailObjectType();
  CArchiveStoreApp application;
  return application.RunProgram(argc, argv);
}
