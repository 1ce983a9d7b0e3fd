// Test helper: a message parsed from bytes held in a memory stream.
#ifndef SHARED_EMAIL_MIME_PARSED_MESSAGE_TEST_SUPPORT_H
#define SHARED_EMAIL_MIME_PARSED_MESSAGE_TEST_SUPPORT_H

#include <string>

#include "shared/base/streams/memory_stream.h"
#include "shared/email/mime/mime_part.h"

struct ParsedMessage {
  explicit ParsedMessage(const std::string& bytes) {
    stream.Write(static_cast<int32_t>(bytes.size()), bytes.data());
    auto* window = new CFileTextSpan(0, static_cast<int32_t>(bytes.size()));
    top.SetRawSource(&stream, &window);
  }
  std::string Output() {
    CStr out;
    top.WriteAll(out);
    return std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
  }
  std::string Content(CMimeEntity& entity) {
    auto content = entity.ReadContent(0, -1);
    return content ? std::string(content->GetTextOrEmpty(), static_cast<size_t>(content->GetLength())) : "";
  }
  // Walks the whole tree, so that output comes from parsed parts.
  static void WalkAll(CMimeEntity& entity) {
    for (CMimePart* part = entity.GetFirstSubPart(kWalkMessages); part != nullptr;
         part = entity.GetNextSubPart(part, kWalkMessages)) {
      WalkAll(*part);
    }
  }

  CMemoryStream stream;
  CMimePart top;
};

#endif  // SHARED_EMAIL_MIME_PARSED_MESSAGE_TEST_SUPPORT_H
