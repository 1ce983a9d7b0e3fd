// The media type a download of stored or mailed content is served under. A sender names
// the type of an attachment; served under its own type from the web interface's origin,
// a script part would run as one of the site's own scripts wherever markup ever names
// it (<script src>, a worker), and HTML, SVG or XML would be a document of the site.
//
// Interface:
//   IsActiveMediaType(type)  whether a browser would run, or render as a document of the
//                            site, what it receives under that type: a JavaScript type,
//                            HTML, SVG, any XML; the type's parameters and the case of its
//                            letters do not count. Such content is served as
//                            application/octet-stream instead.
//
// Security: served under application/octet-stream, as an attachment and with
// "X-Content-Type-Options: nosniff" (every page head of the web interface carries it),
// such content is only ever saved, never run or shown.
#ifndef SHARED_WEB_INTERFACE_DOWNLOAD_MEDIA_TYPE_H
#define SHARED_WEB_INTERFACE_DOWNLOAD_MEDIA_TYPE_H

bool IsActiveMediaType(const char* type);

#endif  // SHARED_WEB_INTERFACE_DOWNLOAD_MEDIA_TYPE_H
