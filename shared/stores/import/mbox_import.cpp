// CMboxImport: an mbox file as an import source (see mbox_import.h).
#include "shared/stores/import/mbox_import.h"

#include "shared/base/files/file_handles.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"
#include "shared/platform/file_system.h"

namespace {

// Serves messages on demand: NextMessage feeds pieces of the file to the reader, whose callbacks
// build up one message and queue it when complete, and then hands out the front of the queue. An
// open file stands for input still to come, so reaching the end closes it. Open comes first and
// may be repeated, as it resets the state of the previous file.
constexpr char kInboxName[] = "INBOX";
constexpr int32_t kReadSize = 1048576;

}  // namespace

CMboxImport::~CMboxImport() { Close(); }

void CMboxImport::Close() {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
}

int32_t CMboxImport::Open(const char* path) {
  // Closing before the path is checked means a failed Open leaves no file, and NextFolder then
  // gives false.
  Close();
  ready.clear();
  message.clear();
  folderGiven = false;
  reader.Reset();
  FileStatus status;
  if (path == nullptr || IsDirectoryPath(path) || StatPath(path, &status) != 0) return -9;
  file = OpenFileByCode(path, 0);
  if (file == nullptr) return -9;
  fileTime = status.modifiedTime;
  return 0;
}

bool CMboxImport::NextFolder(CStr& name) {
  if (folderGiven || file == nullptr) return false;
  folderGiven = true;
  name.AssignCString(kInboxName);
  return true;
}

std::unique_ptr<CEmail> CMboxImport::NextMessage(int32_t& flags) {
  flags = 0;
  if (buffer.empty()) buffer.resize(kReadSize);
  // A piece may complete no message, for example inside a long one, so reading goes on until one
  // is queued.
  while (ready.empty() && file != nullptr) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    if (got == 0) {
      // No separator follows the last message, so the reader must be told of the end before the
      // queue is looked at again.
      reader.End();
      Close();
      break;
    }
    reader.Feed(buffer.data(), static_cast<int32_t>(got));
  }
  if (ready.empty()) return nullptr;
  std::unique_ptr<CEmail> email = std::move(ready.front());
  ready.pop_front();
  return email;
}

bool CMboxImport::OnSeparator(const CStr& sender, TimeValue date) {
  (void)sender;
  message.clear();
  // A separator without a usable date (0) falls back to the file's modification time.
  messageTime = date != 0 ? date : fileTime;
  return true;
}

void CMboxImport::OnContent(const char* bytes, int32_t length, bool wholeLine) {
  (void)wholeLine;
  // Line ends become CR LF; a CR that ended the piece before pairs with this LF.
  for (int32_t index = 0; index < length; index++) {
    if (bytes[index] == '\n' && (message.empty() || message.back() != '\r')) message += '\r';
    message += bytes[index];
  }
}

void CMboxImport::OnMessageEnd() {
  // The empty line before the next separator is the file's, not the message's.
  if (message.size() >= 4 && message.compare(message.size() - 4, 4, "\r\n\r\n") == 0) {
    // Drops one CR LF of the two: "body\r\n\r\n" becomes "body\r\n".
    message.resize(message.size() - 2);
  }
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(static_cast<int32_t>(message.size()), message.data());
  stream->Rewind();
  auto email = std::make_unique<CEmail>();
  if (email->ImportRawMessage(messageTime, static_cast<int64_t>(message.size()), std::move(stream))) {
    ready.push_back(std::move(email));
  }
  message.clear();
}
