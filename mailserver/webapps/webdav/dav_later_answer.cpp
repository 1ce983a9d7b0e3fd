// The answer of a request whose work runs on another thread (see dav_later_answer.h).
#include "mailserver/webapps/webdav/dav_later_answer.h"

#include <utility>

#include "mailserver/webapps/webdav/webdav_server.h"
#include "shared/web/http/http_response_header.h"

// Adapts unfinished work to a send source: IsReady reports its state as 1 or 0, and Fill, which
// must wait for 1, writes the response head.
CDAVLaterAnswerSource::CDAVLaterAnswerSource(std::unique_ptr<CDAVLaterAnswer> later, int32_t minorVersion,
                                             int32_t closeAfter)
    : answer(std::move(later)), minor(minorVersion), close(closeAfter) {}

CDAVLaterAnswerSource::~CDAVLaterAnswerSource() = default;

int32_t CDAVLaterAnswerSource::IsReady() { return answer->IsReady() ? 1 : 0; }

int32_t CDAVLaterAnswerSource::Fill(CSendBuffer& buffer) {
  // Finish comes first because the head needs its status.
  const int32_t status = answer->Finish();
  WriteHTTPResponseHeader(buffer, status, nullptr, 0, -1, kDAVXmlContentType, 0, 0, nullptr, minor, close);
  return 0;
}
