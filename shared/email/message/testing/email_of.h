// Test helper: an e-mail that reads the given message text from memory.
#ifndef SHARED_EMAIL_MESSAGE_TESTING_EMAIL_OF_H
#define SHARED_EMAIL_MESSAGE_TESTING_EMAIL_OF_H

#include <memory>
#include <string>

#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"

inline std::unique_ptr<CEmail> EmailOf(const std::string& message) {
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(static_cast<int32_t>(message.size()), message.data());
  stream->Rewind();
  auto email = std::make_unique<CEmail>();
  email->AttachMessage(std::move(stream));
  return email;
}

#endif  // SHARED_EMAIL_MESSAGE_TESTING_EMAIL_OF_H
