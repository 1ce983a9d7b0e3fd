// CBrowseRequest: what the folder-browsing verbs read from an admin request (its named
// values and its uploaded files), so that the verbs live beside the component while the
// HTTP request class lives in the web layer above it.
//
// Interface:
//   GetValue(name) -> the decoded value of the query variable (or form field) of that
//     name, ignoring case; null when there is none.
//   GetUploadedFileCount(), GetUploadedFilePath(index) -> the files of a multipart body
//     (the temporary file that holds each one's bytes; null past the end).
//   SetBrowseRequestAdapter(adapter): the web layer's way to wrap its request; the
//     application sets it once at construction. Without one, browse verbs are not
//     answered and every verb goes to the component's own HandleCommand.
#ifndef SHARED_APP_COMPONENTS_BROWSE_REQUEST_H
#define SHARED_APP_COMPONENTS_BROWSE_REQUEST_H

#include <cstdint>
#include <memory>

class CHTTPRequest;

class CBrowseRequest {
 public:
  virtual ~CBrowseRequest() = default;
  virtual const char* GetValue(const char* name) = 0;
  virtual int32_t GetUploadedFileCount() = 0;
  virtual const char* GetUploadedFilePath(int32_t index) = 0;
};

using BrowseRequestAdapter = std::unique_ptr<CBrowseRequest> (*)(CHTTPRequest* request);
void SetBrowseRequestAdapter(BrowseRequestAdapter adapter);
BrowseRequestAdapter GetBrowseRequestAdapter();

#endif  // SHARED_APP_COMPONENTS_BROWSE_REQUEST_H
