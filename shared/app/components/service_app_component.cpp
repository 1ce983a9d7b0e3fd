// CServiceAppComponent: defaults of the service component operations, the browse
// settings and the base memory figure.
#include "shared/app/components/service_app_component.h"

#include "shared/app/components/service_result_codes.h"

// Gives a component working defaults where it overrides nothing: both verb handlers decline, so
// the caller can ask elsewhere, and there is no e-mail store. The browse texts are copied and
// their separators unified when they are set, so path comparisons made later need handle only '/'.
// The memory figure is computed from these texts and the hidden paths at the time of the call.
CServiceAppComponent::CServiceAppComponent(const char* displayName, const char* keyName)
    : CAppComponent(displayName, keyName) {}

CServiceAppComponent::~CServiceAppComponent() = default;

void CServiceAppComponent::SetFileCacheUpdater(CHTTPFileCacheUpdater* /*updater*/) {}

int32_t CServiceAppComponent::HandleReplyCommand(const char*, int32_t, CHTTPRequest*,
                                                 CServiceReply&) {
  return kServiceResultMethodNotFound;
}

int32_t CServiceAppComponent::HandleCommand(const char* /*action*/, int32_t /*authenticated*/,
                                            CHTTPRequest* /*request*/, CStr& /*reply*/) {
  return kServiceResultMethodNotFound;
}

CEmailStore* CServiceAppComponent::GetStore(int32_t /*index*/) { return nullptr; }

void CServiceAppComponent::CopyBrowseText(const char* text, CStr& out) {
  out.AssignCString(text != nullptr ? text : "");
  // Swapping one character for another keeps the length, so the buffer can be edited in place.
  char* data = out.GetData();
  for (int32_t i = 0; i < out.GetLength(); ++i) {
    if (data[i] == '\\') data[i] = '/';
  }
}

void CServiceAppComponent::SetBrowseSettings(const char* root, const char* overlay,
                                             const char* pattern, const char* include,
                                             const char* exclude) {
  // The patterns are converted too, so a '\\' in them cannot serve as an escape.
  CopyBrowseText(root, browseRoot);
  CopyBrowseText(overlay, overlayFolder);
  CopyBrowseText(pattern, folderPattern);
  CopyBrowseText(include, includePatterns);
  CopyBrowseText(exclude, excludePatterns);
}

int64_t CServiceAppComponent::GetBaseMemoryUsage() const {
  // Widening the first operand makes the whole sum 64-bit.
  int64_t bytes = int64_t{browseRoot.GetLength()} + overlayFolder.GetLength() +
                  folderPattern.GetLength() + includePatterns.GetLength() +
                  excludePatterns.GetLength();
  if (hiddenPaths) {
    // The texts with their terminators and one slot each, plus the list object.
    const int64_t count = hiddenPaths->GetCount();
    // With 8-byte pointers, two paths of 10 and 20 characters add 30 + 2 * 9 = 48 bytes to the
    // list object.
    bytes += int64_t{sizeof(CXSZList)} + hiddenPaths->TotalTextLength() +
             count * int64_t{sizeof(char*) + 1};
  }
  return bytes;
}
