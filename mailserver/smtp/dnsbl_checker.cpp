// CDNSBLChecker: adding lists, the IP-list and domain-list questions (see dnsbl_checker.h).
#include "mailserver/smtp/dnsbl_checker.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/platform/host_address_lookup.h"

namespace {

constexpr int32_t kRegistrableDomainSize = 1024;
// The pause between two rounds of CheckBlocking, in milliseconds.
constexpr int kBlockingPollMs = 10;

// The sub-lists of the combined SURBL zone, in the order their bits are tested.
struct SURBLSubList {
  // The bits are tested in table order and the first match names the answer, so 6 (2 + 4) is
  // reported with the text of bit 2.
  int32_t bit;
  const char* text;
};
constexpr SURBLSubList kSURBLSubLists[] = {
    {2, "sc.surbl.org (multi.surbl.org)"}, {4, "ws.surbl.org (multi.surbl.org)"},
    {8, "ph (multi.surbl.org)"},           {16, "ob.surbl.org (multi.surbl.org)"},
    {32, "ab.surbl.org (multi.surbl.org)"}, {64, "jp (multi.surbl.org)"}};

bool EqualNoCase(const char* first, const char* second) {
  const size_t length = strlen(first);
  return strlen(second) == length &&
         AsciiMemEqualNoCase(first, second, static_cast<int32_t>(length));
}

bool ContainsNoCase(const char* text, const char* part) {
  return StrFindNoCase(text, part) != nullptr;
}

uint8_t Octet(uint32_t networkAddress, int index) {
  return static_cast<uint8_t>((networkAddress >> (8 * index)) & 0xFF);
}

}  // namespace

// Accepts "zone" or "zone:mask". With "list.example:6" the mask becomes 6 and the zone is cut to
// "list.example"; without a colon the mask keeps its default and the whole text is the zone.
CDNSBLEntry::CDNSBLEntry(const char* text, int32_t level)
    : backscatter(strstr(text, "backscatter") != nullptr), zone(text), actionLevel(level) {
  const char* colon = strrchr(text, ':');
  if (colon != nullptr) {
    mask = atoi(colon + 1);
    zone.SetBytes(static_cast<int32_t>(colon - text), text);
  }
}

CDNSBLChecker::CDNSBLChecker(int32_t timeoutSeconds, int32_t slotCount)
    : CHostInfo(slotCount), timeout(timeoutSeconds) {}

// Prefers the process-wide host lookup and falls back to this object's own, so callers need no
// null check.
CHostInfo& CDNSBLChecker::ProcessHostInfo() {
  CHostInfo* process = GetProcessHostInfo();
  return process != nullptr ? *process : *this;
}

void CDNSBLChecker::AddList(const char* text, int32_t actionLevel, bool domainList) {
  // Entries that start with "off(", in any letter case, are skipped like empty ones.
  if (text == nullptr || *text == 0 || AsciiStrEqualNoCaseN(text, "off(", 4)) return;
  if (actionLevel > highestActionLevel) highestActionLevel = actionLevel;
  auto* entry = new CDNSBLEntry(text, actionLevel);
  // A name containing "surbl" goes to the domain lists even when the caller asks for a client-IP
  // list.
  CDNSBLEntryList& lists = domainList || ContainsNoCase(text, "surbl") ? domainLists : ipLists;
  // The list owns the entry once it is stored; a negative index means it was not, so the entry is
  // freed here.
  if (lists.SetAt(-1, entry) < 0) delete entry;
  StartLookupThreads();
}

void CDNSBLChecker::AddLists(const CSZList* list, int32_t actionLevel, bool domainList) {
  if (list == nullptr) return;
  for (int32_t index = 0; index < list->GetCount(); index++) {
    AddList(list->GetAt(index), actionLevel, domainList);
  }
}

void CDNSBLChecker::ClearLists() {
  ipLists.DeleteAll();
  domainLists.DeleteAll();
  // Query stops early once a hit reaches this level, so a value left from the old lists would keep
  // it from stopping at the highest new one.
  highestActionLevel = 0;
}

// Replaces the separate SURBL lists that share the combined zone's action level with one entry for
// the combined zone. Lists of another level stay, since their hits lead to a different action.
void CDNSBLChecker::SetupSURBLMulti() {
  if (domainLists.count < 2) return;
  const CDNSBLEntry* combined = nullptr;
  for (int32_t index = 0; index < domainLists.count && combined == nullptr; index++) {
    if (EqualNoCase(domainLists.items[index]->zone.GetTextOrEmpty(), kSURBLMultiZone)) {
      combined = domainLists.items[index];
    }
  }
  if (combined == nullptr) return;
  // Copied out first, because the loop below can remove the combined entry itself.
  const int32_t level = combined->actionLevel;
  // Runs from the end so that a removal does not shift the entries still to be visited.
  for (int32_t index = domainLists.count - 1; index >= 0; index--) {
    const CDNSBLEntry* entry = domainLists.items[index];
    if (entry->actionLevel == level && ContainsNoCase(entry->zone.GetTextOrEmpty(), kSURBLSuffix)) {
      domainLists.Remove(index);
    }
  }
  auto* fresh = new CDNSBLEntry(kSURBLMultiZone, level);
  if (domainLists.SetAt(-1, fresh) < 0) delete fresh;
}

int32_t CDNSBLChecker::LookUpListAnswer(const char* name, int32_t port, bool blocking,
                                        int32_t* lastOctet) {
  SocketAddress answer{};
  const int32_t result = GetHostByName(name, port, &answer, blocking ? 1 : 0);
  if (result == kHostLookupPending) return kDNSBLPending;
  // A listing is an answer in 127.x.x.x. Any other address, and a lookup that fails, counts as not
  // listed.
  if (result != kHostLookupFound || Octet(answer.address, 0) != 127) return kDNSBLNotListed;
  *lastOctet = Octet(answer.address, 3);
  return kDNSBLListed;
}

int32_t CDNSBLChecker::Query(TimeValue now, TimeValue start, const char* sender,
                             const char* address, CDNSBLEntry** best, int32_t port,
                             bool blocking) {
  if (ipLists.count == 0) return kDNSBLNotListed;
  reversedAddress.Empty();
  // Backscatter lists are asked just for an empty sender or one containing "postmaster". Check
  // passes a null sender and so includes them.
  const bool bounceOrPostmaster =
      sender == nullptr || *sender == 0 || ContainsNoCase(sender, "postmaster");
  int32_t result = kDNSBLNotListed;
  int32_t resolution = kDNSBLNotListed;
  int32_t bestLevel = -1;
  CDNSBLEntry* pendingEntry = nullptr;
  for (int32_t index = 0; index < ipLists.count; index++) {
    CDNSBLEntry* entry = ipLists.items[index];
    if (entry->backscatter && !bounceOrPostmaster) continue;
    // The address is resolved when the first applicable list needs it, and a filled
    // reversedAddress marks it as done for the rest.
    if (reversedAddress.GetLength() == 0) {
      if (address == nullptr || *address == 0) {
        resolution = kDNSBLInvalid;
        continue;
      }
      SocketAddress resolved{};
      const int32_t found = ProcessHostInfo().GetHostByName(address, port, &resolved, 0);
      if (found == kHostLookupPending) {
        resolution = kDNSBLPending;
        continue;
      }
      if (found != kHostLookupFound || resolved.address == 0) {
        resolution = kDNSBLFailed;
        continue;
      }
      reversedAddress.Format("%u.%u.%u.%u.", Octet(resolved.address, 3),
                             Octet(resolved.address, 2), Octet(resolved.address, 1),
                             Octet(resolved.address, 0));
    }
    queryName.Assign(reversedAddress);
    queryName.AppendCStr(entry->zone);
    int32_t lastOctet = 0;
    const int32_t answer = LookUpListAnswer(queryName.GetTextOrEmpty(), port, blocking, &lastOctet);
    if (answer == kDNSBLPending) {
      result = kDNSBLPending;
      pendingEntry = entry;
    } else if (answer == kDNSBLListed && (lastOctet & entry->mask) != 0) {
      result = kDNSBLListed;
      if (entry->actionLevel > bestLevel) {
        bestLevel = entry->actionLevel;
        if (best != nullptr) *best = entry;
      }
      // No list can outrank this hit, so the remaining ones need not be asked. The level covers
      // the domain lists too, so a higher one there keeps this loop going.
      if (bestLevel == highestActionLevel) return kDNSBLListed;
    }
  }
  // A zero for either time turns the time-out off. With a limit of 180, 180 seconds still wait and
  // 181 time out; best then names a list that did not answer.
  if (result == kDNSBLPending && now != 0 && start != 0 && now - start > timeout) {
    if (best != nullptr) *best = pendingEntry;
    return kDNSBLTimeout;
  }
  if (result != kDNSBLNotListed) return result;
  // No list had a hit or a pending answer, so the state of resolving the address is reported,
  // which sets an unresolved address apart from an unlisted one.
  return resolution == kDNSBLPending ? kDNSBLPending : resolution;
}

// The answer text is either a constant or the zone pointer passed in, so it lives no longer than
// the caller's zone.
int32_t CDNSBLChecker::QueryDomainList(const char* zone, int32_t nameLength, const char* name,
                                       int32_t* answerBits, const char** answerText) {
  queryName.SetBytes(nameLength, name);
  queryName.AppendChar('.');
  queryName.Append(zone);
  int32_t lastOctet = 0;
  const int32_t answer = LookUpListAnswer(queryName.GetTextOrEmpty(), 0, false, &lastOctet);
  if (answer != kDNSBLListed) return answer;
  if (answerBits != nullptr) *answerBits = lastOctet;
  if (EqualNoCase(zone, kSURBLMultiZone)) {
    if (answerText != nullptr) {
      *answerText = kSURBLMultiZone;
      for (const SURBLSubList& subList : kSURBLSubLists) {
        if ((lastOctet & subList.bit) != 0) {
          *answerText = subList.text;
          break;
        }
      }
    }
    return kDNSBLListed;
  }
  // Outside the combined zone, a last number of 0 or 1 does not count as a listing.
  if (lastOctet <= 1) return kDNSBLNotListed;
  if (answerText != nullptr) *answerText = zone;
  return kDNSBLListed;
}

int32_t CDNSBLChecker::Check(const char* text, CDNSBLEntry** best, int32_t port, bool blocking) {
  const int32_t ipResult = Query(0, 0, nullptr, text, best, port, blocking);
  if (ipResult == kDNSBLListed) return kDNSBLListed;
  const bool ipPending = ipResult == kDNSBLPending;
  if (text == nullptr || *text == 0) return ipPending ? kDNSBLPending : kDNSBLNotListed;

  uint32_t literal = 0;
  char domain[kRegistrableDomainSize];
  if (strchr(text, '.') != nullptr && ParseInetAddress(text, &literal) &&
      strspn(text, "0123456789.") == strlen(text)) {
    checkedText.Format("%u.%u.%u.%u", Octet(literal, 3), Octet(literal, 2), Octet(literal, 1),
                       Octet(literal, 0));
  } else if (ProcessHostInfo().GetDomainFromHost(static_cast<int32_t>(strlen(text)), text,
                                                 kRegistrableDomainSize - 1, domain) == 0) {
    checkedText.AssignCString(domain);
  } else {
    return ipPending ? kDNSBLPending : kDNSBLNotListed;
  }

  bool listed = false;
  bool domainPending = false;
  int32_t bestLevel = -1;
  for (int32_t index = 0; index < domainLists.count; index++) {
    CDNSBLEntry* entry = domainLists.items[index];
    int32_t bits = 0;
    const char* answer = nullptr;
    // checkedText has to be a buffer of its own, because each call rebuilds queryName from it.
    const int32_t found = QueryDomainList(entry->zone.GetTextOrEmpty(), checkedText.GetLength(),
                                          checkedText.GetTextOrEmpty(), &bits, &answer);
    if (found == kDNSBLPending) {
      domainPending = true;
    } else if (found == kDNSBLListed && (bits & entry->mask) != 0) {
      listed = true;
      entry->answerText = answer;
      if (entry->actionLevel > bestLevel) {
        bestLevel = entry->actionLevel;
        if (best != nullptr) *best = entry;
      }
      // An allow-level hit ends the search, even with other lists pending.
      if (bestLevel >= kDNSBLAllowLevel) return kDNSBLListed;
    }
  }
  // A hit is reported even when other lists are still pending, so best may not yet be the highest
  // level possible.
  if (listed) return kDNSBLListed;
  return ipPending || domainPending ? kDNSBLPending : kDNSBLNotListed;
}

int32_t CDNSBLChecker::CheckBlocking(const char* text) {
  CDNSBLEntry* best = nullptr;
  int32_t result;
  // Sleeps between rounds, and each round walks the lists again until none of the answers it needs
  // is pending. The calling thread is held that long.
  while ((result = Check(text, &best, 80, false)) == kDNSBLPending) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kBlockingPollMs));
  }
  return result;
}
