// The e-mail index's info and statistics reports of the index port: stored e-mails, the
// space they take and how long the free disk space lasts at the rate they arrive. They
// read the figures of the last commit, recorded by CommittedHook, and the disk as it is:
// never the index itself, so they answer at once while a batch is indexed or committed.
#include <sys/stat.h>

#include <cinttypes>
#include <mutex>
#include <utility>

#include "archiveindex/indexes/email_index.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/sql/sql_statement.h"

namespace {

// Bit of GetInfoXml's flags that adds the disk usage element.
constexpr int32_t kInfoDiskUsage = 0x10;
constexpr int64_t kSecondsPerDay = 86400;
// Below this many KB a day with this much space left, the space outlasts any estimate.
constexpr double kNegligibleDailyKB = 8.0;
// 10 * 2^30 KB, which is 10 TiB.
constexpr int64_t kPlentyOfSpaceKB = 0x280000000LL;
constexpr int64_t kDaysWithoutEnd = 2147483640;
// A constant of its own: the months formula in GetStatisticsXml would not give this value from
// kDaysWithoutEnd, so changing one leaves the other as it is.
constexpr int64_t kMonthsWithoutEnd = 70602192;

// Sizes are in KB, and average is KB per e-mail.
struct Usage {
  int64_t emails = 0;
  int64_t kb = 0;
  double average = 0;
  int64_t freeKB = 0;
};

// Combines the e-mail count and size of the last commit with the free space of the disk at the
// time of the call. Without e-mails the average is the whole size, which avoids dividing by zero.
Usage MeasureUsage(const CEmailIndex::CommittedFigures& figures) {
  Usage usage;
  usage.emails = figures.emails;
  usage.kb = figures.kb;
  usage.average = usage.emails != 0 ? static_cast<double>(usage.kb) / static_cast<double>(usage.emails)
                                     : static_cast<double>(usage.kb);
  GetDiskSpaceKB(figures.folder.c_str(), nullptr, nullptr, &usage.freeKB);
  return usage;
}

// Quotient cut to a whole number; a zero divisor counts as 1. With 1000 KB free, 2.5 gives 400 and
// 0 gives 1000.
int64_t OrFree(double divisor, int64_t freeKB) {
  return divisor != 0 ? static_cast<int64_t>(static_cast<double>(freeKB) / divisor) : freeKB;
}

}  // namespace

// Gathers the figures into a local first and holds figuresLock only for the move, so a report
// never waits for the query here.
void CEmailIndex::CommittedHook() {
  CommittedFigures figures;
  figures.emails = GetEmailCount();
  if (contentStore != nullptr) {
    // Space in blocks, not the length of the messages: a next position of 4 with blocks of 2048
    // bytes gives 8192 >> 10 = 8 KB.
    figures.kb = static_cast<int64_t>((contentStore->GetNextPosition() * contentStore->GetBlockSize()) >> 10);
  }
  if (HasDatabase()) {
    CSQLStatement statement;
    // The highest rowid, not a count of the rows.
    statement.SetText("SELECT max(rowid) FROM tabEmailAddress;");
    if (statement.Execute(&GetDatabase(), true) == 100) figures.addresses = statement.GetFirstColumnInt64();
  }
  figures.earliestDate = GetHeader().earliestDate;
  figures.latestDate = GetHeader().latestDate;
  figures.folder = GetFolder();
  figures.databasePath = GetDatabasePath();
  std::lock_guard<std::mutex> guard(figuresLock);
  committedFigures = std::move(figures);
}

// Returns a copy, so a report works on one consistent set even if a commit replaces the figures
// meanwhile.
CEmailIndex::CommittedFigures CEmailIndex::GetCommittedFigures() const {
  std::lock_guard<std::mutex> guard(figuresLock);
  return committedFigures;
}

int32_t CEmailIndex::GetInfoXml(int32_t flags, CStr& out) {
  out.Empty();
  const CommittedFigures figures = GetCommittedFigures();
  const Usage usage = MeasureUsage(figures);
  out.Append("<info index=\"eml\">\r\n");
  out.AppendFormat("<emails count=\"%lld\" size=\"%lld\"/>", static_cast<long long>(usage.emails),
                   static_cast<long long>(usage.kb));
  // Addresses, domains and keywords are fixed zeros here; GetStatisticsXml reports the recorded
  // address figure.
  out.Append("<addresses count=\"0\" size=\"0\" peremail=\"0.000\"/>");
  out.Append("<domains count=\"0\" size=\"0\" peremail=\"0.000\"/>");
  out.Append("<keywords count=\"0\" size=\"0\" peremail=\"0.000\"/>\r\n");
  if ((flags & kInfoDiskUsage) != 0) {
    CXStr databaseFolder(figures.folder.c_str());
    // Appended without a separator, so the folder has to end in one.
    databaseFolder.Append("indexdb");
    struct stat info {};
    // If stat fails, the age counts from now, and the zero days are raised to 1 below.
    const TimeValue created = stat(databaseFolder.GetTextOrEmpty(), &info) == 0 ? info.st_ctime : ReadSystemClock();
    int64_t days = (ReadSystemClock() - created) / kSecondsPerDay;
    if (days < 1) days = 1;
    const double perDay = static_cast<double>(usage.emails) / static_cast<double>(days);
    // With 10 e-mails a day of 4 KB each and 4000 KB free: emailleft 4000 / 4 = 1000,
    // totaldaysleft 4000 / 40 = 100, and indexdaysleft 4000 / 20 = 200, which reckons 2 KB of
    // index per e-mail.
    out.AppendFormat(
        "<diskusage space=\"%d\" data=\"%lld\" index=\"0\"  emailleft=\"%lld\" days=\"%lld\" "
        "indexdaysleft=\"%lld\" totaldaysleft=\"%lld\"/>",
        static_cast<int32_t>(usage.freeKB), static_cast<long long>(usage.kb),
        static_cast<long long>(OrFree(usage.average, usage.freeKB)), static_cast<long long>(days),
        static_cast<long long>(OrFree(2 * perDay, usage.freeKB)),
        static_cast<long long>(OrFree(perDay * usage.average, usage.freeKB)));
  }
  out.Append("</info>\r\n");
  return 0;
}

// Appends to out without emptying it, unlike GetInfoXml; on a closed index it returns -1 and
// leaves both outputs untouched.
int32_t CEmailIndex::GetStatisticsXml(CStr& out, int64_t* freeSpace) {
  if (!IsOpen()) return -1;
  const CommittedFigures figures = GetCommittedFigures();
  const Usage usage = MeasureUsage(figures);
  const int64_t addresses = figures.addresses;
  // The rate here spans the recorded e-mail dates, not the age of the database folder as in
  // GetInfoXml.
  int64_t days = (figures.latestDate - figures.earliestDate) / kSecondsPerDay;
  if (days < 1) days = 1;
  const double perDay = static_cast<double>(usage.emails) / static_cast<double>(days);
  const double daily = perDay * usage.average;
  int64_t daysLeft = kDaysWithoutEnd;
  int64_t monthsLeft = kMonthsWithoutEnd;
  // The fixed answers stand only when the daily growth is small and the space is plentiful; either
  // one failing brings the estimate.
  if (daily >= kNegligibleDailyKB || usage.freeKB <= kPlentyOfSpaceKB) {
    // The daily KB are cut to a whole number first: 40.9 becomes 40, so 4000 KB last 100 days, 3
    // months and 0 years.
    daysLeft = OrFree(static_cast<double>(static_cast<int64_t>(daily)), usage.freeKB);
    monthsLeft = daysLeft * 12 / 365;
  }
  // Hides the stat() system call for the rest of this method.
  const auto stat = [&out](const char* name, int64_t value) {
    out.AppendFormat("<stat name=\"%s\" value=\"%lld\"/>\n", name, static_cast<long long>(value));
  };
  stat("emails", usage.emails);
  stat("emailsize", usage.kb);
  stat("addresses", addresses);
  stat("diskspace", usage.freeKB);
  stat("diskdata", usage.kb);
  stat("diskindex", GetFileSize(figures.databasePath.c_str()) / 1024);
  stat("diskemailleft", OrFree(static_cast<double>(static_cast<int64_t>(usage.average)), usage.freeKB));
  stat("diskdaysleft", daysLeft);
  stat("diskindexdaysleft", OrFree(static_cast<double>(2 * static_cast<int64_t>(perDay)), usage.freeKB));
  stat("days", days);
  stat("diskmonthsleft", monthsLeft);
  stat("diskyearsleft", daysLeft / 365);
  if (freeSpace != nullptr) *freeSpace = usage.freeKB;
  return 0;
}
