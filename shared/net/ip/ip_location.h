// CIPLocation: the IP location table. It maps an IPv4 address to a country ("location")
// through a list of address ranges, each naming one of up to 700 location records that
// are kept in the slot of their two-letter code; it is loaded from and saved to the
// location file, and built from a public IP-to-country CSV list.
//
// Interface:
//   CIPLocation()                 no ranges, the built-in locations, never loaded;
//   Load(path) -> 0 loaded or unchanged, -7 not a location file (or unreadable content),
//                 250 the file cannot be opened;
//   Save(path) -> 0, or 250 when the file cannot be written;
//   ImportCSV(path) -> 0 ranges added, -1 none, -5 the file is missing or empty;
//   Lookup(address, &index) -> 0 found, -2 the address is 0, -4 not found (index 0 then);
//   GetLocation(index), GetCodeByName(name), GetIndexByCode(code), GetRangeCount(),
//   GetMemoryUsage();
//   ParseIPv4(text) -> the address as a number, first octet most significant.
//
// The location file: "Version01.00\n", then one block of compressed data (CCompressedStr
// kind 1) holding "Locations\n", a line "code,name,latitude,longitude\n" per location,
// "IPRanges\n" and the ranges as 12-byte records (from, to, location index, each a
// little-endian 32-bit number), in table order.
//
// Lookups answer as a scan of the ranges in file order would: the first range that holds
// the address wins. An index of disjoint segments, built when the ranges change, gives
// that answer by binary search.
//
// Security: the location file and the CSV list come from outside (the file is downloaded
// by the file-cache updater). Range bounds are unsigned 32-bit numbers, compared as such;
// a loaded range whose location index lies outside the 700 slots or names an empty slot
// is dropped; codes outside "AA".."ZZ" are refused; the compressed block is bounded by
// CCompressedStr::Decompress.
#ifndef SHARED_NET_IP_IP_LOCATION_H
#define SHARED_NET_IP_IP_LOCATION_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

inline constexpr int32_t kIPLocationSlots = 700;
inline constexpr char kIPLocationVersionLine[] = "Version01.00\n";
inline constexpr int32_t kIPLocationVersionLength = 13;
inline constexpr char kIPLocationLocationsLine[] = "Locations\n";
inline constexpr char kIPLocationRangesLine[] = "IPRanges\n";
inline constexpr int32_t kIPLocationRangeRecordBytes = 12;
// The fixed part of the memory report: the slots and the table object.
inline constexpr int64_t kIPLocationBaseMemory = 19660;

// Results of Load, Save, ImportCSV and Lookup.
inline constexpr int32_t kIPLocationOk = 0;
inline constexpr int32_t kIPLocationNoneAdded = -1;
inline constexpr int32_t kIPLocationZeroAddress = -2;
inline constexpr int32_t kIPLocationNotFound = -4;
inline constexpr int32_t kIPLocationNoInput = -5;
inline constexpr int32_t kIPLocationBadFile = -7;
inline constexpr int32_t kIPLocationCannotOpen = 250;

struct CIPLocationRecord {
  CStr name;
  CStr code;
  double latitude = 0;
  double longitude = 0;
};

struct CIPLocationRange {
  uint32_t from = 0;
  uint32_t to = 0;
  int32_t location = 0;
};

class CIPLocation {
 public:
  CIPLocation();
  virtual ~CIPLocation();
  CIPLocation(const CIPLocation&) = delete;
  CIPLocation& operator=(const CIPLocation&) = delete;

  int32_t Load(const char* path);
  int32_t Save(const char* path);
  int32_t ImportCSV(const char* path);
  int32_t Lookup(const char* address, int32_t* index);
  // The same on a number; 0 is looked up like any other.
  int32_t LookupNumber(uint32_t address, int32_t* index) const;

  // The record in that slot, or null.
  const CIPLocationRecord* GetLocation(int32_t index) const;
  const char* GetCodeByName(const char* name) const;
  int32_t GetIndexByCode(const char* code) const;
  int32_t GetRangeCount() const { return static_cast<int32_t>(ranges.size()); }
  const CIPLocationRange& GetRange(int32_t index) const { return ranges[static_cast<size_t>(index)]; }
  int64_t GetMemoryUsage() const;
  TimeValue GetLastLoad() const { return lastLoad; }

  // The slot of a code of two upper-case letters, or -1.
  static int32_t SlotOfCode(const char* code);

 private:
  void Clear();
  void AddBuiltInLocations();
  // Makes (or fills in) the record of a slot.
  CIPLocationRecord* SetLocation(int32_t slot, const char* code, const char* name, double latitude,
                                 double longitude, bool keepExisting);
  void AppendRange(uint32_t from, uint32_t to, int32_t location);
  int32_t ParseContent(const CStr& content);
  void BuildIndex();

  // One segment of the index: from start up to the next segment's start, the location of
  // the first range holding it, or -1 where no range does.
  struct Segment {
    uint32_t start;
    int32_t location;
  };

  TimeValue lastLoad = 0;
  std::vector<CIPLocationRange> ranges;  // in file order
  std::array<std::unique_ptr<CIPLocationRecord>, kIPLocationSlots> locations;
  std::vector<Segment> index;  // sorted by start; the first starts at 0
};

uint32_t ParseIPv4(const char* text);

#endif  // SHARED_NET_IP_IP_LOCATION_H
