// CQzmlBufferObject: the text object, a stored object whose content is a plain run of
// bytes (a foreign ".txt" file in a queue folder) without an object header.
//
// Interface: the CStoredObject slots; GetPayload / SetPayload.
//   GetSize   the payload's length (0 without payload);
//   WriteTo   the payload bytes, nothing without payload; answers 1 unless the stream
//             refused them;
//   AttachFile does nothing (the caller keeps the stream);
//   ReleaseFile drops the reader, if the object holds one;
//   GetId     null: a text object has no identifier;
//   LoadFrom  the payload becomes every byte the stream still holds, read in pieces of
//             0xFFFF bytes; the stream is deleted and the caller's pointer cleared.
//
// The constructor sets rawContent to 1.
#ifndef SHARED_STORAGE_OBJECTS_QZML_BUFFER_OBJECT_H
#define SHARED_STORAGE_OBJECTS_QZML_BUFFER_OBJECT_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/storage/objects/stored_object.h"

class CQzmlBufferObject : public CStoredObject {
 public:
  CQzmlBufferObject();
  ~CQzmlBufferObject() override;

  int64_t GetSize() override;
  int32_t WriteTo(CByteStream& stream, int32_t n) override;
  void AttachFile(std::unique_ptr<CFileStream>& stream) override;
  void ReleaseFile() override;
  const char* GetId() override;
  int32_t LoadFrom(std::unique_ptr<CFileStream>& stream) override;

  // The payload, or null.
  const CStr* GetPayload() const { return payload.get(); }
  void SetPayload(std::unique_ptr<CStr> newPayload) { payload = std::move(newPayload); }

 private:
  std::unique_ptr<CStr> payload;
};

#endif  // SHARED_STORAGE_OBJECTS_QZML_BUFFER_OBJECT_H
