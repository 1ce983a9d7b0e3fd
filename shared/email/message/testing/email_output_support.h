// Test helpers of the e-mail's output: an e-mail over a message held in memory, and its
// whole output pulled chunk by chunk the way the SMTP client pulls it.
#ifndef SHARED_EMAIL_MESSAGE_TESTING_EMAIL_OUTPUT_SUPPORT_H
#define SHARED_EMAIL_MESSAGE_TESTING_EMAIL_OUTPUT_SUPPORT_H

#include <memory>
#include <string>

#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"

inline std::unique_ptr<CEmail> EmailOverBytes(const std::string& bytes) {
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(static_cast<int32_t>(bytes.size()), bytes.data());
  stream->Rewind();
  auto email = std::make_unique<CEmail>();
  email->AttachMessage(std::move(stream));
  return email;
}

inline std::string ChunkOutput(CEmail& email) {
  email.RewindOutput();
  std::string all;
  while (std::unique_ptr<CStr> chunk = email.GetNextOutputChunk()) {
    all.append(chunk->GetTextOrEmpty(), static_cast<size_t>(chunk->GetLength()));
  }
  return all;
}

#endif  // SHARED_EMAIL_MESSAGE_TESTING_EMAIL_OUTPUT_SUPPORT_H
