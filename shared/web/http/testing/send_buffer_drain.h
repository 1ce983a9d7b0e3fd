// Test helper: a send buffer's body source run to its end the way a connection runs it
// (the buffer emptied before every piece), without a socket.
//
// Interface: DrainSendSource(buffer, &pieceSizes) -> every byte the source produced, in
// order; the source is deleted at the end as the connection deletes it.
#ifndef SHARED_WEB_HTTP_TESTING_SEND_BUFFER_DRAIN_H
#define SHARED_WEB_HTTP_TESTING_SEND_BUFFER_DRAIN_H

#include <string>
#include <vector>

#include "shared/net/multiplexer/send_buffer.h"

inline std::string DrainSendSource(CSendBuffer& buffer, std::vector<int32_t>* pieceSizes = nullptr) {
  std::string body;
  while (buffer.HasSource()) {
    buffer.Empty();
    buffer.sentOffset = 0;
    const int32_t more = buffer.Fill();
    body.append(buffer.GetTextOrEmpty(), static_cast<size_t>(buffer.GetLength()));
    if (pieceSizes != nullptr) pieceSizes->push_back(buffer.GetLength());
    if (more == 0) buffer.DeleteSource();
  }
  buffer.Empty();
  return body;
}

#endif  // SHARED_WEB_HTTP_TESTING_SEND_BUFFER_DRAIN_H
