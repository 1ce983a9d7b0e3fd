// Test helper: an e-mail object file as the mail server's e-mail stores write them (the
// message, then the envelope, with the message's length in the header), for the tests
// that walk folders of stored mail.
//
// Interface: StoreMailObject(queue, id, message, sender) writes "<prefix>_<id>.qzml" into
// the queue's folder; a failure is a failure of the calling test.
#ifndef ARCHIVEINDEX_TESTING_MAIL_OBJECT_FILE_H
#define ARCHIVEINDEX_TESTING_MAIL_OBJECT_FILE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/storage/objects/folder_object_queue.h"
#include "shared/storage/objects/qzml_header.h"

inline void StoreMailObject(CFolderObjectQueue& queue, const std::string& id, const std::string& message,
                            const std::string& sender) {
  const std::string envelope = "<qzvml><type>email</type><sender>" + sender + "</sender></qzvml>";
  std::unique_ptr<CFileStream> item = queue.CreateItemFile(kQzmlEmailTypeWord, id.c_str());
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->Write(static_cast<int32_t>(message.size()), message.data()), kStreamOk);
  ASSERT_EQ(item->Write(static_cast<int32_t>(envelope.size()), envelope.data()), kStreamOk);
  ASSERT_EQ(item->WriteLengthField(kQzmlLengthOffset, static_cast<int64_t>(message.size())), kStreamOk);
  ASSERT_EQ(item->Close(), kStreamOk);
}

#endif  // ARCHIVEINDEX_TESTING_MAIL_OBJECT_FILE_H
