// The archive index service's entry point: the application object runs the program.
#include "archiveindex/archive_store_app.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/freed_heap_retention.h"

int main(int argc, char** argv) {
  // A full-text search builds its match lists in megabytes of heap and frees them at its
  // end. With glibc's defaults the top of the heap went back to the system after every
  // search, and the next one faulted the pages in again: a two-word search of a large
  // archive took three times as long in the service as the same search in a test process.
  // Up to 64 MiB of free heap now stay with the process, and blocks below 32 MiB come from
  // the heap (the most the default would adapt to).
  KeepFreedHeap(size_t{64} * 1024 * 1024, size_t{32} * 1024 * 1024);
  // Queue folders hold e-mail records: the object factory must know the e-mail before
  // any queue is read.
  RegisterEmailObjectType();
  CArchiveStoreApp application;
  return application.RunProgram(argc, argv);
}
