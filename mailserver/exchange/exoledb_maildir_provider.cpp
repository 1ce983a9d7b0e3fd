// The Maildir++ stand-in of the Exchange mailbox provider (see exoledb_maildir_provider.h).
#include "mailserver/exchange/exoledb_maildir_provider.h"

#include <algorithm>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/header_lines.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/date_format.h"
#include "shared/platform/file_system.h"
#include "shared/stores/mailboxes/mailbox_names.h"

namespace {

// Translates mailbox, folder and message URLs into files of a Maildir tree and back, and reads
// those files as streams. Each URL is split into domain, local part and rest; the first two are
// checked and become a directory, while the rest is only compared with the URLs that listing that
// directory produces. Finding a message builds on resolving its folder, and deleting one builds on
// finding it. Results are 0 or a provider code, with file system errors translated in one place.
// The stream keeps state between reads, so it must be opened before it is read.
constexpr char kMailboxLevel[] = "MBX";
// Enough to hold the header block of any message whose Date header is worth reading.
constexpr size_t kHeaderReadLimit = 65536;
constexpr int32_t kRawPiece = 8192;

// A path that runs through something other than a directory counts as not found, just like a
// missing one. Errors without a case of their own become the general failure code.
uint32_t CodeOf(FsError error) {
  switch (error) {
    case FsError::kNone:
      return 0;
    case FsError::kNotFound:
    case FsError::kNotDirectory:
      return kExOleDBNotFound;
    case FsError::kAccessDenied:
      return kExOleDBAccessDenied;
    case FsError::kNameTooLong:
    case FsError::kInvalid:
      return kExOleDBBadName;
    default:
      return kExOleDBFailure;
  }
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         AsciiMemEqualNoCase(a.data(), b.data(), static_cast<int32_t>(a.size()));
}

// Uses the link's own status, so a symbolic link named cur or new does not make its parent a
// folder.
bool IsFolderAt(const std::string& path) {
  FileStatus status;
  return FsLinkStat(path.c_str(), &status) == FsError::kNone && IsDirectoryMode(status.mode);
}

// Either directory is enough. The path must already end with '/', since the names are appended
// directly.
bool IsMaildirFolder(const std::string& path) {
  return IsFolderAt(path + "cur") || IsFolderAt(path + "new");
}

// "<domain>/MBX/<local>[/<rest>]" behind the URL prefix; rest is what follows the local
// part (empty for the mailbox itself).
uint32_t ParseUrl(const char* url, std::string* domain, std::string* local, std::string* rest) {
  // sizeof counts the terminating zero, which is not part of the prefix.
  const size_t prefixLength = sizeof kExOleDBUrlPrefix - 1;
  if (url == nullptr || std::strlen(url) < prefixLength ||
      !AsciiMemEqualNoCase(url, kExOleDBUrlPrefix, static_cast<int32_t>(prefixLength))) {
    return kExOleDBBadName;
  }
  const std::string text(url + prefixLength);
  const size_t first = text.find('/');
  if (first == std::string::npos) return kExOleDBBadName;
  const size_t second = text.find('/', first + 1);
  if (second == std::string::npos || !SameText(text.substr(first + 1, second - first - 1), kMailboxLevel)) {
    return kExOleDBBadName;
  }
  // For "example.test/MBX/jm/Sent Items" this finds the slash behind "jm", giving the rest "Sent
  // Items". Without a third slash, or with nothing behind it, the rest is empty and the URL means
  // the mailbox. Domain and local part are not checked here; ExOleDBMailboxFolder does that before
  // it builds a path.
  const size_t third = text.find('/', second + 1);
  *domain = text.substr(0, first);
  *local = text.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
  *rest = third == std::string::npos ? "" : text.substr(third + 1);
  return 0;
}

// ".A.B" -> "A/B", a first level "INBOX" read as the Inbox; empty for a name that is no
// Maildir++ folder name.
std::string FolderNameOf(const std::string& entry) {
  // Names without a leading dot, such as cur, new and tmp, are dropped here, as are "." and "..".
  if (entry.size() < 2 || entry[0] != '.' || entry == "..") return "";
  std::string name;
  size_t start = 1;
  for (;;) {
    const size_t dot = entry.find('.', start);
    std::string level = entry.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // An empty level comes from two dots in a row or a dot at the end: ".a..b" and ".a." both name
    // no folder.
    if (level.empty()) return "";
    // Applies to the first level only, as name is still empty then: ".INBOX.Projects" becomes
    // "Inbox/Projects", but ".A.INBOX" stays "A/INBOX".
    if (name.empty() && SameText(level, "INBOX")) level = kExOleDBInboxName;
    if (!name.empty()) name += '/';
    name += level;
    if (dot == std::string::npos) return name;
    start = dot + 1;
  }
}

// The file name without the Maildir info part (":2,<flags>").
std::string UniqueNameOf(const std::string& file) { return file.substr(0, file.find(':')); }

// The Date header's value, unfolded; empty when the message has none.
std::string DateHeaderOf(const std::string& path) {
  FsError error = FsError::kNone;
  // A message that cannot be opened gives an empty date and still gets its row in the listing.
  const int descriptor = FsOpenDescriptor(path.c_str(), kFsOpenRead | kFsOpenNoFollow, 0, &error);
  if (descriptor < 0) return "";
  // Piece by piece until the header block ends: most headers fit in the first piece.
  std::string head;
  size_t end = std::string::npos;
  char piece[kRawPiece];
  while (head.size() < kHeaderReadLimit) {
    const int64_t count = FsReadDescriptor(descriptor, piece, sizeof piece);
    if (count <= 0) break;
    head.append(piece, static_cast<size_t>(count));
    // Searches the whole head again, because the blank line may be split between two pieces.
    end = head.find("\n\n");
    const size_t crlfEnd = head.find("\r\n\r\n");
    // Whichever form of blank line comes first ends the header block, so a blank line of the other
    // form inside the body is not taken for it.
    if (crlfEnd != std::string::npos && (end == std::string::npos || crlfEnd < end)) end = crlfEnd;
    if (end != std::string::npos) break;
  }
  FsCloseDescriptor(descriptor);
  // Keeps the first character of the separator, so the last header line still has a line break
  // character behind it while the body is cut off.
  if (end != std::string::npos) head.resize(end + 1);
  CHeaderLines lines;
  lines.SetBytes(static_cast<int32_t>(head.size()), head.data(), true);
  const char* value = lines.GetValue(5, "Date:");
  if (value == nullptr) return "";
  std::string date = value;
  // Folded values still contain their line breaks and tabs; as spaces they leave the date on one
  // line of text.
  std::replace_if(date.begin(), date.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
  const size_t last = date.find_last_not_of(' ');
  // A value of nothing but spaces becomes empty.
  date.erase(last == std::string::npos ? 0 : last + 1);
  return date;
}

// A row with the file's full modification time beside it. The row's received text is formatted
// from whole seconds, so the sort needs the nanoseconds kept apart.
struct TimedRow {
  ExOleDBRow row;
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
};

}  // namespace

std::string ExOleDBMailboxUrl(const char* domain, const char* local) {
  return std::string(kExOleDBUrlPrefix) + (domain != nullptr ? domain : "") + "/" + kMailboxLevel + "/" +
         (local != nullptr ? local : "");
}

uint32_t ExOleDBMailboxFolder(const char* domain, const char* local, std::string* path) {
  FileStatus status;
  // Checked first, so that a missing root reports the provider as missing and not the single
  // mailbox as not found.
  if (FsStat(kExOleDBRoot, &status) != FsError::kNone || !IsDirectoryMode(status.mode)) {
    return kExOleDBProviderMissing;
  }
  // Must come before the path is built: both parts go straight into it.
  if (!IsSafeMailboxPart(domain) || !IsSafeMailboxPart(local)) return kExOleDBBadName;
  *path = std::string(kExOleDBRoot) + domain + "/" + local + "/";
  const FsError error = FsStat(path->c_str(), &status);
  if (error != FsError::kNone) return CodeOf(error);
  return IsDirectoryMode(status.mode) ? 0 : kExOleDBNotFound;
}

uint32_t ExOleDBListFolders(const char* mailboxUrl, std::vector<ExOleDBFolder>* folders) {
  folders->clear();
  std::string domain;
  std::string local;
  std::string rest;
  uint32_t code = ParseUrl(mailboxUrl, &domain, &local, &rest);
  if (code != 0) return code;
  // Only the mailbox URL itself is accepted; a folder URL is refused rather than cut short.
  if (!rest.empty()) return kExOleDBBadName;
  std::string root;
  code = ExOleDBMailboxFolder(domain.c_str(), local.c_str(), &root);
  if (code != 0) return code;
  std::vector<FsDirectoryEntry> entries;
  const FsError error = FsReadDirectory(root.c_str(), &entries);
  if (error != FsError::kNone) return CodeOf(error);
  const std::string url = ExOleDBMailboxUrl(domain.c_str(), local.c_str());
  // A root without cur/ and new/ has no Inbox. That is not an error, so the result can be 0 with
  // an empty list.
  if (IsMaildirFolder(root)) folders->push_back({url + "/" + kExOleDBInboxName, root});
  for (const FsDirectoryEntry& entry : entries) {
    if (!entry.isDirectory) continue;
    const std::string name = FolderNameOf(entry.name);
    const std::string path = root + entry.name + "/";
    if (name.empty() || !IsMaildirFolder(path)) continue;
    folders->push_back({url + "/" + name, path});
  }
  return 0;
}

uint32_t ExOleDBResolveFolder(const char* folderUrl, ExOleDBFolder* folder) {
  std::string domain;
  std::string local;
  std::string rest;
  uint32_t code = ParseUrl(folderUrl, &domain, &local, &rest);
  if (code != 0) return code;
  if (rest.empty()) return kExOleDBBadName;
  std::vector<ExOleDBFolder> folders;
  // Lists the mailbox anew for each lookup, from a URL rebuilt out of domain and local part alone,
  // so the folder name has no influence on which directory is read.
  code = ExOleDBListFolders(ExOleDBMailboxUrl(domain.c_str(), local.c_str()).c_str(), &folders);
  if (code != 0) return code;
  for (const ExOleDBFolder& candidate : folders) {
    // The whole URL is compared as text without regard to case. "…/jm/../other/Inbox" is never
    // resolved as a path; it equals no listed URL and ends as kExOleDBNotFound. The caller gets
    // the listed spelling, not its own.
    if (SameText(candidate.url, folderUrl)) {
      *folder = candidate;
      return 0;
    }
  }
  return kExOleDBNotFound;
}

uint32_t ExOleDBListMessages(const ExOleDBFolder& folder, std::vector<ExOleDBRow>* rows) {
  rows->clear();
  std::vector<TimedRow> found;
  for (const char* sub : {"cur/", "new/"}) {
    const std::string path = folder.path + sub;
    std::vector<FsDirectoryEntry> entries;
    const FsError error = FsReadDirectory(path.c_str(), &entries);
    // A folder needs only one of the two directories, so a missing one is no error. Any other
    // error ends the query, with rows still empty because they are filled only after the sort.
    if (error == FsError::kNotFound) continue;
    if (error != FsError::kNone) return CodeOf(error);
    for (const FsDirectoryEntry& entry : entries) {
      if (entry.isDirectory || entry.isSymlink || entry.name.empty() || entry.name[0] == '.') continue;
      FileStatus status;
      const std::string file = path + entry.name;
      // Also skips a file that was moved or removed between reading the directory and asking for
      // its status.
      if (FsLinkStat(file.c_str(), &status) != FsError::kNone || !IsRegularMode(status.mode)) continue;
      TimedRow timed;
      timed.seconds = status.modifiedTime;
      timed.nanoseconds = status.modifiedNanoseconds;
      timed.row.href = folder.url + "/" + UniqueNameOf(entry.name);
      timed.row.path = file;
      timed.row.date = DateHeaderOf(file);
      CXStr received;
      FormatUtcIsoDate(status.modifiedTime, received);
      timed.row.received = received.GetTextOrEmpty();
      found.push_back(std::move(timed));
    }
  }
  std::sort(found.begin(), found.end(), [](const TimedRow& a, const TimedRow& b) {
    // Seconds, then nanoseconds, then the URL decide, so messages with the same time still come
    // out in a fixed order.
    if (a.seconds != b.seconds) return a.seconds < b.seconds;
    if (a.nanoseconds != b.nanoseconds) return a.nanoseconds < b.nanoseconds;
    return a.row.href < b.row.href;
  });
  for (TimedRow& timed : found) rows->push_back(std::move(timed.row));
  return 0;
}

uint32_t ExOleDBFindMessage(const char* messageUrl, std::string* path) {
  // *path is both input and output: the hint is saved before clearing, so that every failure
  // leaves *path empty.
  const std::string hint = *path;
  path->clear();
  const char* slash = messageUrl != nullptr ? std::strrchr(messageUrl, '/') : nullptr;
  if (slash == nullptr) return kExOleDBBadName;
  const std::string name(slash + 1);
  if (!IsSafeMailboxPart(name.c_str())) return kExOleDBBadName;
  ExOleDBFolder folder;
  const uint32_t code = ExOleDBResolveFolder(std::string(messageUrl, slash).c_str(), &folder);
  if (code != 0) return code;
  // Where the message was listed: still there unless a Maildir client moved it since.
  for (const char* sub : {"cur/", "new/"}) {
    const std::string prefix = folder.path + sub;
    // A hint counts only when it lies in the folder the URL names. An empty hint, as from a caller
    // that knows just the URL, goes on to the search below.
    if (hint.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string file = hint.substr(prefix.size());
    FileStatus status;
    // The rest of the hint must be a plain file name whose part before the colon equals the URL's
    // name. For the name "X", the hint "cur/X:2,S" fits and "cur/Y" does not.
    if (file.find('/') == std::string::npos && UniqueNameOf(file) == name &&
        FsLinkStat(hint.c_str(), &status) == FsError::kNone && IsRegularMode(status.mode)) {
      *path = hint;
      return 0;
    }
  }
  for (const char* sub : {"cur/", "new/"}) {
    std::vector<FsDirectoryEntry> entries;
    if (FsReadDirectory((folder.path + sub).c_str(), &entries) != FsError::kNone) continue;
    for (const FsDirectoryEntry& entry : entries) {
      // Compares without the info part, so a message listed as "new/X" is found again as
      // "cur/X:2,S" after a client has moved it.
      if (entry.isDirectory || entry.isSymlink || UniqueNameOf(entry.name) != name) continue;
      *path = folder.path + sub + entry.name;
      return 0;
    }
  }
  return kExOleDBNotFound;
}

uint32_t ExOleDBDeleteMessage(const char* messageUrl, const std::string& hint) {
  std::string path = hint;
  // The hint goes through the same checks as for reading, so a hint that does not belong to the
  // URL is not what gets removed.
  const uint32_t code = ExOleDBFindMessage(messageUrl, &path);
  if (code != 0) return code;
  return CodeOf(FsRemoveFile(path.c_str()));
}

CExOleDBMessageStream::~CExOleDBMessageStream() {
  if (descriptor >= 0) FsCloseDescriptor(descriptor);
}

uint32_t CExOleDBMessageStream::Open(const char* path) {
  // A stream can be opened again. The old descriptor is closed and the pending bytes, CR memory
  // and end mark are reset, so nothing of the former message leaks into the next.
  if (descriptor >= 0) FsCloseDescriptor(descriptor);
  pending.clear();
  lastWasCR = false;
  ended = false;
  FsError error = FsError::kNone;
  descriptor = FsOpenDescriptor(path, kFsOpenRead | kFsOpenNoFollow, 0, &error);
  return descriptor >= 0 ? 0 : CodeOf(error);
}

int32_t CExOleDBMessageStream::Read(char* buffer, int32_t size) {
  if (descriptor < 0 || size <= 0) return -1;
  char raw[kRawPiece];
  // Reads on until the request can be met or the file ends, so a result shorter than size occurs
  // only at the end of the file. A raw piece may yield more than was asked for; the surplus stays
  // in pending for the next call.
  while (pending.size() < static_cast<size_t>(size) && !ended) {
    const int64_t count = FsReadDescriptor(descriptor, raw, sizeof raw);
    if (count < 0) return -1;
    if (count == 0) {
      ended = true;
      break;
    }
    for (int64_t index = 0; index < count; index++) {
      // "a\nb\r\n" becomes "a\r\nb\r\n": only an LF without a CR before it gets one. lastWasCR is
      // a member because the CR can be the last byte of one raw piece and its LF the first of the
      // next.
      if (raw[index] == '\n' && !lastWasCR) pending += '\r';
      pending += raw[index];
      lastWasCR = raw[index] == '\r';
    }
  }
  // Gives 0 only when the file has ended and pending is used up, which is how callers recognise
  // the end.
  const size_t given = std::min(pending.size(), static_cast<size_t>(size));
  std::memcpy(buffer, pending.data(), given);
  pending.erase(0, given);
  return static_cast<int32_t>(given);
}
