// The file name a download from the binary store is offered under, as it goes between
// the double quotes of its Content-Disposition header.
//
// Interface:
//   BuildDownloadName(name, contentType, out)  appends the stored name to out without
//       double quotes, backslashes and control bytes, each run of blanks, CR, LF and tabs
//       made one blank; for zipped content ("application/x-zip-compressed") ".zip" is
//       added unless the name already ends in it (any case).
//
// Security: the name comes from a mail attachment. Nothing that could end the quoted
// string (a quote, an escaping backslash) or the header line (CR, LF, other control
// bytes) is left in it; other bytes pass unchanged.
#ifndef SHARED_WEB_INTERFACE_DOWNLOAD_NAME_H
#define SHARED_WEB_INTERFACE_DOWNLOAD_NAME_H

class CStr;

void BuildDownloadName(const char* name, const char* contentType, CStr& out);

#endif  // SHARED_WEB_INTERFACE_DOWNLOAD_NAME_H
