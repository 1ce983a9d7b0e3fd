// The socket owners of the process table, from the descriptor links under /proc.
#include "shared/platform/process_sockets.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "shared/platform/file_system.h"

namespace {

// Builds a map from socket inode to owning process by walking the numeric folders of a /proc tree
// and parsing each descriptor's link text. Take drops the earlier results, then passes each
// process folder to ScanProcess, which fills the owner map and, for socket owners, the name map.
// OwnerOf and NameOf only look into these maps, so they answer from the latest Take. Links and
// processes that cannot be read are skipped without failing the scan.
constexpr std::string_view kSocketLinkPrefix = "socket:[";
constexpr std::string_view kDeletedSuffix = " (deleted)";
// "socket:[" + at most 20 digits + "]" fits; a longer link is no socket.
constexpr size_t kDescriptorLinkBytes = 64;
// The kernel keeps 15 bytes of a command name.
constexpr size_t kCommandNameBytes = 64;
// The largest number of 19 digits is below 2^64, so the parsing loop cannot overflow; longer
// numbers are refused.
constexpr size_t kMaxInodeDigits = 19;

bool ParseProcessId(const std::string& name, uint32_t* processId) {
  // 4294967295 has ten digits, so longer names cannot be valid, and ten digits cannot overflow the
  // 64-bit sum.
  if (name.empty() || name.size() > 10) return false;
  uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // Catches ten-digit names above the 32-bit range, such as 4294967296. Refusing 0 also leaves it
  // free to mean "no owner" in OwnerOf.
  if (value == 0 || value > UINT32_MAX) return false;
  *processId = static_cast<uint32_t>(value);
  return true;
}

// The link's target, or empty when it cannot be read or is capacity bytes or longer. A
// buffer on the stack: this runs for every descriptor of every process.
std::string ReadLinkText(const std::string& path, size_t capacity) {
  char buffer[kFsPathMax];
  capacity = std::min(capacity, sizeof buffer);
  const ssize_t got = readlink(path.c_str(), buffer, capacity);
  // readlink cuts a long target without an error, so a completely filled buffer may hold only part
  // of it and is refused.
  if (got <= 0 || static_cast<size_t>(got) >= capacity) return std::string();
  return std::string(buffer, static_cast<size_t>(got));
}

// The inode of a "socket:[12345]" link; false for any other target.
bool ParseSocketLink(std::string_view link, uint64_t* inode) {
  if (link.size() <= kSocketLinkPrefix.size() ||
      link.substr(0, kSocketLinkPrefix.size()) != kSocketLinkPrefix || link.back() != ']') {
    return false;
  }
  // "socket:[555]" has 12 characters: less the prefix of 8 and the closing bracket, 3 digits
  // remain.
  const std::string_view digits =
      link.substr(kSocketLinkPrefix.size(), link.size() - kSocketLinkPrefix.size() - 1);
  if (digits.empty() || digits.size() > kMaxInodeDigits) return false;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  *inode = value;
  return true;
}

std::string ExecutableFileName(const std::string& processFolder) {
  std::string target = ReadLinkText(processFolder + "exe", kFsPathMax);
  if (target.size() > kDeletedSuffix.size() &&
      target.compare(target.size() - kDeletedSuffix.size(), kDeletedSuffix.size(),
                     kDeletedSuffix) == 0) {
    target.resize(target.size() - kDeletedSuffix.size());
  }
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

std::string CommandName(const std::string& processFolder) {
  std::string name;
  if (!FsReadSmallFile((processFolder + "comm").c_str(), kCommandNameBytes, &name)) {
    return std::string();
  }
  name.resize(strnlen(name.c_str(), name.size()));
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

}  // namespace

bool ProcessSocketSnapshot::Take(const char* procRoot) {
  readableProcesses = 0;
  socketOwners.clear();
  processNames.clear();
  const std::string root = std::string(procRoot != nullptr ? procRoot : "/proc") + "/";
  std::vector<FsDirectoryEntry> entries;
  if (FsReadDirectory(root.c_str(), &entries) != FsError::kNone) return false;
  for (const FsDirectoryEntry& entry : entries) {
    uint32_t processId = 0;
    if (entry.isDirectory && ParseProcessId(entry.name, &processId)) {
      ScanProcess(root + entry.name + "/", processId);
    }
  }
  return true;
}

void ProcessSocketSnapshot::ScanProcess(const std::string& processFolder, uint32_t processId) {
  const std::string descriptorFolder = processFolder + "fd/";
  std::vector<FsDirectoryEntry> descriptors;
  // Returning before the count keeps processes with unreadable descriptors out of
  // HasOwnerInformation.
  if (FsReadDirectory(descriptorFolder.c_str(), &descriptors) != FsError::kNone) return;
  readableProcesses++;
  bool ownsSocket = false;
  for (const FsDirectoryEntry& descriptor : descriptors) {
    if (descriptor.name == "." || descriptor.name == "..") continue;
    uint64_t inode = 0;
    if (!ParseSocketLink(ReadLinkText(descriptorFolder + descriptor.name, kDescriptorLinkBytes),
                         &inode)) {
      continue;
    }
    ownsSocket = true;
    // try_emplace leaves an existing owner in place, and the next line lowers it if needed. The
    // result therefore does not depend on the folder order: 200 then 100 gives 100, as does 100
    // then 200.
    auto [slot, added] = socketOwners.try_emplace(inode, processId);
    if (!added && processId < slot->second) slot->second = processId;
  }
  // The name is looked up only now, which spares processes without sockets the extra reads.
  if (!ownsSocket) return;
  std::string name = ExecutableFileName(processFolder);
  if (name.empty()) name = CommandName(processFolder);
  if (!name.empty()) processNames[processId] = std::move(name);
}

uint32_t ProcessSocketSnapshot::OwnerOf(uint64_t inode) const {
  const auto found = socketOwners.find(inode);
  return found != socketOwners.end() ? found->second : 0;
}

bool ProcessSocketSnapshot::NameOf(uint32_t processId, std::string* name) const {
  const auto found = processNames.find(processId);
  if (found == processNames.end()) return false;
  *name = found->second;
  return true;
}
