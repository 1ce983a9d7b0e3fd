// Code tables: every byte of every built-in table against glibc's iconv (with the
// deliberate differences of builtin_byte_tables.h), the derived ISO-8859 tables, the lazy
// and thread-safe cache.
#include "shared/email/charsets/code_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "shared/email/testing/iconv_oracle.h"

namespace {

struct BuiltinCase {
  int32_t id;
  const char* iconvName;
  std::map<int, uint32_t> deviations;  // byte -> code point that differs from iconv
};

std::map<int, uint32_t> ByteRun(int from, int to, uint32_t first) {
  std::map<int, uint32_t> run;
  for (int byte = from; byte <= to; ++byte) run[byte] = first + (byte - from);
  return run;
}

std::map<int, uint32_t> Merge(std::initializer_list<std::map<int, uint32_t>> parts) {
  std::map<int, uint32_t> all;
  for (const auto& part : parts) all.insert(part.begin(), part.end());
  return all;
}

uint32_t ExpectedByIconv(const char* charset, int byte) {
  return IconvDecodeUnit(charset, std::string(1, static_cast<char>(byte))).value_or(byte);
}

TEST(CodeTables, EveryByteOfEveryBuiltinTableMatchesIconv) {
  const std::vector<BuiltinCase> cases = {
      {0, "CP1252", {}},
      {1, "CP1252", {}},
      {28, "CP1252", {}},
      {4, "CP1253", {{0xAA, 0xF8F9}, {0xD2, 0xF8FA}, {0xFF, 0xF8FB}}},
      {6, "CP1255",
       Merge({{{0xCA, 0x05BA}, {0xFB, 0xF894}, {0xFC, 0xF895}, {0xFF, 0xF896}},
              ByteRun(0xD9, 0xDF, 0xF88D)})},
      {8, "CP1256",
       {{0x8A, 0x8A}, {0x8F, 0x8F}, {0x98, 0x98}, {0x9A, 0x9A}, {0x9F, 0x9F},
        {0xAA, 0xF897}, {0xC0, 0xF898}, {0xFF, 0xF899}}},
      {10, "CP1251", {}},
      {11, "KOI8-U", {{0xAE, 0x045E}, {0xBE, 0x040E}}},
      {13, "CP874", Merge({ByteRun(0xDB, 0xDE, 0xF8C1), ByteRun(0xFC, 0xFF, 0xF8C5)})},
      {14, "CP1250", {}},
      {16, "CP1254", {}},
      {23, "IBM866", {}},
      {24, "CP1258", {}},
      {25, "CP1257", {{0xA1, 0xF8FC}, {0xA5, 0xF8FD}}},
      {27, "IBM850", {}},
      {30, "CP1252",
       {{0x8C, 0x015A}, {0x8D, 0x0164}, {0x8F, 0x0179}, {0x98, 0x0098}, {0x9C, 0x015B},
        {0x9D, 0x0165}, {0x9F, 0x017A}, {0xA1, 0x02C7}, {0xA5, 0x0104}, {0xB9, 0x0105},
        {0xBC, 0x013D}, {0xBE, 0x013E}}},
  };
  for (const BuiltinCase& test : cases) {
    const CCodeTable* table = GetCodeTable(test.id);
    ASSERT_NE(table, nullptr) << test.id;
    for (int byte = 0; byte < 256; ++byte) {
      const auto deviation = test.deviations.find(byte);
      const uint32_t expected = deviation != test.deviations.end()
                                    ? deviation->second
                                    : ExpectedByIconv(test.iconvName, byte);
      ASSERT_EQ(table->ForwardCell(byte)->CodePoint(), expected)
          << "id " << test.id << " byte " << byte;
      ASSERT_EQ(table->ByteTable()[byte], expected);
    }
  }
}

TEST(CodeTables, DerivedIsoTablesKeepTheBaseBelowA0AndFollowTheirOverrides) {
  struct DerivedCase {
    int32_t id;
    int32_t base;
    const char* iso;  // bytes 0xA0-0xFF equal this iconv table, when set
  };
  for (const DerivedCase& test : {DerivedCase{12, 10, "ISO-8859-5"},
                                  DerivedCase{15, 14, "ISO-8859-2"},
                                  DerivedCase{26, 25, "ISO-8859-4"}, DerivedCase{5, 4, nullptr},
                                  DerivedCase{7, 6, nullptr}, DerivedCase{9, 8, nullptr}}) {
    const CCodeTable* derived = GetCodeTable(test.id);
    const CCodeTable* base = GetCodeTable(test.base);
    for (int byte = 0; byte < 0xA0; ++byte) {
      ASSERT_EQ(derived->ForwardCell(byte)->CodePoint(), base->ForwardCell(byte)->CodePoint());
    }
    if (test.iso == nullptr) continue;
    for (int byte = 0xA0; byte < 256; ++byte) {
      ASSERT_EQ(derived->ForwardCell(byte)->CodePoint(), ExpectedByIconv(test.iso, byte))
          << test.iso << " byte " << byte;
    }
  }
  // The explicit pairs of the other three.
  EXPECT_EQ(GetCodeTable(5)->ForwardCell(0xA1)->CodePoint(), 0x02BD);
  EXPECT_EQ(GetCodeTable(4)->ForwardCell(0xA1)->CodePoint(), 0x0385);
  EXPECT_EQ(GetCodeTable(7)->ForwardCell(0xDF)->CodePoint(), 0x2017);
  EXPECT_EQ(GetCodeTable(9)->ForwardCell(0xF2)->CodePoint(), 0x0652);
  EXPECT_EQ(GetCodeTable(9)->ForwardCell(0xAC)->CodePoint(), 0x060C);
}

TEST(CodeTables, ReverseCells) {
  EXPECT_EQ(GetCodeTable(0)->ReverseCell(0x20AC)->bytes[0], 0x80);
  // A derived table keeps the base's bytes below 0xA0 in both directions.
  EXPECT_EQ(GetCodeTable(15)->ReverseCell(0x00A4)->bytes[0], 0xA4);
  EXPECT_EQ(GetCodeTable(15)->ReverseCell(0x20AC)->bytes[0], 0x80);
  // An override takes the byte from its old code point: U+00A9 (0xA9 in windows-1250) is
  // no byte of ISO-8859-2, whose 0xA9 is U+0160.
  EXPECT_EQ(GetCodeTable(15)->ReverseCell(0x00A9)->bytes[0], 0);
  EXPECT_EQ(GetCodeTable(15)->ReverseCell(0x0160)->bytes[0], 0xA9);
  // In every table a reverse cell leads to a byte that stands for its code point.
  for (int32_t id = 0; id < kCharsetCount; ++id) {
    const CCodeTable* table = GetCodeTable(id);
    if (table == nullptr || table->ByteTable() == nullptr) continue;
    for (uint32_t codePoint = 1; codePoint < kUcs2CellCount; ++codePoint) {
      const uint8_t byte = table->ReverseCell(codePoint)->bytes[0];
      if (byte != 0) ASSERT_EQ(table->ForwardCell(byte)->CodePoint(), codePoint) << "id " << id;
    }
  }
  // A code point no byte stands for has no mapping.
  EXPECT_EQ(GetCodeTable(0)->ReverseCell(0x4E2D)->bytes[0], 0);
  // Two bytes with one code point: the later byte wins (0x81 and U+0081 in windows-1252).
  EXPECT_EQ(GetCodeTable(28)->ReverseCell(0x0081)->bytes[0], 0x81);
}

TEST(CodeTables, TablesWithoutContentAndIdsWithoutTables) {
  for (int32_t id : {2, 3, 17, 18, 19, 20, 21, 22, 29, -1, 32}) EXPECT_EQ(GetCodeTable(id), nullptr) << id;
  // UTF-7 is a table set without a built-in table: every byte reads as U+0000.
  const CCodeTable* utf7 = GetCodeTable(31);
  ASSERT_NE(utf7, nullptr);
  EXPECT_EQ(utf7->ByteTable(), nullptr);
  EXPECT_EQ(utf7->ForwardCell('A')->CodePoint(), 0);
  EXPECT_EQ(utf7->ReverseCell('A')->bytes[0], 0);
}

TEST(CodeTables, EntityRepertoire) {
  const CEntityCodeTable* entities = GetEntityCodeTable();
  int count = 0;
  for (uint32_t codePoint = 0; codePoint < 65536; ++codePoint) {
    if (entities->ForwardCell(codePoint)->CodePoint() == codePoint && codePoint != 0) ++count;
  }
  EXPECT_EQ(count, 298);
  EXPECT_EQ(entities->ForwardCell(0x3042)->CodePoint(), 0);
  EXPECT_EQ(entities->ReverseCell(0x0100), nullptr);
}

// Threads that ask for a table at once all get the one table; asking for the derived id
// leaves its base built too.
TEST(CodeTables, AskingForOneIdOfAPairBuildsBothOnceAcrossThreads) {
  std::vector<const CCodeTable*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = GetCodeTable(12); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const CCodeTable* table : seen) EXPECT_EQ(table, seen[0]);
  EXPECT_TRUE(CCodeTableCache::Instance().IsBuilt(10));
  EXPECT_TRUE(CCodeTableCache::Instance().IsBuilt(12));
  EXPECT_EQ(MakeUcs2Char(0x4E2D).bytes[0], 0x2D);
  EXPECT_EQ(MakeUcs2Char(0x4E2D).bytes[1], 0x4E);
}

}  // namespace
