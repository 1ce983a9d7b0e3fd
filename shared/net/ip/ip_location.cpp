// CIPLocation: the IP location table (see ip_location.h).
#include "shared/net/ip/ip_location.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "shared/base/compression/compressed_str.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/time/cached_clock.h"

namespace {

// One row of the table below. The code must be two upper-case letters, because AddBuiltInLocations
// uses the result of SlotOfCode as a slot without checking it for -1.
struct BuiltInLocation {
  const char* code;
  const char* name;
  double latitude;
  double longitude;
};

// The locations a table starts with; their names and positions carry over into every file
// built from a CSV list. Each position is that of the country's capital (or main city).
constexpr BuiltInLocation kBuiltInLocations[] = {
    {"AA", "Missing", 0, 0},
    {"ZZ", "Reserved", 0, 0},
    {"UU", "Unknown", 0, 0},
    {"AF", "Afghanistan", 34.5833, 69.2},
    {"AQ", "Antarctica", 0, 0},
    {"AR", "Argentina", -34.4833, -58.4833},
    {"AT", "Austria", 48.25, 16.3667},
    {"AU", "Australia", -35.3, 149.1333},
    {"BD", "Bangladesh", 23.7167, 90.4},
    {"BE", "Belgium", 50.8, 4.35},
    {"BG", "Bulgaria", 42.6833, 23.3167},
    {"BM", "Bermuda", 32.2833, -64.7833},
    {"BO", "Bolivia", -16.5, -68.15},
    {"BR", "Brazil", -15.7833, -47.9167},
    {"BS", "Bahamas", 25.0833, -77.35},
    {"BZ", "Belize", 17.25, -88.7667},
    {"CH", "Switzerland", 46.9167, 7.4667},
    {"CL", "Chile", -33.45, -70.6667},
    {"CN", "China", 39.9167, 116.3833},
    {"CO", "Colombia", 4.6, -74.0833},
    {"CS", "Czechoslovakia", 50.0833, 14.4667},
    {"CU", "Cuba", 23.1333, -82.3667},
    {"DE", "Germany", 52.5167, 13.4},
    {"DK", "Denmark", 55.6667, 12.5833},
    {"DO", "Dominican Republic", 18.4667, -69.9},
    {"DZ", "Algeria", 36.7667, 3.05},
    {"EG", "Egypt", 30.05, 31.25},
    {"ES", "Spain", 40.4, -3.6833},
    {"ET", "Ethiopia", 9.0333, 38.7},
    {"FI", "Finland", 60.1667, 24.9333},
    {"FR", "France", 48.8667, 2.3333},
    {"GB", "United Kingdom", 51.5, -0.1167},
    {"GH", "Ghana", 5.55, -0.2167},
    {"GI", "Gibraltar", 36.1333, -5.35},
    {"GL", "Greenland", 64.1833, -51.75},
    {"GR", "Greece", 37.9833, 23.7333},
    {"GT", "Guatemala", 14.6167, -90.5167},
    {"HK", "Hong Kong", 22.2833, 114.15},
    {"HN", "Honduras", 14.1, -87.2167},
    {"HT", "Haiti", 18.5333, -72.3333},
    {"HU", "Hungary", 47.5, 19.0833},
    {"ID", "Indonesia", -6.1667, 106.8167},
    {"IE", "Ireland", 53.3333, -6.25},
    {"IL", "Israel", 31.7667, 35.2333},
    {"IN", "India", 28.6, 77.2},
    {"IR", "Iran", 35.6667, 51.4167},
    {"IS", "Iceland", 64.15, -21.95},
    {"IT", "Italy", 41.9, 12.4833},
    {"JO", "Jordan", 31.95, 35.9333},
    {"JP", "Japan", 35.6833, 139.75},
    {"KE", "Kenya", -1.2833, 36.8167},
    {"KH", "Cambodia", 11.55, 104.9167},
    {"LB", "Lebanon", 33.8667, 35.5},
    {"LK", "Sri Lanka", 6.9167, 79.8333},
    {"LY", "Libya", 32.8833, 13.1667},
    {"MA", "Morocco", 34.0167, -6.8167},
    {"MG", "Madagascar", -18.9167, 47.5167},
    {"MX", "Mexico", 19.4333, -99.1333},
    {"MY", "Malaysia", 3.1667, 101.7},
    {"NG", "Nigeria", 9.0833, 7.5333},
    {"NI", "Nicaragua", 12.1333, -86.25},
    {"NL", "Netherlands", 52.35, 4.9167},
    {"NO", "Norway", 59.9167, 10.75},
    {"NP", "Nepal", 27.7167, 85.3167},
    {"NZ", "New Zealand", -41.3, 174.7833},
    {"PA", "Panama", 8.9667, -79.5333},
    {"PE", "Peru", -12.05, -77.05},
    {"PH", "Philippines", 14.6, 120.9667},
    {"PK", "Pakistan", 33.6833, 73.05},
    {"PL", "Poland", 52.25, 21.0},
    {"PR", "Puerto Rico", 18.4667, -66.1167},
    {"PT", "Portugal", 38.7167, -9.1333},
    {"PY", "Paraguay", -25.2667, -57.6667},
    {"RU", "Russia", 55.75, 37.6},
    {"SA", "Saudi Arabia", 24.6333, 46.7167},
    {"SD", "Sudan", 15.6, 32.5333},
    {"SE", "Sweden", 59.3333, 18.05},
    {"SG", "Singapore", 1.2833, 103.85},
    {"SN", "Senegal", 14.7333, -17.6333},
    {"SV", "El Salvador", 13.7, -89.2},
    {"TH", "Thailand", 13.75, 100.5167},
    {"TN", "Tunisia", 36.8, 10.1833},
    {"TR", "Turkey", 39.9333, 32.8667},
    {"UK", "United Kingdom", 51.5, -0.1167},
    {"US", "United States", 38.8833, -77.0333},
    {"UY", "Uruguay", -34.8667, -56.1667},
    {"VE", "Venezuela", 10.5, -66.9167},
    {"YU", "Yugoslavia", 44.8167, 20.4667},
    {"ZA", "South Africa", -25.7, 28.2167},
};

// The CSV fields a range line needs.
constexpr int32_t kCsvFieldStart = 0;
constexpr int32_t kCsvFieldEnd = 1;
// Zero-based, so a line needs at least five fields to be imported; the name two fields further on
// is optional.
constexpr int32_t kCsvFieldCode = 4;
constexpr int32_t kCsvFieldName = 6;
// The number of fields from which a name can be read: the name's index 6 plus one.
constexpr int32_t kCsvFieldCount = 7;

// Each byte is widened to uint32_t before the shift, so a top byte of 0x80 or more does not shift
// into the sign of an int. The bytes 01 02 00 00 give 1 + 2 * 256 = 513.
uint32_t ReadLittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Writes byte by byte, lowest first, so the file does not depend on the byte order of the host;
// ReadLittleEndian32 is the inverse.
void AppendLittleEndian32(CStr& out, uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  out.AppendBytes(4, bytes);
}

// Searches by length rather than as a C string, because the decompressed content holds binary
// range records that may contain zero bytes. The marker itself is an ordinary zero-terminated
// text.
const char* FindBytes(const char* begin, const char* end, const char* marker) {
  const size_t length = strlen(marker);
  if (end < begin || static_cast<size_t>(end - begin) < length) return nullptr;
  return static_cast<const char*>(memmem(begin, static_cast<size_t>(end - begin), marker, length));
}

// A decimal number of the CSV list: digits only, at most 2^32 - 1.
bool ParseUnsigned32(const std::string& text, uint32_t* value) {
  // Ten digits are enough for 4294967295, and at most ten digits always fit in the 64-bit sum, so
  // one range check after the loop suffices: "4294967296" is refused there. Longer texts are
  // refused even when they only have leading zeros.
  if (text.empty() || text.size() > 10) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// The fields of one CSV line: each in double quotes (quotes are taken off), separated by
// commas.
std::vector<std::string> SplitCsvLine(const char* line, size_t length) {
  // A comma splits only outside quotes: the line "1","a,b" gives the two fields 1 and a,b.
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (size_t position = 0; position < length; position++) {
    const char c = line[position];
    if (c == '"') {
      // Every quote just toggles the state and is dropped, so a doubled quote inside a field
      // leaves no quote behind.
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  // The last field has no comma after it and is added here; even an empty line therefore yields
  // one empty field.
  fields.push_back(field);
  return fields;
}

}  // namespace

uint32_t ParseIPv4(const char* text) {
  if (text == nullptr) return 0;
  uint32_t address = 0;
  const char* cursor = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (*cursor < '0' || *cursor > '9') break;
    uint32_t part = 0;
    while (*cursor >= '0' && *cursor <= '9') part = part * 10 + static_cast<uint32_t>(*cursor++ - '0');
    address |= part << shift;
    if (*cursor != '.') break;
    cursor++;
  }
  return address;
}

CIPLocation::CIPLocation() { AddBuiltInLocations(); }

CIPLocation::~CIPLocation() = default;

// The checks run from left to right and stop at the first failure, so a shorter text is never read
// past its end. "AA" is slot 0, "US" is 20 * 26 + 18 = 538 and "ZZ" is 675, so every result fits
// in the 700 slots.
int32_t CIPLocation::SlotOfCode(const char* code) {
  if (code == nullptr || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z' || code[2] != 0) {
    return -1;
  }
  return (code[0] - 'A') * 26 + (code[1] - 'A');
}

void CIPLocation::AddBuiltInLocations() {
  for (const BuiltInLocation& location : kBuiltInLocations) {
    SetLocation(SlotOfCode(location.code), location.code, location.name, location.latitude,
                location.longitude, false);
  }
}

// The slot is not checked here; callers must pass one inside the table. With keepExisting, a
// record already there keeps its name and position. Otherwise a new record replaces it, and
// pointers handed out earlier by GetLocation for that slot become invalid.
CIPLocationRecord* CIPLocation::SetLocation(int32_t slot, const char* code, const char* name, double latitude,
                                            double longitude, bool keepExisting) {
  std::unique_ptr<CIPLocationRecord>& record = locations[static_cast<size_t>(slot)];
  if (record != nullptr && keepExisting) {
    if (!record->code.IsNotEmpty()) record->code.AssignCString(code);
    return record.get();
  }
  record = std::make_unique<CIPLocationRecord>();
  record->code.AssignCString(code);
  record->name.AssignCString(name);
  record->latitude = latitude;
  record->longitude = longitude;
  return record.get();
}

// Empties the built-in locations too, but leaves lastLoad alone. Ranges and index go together,
// since the index is derived from the ranges.
void CIPLocation::Clear() {
  ranges.clear();
  index.clear();
  for (auto& record : locations) record.reset();
}

// Does not touch the index: lookups see the new range only after BuildIndex has run. The position
// in the vector is the range's priority, so the order of calls matters.
void CIPLocation::AppendRange(uint32_t from, uint32_t to, int32_t location) {
  ranges.push_back(CIPLocationRange{from, to, location});
}

int32_t CIPLocation::Load(const char* path) {
  if (path == nullptr) return kIPLocationCannotOpen;
  // A file older than the last attempt was read then (or failed then): not again.
  if (GetFileModifiedTime(path) < lastLoad) return kIPLocationOk;
  // Taken before the file is read, so a file changed during or after the read is not older than
  // this time and is read again by the next call.
  lastLoad = ReadSystemClock();
  // From here on a failure leaves the table empty, without the previous ranges and without the
  // built-in locations.
  Clear();
  char* buffer = nullptr;
  const int32_t length = ReadFileData(path, &buffer, nullptr, nullptr, "rb");
  if (buffer == nullptr) return kIPLocationCannotOpen;
  CCompressedStr content;
  char* owned = buffer;
  content.Adopt(length + 1, length, &owned);
  // The length is tested first, so memcmp does not compare beyond the end of a file shorter than
  // the version line.
  if (length < kIPLocationVersionLength ||
      memcmp(content.GetData(), kIPLocationVersionLine, kIPLocationVersionLength) != 0) {
    return kIPLocationBadFile;
  }
  // The version line is stored uncompressed; it has to be cut off so that Decompress sees only the
  // compressed block.
  content.KeepMid(kIPLocationVersionLength, length - kIPLocationVersionLength);
  if (content.Decompress() != kCompressOk) return kIPLocationBadFile;
  const int32_t result = ParseContent(content);
  if (result != kIPLocationOk) Clear();
  return result;
}

// Finds both section markers before storing anything, so content lacking one is refused with the
// table untouched. After that, location lines and range records that do not fit are skipped one by
// one without failing the load.
int32_t CIPLocation::ParseContent(const CStr& content) {
  const char* begin = content.GetData();
  if (begin == nullptr) return kIPLocationBadFile;
  const char* end = begin + content.GetLength();
  const char* locationsLine = FindBytes(begin, end, kIPLocationLocationsLine);
  if (locationsLine == nullptr) return kIPLocationBadFile;
  const char* text = locationsLine + strlen(kIPLocationLocationsLine);
  const char* rangesLine = FindBytes(text, end, kIPLocationRangesLine);
  if (rangesLine == nullptr) return kIPLocationBadFile;

  // The locations must be read before the ranges, because a range is kept only if its slot already
  // has a record.
  while (text < rangesLine) {
    const char* lineEnd = static_cast<const char*>(memchr(text, '\n', static_cast<size_t>(rangesLine - text)));
    if (lineEnd == nullptr) lineEnd = rangesLine;
    std::string line(text, static_cast<size_t>(lineEnd - text));
    text = lineEnd + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // code,name,latitude,longitude; a name may hold commas of its own.
    const size_t first = line.find(',');
    const size_t last = line.rfind(',');
    // With the last comma at position 0, last - 1 would wrap around and the search would find that
    // same comma again.
    const size_t secondLast = last == std::string::npos || last == 0 ? std::string::npos : line.rfind(',', last - 1);
    // The code ends at the first comma and the two numbers follow the last two, so three distinct
    // commas are needed. In "KR,Korea, South,37.5,127" they are at 2, 15 and 20, and the name is
    // the 12 characters from 3: "Korea, South".
    if (first == std::string::npos || secondLast == std::string::npos || secondLast <= first) continue;
    const std::string code = line.substr(0, first);
    const int32_t slot = SlotOfCode(code.c_str());
    if (slot < 0) continue;
    const std::string name = line.substr(first + 1, secondLast - first - 1);
    // strtod stops at the comma after the latitude, so the number need not be cut out first.
    const double latitude = strtod(line.c_str() + secondLast + 1, nullptr);
    const double longitude = strtod(line.c_str() + last + 1, nullptr);
    SetLocation(slot, code.c_str(), name.c_str(), latitude, longitude, false);
  }

  const auto* record = reinterpret_cast<const unsigned char*>(rangesLine + strlen(kIPLocationRangesLine));
  const auto* recordsEnd = reinterpret_cast<const unsigned char*>(end);
  // Whole records only: 30 bytes hold two records, and the remaining 6 bytes are ignored.
  for (; recordsEnd - record >= kIPLocationRangeRecordBytes; record += kIPLocationRangeRecordBytes) {
    // The stored number becomes signed here, so 0xFFFFFFFF turns into -1 and is caught by the test
    // for negative slots.
    const int32_t location = static_cast<int32_t>(ReadLittleEndian32(record + 8));
    // The index is a slot of the table: one outside the slots, or of an empty slot, is
    // not followed.
    if (location < 0 || location >= kIPLocationSlots || locations[static_cast<size_t>(location)] == nullptr) continue;
    AppendRange(ReadLittleEndian32(record), ReadLittleEndian32(record + 4), location);
  }
  BuildIndex();
  return kIPLocationOk;
}

// Ranges are written in table order, since the order decides which of two overlapping ranges wins
// after reloading. Their location numbers stay valid in the file because a slot follows from the
// code alone, not from the position of the line.
int32_t CIPLocation::Save(const char* path) {
  CCompressedStr content;
  content.Append(kIPLocationLocationsLine);
  for (const auto& record : locations) {
    if (record == nullptr || !record->code.IsNotEmpty()) continue;
    content.AppendCStr(record->code);
    content.AppendChar(',');
    content.AppendCStr(record->name);
    content.AppendFormat(",%f,%f\n", record->latitude, record->longitude);
  }
  content.Append(kIPLocationRangesLine);
  for (const CIPLocationRange& range : ranges) {
    AppendLittleEndian32(content, range.from);
    AppendLittleEndian32(content, range.to);
    AppendLittleEndian32(content, static_cast<uint32_t>(range.location));
  }
  // Only the two sections are compressed; the version line is put in front afterwards in plain
  // form, so that Load can check it before decompressing.
  if (content.Compress(kCompressPlain) != kCompressOk) return kIPLocationCannotOpen;
  CStr file(kIPLocationVersionLine);
  file.AppendCStr(content);
  // A short write counts as a failure too: the number of bytes written must equal the whole
  // length.
  if (path == nullptr || WriteFileData(path, file.GetLength(), file.GetData(), "wb", 1, 0) != file.GetLength()) {
    return kIPLocationCannotOpen;
  }
  return kIPLocationOk;
}

// Adds to what the table already holds instead of clearing it. Ranges from before stay in front of
// the new ones and win where they overlap.
int32_t CIPLocation::ImportCSV(const char* path) {
  char* buffer = nullptr;
  const int32_t length = path != nullptr ? ReadFileData(path, &buffer, nullptr, nullptr, "rb") : 0;
  CStr text;
  if (buffer != nullptr) {
    char* owned = buffer;
    text.Adopt(length + 1, length, &owned);
  }
  // Covers a null path as well, whose length was set to 0 above. The table and its index are
  // unchanged at this point.
  if (length <= 0) return kIPLocationNoInput;
  int32_t added = 0;
  const char* cursor = text.GetData();
  const char* end = cursor + length;
  while (cursor < end) {
    const char* lineEnd = cursor;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') lineEnd++;
    const char* line = cursor;
    // Steps over one line-end byte. For "\r\n" the next round starts at the '\n', finds an empty
    // line and skips it.
    cursor = lineEnd + 1;
    // Data lines start with a quote; whatever starts otherwise, such as an unquoted heading, is
    // passed over.
    if (lineEnd == line || *line != '"') continue;
    const std::vector<std::string> fields = SplitCsvLine(line, static_cast<size_t>(lineEnd - line));
    if (static_cast<int32_t>(fields.size()) <= kCsvFieldCode) continue;
    uint32_t from = 0;
    uint32_t to = 0;
    // A bound of 0 disqualifies the line, just as a number that does not parse does.
    if (!ParseUnsigned32(fields[kCsvFieldStart], &from) || !ParseUnsigned32(fields[kCsvFieldEnd], &to) ||
        from == 0 || to == 0) {
      continue;
    }
    const int32_t slot = SlotOfCode(fields[kCsvFieldCode].c_str());
    // Slot 0 ("AA", Missing) is never taken from a list.
    if (slot < 1 || slot >= kIPLocationSlots) continue;
    std::string name = static_cast<int32_t>(fields.size()) >= kCsvFieldCount ? fields[kCsvFieldName] : std::string();
    StrCapitalize(name.data(), true);
    // The zero position is used only for a slot without a record; a built-in location keeps its
    // name and coordinates.
    SetLocation(slot, fields[kCsvFieldCode].c_str(), name.c_str(), 0, 0, true);
    AppendRange(from, to, slot);
    added++;
  }
  BuildIndex();
  return added > 0 ? kIPLocationOk : kIPLocationNoneAdded;
}

// Turns overlapping ranges into disjoint segments. With 10-20 for A first and 15-30 for B second,
// the result is {0, -1}, {10, A}, {21, B}, {31, -1}: at 15 both are open, A still wins, and no
// segment is added. It must run after every change to ranges.
void CIPLocation::BuildIndex() {
  index.clear();
  if (ranges.empty()) return;
  // Sweep the boundaries in address order, keeping the ranges that hold the current
  // address; the one earliest in the table decides, as a scan in table order would.
  struct Event {
    uint64_t position;
    int32_t range;
    bool opens;
  };
  std::vector<Event> events;
  events.reserve(ranges.size() * 2);
  for (size_t position = 0; position < ranges.size(); position++) {
    const CIPLocationRange& range = ranges[position];
    // A reversed range holds no address; it stays in the table but gets no events.
    if (range.from > range.to) continue;
    events.push_back(Event{range.from, static_cast<int32_t>(position), true});
    // The closing event lies one past the last address. It needs 64 bits: for a range ending at
    // 4294967295 it is 4294967296, which would wrap to 0 in 32 bits.
    events.push_back(Event{static_cast<uint64_t>(range.to) + 1, static_cast<int32_t>(position), false});
  }
  // Events at the same position may come in any order, because all of them are applied before the
  // open ranges are consulted. A range's own two events never share a position.
  std::sort(events.begin(), events.end(),
            [](const Event& a, const Event& b) { return a.position < b.position; });
  // Holds table positions in ascending order, so its first element is the open range that is
  // earliest in the table.
  std::set<int32_t> open;
  // This segment guarantees that every address has a segment starting at or before it, which
  // LookupNumber relies on.
  index.push_back(Segment{0, -1});
  size_t next = 0;
  while (next < events.size()) {
    const uint64_t position = events[next].position;
    for (; next < events.size() && events[next].position == position; next++) {
      if (events[next].opens) {
        open.insert(events[next].range);
      } else {
        open.erase(events[next].range);
      }
    }
    // Only closing events lie beyond the last IPv4 address, so no further segment is needed, and
    // the position would not fit in a segment's start.
    if (position > UINT32_MAX) break;
    const int32_t location = open.empty() ? -1 : ranges[static_cast<size_t>(*open.begin())].location;
    // A range starting at 0 changes the initial segment rather than adding a second one with the
    // same start.
    if (index.back().start == position) {
      index.back().location = location;
      // A segment made equal to the one before it is merged into that one.
      if (index.size() > 1 && index[index.size() - 2].location == location) index.pop_back();
    } else if (index.back().location != location) {
      index.push_back(Segment{static_cast<uint32_t>(position), location});
    }
  }
}

int32_t CIPLocation::LookupNumber(uint32_t address, int32_t* found) const {
  if (found != nullptr) *found = 0;
  if (index.empty()) return kIPLocationNotFound;
  // Finds the first segment starting after the address; the one before it holds the address. With
  // starts 0, 10, 21 and 31, address 25 stops at 31 and steps back to 21. The step back is valid
  // because the first start is 0 and so is never after the address.
  const auto after = std::upper_bound(index.begin(), index.end(), address,
                                      [](uint32_t value, const Segment& segment) { return value < segment.start; });
  const Segment& segment = *(after - 1);
  if (segment.location < 0) return kIPLocationNotFound;
  if (found != nullptr) *found = segment.location;
  return kIPLocationOk;
}

int32_t CIPLocation::Lookup(const char* address, int32_t* found) {
  if (found != nullptr) *found = 0;
  const uint32_t number = ParseIPv4(address);
  if (number == 0) return kIPLocationZeroAddress;
  return LookupNumber(number, found);
}

// Null for a number outside the table as well as for an empty slot. The table keeps ownership, and
// the record lasts until its slot is replaced or cleared.
const CIPLocationRecord* CIPLocation::GetLocation(int32_t slot) const {
  if (slot < 0 || slot >= kIPLocationSlots) return nullptr;
  return locations[static_cast<size_t>(slot)].get();
}

// Ignores case and returns the first match in slot order: "United Kingdom" is built in under both
// GB (slot 157) and UK (slot 530), so the answer is "GB".
const char* CIPLocation::GetCodeByName(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const auto& record : locations) {
    if (record != nullptr && strcasecmp(record->name.GetTextOrEmpty(), name) == 0) return record->code.GetTextOrEmpty();
  }
  return nullptr;
}

// Compares the stored codes without regard to case, so "us" finds slot 538, where SlotOfCode would
// refuse it. An unknown code gives 0, which is also the slot of "AA" (Missing).
int32_t CIPLocation::GetIndexByCode(const char* code) const {
  if (code == nullptr) return 0;
  for (int32_t slot = 0; slot < kIPLocationSlots; slot++) {
    const auto& record = locations[static_cast<size_t>(slot)];
    if (record != nullptr && strcasecmp(record->code.GetTextOrEmpty(), code) == 0) return slot;
  }
  return 0;
}

// An estimate: the lengths of names and codes are not counted. Two ranges with four 8-byte
// segments give 24 + 19660 + 32 = 19716.
int64_t CIPLocation::GetMemoryUsage() const {
  return kIPLocationRangeRecordBytes * static_cast<int64_t>(ranges.size()) + kIPLocationBaseMemory +
         static_cast<int64_t>(index.size() * sizeof(Segment));
}
