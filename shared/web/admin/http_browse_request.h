// CHTTPBrowseRequest: an admin request as the folder-browsing verbs of the components
// read it (CBrowseRequest of shared/app/components/browse_request.h): named values from
// the query, or failing that from the form body, and the files of a multipart upload.
//
// Interface: MakeHTTPBrowseRequest(request) -> a new wrapper over the borrowed request
// (null for a null request); the application hands it to SetBrowseRequestAdapter.
#ifndef SHARED_WEB_ADMIN_HTTP_BROWSE_REQUEST_H
#define SHARED_WEB_ADMIN_HTTP_BROWSE_REQUEST_H

#include <memory>

#include "shared/app/components/browse_request.h"

std::unique_ptr<CBrowseRequest> MakeHTTPBrowseRequest(CHTTPRequest* request);

#endif  // SHARED_WEB_ADMIN_HTTP_BROWSE_REQUEST_H
