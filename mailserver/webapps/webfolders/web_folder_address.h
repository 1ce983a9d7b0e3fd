// The one spelling of a web folder's address (its URI): the path as a request reaches it.
// The request layer decodes a request's path once, makes runs of "/" one and then matches
// it against the folders' addresses without case (webdav_server.h); an address spelled
// any other way ("//docs", "/d%6Fcs", "/docs/.", "/docs/x/..") is reached by no request,
// or catches requests that name something else, and would slip past the check that no
// two folders share an address.
//
// Interface:
//   SpellWebFolderAddress(uri, out) -> false when the address holds an escaped NUL (no
//       request path can hold one); else out is its one spelling: percent escapes decoded
//       once, as a request path's are; runs of "/" made one; "." and ".." segments
//       resolved (RFC 3986 section 5.2.4: ".." never climbs above the root); a leading
//       "/" and no trailing one (the root stays "/", NormaliseDAVPath).
//
// RFCs: 3986 sections 2.3, 5.2.4 and 6.2.2.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_ADDRESS_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_ADDRESS_H

class CStr;

bool SpellWebFolderAddress(const char* uri, CStr& out);

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_ADDRESS_H
