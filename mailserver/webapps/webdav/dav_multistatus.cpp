// The multistatus document of PROPFIND, PROPPATCH and REPORT answers, and the prefix a
// request body uses for "DAV:" (see webdav_server.h).
//
// Document: the XML declaration; the root "multistatus" under the request's prefix,
// which is declared for "DAV:" (as the default namespace when the request used one), with
// "a" declared for "DAV:" as well, because every property element carries "a:", and the
// handler's extra namespaces; one "response" per resource with its href and propstats.
#include <cstring>

#include "mailserver/webapps/webdav/dav_request_values.h"
#include "mailserver/webapps/webdav/dav_xml_names.h"
#include "mailserver/webapps/webdav/webdav_server.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/http/http_status_text.h"

namespace {

// Turns collected responses into multistatus XML and puts it behind an HTTP header.
// ParseReportBody picks the prefix, and the same prefix must then go to the opening, the responses
// and the closing, since only the opening declares it. WriteMultiStatus joins these pieces into
// one document, while a streamed answer calls them separately over time. WriteDeleteLeft shares
// the opening and closing but builds its own entries, with a status and a reason in place of
// property sets.
constexpr char kPropertyPrefixName[] = "a";

void OpenTag(CStr& out, const CStr& prefix, const char* name) {
  out.AppendXMLOpenTag(prefix, static_cast<int32_t>(std::strlen(name)), name, false);
}

// The prefix carries its own colon, so "D:" gives "</D:prop>" and an empty prefix gives "</prop>"
// without a special case.
void CloseTag(CStr& out, const CStr& prefix, const char* name) {
  out.Append("</");
  out.AppendCStr(prefix);
  out.Append(name);
  out.Append(">\r\n");
}

}  // namespace

void CWebDAVServer::ParseReportBody(const CXMLNode* root, CStr& out) {
  // An empty prefix can be a successful find (the request used a default namespace), so the
  // fallback depends on the returned flag and not on out being empty.
  if (!FindDAVPrefix(root, true, out)) out.AssignCString(kDAVPropertyPrefix);
}

void CWebDAVServer::WritePropStat(const CDAVPropStat& propStat, const CStr& prefix, CStr& out) {
  OpenTag(out, prefix, "propstat");
  OpenTag(out, prefix, "status");
  out.Append("HTTP/1.1 ");
  AppendHTTPStatusText(propStat.GetStatus(), out, 1);
  CloseTag(out, prefix, "status");
  OpenTag(out, prefix, "prop");
  // Each property writes itself with the prefix it was created with, which may differ from the one
  // used for the surrounding tags.
  for (const CXMLNode* property = propStat.GetFirstChild(); property != nullptr;
       property = property->NextSibling()) {
    property->Write(out, 1);
  }
  CloseTag(out, prefix, "prop");
  // A description set on a 200 propstat is not written.
  if (propStat.GetStatus() != 200) {
    OpenTag(out, prefix, "responsedescription");
    out.AppendAmpEscaped(propStat.GetDescription().GetLength(),
                         propStat.GetDescription().GetTextOrEmpty());
    CloseTag(out, prefix, "responsedescription");
  }
  CloseTag(out, prefix, "propstat");
}

void CWebDAVServer::AppendMultiStatusOpening(const CStr& prefix, CStr& document) const {
  document.AppendXMLDeclaration(5, "UTF-8");
  // The root tag is put together by hand, because the namespace declarations must come before its
  // closing bracket.
  document.Append("<");
  document.AppendCStr(prefix);
  document.Append("multistatus");
  CStr bare(prefix);
  // Declarations take the prefix without its colon: "D:" is declared as "D", and an empty prefix
  // stays empty and becomes the default namespace.
  if (bare.LastChar() == ':') bare.KeepMid(0, bare.GetLength() - 1);
  const CStr dav(kDAVNamespace);
  document.AppendXMLNamespace(bare, dav);
  // Declaring one prefix twice in a tag is not well-formed XML. With "D:" both "D" and "a" are
  // declared; with "a:" the line above has already done it. The loop below skips handler
  // namespaces that clash with either for the same reason.
  if (std::strcmp(bare.GetTextOrEmpty(), kPropertyPrefixName) != 0) {
    document.AppendXMLNamespace(CStr(kPropertyPrefixName), dav);
  }
  for (const auto& [namespacePrefix, uri] : namespaces) {
    if (std::strcmp(namespacePrefix.GetTextOrEmpty(), bare.GetTextOrEmpty()) == 0 ||
        std::strcmp(namespacePrefix.GetTextOrEmpty(), kPropertyPrefixName) == 0) {
      continue;
    }
    document.AppendXMLNamespace(namespacePrefix, uri);
  }
  document.Append(">");
}

void CWebDAVServer::WriteResponseElement(const CDAVResponse& entry, const CStr& prefix, CStr& out) {
  OpenTag(out, prefix, "response");
  OpenTag(out, prefix, "href");
  out.AppendAmpEscaped(entry.href.GetLength(), entry.href.GetTextOrEmpty());
  CloseTag(out, prefix, "href");
  for (const auto& propStat : entry.propStats) WritePropStat(*propStat, prefix, out);
  CloseTag(out, prefix, "response");
}

void CWebDAVServer::AppendMultiStatusClosing(const CStr& prefix, CStr& out) {
  CloseTag(out, prefix, "multistatus");
}

int32_t CWebDAVServer::WriteMultiStatus(CSendBuffer& response, const CStr& prefix,
                                        const CDAVResponseList& responses,
                                        const char* extraHeaders) {
  // The document is finished before the header is written, because the header states its length.
  CStr document;
  AppendMultiStatusOpening(prefix, document);
  for (const auto& entry : responses) WriteResponseElement(*entry, prefix, document);
  AppendMultiStatusClosing(prefix, document);

  const int32_t extraLength =
      extraHeaders != nullptr ? static_cast<int32_t>(std::strlen(extraHeaders)) : 0;
  WriteHTTPResponseHeader(response, 207, nullptr, document.GetLength(), GetCachedTime(),
                          kDAVXmlContentType, 1, extraLength, extraHeaders, 1, closeAfterResponse);
  response.AppendCStr(document);
  return 1;
}

// Status 207 lists every path in left.paths as its own response, each with 403 and the one shared
// reason. Any other status goes into the header itself, and the body is a single error element
// holding that reason.
void CWebDAVServer::WriteDeleteLeft(CSendBuffer& response, CHTTPRequest& request, int32_t status,
                                    const CDAVCollection::SDAVLeft& left) {
  const CStr prefix(kDAVPropertyPrefix);
  CStr document;
  if (status == 207) {
    AppendMultiStatusOpening(prefix, document);
    for (const std::string& path : left.paths) {
      CStr href;
      // The paths are turned into URLs for this request and only then escaped, so the escaping
      // applies to the final href.
      GetAbsoluteURL(request, path.c_str(), href, IsDAVRawNameClient(request));
      OpenTag(document, prefix, "response");
      OpenTag(document, prefix, "href");
      document.AppendAmpEscaped(href.GetLength(), href.GetTextOrEmpty());
      CloseTag(document, prefix, "href");
      OpenTag(document, prefix, "status");
      document.Append("HTTP/1.1 ");
      AppendHTTPStatusText(403, document, 1);
      CloseTag(document, prefix, "status");
      OpenTag(document, prefix, "responsedescription");
      document.AppendAmpEscaped(static_cast<int32_t>(left.reason.size()), left.reason.c_str());
      CloseTag(document, prefix, "responsedescription");
      CloseTag(document, prefix, "response");
    }
    AppendMultiStatusClosing(prefix, document);
  } else {
    document.AppendXMLDeclaration(5, "UTF-8");
    // The literal tags spell out "a:", so kDAVPropertyPrefix must remain the same prefix, or the
    // description inside would use an undeclared one.
    document.Append("<a:error xmlns:a=\"DAV:\">");
    OpenTag(document, prefix, "responsedescription");
    document.AppendAmpEscaped(static_cast<int32_t>(left.reason.size()), left.reason.c_str());
    CloseTag(document, prefix, "responsedescription");
    document.Append("</a:error>\r\n");
  }
  WriteHTTPResponseHeader(response, status, nullptr, document.GetLength(), -1, kDAVXmlContentType, 0, 0, nullptr, 1,
                          closeAfterResponse);
  response.AppendCStr(document);
}
