// libFuzzer target: what an IMAP server sends the client: the tokenizer and scanners of
// the IMAP text helpers, flags, dates and mailbox names, the UID-list lines of the IMAP
// job, and the connection's readers of a receive buffer (continuations, folder lists,
// untagged data with literals, capabilities).
//
// Input: the bytes a server sent, as they would sit in the receive buffer.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - the tokenizer never moves outside the input and always moves forward;
//   - reading untagged data never makes the receive buffer longer;
//   - every listed folder has a name.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "mailserver/retrieval/imap_connection.h"
#include "mailserver/retrieval/imap_job.h"
#include "mailserver/retrieval/imap_text.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/state/state.h"
#include "shared/base/strings/str.h"

namespace {

void Tokenize(const char* begin, int32_t size) {
  int32_t left = size;
  const char* cursor = begin;
  const char* tokenEnd = nullptr;
  const char* before = begin;
  for (int32_t steps = 0; steps <= size + 1; ++steps) {
    const int32_t result = NextToken(left, cursor, tokenEnd);
    Check(cursor >= before && cursor <= begin + size, "the cursor stays in the input");
    Check(tokenEnd >= cursor && tokenEnd <= begin + size, "a token ends in the input");
    Check(left == size - static_cast<int32_t>(cursor - begin), "the byte count follows the cursor");
    before = cursor;
    if (result != kTokenMore && result != kTokenLineEnd) break;
    if (tokenEnd == cursor && result == kTokenMore) break;
  }
}

void ReadValues(const char* begin, const char* limit) {
  for (const char* cursor = begin; cursor < limit;) {
    const char* before = cursor;
    CStr value;
    if ((limit - cursor) % 2 == 0) {
      ReadValue(cursor, limit, value, true);
    } else {
      ReadMailboxName(cursor, limit, value);
    }
    Check(cursor <= limit, "a value ends in the input");
    if (cursor == before) ++cursor;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const char* begin = bytes.data();
  const int32_t length = static_cast<int32_t>(size);
  Tokenize(begin, length);
  ReadValues(begin, begin + length);

  const std::string text = bytes.c_str();  // the helpers that take C text
  int32_t flags = 0;
  std::unique_ptr<CSZList> keywords;
  ParseFlags(text.c_str(), flags, keywords);
  ParseFlagsExt(text.c_str(), flags, keywords);
  ParseInternalDate(text.c_str());
  ParseListAttributes(static_cast<int32_t>(text.size()), text.c_str());
  CStr decoded;
  DecodeMailboxName(text.c_str(), decoded);
  CStr encoded;
  EncodeMailboxName(text.c_str(), encoded);

  CIMAPJob job(nullptr, "acct", nullptr);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    CEmlUIDMsg entry(nullptr);
    job.AddUid(text.substr(start, end - start).c_str(), &entry);
    start = end + 1;
  }

  CIMAPConnection connection(nullptr);
  connection.AttachJob(&job);
  CStr& buffer = connection.GetReceiveBuffer();
  buffer.SetBytes(length, begin);
  CState state(kImapCommand, kImapCommand, kImapCommand, "Command");
  int32_t code = 0;
  CStr reply;
  connection.ReadResponse(&state, &code, &reply);
  buffer.SetBytes(length, begin);
  connection.ParseFolderList(true, false);
  if (job.folders != nullptr) {
    for (int32_t index = 0; index < job.folders->count; ++index) {
      Check(job.folders->items[index]->name.GetLength() > 0, "a listed folder has a name");
    }
  }
  const int32_t before = buffer.GetLength();
  connection.ProcessUntagged(false);
  Check(buffer.GetLength() <= before, "reading untagged data never adds bytes");
  connection.ParseCapabilities(buffer.GetTextOrEmpty());
  connection.DetachJobs();
  return 0;
}
