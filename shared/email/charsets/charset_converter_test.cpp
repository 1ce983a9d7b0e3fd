// The character-set converter: names and ids, allowed routes, the conversion rules with
// and without entity output, the refused loops, and text through every built-in table
// against glibc's iconv.
#include "shared/email/charsets/charset_converter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shared/email/testing/convert_text.h"
#include "shared/email/testing/iconv_oracle.h"

namespace {

TEST(CharsetIds, NamesCodePagesAndIds) {
  EXPECT_EQ(CharsetIdFromMimeName("windows-1250"), 14);  // the first of two rows
  EXPECT_EQ(CharsetIdFromMimeName("utf-8"), 2);
  EXPECT_EQ(CharsetIdFromMimeName("ISO-2022-JP"), 21);  // other names of a row's set
  EXPECT_EQ(CharsetIdFromMimeName("euc-kr"), 19);
  EXPECT_EQ(CharsetIdFromMimeName("cp1252"), 28);
  EXPECT_EQ(CharsetIdFromMimeName("x-unknown"), -1);
  EXPECT_EQ(CharsetIdFromMimeName(""), -1);
  EXPECT_EQ(CharsetIdFromMimeName(nullptr), -1);
  EXPECT_EQ(CharsetIdFromMimeName("shift_jis"), 20);
  EXPECT_EQ(CharsetMimeName(-2), std::string("Default"));
  EXPECT_EQ(CharsetMimeName(40), std::string("Unknown"));
  EXPECT_EQ(CharsetMimeName(29), std::string("unknown"));
  EXPECT_EQ(CharsetIdFromCodePage(1252), 28);
  EXPECT_EQ(CharsetIdFromCodePage(20932), 21);
  EXPECT_EQ(CharsetIdFromCodePage(437), 0);
  EXPECT_EQ(CharsetIdFromCodePage(0), -1);
  EXPECT_EQ(CharsetIdFromName("cyrillic_koi8"), 11);
  EXPECT_EQ(CharsetIdFromInternalName("ASCII"), 0);
  EXPECT_EQ(CharsetInternalName(22), std::string("EUC"));
}

TEST(CharsetConverter, Routes) {
  CCharsetConverter converter(kCharsetUnknown, kCharsetDefault, -1);
  struct Route {
    int32_t source, target, result;
  };
  for (const Route& route : {Route{0, 20, -2}, Route{10, 15, -2}, Route{10, 11, 0},
                             Route{23, 12, 0}, Route{0, 2, 0}, Route{20, 3, 0}, Route{17, 18, 0},
                             Route{0, 21, 0}, Route{28, 30, -2}, Route{0, 30, 0}, Route{30, 28, -2},
                             Route{1, 0, -2}, Route{13, 13, 0}, Route{19, 2, 0}, Route{-1, 2, -2},
                             Route{2, 32, -2}}) {
    EXPECT_EQ(converter.GetConversionRoute(route.source, route.target), route.result)
        << route.source << " -> " << route.target;
  }
  converter.SetLanguageMode(19);  // Japanese
  EXPECT_EQ(converter.GetConversionRoute(20, 22), 0);
  EXPECT_EQ(converter.GetConversionRoute(20, 2), 0);
  EXPECT_EQ(converter.GetConversionRoute(10, 2), -2);
  converter.SetLanguageMode(55);
  EXPECT_EQ(converter.GetConversionRoute(10, 20), 0);
  converter.SetLanguageMode(0);  // Western
  EXPECT_EQ(converter.GetConversionRoute(0, 28), 0);
  EXPECT_EQ(converter.GetConversionRoute(30, 2), -2);

  EXPECT_EQ(ConvertText(converter, 0, 20, "abc").result, -4);
  converter.SetLanguageMode(-1);
  EXPECT_EQ(ConvertText(converter, 0, 20, "abc").result, -4);
  EXPECT_EQ(ConvertText(converter, 10, 15, "abc").result, -4);
  EXPECT_EQ(ConvertText(converter, 10, 11, "\xC0").bytes, "\xE1");  // windows-1251 to KOI8-R
}

TEST(CharsetConverter, PathsThatWouldLoopForeverAreRefused) {
  CCharsetConverter converter(kCharsetUnknown, kCharsetDefault, -1);
  for (auto [from, to] : {std::pair{3, 3}, std::pair{29, 29}, std::pair{29, 2},
                          std::pair{2, 29}, std::pair{3, 29}}) {
    const ConvertedText converted = ConvertText(converter, from, to, "ab");
    EXPECT_EQ(converted.result, -4) << from << " -> " << to;
    EXPECT_FALSE(converted.hasBuffer);
  }
  // The same id twice elsewhere goes through UCS-2 and back.
  EXPECT_EQ(ConvertText(converter, 28, 28, "caf\xE9").bytes, "caf\xE9");
  EXPECT_EQ(ConvertText(converter, 2, 2, "caf\xC3\xA9").bytes, "caf\xC3\xA9");
}

TEST(CharsetConverter, EmptyInputAndStringsLeftAloneOnFailure) {
  CCharsetConverter converter(kCharsetUnknown, kCharsetDefault, -1);
  const ConvertedText empty = ConvertText(converter, 0, 2, "");
  EXPECT_EQ(empty.result, 0);
  EXPECT_FALSE(empty.hasBuffer);
  CStr text("");
  EXPECT_EQ(converter.ConvertString(0, 2, text), 0);
  EXPECT_EQ(text.GetLength(), 0);

  CStr refused("caf\xE9");
  EXPECT_EQ(converter.ConvertString(0, kCharsetUnknown, refused), -4);
  EXPECT_STREQ(refused.GetData(), "caf\xE9");
  EXPECT_EQ(converter.GetSourceId(), 0);
  EXPECT_EQ(converter.GetTargetId(), kCharsetUnknown);

  CStr latin("caf\xE9");
  EXPECT_EQ(converter.ConvertByCodePage(1252, 2, latin), 0);
  EXPECT_STREQ(latin.GetData(), "caf\xC3\xA9");
  EXPECT_EQ(latin.GetLength(), 5);
}

TEST(CharsetConverter, EntityOutputAndInput) {
  CCharsetConverter converter(kCharsetUnknown, kCharsetDefault, -1);
  ASSERT_TRUE(converter.GetEntityMode());
  // ASCII-only UTF-8 is copied, entities or not.
  EXPECT_EQ(ConvertText(converter, 2, 0, "a<b & c").bytes, "a<b & c");
  // From the first non-ASCII byte on, characters with a name become named references.
  EXPECT_EQ(ConvertText(converter, 2, 0, "a<b \xC3\xA9<&'x").bytes, "a<b &eacute;&lt;&amp;&apos;x");
  EXPECT_EQ(ConvertText(converter, 3, 0, Ucs2Unit(0xE9)).bytes, "&eacute;");
  EXPECT_EQ(ConvertText(converter, 3, 0, Ucs2Unit(0x4E2D)).bytes, "&#20013;");
  // Entity output is for ISO-8859-1 only.
  EXPECT_EQ(ConvertText(converter, 3, 28, Ucs2Unit(0xE9) + Ucs2Unit(0x4E2D)).bytes, "\xE9");
  // Numeric references of the repertoire are read from single-byte text.
  EXPECT_EQ(ConvertText(converter, 28, 3, "&#x152;&#256;&#12354;x").bytes,
            Ucs2Unit(0x152) + Ucs2Unit(0x100) + std::string("&\0#\0" "1\0" "2\0" "3\0" "5\0" "4\0;\0x\0", 18));

  converter.SetEntityMode(false);
  EXPECT_EQ(ConvertText(converter, 3, 0, Ucs2Unit(0xE9)).bytes, "\xE9");
  EXPECT_EQ(ConvertText(converter, 3, 0, Ucs2Unit(0x4E2D)).bytes, "");
  EXPECT_EQ(ConvertText(converter, 28, 3, "&#x152;").bytes.size(), 14u);
}

TEST(CharsetConverter, Utf8AndUcs2) {
  CCharsetConverter converter(kCharsetUnknown, kCharsetDefault, -1);
  converter.SetEntityMode(false);
  // No validation: a stray continuation byte stands for itself, a cut sequence ends in
  // zero bits, a surrogate unit is written on its own.
  EXPECT_EQ(ConvertText(converter, 2, 3, "\x80\xE4\xB8").bytes, Ucs2Unit(0x80) + Ucs2Unit(0x4E00));
  EXPECT_EQ(ConvertText(converter, 3, 2, Ucs2Unit(0xD800)).bytes, "\xED\xA0\x80");
  // A byte-order mark at the start of UCS-2 is skipped.
  EXPECT_EQ(ConvertText(converter, 3, 2, "\xFF\xFE" + Ucs2Unit(0x20AC)).bytes, "\xE2\x82\xAC");
  // Without a table the UTF-7 row reads every byte as U+0000 and writes nothing.
  EXPECT_EQ(ConvertText(converter, 3, 31, Ucs2Unit('a')).bytes, "");
}

// Text with every character of a table set, through UTF-8 and back, as iconv does it.
TEST(CharsetConverter, SingleByteTextAgainstIconv) {
  CCharsetConverter converter(kCharsetUnknown, kCharsetDefault, -1);
  converter.SetEntityMode(false);
  struct Set {
    int32_t id;
    const char* iconvName;
  };
  for (const Set& set : {Set{28, "CP1252"}, Set{10, "CP1251"}, Set{12, "ISO-8859-5"},
                         Set{15, "ISO-8859-2"}, Set{26, "ISO-8859-4"}, Set{11, "KOI8-U"},
                         Set{23, "IBM866"}, Set{27, "IBM850"}, Set{16, "CP1254"}}) {
    std::string text;
    for (int byte = 0x20; byte < 256; ++byte) {
      // The ISO tables keep their base's bytes 0x80-0x9F, and KOI8 differs from KOI8-U
      // at 0xAE and 0xBE (code_tables_test.cpp checks those bytes).
      const bool iso = set.id == 12 || set.id == 15 || set.id == 26;
      if ((iso && byte >= 0x80 && byte < 0xA0) || (set.id == 11 && (byte == 0xAE || byte == 0xBE))) {
        continue;
      }
      if (IconvDecodeUnit(set.iconvName, std::string(1, static_cast<char>(byte)))) {
        text += static_cast<char>(byte);
      }
    }
    const ConvertedText utf8 = ConvertText(converter, set.id, 2, text);
    ASSERT_EQ(utf8.result, 0);
    EXPECT_EQ(utf8.bytes, IconvConvert(set.iconvName, "UTF-8", text).value()) << set.iconvName;
    const ConvertedText back = ConvertText(converter, 2, set.id, utf8.bytes);
    EXPECT_EQ(back.bytes, text) << set.iconvName;
  }
}

TEST(CharsetConverter, DoubleByteAndJapaneseThroughUcs2) {
  CCharsetConverter converter(kCharsetUnknown, kCharsetDefault, -1);
  const std::string utf8 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xEF\xBD\xB1 abc";  // 日本語 ｱ abc
  const std::string shiftJis = IconvConvert("UTF-8", "CP932", utf8).value();
  EXPECT_EQ(ConvertText(converter, 2, 20, utf8).bytes, shiftJis);
  EXPECT_EQ(ConvertText(converter, 20, 2, shiftJis).bytes, utf8);
  const std::string euc = IconvConvert("UTF-8", "EUC-JP", utf8).value();
  EXPECT_EQ(ConvertText(converter, 2, 22, utf8).bytes, euc);
  EXPECT_EQ(ConvertText(converter, 22, 2, euc).bytes, utf8);
  EXPECT_EQ(ConvertText(converter, 20, 22, shiftJis).bytes, euc);
  const std::string jis = IconvConvert("UTF-8", "ISO-2022-JP", "\xE6\x97\xA5\xE6\x9C\xAC abc").value();
  EXPECT_EQ(ConvertText(converter, 2, 21, "\xE6\x97\xA5\xE6\x9C\xAC abc").bytes, jis);
  EXPECT_EQ(ConvertText(converter, 21, 2, jis).bytes, "\xE6\x97\xA5\xE6\x9C\xAC abc");
  // Nothing to write in Shift_JIS: no JIS output.
  EXPECT_EQ(ConvertText(converter, 3, 21, Ucs2Unit(0x0E01)).result, -1);
  // A numeric reference in double-byte text wins over the table.
  EXPECT_EQ(ConvertText(converter, 20, 3, "&#12354;").bytes, Ucs2Unit(0x3042));
  EXPECT_EQ(ConvertText(converter, 20, 3, "&#x3042;").bytes, Ucs2Unit(0x3042));
  // Big5 to GB2312 goes through UCS-2.
  const std::string big5 = IconvConvert("UTF-8", "CP950", "\xE4\xB8\xAD\xE6\x96\x87").value();
  EXPECT_EQ(ConvertText(converter, 18, 17, big5).bytes,
            IconvConvert("UTF-8", "CP936", "\xE4\xB8\xAD\xE6\x96\x87").value());
  EXPECT_EQ(ConvertText(converter, 19, 2, IconvConvert("UTF-8", "CP949", "\xED\x95\x9C").value()).bytes,
            "\xED\x95\x9C");
}

TEST(CharsetConverter, DecodeNumericEntity) {
  struct Case {
    const char* text;
    uint32_t value;
    int32_t consumed;
  };
  for (const Case& test : {Case{"&#65;", 65, 5}, Case{"&#x41;z", 65, 6}, Case{"&#XfF;", 255, 6},
                           Case{"&#123456;", 0, 0}, Case{"&#x12345;", 0, 0}, Case{"&#;", 0, 0},
                           Case{"&#65", 0, 0}, Case{"&65;", 0, 0}}) {
    int32_t consumed = -1;
    const char* end = test.text + strlen(test.text);
    EXPECT_EQ(CCharsetConverter::DecodeNumericEntity(test.text, end, &consumed), test.value)
        << test.text;
    EXPECT_EQ(consumed, test.consumed) << test.text;
  }
}

TEST(CharsetConverter, ByteTablesAndPaths) {
  CCharsetConverter windows(28, kCharsetDefault, 2);
  int32_t map[256];
  ASSERT_TRUE(windows.GetByteTable(map));
  EXPECT_EQ(map[0x80], 0x20AC);
  EXPECT_EQ(map[0x81], 0x81);
  for (int32_t id : {2, 20, 31, -1}) {
    CCharsetConverter other(id, kCharsetDefault, 2);
    EXPECT_FALSE(other.GetByteTable(map)) << id;
  }
  CXStr path;
  windows.GetCodeTablePath("shiftjis_ucs2.tbl", path);
  EXPECT_STREQ(path.GetTextOrEmpty(), "./codetables/shiftjis_ucs2.tbl");
}

TEST(CharsetConverter, TheGlobalConverterServesSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(6);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&results, i] {
      CStr text("\x88\x9F\x93\xFA caf");  // Shift_JIS
      GetGlobalCharsetConverter().ConvertString(i % 2 == 0 ? 20 : 20, 2, text);
      results[i] = text.GetData();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, "\xE4\xBA\x9C\xE6\x97\xA5 caf");
}

}  // namespace
