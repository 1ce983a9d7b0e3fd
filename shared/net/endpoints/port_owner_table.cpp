// The endpoint tables, their owners and the search for other listeners on a port.
#include "shared/net/endpoints/port_owner_table.h"

#include <algorithm>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/platform/net_socket.h"

namespace {

constexpr const char* kExecutableExtension = ".exe";

}  // namespace

bool IsOwnProgramName(const char* name, const char* ownProgramName) {
  if (name == nullptr || ownProgramName == nullptr) return false;
  const size_t nameLength = strlen(name);
  const size_t ownLength = strlen(ownProgramName);
  // A comparison over zero characters would find no difference, so an empty name on either side is
  // refused before any length is derived from it.
  if (nameLength == 0 || ownLength == 0) return false;
  // With the name "x-server" (8) and the own name "server" (6) the tail starts at offset 2 and
  // matches. The shorter "serv" is compared whole, over 4 characters, and matches too.
  const char* tail = nameLength > ownLength ? name + (nameLength - ownLength) : name;
  const size_t compared = std::min(strlen(tail), ownLength);
  return AsciiMemEqualNoCase(tail, ownProgramName, static_cast<int32_t>(compared));
}

CPortOwnerTable::CPortOwnerTable(const char* procRoot)
    : procRoot(procRoot != nullptr ? procRoot : kProcRoot) {}

int32_t CPortOwnerTable::Load() {
  if (loaded) return kPortTableAlreadyLoaded;
  // Set before the reads, so a failed load is final as well: another try needs a new object. After
  // a failure ownerInformation stays false, and searches answer kPortOwnersUnknown over whatever
  // rows were read.
  loaded = true;
  if (!ReadProcNetTable(procRoot.c_str(), ProcNetProtocol::kTcp, &tcpRows)) {
    return kPortTableTcpFailed;
  }
  if (!ReadProcNetTable(procRoot.c_str(), ProcNetProtocol::kUdp, &udpRows)) {
    return kPortTableUdpFailed;
  }
  if (!snapshot.Take(procRoot.c_str())) return kPortTableNoSnapshot;
  ownerInformation = snapshot.HasOwnerInformation();
  return 0;
}

uint32_t CPortOwnerTable::OwnerOf(const ProcNetEndpoint& row) const {
  return ownerInformation ? snapshot.OwnerOf(row.inode) : 0;
}

CStr CPortOwnerTable::ProcessNameOf(uint32_t processId) const {
  std::string name;
  // Process id 0 is what OwnerOf answers without owner information, so it never reaches the
  // snapshot.
  if (processId == 0 || !snapshot.NameOf(processId, &name)) return CStr(kNoProcessName);
  return CStr(static_cast<int32_t>(name.size()), name.data());
}

CStr CPortOwnerTable::OwnerName(const ProcNetEndpoint& row) const {
  CStr name = ProcessNameOf(OwnerOf(row));
  // Only a trailing ".exe" is an extension: Linux program names rarely carry one, and a
  // name such as "backup.executor" must stay whole.
  const int32_t extensionLength = static_cast<int32_t>(strlen(kExecutableExtension));
  // "OtherMail.EXE" has 13 characters, so its stem is 9. A name of 4 characters or fewer gives a
  // stem of 0 or less, which must not be used as an offset; such a name stays whole.
  const int32_t stem = name.GetLength() - extensionLength;
  if (stem > 0 && AsciiStrEqualNoCaseN(name.GetTextOrEmpty() + stem, kExecutableExtension,
                                       extensionLength)) {
    return CStr(stem, name.GetTextOrEmpty());
  }
  return name;
}

bool CPortOwnerTable::BindFilter(const char* bindHost, uint32_t* address) const {
  if (bindHost == nullptr || *bindHost == 0) return false;
  if (!ParseDottedIPv4(bindHost, address)) {
    std::vector<uint32_t> addresses;
    // Only text that is not a dotted address gets here, and only the first address found becomes
    // the filter.
    if (addressLookup(bindHost, nullptr, HostLookupHints::kIPv4Stream, &addresses) != 0 ||
        addresses.empty()) {
      return false;
    }
    *address = addresses.front();
  }
  return *address != kAnyAddress;
}

int32_t CPortOwnerTable::FindPortOwners(int32_t port, std::unique_ptr<CSZList>& owners,
                                        const char* bindHost, const char* ownProgramName) {
  uint32_t bindAddress = 0;
  const bool filtered = BindFilter(bindHost, &bindAddress);
  const int32_t result = ownerInformation ? 0 : kPortOwnersUnknown;
  for (const ProcNetEndpoint& row : tcpRows) {
    if (row.state != kTcpStateListen || row.localPort != port) continue;
    if (filtered && row.localAddress != bindAddress && row.localAddress != kAnyAddress) continue;
    CStr name = ownerInformation ? OwnerName(row) : CStr(kUnknownOwnerName);
    // Without owner information the own name is not applied, because "Unknown" may stand for this
    // program too.
    if (ownerInformation && ownProgramName != nullptr &&
        IsOwnProgramName(name.GetTextOrEmpty(), ownProgramName)) {
      continue;
    }
    // The list is created at the first match, so a caller that passed null and still holds null
    // knows that no listener was left to report.
    if (!owners) owners = std::make_unique<CSZList>();
    owners->AddUnique(name.GetTextOrEmpty(), CompareTextExact);
  }
  return result;
}
