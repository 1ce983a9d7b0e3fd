// CDAVMultiStatusStream: the rest of a multistatus answer whose members are listed while
// it is sent, the body of a PROPFIND on a folder (a CSlicedBodySource, sliced_body_source.h,
// so that a folder of any size holds the main loop only for slices). The request layer
// writes the head and the document's start (webdav_server.h); each Fill then writes the
// responses of further members and, once none is left, the document's end.
//
// Interface: CDAVMultiStatusStream(prefix, properties, members, chunked) takes the
// requested properties (which the listing reads; null for all) and the listing; the
// members and their copies are freed as soon as the last is written.
//
// Ownership: the stream owns the listing and the properties; the listing is destroyed
// first, since it reads the properties.
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_MULTISTATUS_STREAM_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_MULTISTATUS_STREAM_H

#include <cstdint>
#include <memory>

#include "mailserver/webapps/webdav/dav_member_listing.h"
#include "shared/base/strings/str.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/web/http/sliced_body_source.h"

class CDAVMultiStatusStream : public CSlicedBodySource {
 public:
  CDAVMultiStatusStream(const CStr& prefix, std::unique_ptr<CXMLNode> properties,
                        std::unique_ptr<CDAVMemberListing> members, bool chunked);
  ~CDAVMultiStatusStream() override;

 private:
  bool WriteSome(CStr& out) override;
  void WriteEnd(CStr& out) override;

  CStr prefix;
  std::unique_ptr<CXMLNode> properties;
  std::unique_ptr<CDAVMemberListing> members;  // declared after properties: goes first
};

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_MULTISTATUS_STREAM_H
