// LoadQZVMLObject: the object factory of the queue folders.
#include "shared/storage/objects/object_factory.h"

#include <atomic>
#include <cstring>
#include <new>

#include "shared/base/strings/ascii_case.h"
#include "shared/storage/objects/object_file_name.h"
#include "shared/storage/objects/qzml_buffer_object.h"
#include "shared/storage/objects/qzml_header.h"

namespace {

// The extension, compared by IsType, picks one of three loaders, and a null type counts as an
// object file. A loader that makes a new object builds it in a local pointer and moves it into
// result only once it is ready to hand over. Both e-mail loaders read this shared pointer, so
// RegisterQueuedEmailType has to run before they can make e-mails. LoadQZVMLObject resets the
// stream last, whichever loader ran and whatever it answered.
std::atomic<const QueuedEmailType*> registeredEmailType{nullptr};

// The whole type equals name, ignoring ASCII case.
bool IsType(const char* type, const char* name) {
  int32_t length = static_cast<int32_t>(std::strlen(name));
  // One more than the name's length takes in the ending zero: for "eml" four bytes are compared,
  // so "emlx" does not match.
  return AsciiStrEqualNoCaseN(type, name, length + 1);
}

int32_t LoadRawEmail(std::unique_ptr<CFileStream>& stream,
                     std::unique_ptr<CStoredObject>& result) {
  const QueuedEmailType* emailType = registeredEmailType.load();
  if (emailType == nullptr) return 0;  // no e-mail model: the file is passed over
  std::unique_ptr<CStoredObject> email = emailType->create();
  if (email == nullptr) return kQzmlLoadFailed;
  // The import runs at once, as loadNow is not passed here; a failure drops the local object and
  // leaves result as it was.
  if (!emailType->importRawMessage(*email, *stream)) return kQzmlLoadFailed;
  result = std::move(email);
  return 0;
}

int32_t LoadText(std::unique_ptr<CFileStream>& stream, std::unique_ptr<CStoredObject>& result,
                 int32_t loadNow) {
  auto text = std::unique_ptr<CQzmlBufferObject>(new (std::nothrow) CQzmlBufferObject());
  if (text == nullptr) return kQzmlLoadFailed;
  if (loadNow != 0) {
    if (text->LoadFrom(stream) == 0) return kQzmlLoadFailed;
  } else {
    text->SetReader(std::move(stream));
  }
  text->SetModified(0);
  text->SetRawContent(1);
  result = std::move(text);
  return 0;
}

int32_t LoadObjectFile(std::unique_ptr<CFileStream>& stream,
                       std::unique_ptr<CStoredObject>& result, int32_t loadNow) {
  int32_t count = 0;
  const char* bytes = nullptr;
  if (stream->ReadBytes(kQzmlTypePrefixSize, &count, &bytes) != kStreamOk ||
      !QzmlHeaderHasTypeWord(bytes, count, kQzmlEmailTypeWord)) {
    return kQzmlNotAnObject;
  }
  if (const QueuedEmailType* emailType = registeredEmailType.load()) {
    std::unique_ptr<CStoredObject> email = emailType->create();
    if (email == nullptr) return kQzmlLoadFailed;
    result = std::move(email);
    result->SetRawContent(0);
  }
  // Reached with null only when no type is registered and the caller brought no object: 0 lets the
  // queue pass the file over.
  if (result == nullptr) return 0;
  // The object goes on behind the 16 bytes already read.
  bool loaded = true;
  if (loadNow != 0) {
    loaded = result->LoadFrom(stream) != 0;
  } else {
    result->AttachFile(stream);
  }
  result->SetModified(0);
  if (!loaded) {
    // A half-read object is not handed out; this deletes one that the caller supplied as well.
    result.reset();
    return kQzmlLoadFailed;
  }
  return 0;
}

}  // namespace

void RegisterQueuedEmailType(const QueuedEmailType* type) { registeredEmailType.store(type); }

int32_t LoadQZVMLObject(std::unique_ptr<CFileStream>& stream,
                        std::unique_ptr<CStoredObject>& result, const char* type,
                        int32_t loadNow) {
  if (stream == nullptr) return 0;
  int32_t answer = 0;
  if (type == nullptr || IsType(type, kQzmlType)) {
    answer = LoadObjectFile(stream, result, loadNow);
  } else if (IsType(type, "eml")) {
    answer = LoadRawEmail(stream, result);
  } else if (IsType(type, "txt")) {
    answer = LoadText(stream, result, loadNow);
  }
  // Whatever no object took is closed here.
  stream.reset();
  return answer;
}
