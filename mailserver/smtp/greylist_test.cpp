// Tests of the greylist: the entry rules over time (block, pass, lapse, the null sender),
// the IP octet mode, the schedule, and the store file against a file written by Python's
// struct module from the documented layout.
#include "mailserver/smtp/greylist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "mailserver/smtp/stored_formats.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/time_conversions.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// A Tuesday, 12:00 UTC; the schedule of the tests covers every hour of the week.
TimeValue fakeNow = 1700000000;
// SetClock takes a plain function pointer, which can carry no state, so the test time lives in a
// namespace variable that the tests move by hand.
TimeValue FakeClock() { return fakeNow; }

// Gives 7 * 24 = 168 entries, "Sun0" to "Sat23", with the day names in mixed case. Configure takes
// ownership of its list, so each call needs a new one.
std::unique_ptr<CSZList> EveryHour() {
  auto list = std::make_unique<CSZList>();
  const char* days[] = {"Sun", "mon", "TUE", "Wed", "Thu", "Fri", "Sat"};
  for (const char* day : days) {
    for (int hour = 0; hour < 24; hour++) list->Add((std::string(day) + std::to_string(hour)).c_str());
  }
  return list;
}

class GreylistTest : public ::testing::Test {
 protected:
  // The time is reset because fakeNow outlives the fixture and keeps what the previous test added.
  // Mode 4 is the store's default, so this Configure neither saves nor reloads.
  void SetUp() override {
    fakeNow = 1700000000;
    greylist = std::make_unique<CGreylist>();
    greylist->SetClock(FakeClock);
    greylist->SetPath(File().c_str());
    ASSERT_EQ(greylist->Configure(1800, 3110400, 18000, 4, EveryHour()), 0);
  }
  std::string File() const { return folder.Join("data/greylist/root.dat"); }

  // Declared before the greylist and so destroyed after it: the greylist's destructor saves, and
  // its folder must still exist then.
  ScopedTestFolder folder;
  std::unique_ptr<CGreylist> greylist;
};

TEST_F(GreylistTest, RefusedUntilTheBlockTimeThenPassedUntilTheGoodExpiry) {
  EXPECT_EQ(greylist->Check("192.0.2.1", "a@x.test", "b@y.test"), kGreylistRefuse);
  // Exactly 1800 seconds of age is still refused; the one second added below makes 1801, the first
  // age that passes.
  fakeNow += 1800;
  EXPECT_EQ(greylist->Check("192.0.2.1", "A@X.test", "b@y.test"), kGreylistRefuse)
      << "still inside the block time (case does not matter)";
  fakeNow += 1;
  EXPECT_EQ(greylist->Check("192.0.2.1", "a@x.test", "b@y.test"), kGreylistPass);
  // The triplet is now 1801 + 3108500 = 3110301 seconds old, 99 short of the good expiry.
  fakeNow += 3110400 - 1900;
  EXPECT_EQ(greylist->Check("192.0.2.1", "a@x.test", "b@y.test"), kGreylistPass)
      << "a passed triplet passes at once";
  // More than the good expiry lies even between this check and the last pass, so the entry has
  // lapsed whether its age runs from the first sight or from that pass.
  fakeNow += 3110400 + 10;
  EXPECT_EQ(greylist->Check("192.0.2.1", "a@x.test", "b@y.test"), kGreylistRefuse)
      << "lapsed after the good expiry: it starts over";

  EXPECT_EQ(greylist->Check("192.0.2.9", "c@x.test", "d@y.test"), kGreylistRefuse);
  // 18001 seconds is also well beyond the block time, so a refusal here shows that the lapse is
  // decided before the pass.
  fakeNow += 18001;
  EXPECT_EQ(greylist->Check("192.0.2.9", "c@x.test", "d@y.test"), kGreylistRefuse)
      << "never passed and older than the bad expiry: starts over";
}

// The empty string and nullptr must name the same triplet, or the second check of a round would be
// refused as new. Round 1 begins one second after a pass, so its refusal shows that the pass used
// up the entry.
TEST_F(GreylistTest, NullSenderPassesOnceThenIsRefusedAgain) {
  for (int round = 0; round < 2; round++) {
    EXPECT_EQ(greylist->Check("192.0.2.1", "", "b@y.test"), kGreylistRefuse) << round;
    fakeNow += 1801;
    EXPECT_EQ(greylist->Check("192.0.2.1", nullptr, "b@y.test"), kGreylistPass) << round;
    fakeNow += 1;
  }
}

TEST_F(GreylistTest, OctetModeJoinsAddressesOfOneNetworkAndReloads) {
  EXPECT_EQ(greylist->Check("192.0.2.1", "a@x.test", "b@y.test"), kGreylistRefuse);
  fakeNow += 1801;
  EXPECT_EQ(greylist->Check("192.0.2.2", "a@x.test", "b@y.test"), kGreylistRefuse)
      << "all four octets compared: another triplet";
  ASSERT_EQ(greylist->Configure(1800, 3110400, 18000, 3, EveryHour()), 0)
      << "a changed mode saves and reloads";
  EXPECT_EQ(greylist->GetMainCount(), 2);
  EXPECT_EQ(greylist->Check("192.0.2.77", "a@x.test", "b@y.test"), kGreylistPass)
      << "three octets: 192.0.2.x is one triplet";
}

TEST_F(GreylistTest, OutsideTheScheduleNothingIsRefused) {
  ASSERT_EQ(greylist->Configure(1800, 3110400, 18000, 4, std::make_unique<CSZList>()), 0);
  EXPECT_EQ(greylist->Check("192.0.2.1", "a@x.test", "b@y.test"), kGreylistNotScheduled);
  auto one = std::make_unique<CSZList>();
  // Schedule hours are local time, so the entry is built from the local day and hour, and the test
  // does not depend on the machine's time zone.
  const struct tm* local = LocalTimeOf(fakeNow);
  const char* days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  one->Add((std::string(days[local->tm_wday]) + std::to_string(local->tm_hour)).c_str());
  ASSERT_EQ(greylist->Configure(1800, 3110400, 18000, 4, std::move(one)), 0);
  EXPECT_EQ(greylist->Check("192.0.2.1", "a@x.test", "b@y.test"), kGreylistRefuse);
  // One hour on, the single scheduled hour is over. The triplet is 3600 seconds old and would pass
  // if greylisting applied, so the result tells the two cases apart.
  fakeNow += 3600;
  EXPECT_EQ(greylist->Check("192.0.2.1", "a@x.test", "b@y.test"), kGreylistNotScheduled);
}

TEST_F(GreylistTest, RecentEntriesMergeIntoTheMainList) {
  // Makes 751 different senders at one moment. The last one takes the recent list over its limit
  // of 750, which moves all of them to the main list.
  for (int index = 0; index < kGreylistRecentLimit + 1; index++) {
    greylist->Check("192.0.2.1", ("s" + std::to_string(index) + "@x.test").c_str(), "r@y.test");
  }
  EXPECT_EQ(greylist->GetRecentCount(), 0);
  EXPECT_EQ(greylist->GetMainCount(), kGreylistRecentLimit + 1);
  fakeNow += 1801;
  EXPECT_EQ(greylist->Check("192.0.2.1", "s5@x.test", "r@y.test"), kGreylistPass)
      << "merged entries are still found";
}

// Python writes the file from the layout, sorted as the store sorts (descending key
// hash = masked IP XOR FNV-1(sender) XOR FNV-1(recipient)); the store loads it and, after
// one change, writes back exactly those bytes with that one change.
const char kWriter[] = R"(
import struct, sys, socket
out, now, passes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def fnv(text):
    h = 0x811C9DC5
    for b in text.encode():
        h = ((h * 16777619) & 0xFFFFFFFF) ^ b
    return h
rows = [("192.0.2.1", now - 100, 1, 0, "a@x.test", "b@y.test"),
        ("198.51.100.7", now - 1801, 3, 0, "", "postmaster@y.test"),
        ("203.0.113.5", now - 1801, 2, passes, "c@x.test", "d@y.test")]
def key(row):
    ip = struct.unpack("<I", socket.inet_aton(row[0]))[0]
    k = ip ^ (fnv(row[4]) if row[4] else 0) ^ fnv(row[5])
    return (k % 0xFFFFFFFF, ip, 1 if row[4] else 0, row[4].encode(), row[5].encode())
rows.sort(key=key, reverse=True)
data = b"qzv.grey.01.00.00:"
for ip, seen, attempts, passed, sender, rcpt in rows:
    data += socket.inet_aton(ip) + struct.pack("<iHH", seen, attempts, passed)
    data += struct.pack("<H", len(sender)) + sender.encode()
    data += struct.pack("<H", len(rcpt)) + rcpt.encode()
open(out, "wb").write(data)
)";

std::string WriteWithPython(const ScopedTestFolder& folder, const std::string& path, int passes) {
  const std::string script = folder.Join("writer.py");
  EXPECT_TRUE(WriteTestFile(script, kWriter));
  const std::string command = "python3 " + script + " " + path + " " + std::to_string(fakeNow) +
                              " " + std::to_string(passes);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadTestFile(path);
}

TEST_F(GreylistTest, FileWrittenFromTheLayoutLoadsAndSavesBack) {
  const std::string written = WriteWithPython(folder, File(), 1);
  // The header is 18 bytes long, so a larger file holds at least part of a record.
  ASSERT_GT(written.size(), 18u);
  ASSERT_EQ(greylist->Load(), 0);
  EXPECT_EQ(greylist->GetMainCount(), 3);
  // A passed triplet passes again: only its pass count changes (1 -> 2).
  EXPECT_EQ(greylist->Check("203.0.113.5", "c@x.test", "d@y.test"), kGreylistPass);
  ASSERT_EQ(greylist->Save(), 0);
  // Save also answers 0 when it had nothing to write; comparing the bytes proves that the new
  // count reached the file and that order, times and attempts stayed as they were.
  EXPECT_EQ(ReadTestFile(File()), WriteWithPython(folder, folder.Join("expected.dat"), 2));
  EXPECT_FALSE(greylist->IsModified());

  CGreylist again;
  again.SetClock(FakeClock);
  again.SetPath(File().c_str());
  // Needed for the schedule, without which Check would not answer with a refusal. The mode is
  // unchanged, so Configure does not read the file and Load is called separately.
  ASSERT_EQ(again.Configure(1800, 3110400, 18000, 4, EveryHour()), 0);
  ASSERT_EQ(again.Load(), 0);
  EXPECT_EQ(again.Check("192.0.2.1", "a@x.test", "b@y.test"), kGreylistRefuse)
      << "a known triplet inside its block time";
  EXPECT_EQ(again.GetMainCount(), 3);
  again.Flush();
  const std::string dump = ReadTestFile(File() + ".txt");
  EXPECT_NE(dump.find("203.0.113.5"), std::string::npos) << dump;
  // The two numbers are attempts and passes: 2 attempts from the file, and 1 pass from the file
  // plus the one made above.
  EXPECT_NE(dump.find("<c@x.test><d@y.test> 2 2\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("<><postmaster@y.test> 3 0\n"), std::string::npos) << dump;

  // The ages become 18101, 19802 and 19802 seconds. The two entries without a pass exceed the bad
  // expiry of 18000, while the passed one is held to 3110400. No Configure is needed below, as
  // these are the default expiry times.
  fakeNow += 18001;
  CGreylist later;
  later.SetClock(FakeClock);
  later.SetPath(File().c_str());
  ASSERT_EQ(later.Load(), 0);
  EXPECT_EQ(later.GetMainCount(), 1) << "loading expires the never-passed entries";
}

TEST_F(GreylistTest, DamagedFilesNeverCrashAndKeepWhatIsInMemory) {
  const std::string written = WriteWithPython(folder, File(), 1);
  greylist->Check("192.0.2.200", "z@x.test", "z@y.test");

  // The replaced header has the same 18 bytes of length and the records behind it are intact, so
  // only the comparison of the header can reject this file.
  ASSERT_TRUE(WriteTestFile(File(), "qzv.grey.99.00.00:" + written.substr(18)));
  EXPECT_EQ(greylist->Load(), kGreylistFileError) << "another header";
  // The sum is tested because the entry may be in either list; what matters is that the failed
  // load did not drop it.
  EXPECT_EQ(greylist->GetRecentCount() + greylist->GetMainCount(), 1);
  ASSERT_TRUE(WriteTestFile(File(), "qzv.grey"));
  EXPECT_EQ(greylist->Load(), kGreylistFileError) << "shorter than the header";
  // Each record ends with its recipient, here at least 8 bytes long, so cutting 3 bytes damages
  // only the last record, whichever row sorts there.
  ASSERT_TRUE(WriteTestFile(File(), written.substr(0, written.size() - 3)));
  EXPECT_EQ(greylist->Load(), 0);
  EXPECT_EQ(greylist->GetMainCount(), 2) << "the records before the cut";

  CGreylist missing;
  missing.SetPath(folder.Join("none/root.dat").c_str());
  EXPECT_EQ(missing.Load(), kGreylistFileError);
  missing.SetClock(FakeClock);
  ASSERT_EQ(missing.Configure(1800, 3110400, 18000, 4, EveryHour()), 0);
  missing.Check("192.0.2.1", "a@x.test", "b@y.test");
  // A file cannot be renamed over a folder, so Save fails at this path whatever rights the test
  // runs with.
  missing.SetPath(folder.Join("file-is-a-folder").c_str());
  ASSERT_TRUE(std::filesystem::create_directory(folder.Join("file-is-a-folder")));
  EXPECT_EQ(missing.Save(), kGreylistFileError);
  EXPECT_TRUE(missing.IsModified());
  EXPECT_EQ(missing.Configure(1800, 3110400, 18000, 2, EveryHour()), kGreylistFileError)
      << "a mode change that cannot save keeps the entries";
  EXPECT_EQ(missing.GetMainCount(), 1);
  fakeNow += 1801;
  EXPECT_EQ(missing.Check("192.0.9.9", "a@x.test", "b@y.test"), kGreylistPass)
      << "re-keyed for two octets";
  // The destructor saves the store, so the path is moved off the folder before the object goes out
  // of scope.
  missing.SetPath(folder.Join("none/root.dat").c_str());
}

}  // namespace
