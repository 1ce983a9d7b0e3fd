// CServiceReply: the reply of one admin action: the text the action's handler writes
// (usually ISO-8859-1 XML that begins with the XML declaration) or a source that streams
// a long reply (a file) to the client.
//
// Interface: text (a CStr the handlers append to; components receive it as their reply
// text), SetSource / TakeSource / HasSource for a streamed reply, SetDeferred /
// TakeDeferred / HasDeferred for a reply that work on another thread completes (the
// endpoint answers once it is done, with the result code and text it then gives).
//
// Ownership: the reply owns its source or deferred reply until the endpoint moves it into
// the response.
#ifndef SHARED_WEB_ADMIN_SERVICE_REPLY_H
#define SHARED_WEB_ADMIN_SERVICE_REPLY_H

#include <cstdint>
#include <memory>
#include <utility>

#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/send_buffer.h"

// Most replies (status, configuration, statistics) fit without growing.
inline constexpr int32_t kServiceReplyInitialCapacity = 16384;

// The declaration that every XML reply of the admin protocol begins with.
inline constexpr char kAdminXmlDeclaration[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n";

// A reply that another thread completes while the main loop goes on. IsDone may be asked
// from the loop at any time; Finish runs on the loop once, after IsDone answered true, and
// gives the action's result code and reply text.
class CDeferredServiceReply {
 public:
  virtual ~CDeferredServiceReply() = default;
  virtual bool IsDone() = 0;
  virtual int32_t Finish(CStr& text) = 0;
};

class CServiceReply {
 public:
  CServiceReply() : text(kServiceReplyInitialCapacity) {}
  CServiceReply(const CServiceReply&) = delete;
  CServiceReply& operator=(const CServiceReply&) = delete;

  void SetSource(std::unique_ptr<CSendSource> newSource) { source = std::move(newSource); }
  std::unique_ptr<CSendSource> TakeSource() { return std::move(source); }
  bool HasSource() const { return source != nullptr; }
  void SetDeferred(std::unique_ptr<CDeferredServiceReply> newDeferred) { deferred = std::move(newDeferred); }
  std::unique_ptr<CDeferredServiceReply> TakeDeferred() { return std::move(deferred); }
  bool HasDeferred() const { return deferred != nullptr; }

  CStr text;

 private:
  std::unique_ptr<CSendSource> source;
  std::unique_ptr<CDeferredServiceReply> deferred;
};

#endif  // SHARED_WEB_ADMIN_SERVICE_REPLY_H
