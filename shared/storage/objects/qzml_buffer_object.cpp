// CQzmlBufferObject: a stored object that is just its bytes.
#include "shared/storage/objects/qzml_buffer_object.h"

#include <new>

#include "shared/base/streams/byte_stream.h"

namespace {

constexpr int32_t kReadPiece = 0xFFFF;

}  // namespace

CQzmlBufferObject::CQzmlBufferObject() { SetRawContent(1); }

CQzmlBufferObject::~CQzmlBufferObject() = default;

// An object without a payload counts as empty, so callers need no null check of their own.
int64_t CQzmlBufferObject::GetSize() { return payload != nullptr ? payload->GetLength() : 0; }

int32_t CQzmlBufferObject::WriteTo(CByteStream& stream, int32_t) {
  // Nothing to write counts as success and leaves the stream untouched.
  if (payload == nullptr || payload->GetLength() == 0) return 1;
  return stream.Write(payload->GetLength(), payload->GetData()) == kStreamOk ? 1 : 0;
}

void CQzmlBufferObject::AttachFile(std::unique_ptr<CFileStream>&) {}

void CQzmlBufferObject::ReleaseFile() { SetReader(nullptr); }

const char* CQzmlBufferObject::GetId() { return nullptr; }

// Collects the bytes in a separate string and swaps it in last, so a load that runs out of memory
// leaves the earlier payload in place. A null stream yields an empty payload and the answer 1.
int32_t CQzmlBufferObject::LoadFrom(std::unique_ptr<CFileStream>& stream) {
  auto content = std::unique_ptr<CStr>(new (std::nothrow) CStr());
  if (content == nullptr) return 0;
  bool complete = true;
  if (stream != nullptr) {
    for (;;) {
      CStr* piece = nullptr;
      if (stream->Read(kReadPiece, &piece) != kStreamOk || piece == nullptr ||
          piece->GetLength() == 0) {
        break;
      }
      // The append is checked against the old length plus the piece, added in 64 bits so that the
      // sum cannot overflow: 65535 held and 100 more must give 65635.
      int32_t before = content->GetLength();
      if (content->AppendBytes(piece->GetLength(), piece->GetData()) !=
          static_cast<int64_t>(before) + piece->GetLength()) {
        complete = false;  // out of memory: a cut payload is no payload
        break;
      }
    }
  }
  stream.reset();
  if (!complete) return 0;
  payload = std::move(content);
  return 1;
}
