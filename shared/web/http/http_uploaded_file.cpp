// CHTTPUploadedFile: the safe name of an uploaded file (see http_uploaded_file.h).
#include "shared/web/http/http_uploaded_file.h"

#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/strings/str_search.h"

namespace {

constexpr char kFallbackUploadName[] = "upload";
// An extension longer than this is not worth keeping whole when a name is shortened.
constexpr int32_t kMaxKeptExtension = 16;

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Control bytes that the lenient sanitiser lets through would still make a name that
// shells, listings and logs show wrongly.
void ReplaceControlBytes(CXStr& name) {
  char* data = name.Data();
  for (int32_t i = 0; i < name.GetLength(); ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c == 0x7F) data[i] = '_';
  }
}

// Cuts the name to kMaxSafeUploadName bytes, keeping a short extension at its end.
void Shorten(CXStr& name) {
  const int32_t length = name.GetLength();
  if (length <= kMaxSafeUploadName) return;
  const char* data = name.Data();
  const char* dot = MemChrLast(data, length, '.');
  int32_t extensionLength = dot != nullptr ? static_cast<int32_t>(data + length - dot) : 0;
  if (extensionLength > kMaxKeptExtension || dot == data) extensionLength = 0;
  int32_t baseLength = kMaxSafeUploadName - extensionLength;
  while (baseLength > 0 && IsUtf8Continuation(data[baseLength])) --baseLength;
  CXStr shortened(baseLength, data);
  shortened.AppendBytes(extensionLength, data + length - extensionLength);
  name = std::move(shortened);
}

}  // namespace

CXStr CHTTPUploadedFile::GetSafeFileName() const {
  // A zero byte must not hide the rest of the name ("a.php\0.jpg").
  CXStr sent(fileName.GetLength(), fileName.GetData());
  for (int32_t i = 0; i < sent.GetLength(); ++i) {
    if (sent.Data()[i] == 0) sent.Data()[i] = '_';
  }
  CXStr name;
  GetPathLeafName(sent.GetTextOrEmpty(), name);
  SanitiseFileNameBuf(name, false, false);
  ReplaceControlBytes(name);
  Shorten(name);
  if (name.GetLength() == 0) name.SetText(kFallbackUploadName);
  return name;
}
