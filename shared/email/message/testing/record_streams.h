// Test helpers for e-mail records: a memory stream over given bytes (a message or a
// whole record to load), and the record an e-mail writes, as bytes.
#ifndef SHARED_EMAIL_MESSAGE_TESTING_RECORD_STREAMS_H
#define SHARED_EMAIL_MESSAGE_TESTING_RECORD_STREAMS_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"

inline std::unique_ptr<CByteStream> MemoryOf(const std::string& bytes) {
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(static_cast<int32_t>(bytes.size()), bytes.data());
  stream->Rewind();
  return stream;
}

inline std::string RecordOf(CEmail& email, int32_t limit = -1) {
  CMemoryStream out;
  EXPECT_EQ(email.WriteTo(out, limit), 1);
  CStr all;
  out.Rewind();
  out.ReadAll(all);
  return std::string(all.GetTextOrEmpty(), static_cast<size_t>(all.GetLength()));
}

#endif  // SHARED_EMAIL_MESSAGE_TESTING_RECORD_STREAMS_H
