// The host-information object: lookups through its slots, the public identity of this
// host, registrable domains, and the process-wide instance.
#include "shared/net/host/host_info.h"

#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "shared/base/files/file_move.h"
#include "shared/base/files/unique_names.h"
#include "shared/base/hash/hash_key.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/domains/registrable_domain.h"
#include "shared/net/domains/second_level_suffixes.h"
#include "shared/net/host/host_name_text.h"
#include "shared/platform/file_system.h"

namespace {

// Turns host names into IPv4 addresses, learns this host's public identity from an outside source,
// and cuts hosts down to their registrable domains. GetHostByName answers dotted addresses itself,
// then either calls the resolver on the caller's thread or passes the name to one of the slots
// that StartLookupThreads made. The identity getters go to the source only while both cached texts
// are empty. Separate locks guard start-up, identity and log, while slotsReady publishes the
// finished slot list to readers that take no lock.
constexpr int32_t kLookupThreadStartDelayMs = 2;
constexpr int32_t kHttpStatusOk = 200;
constexpr int32_t kLogOpenWriteCode = 3;  // "wb+"
// The estimate's fixed part and the share of each slot pointer.
constexpr int64_t kFixedBytes = 100;
constexpr int64_t kSlotPointerBytes = 4;

std::atomic<CHostInfo*> processHostInfo{nullptr};

// Blanks and tabs count too, so padding after the host name in a reply goes along with its CR LF.
bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

}  // namespace

// A count of 0 or less becomes 1, so starting the threads tries to create at least one slot.
CHostInfo::CHostInfo(int32_t slotCount)
    : slotCount(slotCount > 0 ? slotCount : 1),
      suffixes(kSuffixTableBuckets),
      readClock(ReadSystemClock) {
  AddSecondLevelSuffixes(suffixes);
}

CHostInfo::~CHostInfo() {
  // Every thread is asked first, so that they wind down together; each slot's
  // destructor then waits for its own.
  for (int32_t index = 0; index < slots.count; index++) {
    if (slots.items[index] != nullptr) slots.items[index]->RequestStop();
  }
  slots.DeleteAll();
}

int32_t CHostInfo::StartLookupThreads() {
  std::lock_guard<std::mutex> hold(startLock);
  // Once the flag is set the list never grows again, which lets readers use it without startLock.
  if (slotsReady.load(std::memory_order_acquire)) return 0;
  for (int32_t index = 0; index < slotCount; index++) {
    auto slot = std::unique_ptr<CDNSLookupThread>(
        new (std::nothrow) CDNSLookupThread(kLookupSlotBuckets, kDNSLookupThreadName));
    if (!slot) break;
    // The lookup and clock go in before Start, so the new thread finds them in place from its
    // first step.
    slot->SetAddressLookup(addressLookup);
    slot->SetClock(readClock);
    // Until the list has taken the pointer, the unique_ptr still owns the slot and deletes it on
    // this early exit.
    if (slots.SetAt(-1, slot.get()) < 0) break;
    slot.release()->Start(nullptr, kLookupThreadStartDelayMs);
  }
  // With fewer slots than asked for the object still works, because names are spread over
  // slots.count. With none the flag stays clear, and a later call may try again.
  if (slots.count == 0) return 0;
  slotsReady.store(true, std::memory_order_release);
  return 1;
}

CDNSLookupThread* CHostInfo::GetSlot(int32_t index) {
  // The acquire load pairs with the release store in StartLookupThreads: a reader that sees true
  // also sees the complete list.
  if (!slotsReady.load(std::memory_order_acquire) || index < 0 || index >= slots.count) {
    return nullptr;
  }
  return slots.items[index];
}

int32_t CHostInfo::GetHostByName(const char* host, int32_t port, SocketAddress* address,
                                 int32_t synchronous) {
  if (host != nullptr) WriteLog("GetHostByName:", host, static_cast<int32_t>(strlen(host)));
  if (host == nullptr || *host == 0) return kHostLookupNotFound;
  *address = MakeSocketAddress(0, port);
  uint32_t networkAddress = 0;
  if (ParseInetAddress(host, &networkAddress)) {
    address->address = networkAddress;
    return kHostLookupFound;
  }
  if (synchronous != 0) {
    std::vector<uint32_t> addresses;
    // On this path a resolver error and an empty answer both give -5; -4 and -3 come only from the
    // path through the slots.
    if (addressLookup(host, nullptr, HostLookupHints::kIPv4Stream, &addresses) != 0 ||
        addresses.empty()) {
      return kHostLookupNotFound;
    }
    address->address = addresses.front();
    return kHostLookupFound;
  }
  // Without started slots nobody would ever answer a queued name.
  if (!slotsReady.load(std::memory_order_acquire)) return kHostLookupFailed;
  // The same name must reach the same slot on each poll, or its pending entry would not be found.
  // The hash ignores case and the count is fixed by now, so "Mail.test" and "mail.test" share one
  // slot.
  const int32_t index = HashKeyText(host, false, slots.count);
  const int32_t result = slots.items[index]->Lookup(host, &networkAddress);
  if (result == kSlotLookupFound) address->address = networkAddress;
  return result;
}

int32_t CHostInfo::GetExternalIdentity(CStr& text) {
  return GetIdentityPart(IdentityPart::kPreferred, text);
}

int32_t CHostInfo::GetExternalIP(CStr& text) {
  return GetIdentityPart(IdentityPart::kAddress, text);
}

int32_t CHostInfo::GetExternalHostName(CStr& text) {
  return GetIdentityPart(IdentityPart::kHostName, text);
}

// Text is assigned whatever the result, so after a failed query it is empty unless another thread
// stored an identity meanwhile. One known part is enough to skip the query: with only the address
// known, kHostName gives an empty text and 0.
int32_t CHostInfo::GetIdentityPart(IdentityPart part, CStr& text) {
  int32_t result = 0;
  bool known;
  {
    std::lock_guard<std::mutex> hold(identityLock);
    known = externalAddress.IsNotEmpty() || externalHostName.IsNotEmpty();
  }
  // Runs with identityLock released, because QueryExternalIdentity takes that same non-recursive
  // mutex.
  if (!known) result = QueryExternalIdentity();
  std::lock_guard<std::mutex> hold(identityLock);
  switch (part) {
    case IdentityPart::kPreferred:
      text.Assign(externalAddress.IsNotEmpty() ? externalAddress : externalHostName);
      break;
    case IdentityPart::kAddress: text.Assign(externalAddress); break;
    case IdentityPart::kHostName: text.Assign(externalHostName); break;
  }
  return result;
}

int32_t CHostInfo::QueryExternalIdentity() {
  CExternalIdentitySource* source;
  int32_t transport;
  {
    std::lock_guard<std::mutex> hold(identityLock);
    const TimeValue now = readClock();
    const TimeValue last = lastExternalQuery;
    // Stored under the same lock as the test, so of two threads arriving together only one can go
    // on to the source. A call 300 seconds after the previous one is still refused; one after 301
    // passes.
    lastExternalQuery = now;
    if (now - last <= kExternalQueryInterval) return kHostLookupFailed;
    source = identitySource.get();
    transport = useWinInet;
  }
  if (source == nullptr) return kHostLookupFailed;
  int32_t status = 0;
  CStr body;
  // Fetch may block for many seconds, so it works on local copies with the lock released.
  const int32_t result =
      source->Fetch(transport, kExternalConnectSeconds, kExternalReceiveSeconds, &status, &body);
  CStr address;
  CStr hostName;
  const bool answered = result == 0 && status == kHttpStatusOk &&
                        ParseIdentityReply(body, &address, &hostName);
  std::lock_guard<std::mutex> hold(identityLock);
  // The flag affects later queries only: this one still fails, and the next to get through asks
  // for the client's own socket.
  if (result == kIdentityTransportUnavailable) useWinInet = 0;
  if (!answered) return kHostLookupFailed;
  // Both texts change under one lock, so readers never pair a new address with an old name. A
  // failed query returns before this and keeps what was known.
  externalAddress.Assign(address);
  externalHostName.Assign(hostName);
  return 0;
}

bool CHostInfo::ParseIdentityReply(const CStr& body, CStr* address, CStr* hostName) {
  std::string_view text(body.GetTextOrEmpty(), static_cast<size_t>(body.GetLength()));
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  const std::string addressText(text.substr(0, blank));
  uint32_t parsed = 0;
  if (!ParseDottedIPv4(addressText.c_str(), &parsed)) return false;
  std::string_view name = text.substr(blank + 1);
  while (!name.empty() && IsLineEnd(name.back())) name.remove_suffix(1);
  address->AssignCString(addressText.c_str());
  hostName->Empty();
  // An address alone is still worth having; a host name of other bytes is dropped.
  if (IsHostNameText(name)) hostName->SetBytes(static_cast<int32_t>(name.size()), name.data());
  return true;
}

// The host comes with a length and need not end in a zero byte.
int32_t CHostInfo::GetDomainFromHost(int32_t length, const char* host, int32_t outputSize,
                                     char* output) {
  if (host != nullptr && length > 0) WriteLog("GetDomainFromHost:", host, length);
  return CutHostToRegistrableDomain(suffixes, length, host, outputSize, output);
}

int32_t CHostInfo::OpenLog(const char* path) {
  if (path == nullptr || *path == 0) return 0;
  FileStatus status;
  if (FsStat(path, &status) == FsError::kNone) {
    CXStr aside(path);
    MakeUniqueFileName(aside, false);
    MoveFileReplacing(path, aside.GetTextOrEmpty());
  }
  auto file = std::make_unique<CDiskFile>(path);
  // The new file is opened before the lock is taken, so a failed open leaves a log already in use
  // running.
  if (!file->Open(kLogOpenWriteCode)) return 0;
  std::lock_guard<std::mutex> hold(logLock);
  log = std::move(file);
  return 1;
}

void CHostInfo::WriteLog(const char* label, const char* bytes, int32_t length) {
  // Held over all three writes, so lines from different threads do not mix.
  std::lock_guard<std::mutex> hold(logLock);
  if (!log) return;
  log->WriteText(label, false);
  log->Write(length, bytes, false);
  log->WriteText("\n", true);
}

int64_t CHostInfo::GetMemoryUsage() {
  int64_t bytes;
  {
    std::lock_guard<std::mutex> hold(identityLock);
    bytes = externalAddress.GetCapacity() + externalHostName.GetCapacity();
  }
  bytes += suffixes.MemoryUse() + kSlotPointerBytes * slotCount + kFixedBytes;
  // Slots are counted only once published, since StartLookupThreads may still be adding to the
  // list.
  if (slotsReady.load(std::memory_order_acquire)) {
    for (int32_t index = 0; index < slots.count; index++) {
      bytes += slots.items[index]->GetMemoryUsage();
    }
  }
  return bytes;
}

void CHostInfo::SetExternalIdentitySource(std::unique_ptr<CExternalIdentitySource> source) {
  std::lock_guard<std::mutex> hold(identityLock);
  identitySource = std::move(source);
}

CHostInfo* GetProcessHostInfo() { return processHostInfo.load(std::memory_order_acquire); }

// The replaced object is deleted on return, which waits for its lookup threads, so no caller may
// still be using a pointer from GetProcessHostInfo. A null argument just removes the current
// object.
void SetProcessHostInfo(std::unique_ptr<CHostInfo> hostInfo) {
  std::unique_ptr<CHostInfo> previous(
      processHostInfo.exchange(hostInfo.release(), std::memory_order_acq_rel));
}
