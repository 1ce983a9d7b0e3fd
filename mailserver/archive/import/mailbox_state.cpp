// CMailboxState: the per-mailbox state file of the mail importers (see mailbox_state.h).
#include "mailserver/archive/import/mailbox_state.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"

namespace {

// Keeps one mailbox's import progress as a binary time followed by text lines. Load fixes the path
// that Save later writes, so it must come first; in between, folder times are looked up and
// changed only in memory, and they are lost unless Save follows. No lock is taken here, so callers
// that share a state must serialise their access.
constexpr int32_t kTimeFieldBytes = 4;

}  // namespace

CStr MailboxStateFileName(const char* mailbox) {
  CStr name(mailbox != nullptr ? mailbox : "");
  SanitiseFileName(name, true, true);
  name.ReplaceAll("@", "_");
  // Appended last, because the strict sanitising above also replaces dots and would spoil the
  // extension.
  name.Append(kMailboxStateExtension);
  return name;
}

CMailboxState::~CMailboxState() = default;

int32_t CMailboxState::Load(const char* folder, const char* mailbox) {
  mailboxName.AssignCString(mailbox != nullptr ? mailbox : "");
  // Cleared before reading, so that a reused object cannot carry the previous mailbox's times into
  // a new one.
  lastImportTime = 0;
  folderTimes.DeleteAll();
  statePath.AssignCString(folder != nullptr ? folder : "");
  if (statePath.GetLength() > 0 && statePath.LastChar() != '/') statePath.AppendChar('/');
  statePath.AppendCStr(MailboxStateFileName(mailbox));
  const char* path = statePath.GetTextOrEmpty();
  stateFileTime = FileExists(path) ? GetFileModifiedTime(path) : 0;
  char* data = nullptr;
  const int32_t length = ReadFileData(path, &data, nullptr, nullptr, "rb");
  if (data == nullptr) return 0;
  // A file shorter than the time field still counts as found, but leaves the time 0 and the folder
  // list empty.
  if (length >= kTimeFieldBytes) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // The top byte is widened first, since shifting it as a signed int could reach the sign bit.
    // Bytes 04 03 02 01 give 0x01020304.
    const uint32_t raw = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    lastImportTime = static_cast<int32_t>(raw);
    CStr lines;
    lines.SetBytes(length - kTimeFieldBytes, data + kTimeFieldBytes);
    lines.TokenizeInto(folderTimes, "\r\n", nullptr, false, false, false);
  }
  free(data);
  return 1;
}

int32_t CMailboxState::FindFolderLine(const char* folder) const {
  const size_t length = std::strlen(folder);
  for (int32_t index = 0; index < folderTimes.GetCount(); index++) {
    // The colon check stops a mere prefix from matching: "Inbox" does not find "Inbox/Old:50",
    // whose character at index 5 is '/'. Callers must rule out a null folder first.
    const char* line = folderTimes.GetAt(index);
    if (line != nullptr && std::strncmp(line, folder, length) == 0 && line[length] == ':') return index;
  }
  return -1;
}

TimeValue CMailboxState::GetFolderTime(const char* folder) const {
  if (folder == nullptr) return 0;
  const int32_t index = FindFolderLine(folder);
  if (index < 0) return 0;
  // Skips the name and its colon: for "Inbox:500" parsing starts at offset 6.
  return std::strtoll(folderTimes.GetAt(index) + std::strlen(folder) + 1, nullptr, 10);
}

void CMailboxState::SetFolderTime(const char* folder, TimeValue seconds) {
  if (folder == nullptr) return;
  CStr line(folder);
  line.AppendFormat(":%lld", static_cast<long long>(seconds));
  const int32_t index = FindFolderLine(folder);
  // Replacing the existing line keeps one entry per folder, as a lookup stops at the first match.
  if (index >= 0) {
    folderTimes.SetAt(index, line.GetTextOrEmpty());
  } else {
    folderTimes.Add(line.GetTextOrEmpty());
  }
}

bool CMailboxState::Save() {
  if (statePath.GetLength() == 0) return false;
  CStr content;
  const auto raw = static_cast<uint32_t>(static_cast<int32_t>(lastImportTime));
  const char field[kTimeFieldBytes] = {static_cast<char>(raw & 0xFF), static_cast<char>((raw >> 8) & 0xFF),
                                       static_cast<char>((raw >> 16) & 0xFF), static_cast<char>(raw >> 24)};
  // Stored with an explicit length, because the time's bytes may be zero.
  content.SetBytes(kTimeFieldBytes, field);
  CStr lines;
  folderTimes.Join(lines, "\n", false, false);
  content.AppendCStr(lines);
  // Replaced in one step: a crash or a full disk leaves the old state whole, never a
  // torn file that would read back as "never imported".
  return WriteFileAtomically(statePath.GetTextOrEmpty(), content.GetData(), static_cast<size_t>(content.GetLength()));
}
