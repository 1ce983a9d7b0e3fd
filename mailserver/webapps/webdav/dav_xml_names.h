// Element names of WebDAV request bodies: bodies name their elements with whatever
// namespace prefix the client declared for "DAV:" ("D:propfind", "a:prop", or "prop" under
// a default namespace), so the request layer matches them by their local names.
//
// Interface:
//   DAVLocalName(name)            the part after the last ":" (the name itself without);
//   FindDAVChild(parent, local)   the first child element with that local name (exact
//                                 case), or null (also for a null parent);
//   FindDAVPrefix(root, descend, out) -> true with the prefix the body declares for
//       "DAV:": "X:" for xmlns:X="DAV:", "" for a default namespace xmlns="DAV:"; searched
//       in the root's attributes and, with descend, in its descendants'. A prefix that
//       could not stand on an answer's root ("b", taken by the data-type namespace, or
//       one beginning with "xml") counts as none;
//   KeepEachDAVPropertyOnce(prop, most) -> false (nothing changed) when the element has
//       more than `most` children; else every child whose local name (ignoring case) an
//       earlier child has already is removed, so each property is answered once.
//
// RFCs: 4918 section 14 (the elements); Namespaces in XML 1.0 (prefixes).
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_XML_NAMES_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_XML_NAMES_H

#include <cstdint>

class CStr;
class CXMLNode;

inline constexpr char kDAVNamespace[] = "DAV:";

const char* DAVLocalName(const char* name);
CXMLNode* FindDAVChild(const CXMLNode* parent, const char* localName);
bool FindDAVPrefix(const CXMLNode* root, bool descend, CStr& out);
bool KeepEachDAVPropertyOnce(CXMLNode* prop, int32_t most);

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_XML_NAMES_H
