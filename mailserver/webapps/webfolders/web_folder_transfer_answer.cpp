// The answer of a copy made off the main loop (see web_folder_transfer_answer.h).
#include "mailserver/webapps/webfolders/web_folder_transfer_answer.h"

#include <utility>

#include "shared/platform/file_system.h"

// Polls and ends one shared transfer, through its folder while that pointer is set, else straight
// from the copy.
CWebFolderTransferAnswer::CWebFolderTransferAnswer(std::shared_ptr<CWebFolder::STransfer> under)
    : transfer(std::move(under)) {}

CWebFolderTransferAnswer::~CWebFolderTransferAnswer() {
  if (!finished) transfer->abandoned = true;
}

// Without a folder no count is awaited, so the copy's end alone suffices.
bool CWebFolderTransferAnswer::IsReady() {
  return transfer->folder != nullptr ? transfer->folder->IsReadyToLand(*transfer) : transfer->copy->IsDone();
}

int32_t CWebFolderTransferAnswer::Finish() {
  // Set whatever the status, so the destructor won't mark an ended transfer abandoned.
  finished = true;
  if (transfer->folder != nullptr) return transfer->folder->LandTransfer(*transfer);
  FsRemoveFile(transfer->file.c_str());
  return 503;
}
