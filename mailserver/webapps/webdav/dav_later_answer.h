// CDAVLaterAnswer, CDAVLaterAnswerSource: the answer of a request whose work runs on
// another thread (a COPY of a big file): the collection hands the request layer a
// CDAVLaterAnswer and answers kDAVAnswerLater; the request layer puts it on the response
// as a CDAVLaterAnswerSource, which the connection asks until the work is done, the main
// loop serving every other client meanwhile, and which then writes the whole answer (a
// head alone, as the request layer's header-only answers); the connection stays open
// for the client's next request as after any other answer.
//
// Interface:
//   CDAVLaterAnswer: IsReady() -> whether the work is done; Finish() -> the status, asked
//       once, on the main loop, after IsReady (what the work leaves is settled there);
//   CDAVLaterAnswerSource(answer, minorVersion, close): the send source (close: the
//       answer names the connection's close).
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_LATER_ANSWER_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_LATER_ANSWER_H

#include <cstdint>
#include <memory>

#include "shared/net/multiplexer/send_buffer.h"

// What an operation answers when its answer comes once its work is done.
inline constexpr int32_t kDAVAnswerLater = 102;

class CDAVLaterAnswer {
 public:
  virtual ~CDAVLaterAnswer() = default;
  virtual bool IsReady() = 0;
  virtual int32_t Finish() = 0;
};

class CDAVLaterAnswerSource : public CSendSource {
 public:
  CDAVLaterAnswerSource(std::unique_ptr<CDAVLaterAnswer> answer, int32_t minorVersion, int32_t closeAfter);
  ~CDAVLaterAnswerSource() override;

  int32_t IsReady() override;
  int32_t Fill(CSendBuffer& buffer) override;

 private:
  std::unique_ptr<CDAVLaterAnswer> answer;
  int32_t minor;
  int32_t close;
};

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_LATER_ANSWER_H
