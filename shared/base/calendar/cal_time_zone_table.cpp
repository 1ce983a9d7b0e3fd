// Zone tables, the time-zone database and the built-in zones.
#include "shared/base/calendar/cal_time_zone_table.h"

#include <cstring>
#include <mutex>

#include "shared/base/calendar/cal_calendar.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/hash/hash_key.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"

namespace {

// One fixed-offset zone of the table below. The hours are counted from UTC, negative to the west,
// and may be fractions: the row of -3.5 becomes -3.5 * 3600 = -12600 seconds in AddBuiltinZones.
struct BuiltinZone {
  const char* name;
  double hours;
  const char* location;
};

// Legacy names that calendars write for fixed offsets. The US/ rows carry their standard
// offsets (the same as CST and PST).
constexpr BuiltinZone kBuiltinZones[] = {
    {"WAT", -1, "West African Time"},
    {"AHST", -10, "Alaska-Hawaii Standard Time"},
    {"CAT", -10, "Central Alaska Time"},
    {"HST", -10, "Hawaii Standard Time"},
    {"NT", -11, "Nome Time"},
    {"IDLW", -12, "International Date Line West "},
    {"AT", -2, "Azores Time"},
    {"EBT", -3, "Eastern Brazilian Time"},
    {"NT", -3.5, "Newfoundland Time"},
    {"AST", -4, "Atlantic Standard Time"},
    {"WBT", -4, "Western Brazilian Time"},
    {"EST", -5, "Eastern Standard Time"},
    {"CST", -6, "Central Standard Time"},
    {"MST", -7, "Mountain Standard Time"},
    {"PST", -8, "Pacific Standard Time"},
    {"YST", -9, "Yukon Standard Time"},
    {"US/EASTERN", -5, "USA Eastern"},
    {"US/CENTRAL", -6, "USA Central"},
    {"US/MOUNTAIN", -7, "USA Mountain"},
    {"US/PACIFIC", -8, "USA Pacific"},
    {"US/ALASKA", -9, "USA Alaska"},
    {"US/HAWAII", -10, "USA  Hawaii"},
    {"US/BERING", -11, "USA Bering"},
    {"GMT", 0, "Greenwich Mean Time"},
    {"UT", 0, "Universal Time"},
    {"UTC", 0, "Universal Co-ordinated Time"},
    {"WET", 0, "Western European Time"},
    {"CET", 1, "Central Europe Time"},
    {"GST", 10, "Guam Standard Time"},
    {"SAKT", 10, "Sakhalin Time Time"},
    {"VLAT", 10, "Vladivostok Time"},
    {"MAGT", 11, "Magadan Time"},
    {"IDLE", 12, "International Date Line East"},
    {"NZST", 12, "New Zealand Standard Time"},
    {"PETT", 12, "Petropavlovsk-Kamchatski Time"},
    {"EET", 2, "Eastern Europe Time"},
    {"MSK", 3, "Moscow Time"},
    {"IRT", 3.5, "Iran Time"},
    {"SAMT", 4, "Samara Time"},
    {"TJT", 5, "Tadjikistan/Pakistan Time"},
    {"TMT", 5, "Turkmanistan Time"},
    {"YEKT", 5, "Yekaterinburg Time"},
    {"LKT", 6, "Lankan/Bangla Desh Time"},
    {"NOVT", 6, "Novosibirsk Time"},
    {"OMST", 6, "Omsk Time"},
    {"MMT", 6.5, "Myanmar Time"},
    {"ICT", 7, "Indochina Time"},
    {"KRAT", 7, "Krasnoyarsk Time"},
    {"WAST", 7, "West Australian Standard Time"},
    {"WIT", 7, "West Indonesia Time"},
    {"BNT", 8, "Brunei Time"},
    {"CIT", 8, "Central Indonesia Time"},
    {"CST", 8, "China Standard Time"},
    {"IRKT", 8, "Irkutsk Time"},
    {"ULAT", 8, "Ulan Bator Time"},
    {"EIT", 9, "East Indonesia Time"},
    {"JST", 9, "Japan Standard Time"},
    {"KST", 9, "Korea Standard Time"},
    {"YAKT", 9, "Yakutsk Time"},
    {"ACST", 9.5, "Australian Central Standard Time"},
};

// The lengths are compared first because the second test looks only at as many characters as a
// has; without it "CST" would match "CST6".
bool SameName(const char* a, const char* b) {
  return strlen(a) == strlen(b) && AsciiStrEqualNoCaseN(a, b, static_cast<int32_t>(strlen(a)));
}

}  // namespace

CCalTimeZoneTable::CCalTimeZoneTable(bool caseSensitiveKeys)
    : caseSensitive(caseSensitiveKeys), buckets(kBucketCount) {}

CCalTimeZoneTable::~CCalTimeZoneTable() = default;

// Find, Add and Remove must all take the bucket from here, or a zone would be stored in one bucket
// and sought in another.
int32_t CCalTimeZoneTable::BucketOf(const char* tzid) const {
  // Names are hashed without regard to case so that Find meets every spelling.
  (void)caseSensitive;
  return HashKeyText(tzid, false, kBucketCount);
}

// The table keeps ownership. The pointer stays good while other zones are added, since a growing
// bucket moves only the owning pointers, but not after its zone is removed or the table is
// emptied.
CCalTimeZone* CCalTimeZoneTable::Find(const char* tzid) const {
  if (tzid == nullptr || *tzid == 0) return nullptr;
  const auto& bucket = buckets[static_cast<size_t>(BucketOf(tzid))];
  // The walk runs backwards so that the zone added last wins: of the two built-in "CST" rows, -6
  // and later 8, it meets the one of 8 hours.
  for (auto zone = bucket.rbegin(); zone != bucket.rend(); ++zone) {
    if (SameName((*zone)->GetName(), tzid)) return zone->get();
  }
  return nullptr;
}

// A zone of a known name is added beside the old one, not put in its place. The index returned
// counts within the bucket only, and a dropped zone also gives 0, so 0 does not prove that the
// zone was stored.
int32_t CCalTimeZoneTable::Add(std::unique_ptr<CCalTimeZone> zone) {
  if (!zone || *zone->GetName() == 0) return 0;
  // The bucket has to be chosen before the move below, which leaves zone null and its name out of
  // reach.
  auto& bucket = buckets[static_cast<size_t>(BucketOf(zone->GetName()))];
  bucket.push_back(std::move(zone));
  modified = true;
  return static_cast<int32_t>(bucket.size()) - 1;
}

// One call takes out one zone; others of the same name stay in the table and can still be found.
std::unique_ptr<CCalTimeZone> CCalTimeZoneTable::Remove(const char* tzid) {
  if (tzid == nullptr || *tzid == 0) return nullptr;
  auto& bucket = buckets[static_cast<size_t>(BucketOf(tzid))];
  for (auto zone = bucket.begin(); zone != bucket.end(); ++zone) {
    if (!SameName((*zone)->GetName(), tzid)) continue;
    // The zone is moved out first, as erase would destroy it along with its slot. The erase also
    // invalidates the iterator, so the loop must end here.
    std::unique_ptr<CCalTimeZone> removed = std::move(*zone);
    bucket.erase(zone);
    return removed;
  }
  return nullptr;
}

void CCalTimeZoneTable::DeleteAll() {
  for (auto& bucket : buckets) bucket.clear();
}

// Zones of one name share a bucket and leave it in the order they were added, so adding the result
// to another table keeps the same one on top.
std::vector<std::unique_ptr<CCalTimeZone>> CCalTimeZoneTable::TakeAll() {
  std::vector<std::unique_ptr<CCalTimeZone>> all;
  for (auto& bucket : buckets) {
    for (auto& zone : bucket) all.push_back(std::move(zone));
    // The moves leave null pointers behind, which Find and ForEach would dereference; clearing the
    // bucket removes them.
    bucket.clear();
  }
  return all;
}

// The function must not add or remove zones of this table, since that would invalidate the
// iterators of both loops.
void CCalTimeZoneTable::ForEach(const std::function<void(const CCalTimeZone&)>& function) const {
  for (const auto& bucket : buckets) {
    for (const auto& zone : bucket) function(*zone);
  }
}

// The whole calendar is built in memory and written in one call. Zones of one name are written
// oldest first, so their order survives a later load.
int32_t CCalTimeZoneTable::SaveFile(const char* path) {
  CStr text;
  text.Append("BEGIN:VCALENDAR\r\n");
  ForEach([&](const CCalTimeZone& zone) { zone.WriteVTimeZone(text); });
  text.Append("END:VCALENDAR\r\n");
  // Any result but the full length counts as failure, and the table then stays marked as modified.
  // The binary mode keeps the CRLF ends as they are on platforms that translate line ends.
  if (WriteFileData(path, text.GetLength(), text.GetTextOrEmpty(), "wb", 1, 0) !=
      text.GetLength()) {
    return kCannotWrite;
  }
  modified = false;
  return 0;
}

// Loaded zones join those already in the table and hide earlier ones of the same name. The parse
// result is handed on, but zones that were read are kept whatever it says.
int32_t CCalTimeZoneTable::LoadFile(const char* path) {
  std::unique_ptr<CStr> text = ReadFileToStr(path, nullptr, nullptr, "rb");
  if (!text || text->GetLength() == 0) return -1;
  CCalendar calendar;
  const int32_t result = calendar.Parse(*text);
  if (calendar.GetZoneTable() != nullptr) {
    // The zones must be taken out of the local calendar, which destroys what it still owns on
    // return.
    for (auto& zone : calendar.GetZoneTable()->TakeAll()) Add(std::move(zone));
  }
  // Add has set the flag for each zone; loading alone does not count as a change to be saved.
  modified = false;
  return result;
}

// The lock covers the test and the filling, so a second thread waits until the calendar is
// complete. A missing or empty file leaves just the built-in zones.
CCalendar* CCalTimeZoneDB::GetCalendar() {
  static std::unique_ptr<CCalendar> calendar;
  std::lock_guard<std::recursive_mutex> lock(CalZoneLock());
  if (!calendar) {
    // The calendar is stored before it is filled: a nested call on the same thread passes the
    // recursive lock, finds it set and returns it instead of loading again.
    calendar = std::make_unique<CCalendar>();
    std::unique_ptr<CStr> text = ReadFileToStr(kFileName, nullptr, nullptr, "rb");
    if (text && text->GetLength() > 0) calendar->Parse(*text);
    // The built-in zones come after those of the file and so hide file zones of the same name.
    calendar->AddBuiltinZones();
  }
  return calendar.get();
}

// The first call may read the database file. The zone belongs to the database's calendar, so the
// caller must not delete it.
const CCalTimeZone* CalFindDatabaseZone(const char* tzid) {
  const CCalTimeZoneTable* zones = CCalTimeZoneDB::GetCalendar()->GetZoneTable();
  return zones != nullptr ? zones->Find(tzid) : nullptr;
}

int32_t CalBuiltinZoneCount() { return static_cast<int32_t>(std::size(kBuiltinZones)); }

// The index must lie between 0 and CalBuiltinZoneCount() - 1 and the three pointers must not be
// null; nothing is checked. The texts are literals and need no freeing.
void CalBuiltinZone(int32_t index, const char** name, double* hours, const char** location) {
  const BuiltinZone& row = kBuiltinZones[index];
  *name = row.name;
  *hours = row.hours;
  *location = row.location;
}

// The order of the rows matters, since the later of two equal names wins. A second call would add
// every row again.
void CCalendar::AddBuiltinZones() {
  CCalTimeZoneTable* table = EnsureZoneTable();
  for (const BuiltinZone& row : kBuiltinZones) {
    auto zone = std::make_unique<CCalTimeZone>(row.name);
    // The zone takes seconds, the row has hours: 9.5 becomes 34200.
    zone->SetFixedOffset(row.hours * 3600, row.location);
    table->Add(std::move(zone));
  }
}
