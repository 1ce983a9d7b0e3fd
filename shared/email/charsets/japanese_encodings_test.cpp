// Japanese encodings: the worked examples of the three forms, conversions against
// glibc's iconv and the detector against `nkf --guess` on the same texts.
#include "shared/email/charsets/japanese_encodings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/email/testing/iconv_oracle.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Pins the string conversions, the pair arithmetic and the detector with byte sequences worked out
// by hand, then with real text. Two helpers run the string conversions in buffers sized by
// JapaneseOutputSize and hand back ordinary strings to compare. For the real text, iconv turns
// UTF-8 samples into the three forms, and these serve both as inputs and as expected outputs. The
// detection test also needs the nkf program, which reads its text from a file in a test folder.
const std::string kEsc = "\x1B";
const std::string kToAscii = kEsc + "(B";
const std::string kToKanji = kEsc + "$B";
const std::string kToKana = kEsc + "(I";

using Conversion = char* (*)(char*, const char*);

// The target kind only sizes the buffer, so it must match the conversion passed in. JIS output
// needs the larger size: the single katakana byte 0xB1 becomes two three-byte escapes, one
// character and the terminator, 8 bytes, exactly 4 * 1 + 4.
std::string Apply(Conversion conversion, const std::string& input, int32_t targetKind) {
  std::string output(JapaneseOutputSize(input.size(), targetKind), '\0');
  conversion(output.data(), input.c_str());
  // The buffer is larger than the text, so it is cut at the terminator before strings are
  // compared.
  output.resize(strlen(output.c_str()));
  return output;
}

// Hands back the status through `result` beside the text, because a refused conversion is judged
// by its status alone.
std::string ConvertTo(int32_t targetKind, const std::string& input, int32_t answer, int32_t* result) {
  std::string output(JapaneseOutputSize(input.size(), targetKind), '\0');
  *result = ConvertJapanese(targetKind, input.c_str(), output.data(), answer);
  output.resize(strlen(output.c_str()));
  return output;
}

TEST(JapaneseEncodings, WorkedExamples) {
  // Row 0x30, cell 0x21 is the first kanji of JIS X 0208. EUC-JP adds 0x80 to both bytes, giving
  // 0xB0 0xA1.
  const std::string jis = kToKanji + "\x30\x21" + kToAscii;
  EXPECT_EQ(DetectJapaneseEncoding(jis.c_str()), kJapaneseJisNew);
  EXPECT_EQ(Apply(JisToShiftJis, jis, kJapaneseTargetShiftJis), "\x88\x9F");
  EXPECT_EQ(Apply(JisToEuc, jis, kJapaneseTargetEuc), "\xB0\xA1");
  EXPECT_EQ(Apply(ShiftJisToJis, "\x88\x9F", kJapaneseTargetJis), jis);
  // Half-width katakana is one byte in Shift_JIS but takes the prefix 0x8E in EUC-JP. JIS clears
  // the high bit instead, so 0xB1 becomes 0x31 after ESC ( I.
  EXPECT_EQ(Apply(ShiftJisToEuc, "\xB1", kJapaneseTargetEuc), "\x8E\xB1");
  EXPECT_EQ(Apply(ShiftJisToJis, "\xB1", kJapaneseTargetJis), kToKana + "\x31" + kToAscii);
  // An escape that starts no known sequence passes through.
  EXPECT_EQ(Apply(JisToShiftJis, "a" + kEsc + "xb", kJapaneseTargetShiftJis), "a" + kEsc + "xb");
  // The input ends inside an escape, so the reader must not look past the terminator for its third
  // byte.
  EXPECT_EQ(Apply(JisToEuc, "a" + kEsc + "$", kJapaneseTargetEuc), "a" + kEsc + "$");
  // Katakana after SO, JIS X 0212 after ESC $ ( D.
  EXPECT_EQ(Apply(JisToEuc, "\x0E\x31\x0F" "a", kJapaneseTargetEuc), "\x8E\xB1" "a");
  // EUC-JP marks a JIS X 0212 character with the prefix 0x8F, making it three bytes long.
  EXPECT_EQ(Apply(JisToEuc, kEsc + "$(D\x30\x21" + kToAscii, kJapaneseTargetEuc), "\x8F\xB0\xA1");
  EXPECT_EQ(Apply(EucToJis, "\x8F\xB0\xA1", kJapaneseTargetJis), kEsc + "$(D\x30\x21" + kToAscii);
  // Katakana then a double-byte character: the writer changes mode with an escape.
  EXPECT_EQ(Apply(EucToJis, "\x8E\xB1\xB0\xA1", kJapaneseTargetJis),
            kToKana + "\x31" + kToKanji + "\x30\x21" + kToAscii);

  uint8_t first = 0x30, second = 0x21;
  // Two rows share one lead byte: (0x30 - 0x21) / 2 + 0x81 = 0x88. An even row takes the upper
  // half of the trail range, so the cell gives 0x21 + 0x7E = 0x9F.
  JisPairToShiftJis(&first, &second);
  EXPECT_EQ(first, 0x88);
  EXPECT_EQ(second, 0x9F);
  ShiftJisPairToJis(&first, &second);
  EXPECT_EQ(first, 0x30);
  EXPECT_EQ(second, 0x21);
  first = 0x41;
  second = 0x42;
  ShiftJisPairToJis(&first, &second);  // not a lead byte: unchanged
  EXPECT_EQ(first, 0x41);
}

TEST(JapaneseEncodings, DispatchAndUndecidedInput) {
  int32_t result = 0;
  // 7 is no target kind, yet 7-bit text is the same in every target and so still succeeds.
  for (int32_t target : {0, 1, 2, 7}) {
    EXPECT_EQ(ConvertTo(target, "plain text", 4, &result), "plain text");
    EXPECT_EQ(result, 0);
  }
  // These bytes are one EUC-JP kanji or two Shift_JIS katakana, so the caller's answer decides
  // what the conversions below produce.
  EXPECT_EQ(DetectJapaneseEncoding("\xB0\xA1"), kJapaneseUndecided);
  EXPECT_EQ(ConvertTo(kJapaneseTargetJis, "\xB0\xA1", kJapaneseEuc, &result), kToKanji + "\x30\x21" + kToAscii);
  EXPECT_EQ(ConvertTo(kJapaneseTargetJis, "\xB0\xA1", kJapaneseShiftJis, &result),
            kToKana + "\x30\x21" + kToAscii);
  EXPECT_EQ(ConvertTo(kJapaneseTargetEuc, "\xB0\xA1", kJapaneseShiftJis, &result), "\x8E\xB0\x8E\xA1");
  // The target 7 that plain text got away with is refused once the input holds 8-bit bytes.
  ConvertTo(7, "\x88\x9F", 4, &result);
  EXPECT_EQ(result, -1);
  // The target is valid here; the answer 0 stands in for the undecided kind and is what gets
  // refused.
  ConvertTo(0, "\xB0\xA1", 0, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(DetectJapaneseEncoding(""), kJapaneseAscii);
  EXPECT_EQ(DetectJapaneseEncoding("\xB0"), kJapaneseShiftJis);  // nothing follows: below 0xA0
  // The third byte settles it: 0xFE is beyond any Shift_JIS trail byte, while 0x88 in the next
  // case lies outside the EUC-JP range 0xA1-0xFE.
  EXPECT_EQ(DetectJapaneseEncoding("\xB0\xE0\xFE"), kJapaneseEuc);
  EXPECT_EQ(DetectJapaneseEncoding("\xB0\xE0\x88"), kJapaneseShiftJis);
  EXPECT_EQ(DetectJapaneseEncoding((kEsc + "$@").c_str()), kJapaneseJisOld);
}

// Texts of JIS X 0208 characters that all three forms and iconv hold.
const std::vector<std::string> kSamples = {
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
    "\xE3\x83\x88 ABC 123",                                    // 日本語のテキスト ABC 123
    "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\xA8\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A"
    "\xE3\x80\x82\r\n\xE4\xBA\x9C\xE5\x94\x96",               // 漢字とカタカナ。 亜唖
    "mixed \xE5\xB1\xB1\xE7\x94\xB0 text \xE2\x80\xA6 end",   // 山田 …
};

// Each direction starts from iconv's bytes, not from our own earlier output, so two conversions
// with matching errors cannot hide each other. Exact equality also fixes where the escapes go: the
// second sample breaks the line between kanji, so JIS must return to ASCII before the break.
TEST(JapaneseEncodings, ConversionsAgreeWithIconv) {
  for (const std::string& utf8 : kSamples) {
    const std::string shiftJis = IconvConvert("UTF-8", "SHIFT_JIS", utf8).value();
    const std::string euc = IconvConvert("UTF-8", "EUC-JP", utf8).value();
    const std::string jis = IconvConvert("UTF-8", "ISO-2022-JP", utf8).value();
    EXPECT_EQ(Apply(ShiftJisToEuc, shiftJis, kJapaneseTargetEuc), euc);
    EXPECT_EQ(Apply(ShiftJisToJis, shiftJis, kJapaneseTargetJis), jis);
    EXPECT_EQ(Apply(EucToShiftJis, euc, kJapaneseTargetShiftJis), shiftJis);
    EXPECT_EQ(Apply(EucToJis, euc, kJapaneseTargetJis), jis);
    EXPECT_EQ(Apply(JisToShiftJis, jis, kJapaneseTargetShiftJis), shiftJis);
    EXPECT_EQ(Apply(JisToEuc, jis, kJapaneseTargetEuc), euc);
  }
}

// nkf's name for a kind, as `nkf --guess` prints it.
std::string NkfGuess(const ScopedTestFolder& folder, const std::string& text) {
  const std::string path = folder.Join("sample.txt");
  EXPECT_TRUE(WriteTestFile(path, text));
  // Error output is captured too, so a failing command shows up in the comparison's message.
  std::string guess = RunCommand("nkf --guess " + path + " 2>&1");
  while (!guess.empty() && (guess.back() == '\n' || guess.back() == '\r')) guess.pop_back();
  // nkf may add the line-ending style after the name, as in "EUC-JP (CRLF)"; only the name is
  // kept.
  const size_t space = guess.find(' ');
  return space == std::string::npos ? guess : guess.substr(0, space);
}

TEST(JapaneseEncodings, DetectionAgreesWithNkf) {
  ScopedTestFolder folder;
  // Stops the test at once when nkf is absent, instead of failing on every sample.
  ASSERT_NE(RunCommand("nkf --version 2>&1").find("Network Kanji Filter"), std::string::npos)
      << "nkf is missing: run scripts/install-deps.sh";
  for (const std::string& utf8 : kSamples) {
    struct Form {
      const char* iconvName;
      int32_t kind;
      const char* nkfName;
    };
    for (const Form& form : {Form{"SHIFT_JIS", kJapaneseShiftJis, "Shift_JIS"},
                             Form{"EUC-JP", kJapaneseEuc, "EUC-JP"},
                             Form{"ISO-2022-JP", kJapaneseJisNew, "ISO-2022-JP"}}) {
      const std::string text = IconvConvert("UTF-8", form.iconvName, utf8).value();
      // EUC-JP made only of bytes 0xA1-0xDF reads as Shift_JIS katakana too: undecided,
      // where nkf picks EUC-JP.
      const int32_t kind = DetectJapaneseEncoding(text.c_str());
      // Only EUC-JP may come back undecided; Shift_JIS and JIS samples must be recognised
      // outright.
      EXPECT_TRUE(kind == form.kind || (form.kind == kJapaneseEuc && kind == kJapaneseUndecided))
          << form.iconvName << " " << kind;
      EXPECT_EQ(NkfGuess(folder, text), form.nkfName) << form.iconvName;
    }
  }
  EXPECT_EQ(DetectJapaneseEncoding("only ASCII"), kJapaneseAscii);
  EXPECT_EQ(NkfGuess(folder, "only ASCII"), "ASCII");
}

}  // namespace
