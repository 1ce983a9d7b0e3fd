// The admin request's values and uploads behind CBrowseRequest.
#include "shared/web/admin/http_browse_request.h"

#include <cstring>

#include "shared/web/http/http_request.h"
#include "shared/web/http/http_uploaded_file.h"

namespace {

class CHTTPBrowseRequest : public CBrowseRequest {
 public:
  explicit CHTTPBrowseRequest(CHTTPRequest& request) : request(request) {}

  const char* GetValue(const char* name) override {
    const int32_t length = static_cast<int32_t>(std::strlen(name));
    const char* value = request.GetQueryVar(length, name, true);
    // A form posted with the upload ("curl -F path=...") carries its values in the body.
    return value != nullptr ? value : request.GetPostVar(length, name, true);
  }
  int32_t GetUploadedFileCount() override { return request.GetUploadedFileCount(); }
  const char* GetUploadedFilePath(int32_t index) override {
    CHTTPUploadedFile* file = request.GetUploadedFile(index);
    return file != nullptr ? file->tempPath.GetTextOrEmpty() : nullptr;
  }

 private:
  CHTTPRequest& request;
};

}  // namespace

std::unique_ptr<CBrowseRequest> MakeHTTPBrowseRequest(CHTTPRequest* request) {
  if (request == nullptr) return nullptr;
  return std::make_unique<CHTTPBrowseRequest>(*request);
}
