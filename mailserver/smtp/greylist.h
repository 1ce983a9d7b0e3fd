// CGreylist: the SMTP server's greylist, the triplets (client IP, envelope sender,
// recipient) it has seen, deciding whether a triplet is refused for now or passed, kept
// in memory and in "data/greylist/root.dat" under the program folder.
//
// Interface (CGreylist):
//   Configure(block, goodExpiry, badExpiry, ipMode, schedule) -> 0 or Load's result when
//       a changed IP mode made it save and reload (when the save fails, the entries are
//       re-keyed in memory instead and the answer is -4, so none is lost); ipMode 1..3
//       compares that many leading octets
//       of the client address, any other value all four; the schedule list ("Mon9",
//       "sat23", ...) names the hours in which greylisting applies (the list is taken);
//   Check(ip, sender, recipient) -> kGreylistRefuse (-1), kGreylistPass (1), or
//       kGreylistNotScheduled (3) outside the scheduled hours;
//   Load() -> 0, or -4 when the file cannot be opened or does not start with the header
//       (the store in memory is then left as it was); a record cut short by the end of
//       the file ends the load, the records before it stay;
//   Save() -> 0 (saved, or nothing changed), -4 when the file could not be written (the
//       store stays modified);
//   Flush()   merges the recent entries and writes the text dump "<file>.txt";
//   Expire(forced), MergeRecent(), GetMemoryUsage(), and for tests SetPath and SetClock.
//   The destructor saves.
//
// Entries: a key hash (masked IP XOR FNV-1 of the sender XOR FNV-1 of the recipient) and
// the masked IP, sender (absent for the null sender) and recipient order the lists, each
// descending. New triplets go to a small sorted recent list (at most 750 entries) and are
// merged into the main list only when it overflows or the store is saved, so the large
// main list is sorted rarely; both are searched binary.
//
// File (little-endian): the header "qzv.grey.01.00.00:", then per main-list entry: IP (4
// bytes, address order), first-seen time (4, signed), attempts (2), passes (2), sender
// length (2) and bytes, recipient length (2) and bytes. Save replaces the file in one
// step (temporary file, fsync, rename), so a crash leaves the old or the new file.
//
// Security: the file is read with every length checked against what is left of it, so a
// damaged file never reads past its end; at most kGreylistMaxEntries records are loaded.
//
// Concurrency: main thread only; no lock.
#ifndef MAILSERVER_SMTP_GREYLIST_H
#define MAILSERVER_SMTP_GREYLIST_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/base/time/week_schedule.h"

class CSZList;

inline constexpr int32_t kGreylistRefuse = -1;
inline constexpr int32_t kGreylistPass = 1;
inline constexpr int32_t kGreylistNotScheduled = 3;
inline constexpr int32_t kGreylistFileError = -4;

inline constexpr int32_t kGreylistMaxEntries = 200000;
inline constexpr int32_t kGreylistRecentLimit = 750;
inline constexpr TimeValue kGreylistExpiryInterval = 60;

class CGreylistEntry {
 public:
  // ip as the address parser gives it (the four bytes in address order).
  CGreylistEntry(uint32_t ip, uint32_t mask, const char* sender, const char* recipient);

  // Recomputes the masked IP and the key hash for another IP mask.
  void SetMask(uint32_t mask);
  // now, block, good expiry, bad expiry -> kGreylistRefuse or kGreylistPass.
  int32_t Advance(TimeValue now, TimeValue block, TimeValue goodExpiry, TimeValue badExpiry);
  // Whether the entry has lapsed at `now`.
  bool IsExpired(TimeValue now, TimeValue goodExpiry, TimeValue badExpiry) const;
  static int Compare(CGreylistEntry* const* first, CGreylistEntry* const* second);

  uint32_t keyHash = 0;
  uint32_t ip = 0;
  uint32_t maskedIp = 0;
  bool hasSender = false;
  std::string sender;     // lower case; empty and !hasSender for the null sender
  std::string recipient;  // lower case
  int32_t firstSeen = 0;
  uint16_t attempts = 1;
  uint16_t passes = 0;
};

class CGreylistEntryList : public CExtendibleList<CGreylistEntry> {
 public:
  CGreylistEntryList() { compare = &CGreylistEntry::Compare; }
  ~CGreylistEntryList() override { DeleteAll(); }
};

class CGreylist {
 public:
  CGreylist();
  ~CGreylist();
  CGreylist(const CGreylist&) = delete;
  CGreylist& operator=(const CGreylist&) = delete;

  int32_t Configure(TimeValue block, TimeValue goodExpiry, TimeValue badExpiry, int32_t ipMode,
                    std::unique_ptr<CSZList> schedule);
  int32_t Check(const char* ip, const char* sender, const char* recipient);
  int32_t Load();
  int32_t Save();
  void Flush();
  void MergeRecent();
  void Expire(bool forced);
  int64_t GetMemoryUsage() const;

  int32_t GetMainCount() const { return mainList.count; }
  int32_t GetRecentCount() const { return recentList.count; }
  bool IsModified() const { return modified; }
  void SetPath(const char* newPath) { path.AssignCString(newPath); }
  void SetClock(TimeValue (*clock)()) { readClock = clock; }

  // The mask that keeps the first ipMode octets of an address in address order.
  static uint32_t MaskOfMode(int32_t ipMode);

 private:
  void AddEntry(std::unique_ptr<CGreylistEntry> entry);
  bool WriteDump();
  void RemoveAll();
  // Re-keys every entry for the current mask and sorts the main list again.
  void Rekey();

  CStr path;
  TimeValue blockTime = 1800;
  TimeValue goodExpiry = 3110400;
  TimeValue badExpiry = 18000;
  int32_t ipMode = 4;
  uint32_t mask = 0xFFFFFFFF;
  CGreylistEntryList mainList;
  CGreylistEntryList recentList;
  CWeekSchedule schedule;
  TimeValue lastExpiry = 0;
  bool modified = false;
  TimeValue (*readClock)();
};

#endif  // MAILSERVER_SMTP_GREYLIST_H
