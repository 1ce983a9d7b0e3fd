// CDAVRemovalAnswer: the answer of a DELETE whose folder is removed while the answer
// waits (a CSlicedBodySource, sliced_body_source.h, so that a folder of any size holds
// the main loop only for slices). Each Fill removes a few more entries and writes
// nothing; once the removal has ended, the whole answer (a head alone, with the
// removal's status) is written and `finished` hears the status.
//
// Interface: CDAVRemovalAnswer(removal, closeAfterResponse, finished) takes the removal;
// finished(status) is called once, on the main loop: with the answer's status, or with 0
// when the answer is dropped before the removal ended (the client went away; what was
// removed stays removed).
//
// Ownership: the answer owns the removal and frees it as soon as it has ended.
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_REMOVAL_ANSWER_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_REMOVAL_ANSWER_H

#include <cstdint>
#include <functional>
#include <memory>

#include "mailserver/webapps/webdav/dav_tree_removal.h"
#include "shared/base/strings/str.h"
#include "shared/web/http/sliced_body_source.h"

class CDAVRemovalAnswer : public CSlicedBodySource {
 public:
  using Finished = std::function<void(int32_t status)>;

  CDAVRemovalAnswer(std::unique_ptr<CDAVTreeRemoval> removal, int32_t closeAfterResponse,
                    Finished finished);
  ~CDAVRemovalAnswer() override;

 private:
  bool WriteSome(CStr& out) override;
  void WriteEnd(CStr& out) override;
  void Report(int32_t status);

  std::unique_ptr<CDAVTreeRemoval> removal;
  int32_t closeAfterResponse;
  Finished finished;  // empty once called
};

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_REMOVAL_ANSWER_H
