// The lines of an admin request's body (item keys, archive references), one per line,
// trimmed; empty lines are left out.
//
// Interface: RequestBodyLines(request, out) appends them to out (nothing for a null
//   request or an empty body).
#ifndef MAILSERVER_ARCHIVE_REQUEST_BODY_LINES_H
#define MAILSERVER_ARCHIVE_REQUEST_BODY_LINES_H

class CHTTPRequest;
class CSZList;

void RequestBodyLines(CHTTPRequest* request, CSZList& out);

#endif  // MAILSERVER_ARCHIVE_REQUEST_BODY_LINES_H
