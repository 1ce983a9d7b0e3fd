// Test stand-in for the e-mail model's queued e-mail, registered with the object factory
// as the "EMAIL   " type while a test runs.
//
// Interface: CTestEmail(id, payload); ScopedTestEmailType (registers the stand-in for a
// scope); TestEmailFileBytes(id, payload), the exact file an Add writes; AsTestEmail.
//
// Like the real e-mail it carries CStoredObject as its second base, writes the header
// with the length placeholder and patches it afterwards, and reads on behind the 16
// bytes the factory took. Its content is "<id>\n<crc32 in hex>\n<payload>"; LoadFrom
// fails unless the length field and the checksum match what follows, so a test learns
// whether every object it is handed is whole. A payload containing "FAIL-WRITE" makes
// WriteTo fail; a raw message containing "FAIL-IMPORT" makes the import fail.
#ifndef SHARED_STORAGE_OBJECTS_TESTING_TEST_EMAIL_OBJECT_H
#define SHARED_STORAGE_OBJECTS_TESTING_TEST_EMAIL_OBJECT_H

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "shared/base/checksum/crc.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/base/strings/str.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/storage/objects/stored_object.h"

// The e-mail's own first base, so that the CStoredObject part lies at an offset.
class CTestEmailBody {
 public:
  virtual ~CTestEmailBody() = default;
  std::string payload;
};

class CTestEmail : public CTestEmailBody, public CStoredObject {
 public:
  CTestEmail() = default;
  CTestEmail(std::string newId, std::string newPayload) : id(std::move(newId)) {
    payload = std::move(newPayload);
  }

  static std::string Content(const std::string& id, const std::string& payload) {
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, "%08" PRIx32,
                  Crc32(static_cast<int32_t>(payload.size()), payload.data()));
    return id + "\n" + checksum + "\n" + payload;
  }

  int64_t GetSize() override { return static_cast<int64_t>(payload.size()); }

  int32_t WriteTo(CByteStream& stream, int32_t) override {
    if (payload.find("FAIL-WRITE") != std::string::npos) return 0;
    std::string content = Content(id, payload);
    if (WriteQzmlHeader(stream, kQzmlEmailTypeWord, kQzmlLengthUnknown) != kStreamOk) return 0;
    if (stream.Write(static_cast<int32_t>(content.size()), content.data()) != kStreamOk) return 0;
    // The length is known only now, as with the real e-mail.
    return stream.WriteLengthField(kQzmlLengthOffset, stream.GetLength() - kQzmlHeaderSize) ==
                   kStreamOk
               ? 1
               : 0;
  }

  void AttachFile(std::unique_ptr<CFileStream>& stream) override { SetReader(std::move(stream)); }
  void ReleaseFile() override { SetReader(nullptr); }
  const char* GetId() override { return id.empty() ? nullptr : id.c_str(); }

  // The stream stands behind the 16 bytes of magic, version and type word.
  int32_t LoadFrom(std::unique_ptr<CFileStream>& stream) override {
    CStr rest;
    bool read = stream != nullptr && stream->ReadAll(rest) == kStreamOk;
    stream.reset();
    if (!read || rest.GetLength() < kLengthFieldWidth) return 0;
    std::string bytes(rest.GetTextOrEmpty(), static_cast<size_t>(rest.GetLength()));
    const std::string field = bytes.substr(0, kLengthFieldWidth);
    char* end = nullptr;
    long long declared = std::strtoll(field.c_str(), &end, 10);
    if (end == nullptr || *end != 0) return 0;
    std::string content = bytes.substr(kLengthFieldWidth);
    if (declared != static_cast<long long>(content.size())) return 0;
    size_t firstBreak = content.find('\n');
    if (firstBreak == std::string::npos || content.size() < firstBreak + 10) return 0;
    std::string newId = content.substr(0, firstBreak);
    std::string newPayload = content.substr(firstBreak + 10);
    if (Content(newId, newPayload) != content) return 0;
    id = newId;
    payload = newPayload;
    return 1;
  }

  std::string id;
};

inline std::unique_ptr<CStoredObject> CreateTestEmail() { return std::make_unique<CTestEmail>(); }

inline bool ImportTestEmail(CStoredObject& email, CByteStream& stream) {
  CStr raw;
  if (stream.ReadAll(raw) != kStreamOk || raw.GetLength() == 0) return false;
  std::string text(raw.GetTextOrEmpty(), static_cast<size_t>(raw.GetLength()));
  if (text.find("FAIL-IMPORT") != std::string::npos) return false;
  auto& message = static_cast<CTestEmail&>(email);
  message.id = "raw";
  message.payload = text;
  email.SetStored(1);
  return true;
}

inline const QueuedEmailType kTestEmailType{CreateTestEmail, ImportTestEmail};

// Registers the stand-in for the life of the scope.
class ScopedTestEmailType {
 public:
  ScopedTestEmailType() { RegisterQueuedEmailType(&kTestEmailType); }
  ~ScopedTestEmailType() { RegisterQueuedEmailType(nullptr); }
  ScopedTestEmailType(const ScopedTestEmailType&) = delete;
  ScopedTestEmailType& operator=(const ScopedTestEmailType&) = delete;
};

// The bytes of the file an Add of CTestEmail(id, payload) writes.
inline std::string TestEmailFileBytes(const std::string& id, const std::string& payload) {
  std::string content = CTestEmail::Content(id, payload);
  char length[16];
  std::snprintf(length, sizeof length, "%10zu", content.size());
  return std::string("QZVML100EMAIL   ") + length + content;
}

inline CTestEmail* AsTestEmail(const std::unique_ptr<CStoredObject>& object) {
  return dynamic_cast<CTestEmail*>(object.get());
}

#endif  // SHARED_STORAGE_OBJECTS_TESTING_TEST_EMAIL_OBJECT_H
