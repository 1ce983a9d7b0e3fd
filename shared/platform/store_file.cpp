// Text form and locked rewrite of the whole-file stores (see store_file.h).
#include "shared/platform/store_file.h"

#include <cstdio>
#include <cstring>

#include "shared/platform/file_replacement.h"
#include "shared/platform/file_system.h"
#include "shared/platform/text_lines.h"

namespace {

// Turns store text into fields and back, and replaces a store's file as a whole. On the way in,
// the text read from the file is split into lines and tab-separated fields that are handed to the
// caller's visitor; escaping keeps tabs and line breaks out of the fields. On the way out, a
// writer makes sure the folder exists, takes the writer lock, and then replaces the file through a
// temporary one. Folder strings need a trailing slash throughout, because file names are appended
// to them directly.
constexpr const char* kTempPrefix = "qz";
constexpr const char* kTempSuffix = ".tmp";
constexpr uint32_t kFileMode = 0600;
constexpr uint32_t kFolderMode = 0700;

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Takes an unsigned char because a plain char may be signed, and bytes from 0x80 up would then
// compare as negative. The percent sign is included so that a literal one cannot be mistaken for
// the start of an escape.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '%' || c >= 0x7F; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsTempName(const std::string& name) {
  size_t prefix = std::strlen(kTempPrefix);
  size_t suffix = std::strlen(kTempSuffix);
  // The size must exceed prefix and suffix together, here 2 + 4, so at least one character stands
  // between them and the two cannot overlap.
  return name.size() > prefix + suffix && name.compare(0, prefix, kTempPrefix) == 0 &&
         name.compare(name.size() - suffix, suffix, kTempSuffix) == 0;
}

// Under the writer lock, a temporary file in the folder is the leftover of a writer
// that did not finish.
void RemoveLeftovers(const std::string& folder) {
  std::vector<FsDirectoryEntry> entries;
  // Cleaning up is best effort: an unreadable folder or a failed removal does not stop the write
  // that follows.
  if (FsReadDirectory(folder.c_str(), &entries) != FsError::kNone) return;
  for (const FsDirectoryEntry& entry : entries) {
    if (!entry.isDirectory && IsTempName(entry.name)) {
      FsRemoveFile((folder + entry.name).c_str());
    }
  }
}

}  // namespace

void AppendStoreEscaped(std::string_view bytes, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte)) {
      // The high four bits come first: a tab, byte 9, becomes %09, and byte 0xE9 becomes %E9.
      out->push_back('%');
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 15]);
    } else {
      out->push_back(c);
    }
  }
}

bool StoreUnescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: for "%41" i + 2 is 2 and the size 3, which passes,
    // while "%4" is refused. On a false answer, out keeps what was decoded so far.
    if (i + 2 >= text.size()) return false;
    int high = HexValue(text[i + 1]);
    int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

// There is one more field than there are tabs, so an empty line gives one empty field and a
// trailing tab an empty last one. The views point into the caller's text and are valid only as
// long as it is.
std::vector<std::string_view> StoreFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t end = line.find('\t');
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return fields;
    line.remove_prefix(end + 1);
  }
}

bool ParseStoreDecimal(std::string_view text, uint64_t limit, uint64_t* number) {
  // The largest 64-bit value has 20 digits, so longer text is refused, even when it is only padded
  // with leading zeros.
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *number = value;
  return true;
}

bool StoreNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool ParseStoreLines(std::string_view text, std::string_view versionPrefix,
                     const std::function<bool(const std::vector<std::string_view>&)>& visit) {
  bool first = true;
  bool sound = true;
  ForEachTextLine(text, [&](std::string_view line) {
    if (first) {
      first = false;
      // substr stops at the end of a short line, so a line shorter than the prefix simply compares
      // unequal.
      sound = line.substr(0, versionPrefix.size()) == versionPrefix;
      return sound;
    }
    if (line.empty()) return true;
    sound = visit(StoreFields(line));
    return sound;
  });
  // If the callback never ran, first is still true, and text without a version line is refused.
  return sound && !first;
}

StoreFileStatus ReadStoreFile(const std::string& path, std::string* text) {
  text->clear();
  FsScopedStream stream(FsOpenStream(path.c_str(), "rb"));
  if (stream == nullptr) {
    FileStatus status;
    // A failed open alone does not tell a missing file from an unreadable one, so the path is
    // looked up again; only a definite "not found" counts as missing.
    return FsStat(path.c_str(), &status) == FsError::kNotFound ? StoreFileStatus::kMissing
                                                               : StoreFileStatus::kIoError;
  }
  char block[8192];
  size_t got;
  while ((got = fread(block, 1, sizeof block, stream.get())) > 0) text->append(block, got);
  // fread answers 0 at the end of the file and on an error alike. After an error, text may hold
  // part of the file.
  return ferror(stream.get()) != 0 ? StoreFileStatus::kIoError : StoreFileStatus::kOk;
}

bool EnsureStoreFolder(const std::string& folder) {
  // Makes one folder per slash after the leading one: "/a/b/" creates "/a", then "/a/b". Without
  // the trailing slash the last folder would not be created.
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    FsError error = FsMakeDirectory(folder.substr(0, slash).c_str(), kFolderMode);
    if (error != FsError::kNone && error != FsError::kExists) return false;
  }
  // An existing entry was accepted above whatever its kind, so this check catches a plain file
  // that bears the folder's name.
  FileStatus status;
  return FsStat(folder.c_str(), &status) == FsError::kNone && IsDirectoryMode(status.mode);
}

bool ReplaceStoreFile(const std::string& folder, const std::string& path, const std::string& text) {
  // Has to run before Begin, since the new temporary file matches the same name pattern and would
  // be deleted too. Without the writer lock it could delete the file another writer is still
  // filling.
  RemoveLeftovers(folder);
  FsFileReplacement replacement;
  // The steps short-circuit, so Commit is reached only after the whole text was written, and a
  // failed write leaves the old file in place.
  return replacement.Begin(path.c_str(), kFileMode, kTempPrefix, kTempSuffix) == FsError::kNone &&
         replacement.Write(text.data(), text.size()) &&
         replacement.Commit(FsRenameMode::kReplace) == FsError::kNone;
}

StoreWriterLock::StoreWriterLock(std::mutex& processLock, const std::string& folder,
                                 const char* lockName)
    : hold(processLock) {
  std::string path = folder + lockName;
  // When opening or locking fails, the object still holds the process mutex but Held() answers
  // false, so callers must check it before writing. On destruction the lock file member goes first
  // and the mutex last, the reverse of their declaration.
  held = lockFile.Open(path.c_str()) == FsError::kNone && lockFile.Lock();
}
