// "-attachmentsreindex": the attachment store's records handed to the archive index
// service again (after its XML document index was lost or rebuilt). A temporary
// attachment process does the work on the store that "attach:storepath" names; nothing
// else of the application runs.
#include <cstdio>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/archive/attach/attach_process.h"
#include "shared/app/config/config.h"

namespace {

// How long the tool waits for the service to take the records.
constexpr int32_t kReindexWaitSeconds = 300;

}  // namespace

int32_t CMailServerApp::ReindexAttachmentsTool() {
  OpenStatistics();
  if (ReadConfiguration(GetExeName()) != 1 || GetConfig() == nullptr) {
    std::fprintf(stderr, "-attachmentsreindex: the settings could not be read\n");
    SetExitStatus(1);
    return 1;
  }
  CAttachProcess process;
  process.ResetLog();
  const int32_t result = process.ReindexAttachmentStore(*GetConfig(), GetSchemaRoot());
  const bool taken = process.DrainIndexRequests(kReindexWaitSeconds);
  if (result != 0 || !taken) {
    std::fprintf(stderr, "-attachmentsreindex: %s\n",
                 result != 0 ? "the attachment store or its record files failed"
                             : "the archive index service did not answer");
    SetExitStatus(1);
  }
  return 1;
}
