// CDNSBLChecker: asks DNS-based lists whether an IPv4 address or a domain is listed.
// IP lists (classic block lists) are asked with the reversed address, domain lists
// (lists of URL domains, the SURBL lists among them) with the registrable domain; the
// combined SURBL zone answers with one bit per sub-list.
//
// Interface:
//   CDNSBLChecker(timeoutSeconds, slotCount)  a host-information object with its own
//       lookup slots, which answer asynchronously: a check answers pending (-1) until the
//       DNS answer is there and is simply asked again;
//   AddList(text, actionLevel, domainList), AddLists(list, actionLevel, domainList):
//       "zone" or "zone:mask"; a text beginning "off(" (any case) is switched off; a text
//       with "surbl" (any case) is a domain list; one with "backscatter" is asked only for
//       bounces and postmaster senders;
//   ClearLists()         drops every list, keeping the lookup slots;
//   SetupSURBLMulti()    folds the SURBL lists of the combined list's level into it;
//   Query(now, start, sender, address, &best, port, blocking) -> kDNSBLListed (1),
//       kDNSBLNotListed (0), kDNSBLPending (-1), kDNSBLFailed (-2: the address did not
//       resolve or is 0.0.0.0), kDNSBLInvalid (-3), kDNSBLTimeout (-4: pending for longer
//       than the time-out between start and now; best is the pending list): the IP lists;
//   Check(text, &best, port, blocking) -> 1, 0 or -1: the IP lists, then the domain lists;
//   QueryDomainList(zone, length, name, &bits, &answerText) -> 1, 0 or -1;
//   CheckBlocking(text)  Check, asked again every 10 ms while it is pending;
//   TestDNSBL(listText, address) -> CheckBlocking's result (dnsbl_self_test.cpp): a
//       checker with the one list given (without one: a public IP list and the SURBL
//       zones) checks the address and shows "<address>[ vs <list>]=<word>" in an
//       information box titled "<product> Test" (words: "Listed", "Not listed",
//       "Failed", "Invalid", "Timeout", "Unknown"); without an address nothing is asked
//       and the answer is 0.
// An answer lists only when its first octet is 127 and its last octet shares a bit with
// the list's mask (default 255); the highest action level among listing lists wins.
//
// Security: the checked texts come from peers (client addresses, sender domains, URL
// hosts); they are only reversed or cut to their registrable domain and looked up as DNS
// names, never interpreted otherwise. Nothing here raises an error to the caller.
//
// Concurrency: the scratch texts live in the object, so one checker serves one thread at
// a time; the lookups run on the slots' threads.
#ifndef MAILSERVER_SMTP_DNSBL_CHECKER_H
#define MAILSERVER_SMTP_DNSBL_CHECKER_H

#include <cstdint>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/net/host/host_info.h"

class CSZList;

inline constexpr int32_t kDNSBLListed = 1;
inline constexpr int32_t kDNSBLNotListed = 0;
inline constexpr int32_t kDNSBLPending = -1;
inline constexpr int32_t kDNSBLFailed = -2;
inline constexpr int32_t kDNSBLInvalid = -3;
inline constexpr int32_t kDNSBLTimeout = -4;

inline constexpr int32_t kDNSBLDefaultMask = 255;
// What the SMTP server and the spam filter build their checkers with.
inline constexpr int32_t kDNSBLCheckerTimeoutSeconds = 180;
inline constexpr int32_t kDNSBLCheckerSlots = 12;
inline constexpr int32_t kDNSBLAllowLevel = 5;
// The combined SURBL zone and the suffix of every SURBL zone.
inline constexpr const char* kSURBLMultiZone = "multi.surbl.org";
inline constexpr const char* kSURBLSuffix = "surbl.org";

class CDNSBLEntry {
 public:
  CDNSBLEntry(const char* text, int32_t level);

  bool backscatter = false;
  CStr zone;
  int32_t mask = kDNSBLDefaultMask;
  int32_t actionLevel = 0;
  const char* answerText = nullptr;  // static text, set when a domain list lists a name
};

// Owns its entries.
class CDNSBLEntryList : public CExtendibleList<CDNSBLEntry> {
 public:
  ~CDNSBLEntryList() override { DeleteAll(); }
  void Remove(int32_t index) { delete RemoveAt(index); }
};

class CDNSBLChecker : public CHostInfo {
 public:
  CDNSBLChecker(int32_t timeoutSeconds, int32_t slotCount);

  void AddList(const char* text, int32_t actionLevel, bool domainList);
  void AddLists(const CSZList* list, int32_t actionLevel, bool domainList);
  void SetupSURBLMulti();
  // Drops every list (a reconfiguration adds them again); the lookup slots stay.
  void ClearLists();
  int32_t Query(TimeValue now, TimeValue start, const char* sender, const char* address,
                CDNSBLEntry** best, int32_t port, bool blocking);
  int32_t Check(const char* text, CDNSBLEntry** best, int32_t port, bool blocking);
  int32_t QueryDomainList(const char* zone, int32_t nameLength, const char* name,
                          int32_t* answerBits, const char** answerText);
  int32_t CheckBlocking(const char* text);

  const CDNSBLEntryList& GetIPLists() const { return ipLists; }
  const CDNSBLEntryList& GetDomainLists() const { return domainLists; }
  int32_t GetHighestActionLevel() const { return highestActionLevel; }

 private:
  // The resolver of the checked addresses and of registrable domains: the process's
  // host-information object, or this one where the process has none.
  CHostInfo& ProcessHostInfo();
  // The last octet of an answer for `name` when its first octet is 127; kDNSBLPending,
  // kDNSBLNotListed otherwise.
  int32_t LookUpListAnswer(const char* name, int32_t port, bool blocking, int32_t* lastOctet);

  CStr reversedAddress;
  CStr queryName;
  CStr checkedText;
  CDNSBLEntryList ipLists;
  CDNSBLEntryList domainLists;
  int32_t highestActionLevel = 0;
  int32_t timeout;
};

int32_t TestDNSBL(const char* listText, const char* address);

#endif  // MAILSERVER_SMTP_DNSBL_CHECKER_H
