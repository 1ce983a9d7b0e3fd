// CDAVMultiStatusStream: the rest of a multistatus answer whose members are listed while
// it is sent, the body source (send_buffer.h) of a PROPFIND on a folder. The request layer
// writes the head and the document's start (webdav_server.h); each Fill then writes the
// responses of further members and, once none is left, the document's end.
//
// Interface: CDAVMultiStatusStream(prefix, properties, members, chunked) takes the
// requested properties (which the listing reads; null for all) and the listing;
// Fill(buffer) appends the next piece and answers 1 while more follows, 0 after the
// last; IsReady() 1; AppendChunk(bytes, chunked, out) frames bytes as one chunk of a
// chunked body (RFC 9112 section 7.1; nothing for no bytes, which would end the body),
// or appends them as they are.
//
// Slices: a Fill writes at most about 64 KB, and the Fills of one turn of the main loop
// together work at most kDAVListingSliceMs; after that Fill hands out nothing until
// kDAVListingPauseMs have passed, so the loop's other clients (SMTP greetings, other
// users' pages) are served between slices however large the folder. The members and
// their copies are freed as soon as the last is written.
//
// Ownership: the stream owns the listing and the properties; the listing is destroyed
// first, since it reads the properties.
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_MULTISTATUS_STREAM_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_MULTISTATUS_STREAM_H

#include <cstdint>
#include <memory>

#include "mailserver/webapps/webdav/dav_member_listing.h"
#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/storage/xml/xml_node.h"

// The work of one slice of a listing, and the least pause between two slices.
inline constexpr int64_t kDAVListingSliceMs = 20;
inline constexpr int64_t kDAVListingPauseMs = 1;

class CDAVMultiStatusStream : public CSendSource {
 public:
  CDAVMultiStatusStream(const CStr& prefix, std::unique_ptr<CXMLNode> properties,
                        std::unique_ptr<CDAVMemberListing> members, bool chunked);
  ~CDAVMultiStatusStream() override;

  int32_t Fill(CSendBuffer& buffer) override;
  int32_t IsReady() override { return 1; }

  static void AppendChunk(const CStr& bytes, bool chunked, CStr& out);

 private:
  // Writes members' responses into piece until it is big enough or the slice is used
  // up; false once no member is left.
  bool WriteMembers(CStr& piece, int64_t started);

  CStr prefix;
  std::unique_ptr<CXMLNode> properties;
  std::unique_ptr<CDAVMemberListing> members;  // declared after properties: goes first
  bool chunked;
  // Monotonic nanoseconds: the work of the current slice, when the last Fill ended, and
  // when the pause began (-1: none).
  int64_t sliceWork = 0;
  int64_t lastFillEnd = -1;
  int64_t pausedAt = -1;
};

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_MULTISTATUS_STREAM_H
