// CWebFolderTransferAnswer: the answer of a COPY, or of a file MOVE between two file
// systems, whose bytes the copier writes (web_folder_copier.h): ready once the copy has
// ended and its folder's first count is known; Finish has the folder land it
// (web_folder.h: judged again as a new request would be) and answers its status, or, when
// the folder went meanwhile (deleted, or published elsewhere by a reload), removes the
// copy and answers 503: nothing was copied nor moved. An answer dropped before it was
// ready (its client went) leaves its transfer to the folder, which lands it once the
// copy has ended: the request was taken, and the quota it holds is given back.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_TRANSFER_ANSWER_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_TRANSFER_ANSWER_H

#include <cstdint>
#include <memory>

#include "mailserver/webapps/webdav/dav_later_answer.h"
#include "mailserver/webapps/webfolders/web_folder.h"

class CWebFolderTransferAnswer : public CDAVLaterAnswer {
 public:
  explicit CWebFolderTransferAnswer(std::shared_ptr<CWebFolder::STransfer> under);
  ~CWebFolderTransferAnswer() override;

  bool IsReady() override;
  int32_t Finish() override;

 private:
  std::shared_ptr<CWebFolder::STransfer> transfer;
  bool finished = false;
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_TRANSFER_ANSWER_H
