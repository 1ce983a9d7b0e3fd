// CIPLocation: address parsing, the CSV import, the location file (round trip, refused
// versions, dropped records, unchanged files), lookups (first range wins, unsigned
// bounds), and the legacy GeoIP country database as an oracle for 10,000 addresses.
#include "shared/net/ip/ip_location.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "shared/base/compression/compressed_str.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/ip/testing/geoip_country_oracle.h"
#include "shared/net/ip/tld_regions.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// An empty slot gives "", so that tests can compare a missing location like any other text.
std::string CodeOf(const CIPLocation& table, int32_t index) {
  const CIPLocationRecord* record = table.GetLocation(index);
  return record != nullptr ? record->code.GetTextOrEmpty() : "";
}

// The code a lookup answers, "" when none.
std::string LookupCode(CIPLocation& table, const char* address) {
  int32_t index = -1;
  if (table.Lookup(address, &index) != kIPLocationOk) return "";
  return CodeOf(table, index);
}

// A location file made by hand: the version line and the compressed content.
std::string LocationFile(const std::string& content, const char* version = kIPLocationVersionLine) {
  // The length is passed explicitly because the content carries binary range records, whose zero
  // bytes would end a C string early.
  CCompressedStr compressed;
  compressed.SetBytes(static_cast<int32_t>(content.size()), content.data());
  // EXPECT rather than ASSERT: the fatal form returns without a value and does not compile in a
  // function that returns a string.
  EXPECT_EQ(compressed.Compress(kCompressPlain), kCompressOk);
  return std::string(version) + std::string(compressed.GetData(), static_cast<size_t>(compressed.GetLength()));
}

// Builds one 12-byte record of three 32-bit values, lowest byte first. RangeRecord(1, 100, 538)
// gives 01 00 00 00, 64 00 00 00, 1A 02 00 00; a location of -1 becomes four FF bytes.
std::string RangeRecord(uint32_t from, uint32_t to, int32_t location) {
  std::string bytes;
  for (uint32_t value : {from, to, static_cast<uint32_t>(location)}) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  return bytes;
}

TEST(ParseIPv4Test, PartsFillTheOctetsFromTheTop) {
  const struct {
    const char* text;
    uint32_t number;
  } kCases[] = {
      {"1.2.3.4", 0x01020304u}, {"10.1", 0x0A010000u}, {"", 0},        {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFFu}, {"192.168.1.x", 0xC0A80100u}, {"abc", 0}, {"128.0.0.1", 0x80000001u},
  };
  for (const auto& c : kCases) EXPECT_EQ(ParseIPv4(c.text), c.number) << c.text;
  EXPECT_EQ(ParseIPv4(nullptr), 0u);
}

// A table that has neither imported nor loaded anything already knows its built-in locations but
// has no ranges, so names and codes resolve while address lookups fail.
TEST(IPLocationTest, BuiltInLocationsAndNameLookups) {
  CIPLocation table;
  int32_t count = 0;
  // GetLocation answers null for a slot without a location, so this counts the filled slots.
  for (int32_t slot = 0; slot < kIPLocationSlots; slot++) count += table.GetLocation(slot) != nullptr ? 1 : 0;
  EXPECT_EQ(count, 89);
  EXPECT_EQ(CodeOf(table, 0), "AA");
  // Two letters give 26 * 26 = 676 slots, from AA at 0 to ZZ at 25 * 26 + 25 = 675.
  EXPECT_EQ(CIPLocation::SlotOfCode("ZZ"), 675);
  EXPECT_EQ(table.GetIndexByCode("us"), CIPLocation::SlotOfCode("US"));
  // An unknown code answers 0, which is also the slot of AA, so callers cannot tell the two apart
  // by the index.
  EXPECT_EQ(table.GetIndexByCode("XX"), 0);
  EXPECT_STREQ(table.GetCodeByName("united KINGDOM"), "GB");  // GB comes before UK
  EXPECT_EQ(table.GetCodeByName("Atlantis"), nullptr);
  const CIPLocationRecord* austria = table.GetLocation(CIPLocation::SlotOfCode("AT"));
  ASSERT_NE(austria, nullptr);
  EXPECT_DOUBLE_EQ(austria->latitude, 48.25);
  EXPECT_DOUBLE_EQ(austria->longitude, 16.3667);
  // Starting from 5 shows that a failed lookup sets the index to 0 instead of leaving the old
  // value.
  int32_t index = 5;
  EXPECT_EQ(table.Lookup("1.2.3.4", &index), kIPLocationNotFound);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(table.Lookup("0.0.0.0", &index), kIPLocationZeroAddress);
  EXPECT_EQ(table.Lookup("", &index), kIPLocationZeroAddress);
  EXPECT_EQ(table.GetMemoryUsage(), kIPLocationBaseMemory);
}

// Of the ten lines after the comment line five are kept: AU, JP, CN, KR and ZZ. The others each
// break one rule, noted beside them, and must be skipped without ending the import.
TEST(IPLocationTest, CsvImportTakesGoodLinesOnly) {
  ScopedTestFolder folder;
  const std::string csv = folder.Join("iptocountry.csv");
  ASSERT_TRUE(WriteTestFile(csv,
                            "# a comment line \"1\",\"2\"\r\n"
                            "\"16777216\",\"16777471\",\"apnic\",\"1\",\"AU\",\"AUS\",\"AUSTRALIA\"\r\n"
                            "\"16777300\",\"16777500\",\"apnic\",\"1\",\"JP\",\"JPN\",\"JAPAN\"\n"  // overlaps both
                            "\"16777472\",\"16778239\",\"apnic\",\"1\",\"CN\",\"CHN\",\"CHINA\"\n"
                            "\"33554432\",\"33554687\",\"ripe\",\"1\",\"AA\",\"AAA\",\"MISSING\"\n"   // slot 0
                            "\"50331648\",\"50331903\",\"ripe\",\"1\",\"kr\",\"KOR\",\"KOREA\"\n"     // lower case
                            "\"0\",\"50331903\",\"ripe\",\"1\",\"FR\",\"FRA\",\"FRANCE\"\n"          // zero start
                            "\"99999999999\",\"1\",\"ripe\",\"1\",\"FR\",\"FRA\",\"FRANCE\"\n"       // too big
                            "67108864,67109119,ripe,1,DE,DEU,GERMANY\n"                              // no quote
                            "\"2130706432\",\"2164260863\",\"iana\",\"1\",\"KR\",\"KOR\",\"KOREA, REPUBLIC OF\"\n"
                            "\"3758096384\",\"4294967295\",\"iana\",\"1\",\"ZZ\",\"ZZZ\",\"RESERVED\"\n"));
  CIPLocation table;
  ASSERT_EQ(table.ImportCSV(csv.c_str()), kIPLocationOk);
  EXPECT_EQ(table.GetRangeCount(), 5);
  const struct {
    const char* address;
    const char* code;
  } kCases[] = {
      {"1.0.0.1", "AU"},       {"1.0.0.200", "AU"},  // the earlier range wins over JP
      {"1.0.1.0", "JP"},       {"1.0.1.28", "JP"},   {"1.0.1.29", "CN"},  // and JP over CN
      {"1.0.3.255", "CN"},     {"1.0.4.0", ""},
      {"2.0.0.1", ""},         {"3.0.0.1", ""},      {"4.0.0.1", ""},
      // A range across 128.0.0.0 and one up to the last address: bounds are unsigned.
      {"127.255.255.255", "KR"}, {"128.0.0.1", "KR"}, {"128.255.255.255", "KR"}, {"129.0.0.0", ""},
      {"224.0.0.1", "ZZ"},     {"255.255.255.255", "ZZ"},
  };
  for (const auto& c : kCases) EXPECT_EQ(LookupCode(table, c.address), c.code) << c.address;
  // A new record takes the list's name, capitalised; a built-in one keeps its own.
  EXPECT_STREQ(table.GetLocation(CIPLocation::SlotOfCode("KR"))->name.GetTextOrEmpty(), "Korea, republic of");
  EXPECT_STREQ(table.GetLocation(CIPLocation::SlotOfCode("AU"))->name.GetTextOrEmpty(), "Australia");
  // Each range takes at least 12 bytes (two bounds and a location), so five ranges add 60 or more
  // to the base.
  EXPECT_EQ(table.GetMemoryUsage() >= 12 * 5 + kIPLocationBaseMemory, true);

  ASSERT_TRUE(WriteTestFile(folder.Join("empty.csv"), ""));
  ASSERT_TRUE(WriteTestFile(folder.Join("none.csv"), "# nothing\n\"0\",\"1\",\"x\",\"1\",\"US\",\"USA\",\"US\"\n"));
  CIPLocation other;
  // A missing file and an empty one give the same result; a file that has text but no usable line
  // is told apart as "none added".
  EXPECT_EQ(other.ImportCSV(folder.Join("missing.csv").c_str()), kIPLocationNoInput);
  EXPECT_EQ(other.ImportCSV(folder.Join("empty.csv").c_str()), kIPLocationNoInput);
  // The single data line starts at address 0 and is therefore skipped, which leaves nothing to
  // add.
  EXPECT_EQ(other.ImportCSV(folder.Join("none.csv").c_str()), kIPLocationNoneAdded);
}

TEST(IPLocationTest, SaveAndLoadKeepRangesAndLocations) {
  ScopedTestFolder folder;
  const std::string csv = folder.Join("list.csv");
  ASSERT_TRUE(WriteTestFile(csv,
                            "\"16777216\",\"16777471\",\"apnic\",\"1\",\"AU\",\"AUS\",\"AUSTRALIA\"\n"
                            "\"2130706432\",\"2164260863\",\"iana\",\"1\",\"KR\",\"KOR\",\"KOREA, REPUBLIC OF\"\n"
                            "\"16777300\",\"16777500\",\"apnic\",\"1\",\"QQ\",\"QQQ\",\"QUUX\"\n"));
  CIPLocation built;
  ASSERT_EQ(built.ImportCSV(csv.c_str()), kIPLocationOk);
  const std::string file = folder.Join("iplocation.dat");
  ASSERT_EQ(built.Save(file.c_str()), kIPLocationOk);
  // rfind with position 0 is a "starts with" test. The version line stays readable at the front,
  // and the compressed content follows it directly.
  EXPECT_EQ(ReadTestFile(file).rfind("Version01.00\n191605D2", 0), 0u);

  CIPLocation loaded;
  ASSERT_EQ(loaded.Load(file.c_str()), kIPLocationOk);
  EXPECT_EQ(loaded.GetRangeCount(), 3);
  // Comparing index by index also checks that the order of the ranges survives, not just the set
  // of them.
  for (int32_t index = 0; index < 3; index++) {
    EXPECT_EQ(loaded.GetRange(index).from, built.GetRange(index).from);
    EXPECT_EQ(loaded.GetRange(index).to, built.GetRange(index).to);
    EXPECT_EQ(loaded.GetRange(index).location, built.GetRange(index).location);
  }
  for (const char* address : {"1.0.0.1", "1.0.0.255", "1.0.1.1", "128.0.0.1", "9.9.9.9"}) {
    EXPECT_EQ(LookupCode(loaded, address), LookupCode(built, address)) << address;
  }
  // This name contains a comma, and location lines in the file are themselves comma separated, so
  // a reader that took just the second field would return "Korea".
  EXPECT_STREQ(loaded.GetLocation(CIPLocation::SlotOfCode("KR"))->name.GetTextOrEmpty(), "Korea, republic of");
  const CIPLocationRecord* austria = loaded.GetLocation(CIPLocation::SlotOfCode("AT"));
  ASSERT_NE(austria, nullptr);
  EXPECT_DOUBLE_EQ(austria->latitude, 48.25);

  // An unchanged file (older than the last load) is not read again: even garbage under
  // its name with an old time stamp leaves the table as it is.
  ASSERT_TRUE(WriteTestFile(file, "garbage"));
  // The time is set back after the write, because writing gives the file a new time stamp and it
  // would then be read again.
  ASSERT_EQ(SetFileTimes(file.c_str(), ReadSystemClock() - 100), 0);
  // Reading the garbage would give kIPLocationBadFile and an empty table, so success together with
  // the three ranges proves that the file was skipped.
  EXPECT_EQ(loaded.Load(file.c_str()), kIPLocationOk);
  EXPECT_EQ(loaded.GetRangeCount(), 3);
}

// A failed load does not fall back to the built-in locations: the table ends with neither
// locations nor ranges.
TEST(IPLocationTest, BadFilesLeaveAnEmptyTable) {
  ScopedTestFolder folder;
  // The content itself is valid, so the cases that use it fail because of their wrapping alone.
  // 538 is 20 * 26 + 18, for U and S counted from A = 0.
  const std::string good = "Locations\nUS,United States,1.000000,2.000000\nIPRanges\n" + RangeRecord(1, 100, 538);
  const struct {
    const char* name;
    std::string bytes;
    int32_t result;
  } kCases[] = {
      {"other version", LocationFile(good, "Version01.01\n"), kIPLocationBadFile},
      {"short", "Version01", kIPLocationBadFile},
      {"not compressed", std::string(kIPLocationVersionLine) + good, kIPLocationBadFile},
      {"no ranges line", LocationFile("Locations\nUS,United States,0,0\n"), kIPLocationBadFile},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Join("bad.dat");
    ASSERT_TRUE(WriteTestFile(path, c.bytes));
    // A new table for each case keeps an earlier load from affecting whether bad.dat, rewritten
    // under the same name, is read.
    CIPLocation table;
    EXPECT_EQ(table.Load(path.c_str()), c.result);
    // US is a built-in location of a new table, so null here shows that the load cleared it.
    EXPECT_EQ(table.GetLocation(CIPLocation::SlotOfCode("US")), nullptr);
    EXPECT_EQ(table.GetRangeCount(), 0);
  }
  CIPLocation table;
  // A file that cannot be opened has its own result, but it empties the table in the same way:
  // even slot 0, AA in a new table, is gone.
  EXPECT_EQ(table.Load(folder.Join("missing.dat").c_str()), kIPLocationCannotOpen);
  EXPECT_EQ(table.GetLocation(0), nullptr);
}

TEST(IPLocationTest, LoadedRangesNamingNoLocationAreDropped) {
  ScopedTestFolder folder;
  const int32_t us = CIPLocation::SlotOfCode("US");
  // X1 is not a two-letter code and the DE line lacks its position, so neither line fills a slot.
  // Of the five records, 700 is past the last slot, -1 is below the first and DE is empty; the two
  // US records remain. The final "tail" is 4 bytes, less than a 12-byte record, and is ignored.
  const std::string content = "Locations\n"
                              "US,United States,38.883300,-77.033300\n"
                              "X1,Bad code,0,0\n"
                              "DE,no position\n"
                              "IPRanges\n" +
                              RangeRecord(10, 20, 700) + RangeRecord(10, 20, -1) +
                              RangeRecord(10, 20, CIPLocation::SlotOfCode("DE")) +  // empty slot
                              RangeRecord(10, 30, us) + RangeRecord(0x80000000u, 0xFFFFFFFFu, us) + "tail";
  const std::string path = folder.Join("iplocation.dat");
  ASSERT_TRUE(WriteTestFile(path, LocationFile(content)));
  CIPLocation table;
  ASSERT_EQ(table.Load(path.c_str()), kIPLocationOk);
  EXPECT_EQ(table.GetRangeCount(), 2);
  EXPECT_EQ(table.GetLocation(CIPLocation::SlotOfCode("DE")), nullptr);
  // Address 15 also lies in the three dropped records, which come earlier. Had one been kept, it
  // would have won over the US range and the answer would not be US.
  EXPECT_EQ(LookupCode(table, "0.0.0.15"), "US");
  EXPECT_EQ(LookupCode(table, "200.1.1.1"), "US");
  // 31 is one past the inclusive end of the range 10 to 30.
  EXPECT_EQ(LookupCode(table, "0.0.0.31"), "");
}

// The index answers as the scan of the ranges in table order that it replaces.
TEST(IPLocationTest, IndexAnswersAsTheScanInTableOrder) {
  // The fixed seed gives the same ranges on each run, so a failing address can be reproduced.
  std::mt19937 random(1234);
  ScopedTestFolder folder;
  std::string csv;
  struct Range {
    uint32_t from, to;
    std::string code;
  };
  // Kept in the order of the CSV lines, because that order decides which of several overlapping
  // ranges answers.
  std::vector<Range> ranges;
  const char* codes[] = {"US", "DE", "FR", "JP", "BR"};
  for (int index = 0; index < 300; index++) {
    // Starts run from 1 to 5000. A start of 0 would be skipped by the import but kept in this
    // list, and the two would then disagree.
    const uint32_t from = 1 + random() % 5000;
    // A range covers 1 to 400 addresses, so 300 of them lie about 12 deep on average and most
    // answers depend on which range came first.
    const uint32_t to = from + random() % 400;
    ranges.push_back({from, to, codes[random() % 5]});
    csv += "\"" + std::to_string(from) + "\",\"" + std::to_string(to) + "\",\"x\",\"1\",\"" + ranges.back().code +
           "\",\"XXX\",\"X\"\n";
  }
  ASSERT_TRUE(WriteTestFile(folder.Join("random.csv"), csv));
  CIPLocation table;
  ASSERT_EQ(table.ImportCSV(folder.Join("random.csv").c_str()), kIPLocationOk);
  // The highest possible end is 5000 + 399 = 5399, so the sweep passes each range's edges and also
  // runs through numbers beyond the last range.
  for (uint32_t address = 0; address < 5600; address++) {
    std::string expected;
    // The plain scan is the reference: it stops at the first range in list order that holds the
    // address, both ends included.
    for (const Range& range : ranges) {
      if (range.from <= address && address <= range.to) {
        expected = range.code;
        break;
      }
    }
    int32_t index = 0;
    const int32_t result = table.LookupNumber(address, &index);
    ASSERT_EQ(result == kIPLocationOk ? CodeOf(table, index) : "", expected) << address;
  }
}

// The database is written out as CSV, imported, saved and loaded, and the loaded table must then
// agree with the database itself. Without the database installed the test fails rather than being
// skipped.
TEST(IPLocationGeoIPTest, TenThousandAddressesAnswerAsTheGeoIPDatabase) {
  GeoIPCountryOracle oracle;
  ASSERT_TRUE(oracle.Ok()) << kGeoIPCountryDatabase << " (geoip-database) is missing";
  ScopedTestFolder folder;
  const std::string csv = folder.Join("geoip.csv");
  // Guards against an almost empty export, with which the comparison below would prove little.
  ASSERT_GT(oracle.WriteCsv(csv), 10000);
  const std::string file = folder.Join("iplocation.dat");
  {
    // The inner block destroys the imported table before the lookups, so that the answers can come
    // from the saved file alone.
    CIPLocation built;
    ASSERT_EQ(built.ImportCSV(csv.c_str()), kIPLocationOk);
    ASSERT_EQ(built.Save(file.c_str()), kIPLocationOk);
  }
  CIPLocation table;
  ASSERT_EQ(table.Load(file.c_str()), kIPLocationOk);

  std::mt19937 random(20261213);
  int compared = 0;
  for (int round = 0; round < 10000; round++) {
    // The generator yields full 32-bit values, so the sample is drawn from the whole address
    // space, upper half included.
    const uint32_t address = static_cast<uint32_t>(random());
    std::string expected = oracle.CodeOf(address);
    // Codes that are not two letters ("A1", "O1", "--") have no slot in the table.
    if (CIPLocation::SlotOfCode(expected.c_str()) < 1) expected.clear();
    int32_t index = 0;
    const std::string got = table.LookupNumber(address, &index) == kIPLocationOk ? CodeOf(table, index) : "";
    ASSERT_EQ(got, expected) << (address >> 24) << "." << ((address >> 16) & 255) << "."
                             << ((address >> 8) & 255) << "." << (address & 255);
    compared += expected.empty() ? 0 : 1;
  }
  // Two empty answers also count as equal, so this demands that over half of the 10,000 addresses
  // really had a country to compare.
  EXPECT_GT(compared, 5000);

  // The command-line tool reads the same database: a sample of its answers.
  for (const char* address : {"8.8.8.8", "193.0.6.139", "202.12.29.175", "200.160.2.3", "41.0.0.1"}) {
    const std::string line = RunCommand(std::string(kGeoIPLookupProgram) + " " + address);
    // Checked first, so that a tool which is missing or prints an error fails here with its output
    // shown, not as a wrong country.
    ASSERT_NE(line.find("GeoIP Country Edition: "), std::string::npos) << line;
    const std::string code = LookupCode(table, address);
    // An address without a country is "" in the table but a sentence in the tool's output, so the
    // empty code is translated before the search.
    EXPECT_NE(line.find("Edition: " + (code.empty() ? std::string("IP Address not found") : code)),
              std::string::npos)
        << address << ": " << line;
  }
}

// Matching is exact: "DE" in capitals and "comm", which merely begins with "com", belong to no
// group. The groups may overlap, as "uk" is an EU code, a UK domain and a UK pseudo domain at
// once, while "gb" is not a pseudo domain.
TEST(TldRegionsTest, WholeLowerCaseNamesOnly) {
  const struct {
    const char* text;
    int32_t eu, uk, special, ukPseudo, euPseudo;
  } kCases[] = {
      {"de", 1, 0, 0, 0, 0},     {"uk", 1, 1, 0, 1, 0},   {"gb", 1, 1, 0, 0, 0},     {"eu", 1, 0, 0, 0, 1},
      {"DE", 0, 0, 0, 0, 0},     {"com", 0, 0, 1, 0, 0},  {"travel", 0, 0, 1, 0, 0}, {"uk.com", 0, 0, 0, 1, 0},
      {"eu.net", 0, 0, 0, 0, 1}, {"us", 0, 0, 0, 0, 0},   {"comm", 0, 0, 0, 0, 0},   {"", 0, 0, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsEUCountryCode(c.text), c.eu);
    EXPECT_EQ(IsUKDomain(c.text), c.uk);
    EXPECT_EQ(IsSpecialTLD(c.text), c.special);
    EXPECT_EQ(IsUKPseudoDomain(c.text), c.ukPseudo);
    EXPECT_EQ(IsEUPseudoDomain(c.text), c.euPseudo);
  }
  // Null is answered like a name that is not in the list.
  EXPECT_EQ(IsEUCountryCode(nullptr), 0);
}

}  // namespace
