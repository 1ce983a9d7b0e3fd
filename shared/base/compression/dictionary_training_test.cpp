// Tests of the dictionary trainer and the compression-ratio measurement, on training
// folders the tests write.
#include "shared/base/compression/dictionary_training.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

std::string Repeat(const std::string& text, int times) {
  // Each text passed here ends in a space, a line of its own or a closing angle bracket where
  // copies must count as separate words.
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Word i of a set of 52 distinct words of 41 letters.
std::string Word(int i) {
  // Word(1) is forty times 'b' and then 'A', Word(27) forty times 'b' and then 'B'. Beyond i = 51
  // the last letter would go on to 'C', so the limit of 52 is that of the two suffixes the tests
  // may rely on.
  return std::string(40, static_cast<char>('a' + i % 26)) + static_cast<char>('A' + i / 26);
}

std::string Message(const std::string& body, const std::string& html) {
  // The tags are in mixed case, so the HTML section must be found whatever its case. If it were
  // missed, "bgcolor" with its 3600 occurrences would pass the header and body limit of 3000 and
  // spoil the first test.
  return "From: a@b.c\r\nTo: d@e.f\r\nSubject: training\r\n\r\n" +
         body + "\r\n<HTML><body>" + html + "</body></Html>\r\n";
}

TEST(DictionaryTraining, PicksFrequentWordsOfBothTables) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  for (int i = 0; i < 4; ++i) {
    // No message reaches a limit by itself: 800 times "Received" in each of 4 messages gives 3200,
    // so the counts must add up across files. "12345" comes to 4000 and is still absent from the
    // expected literal, so a run of digits must not be taken as a word.
    std::string body = Repeat("Received ", 800) + Repeat("Subject ", 700) +
                       Repeat("Microsoft-Exchange ", 1000) + Repeat("12345 ", 1000);
    // "cellpadding" is expected alone, so the angle bracket and the equals sign must end a word.
    // "td" occurs just as often, 4400 times, and is not expected.
    std::string html = Repeat("<td cellpadding=0>", 1100) + Repeat("bgcolor ", 900);
    ASSERT_TRUE(WriteTestFile(folder.Join("m" + std::to_string(i) + ".eml"),
                              Message(body, html)));
  }
  // Neither a skipped name nor a file of another kind is read.
  ASSERT_TRUE(WriteTestFile(folder.Join("x.RunningOnEmpty.eml"), Repeat("Forbidden ", 5000)));
  // At 5000 occurrences either word would pass both limits, so reading one of these files would
  // show in the literal as well as in the message count.
  ASSERT_TRUE(WriteTestFile(folder.Join("notes.txt"), Repeat("Textfileword ", 5000)));

  EXPECT_EQ(TrainCompressionDictionary(folder.Path().c_str(), folder.Path().c_str()), 4);
  // 3200 x "Received" (above 3000), 4400 x "cellpadding" (above 4000); "Subject" (2800)
  // and "bgcolor" (3600 in HTML) stay below, "Microsoft-Exchange" is a product name.
  EXPECT_EQ(ReadTestFile(folder.Join("dictmime.dat")), "\"Receivedcellpadding\"");
  // Fewer than 2000 messages: no interim lists.
  EXPECT_EQ(ReadTestFile(folder.Join("mimedict.temp")), "");
}

TEST(DictionaryTraining, LiteralIsSplitIntoLinesAndPieces) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  // 30 words of 41 letters, word i occurring 3001 + i times.
  std::string body;
  // The different counts fix the order of the words, and the lowest, 3001, is just above the limit
  // of 3000, so all 30 are chosen. Together they take 1230 bytes, far below the limit of 16384.
  for (int i = 0; i < 30; ++i) body += Repeat(Word(i) + " ", 3001 + i);
  ASSERT_TRUE(WriteTestFile(folder.Join("big.eml"), body + "\r\n"));
  ASSERT_EQ(TrainCompressionDictionary(folder.Path().c_str(), folder.Path().c_str()), 1);

  std::string literal = ReadTestFile(folder.Join("dictmime.dat"));
  ASSERT_GE(literal.size(), 2u);
  EXPECT_EQ(literal.front(), '"');
  EXPECT_EQ(literal.back(), '"');
  size_t lineStart = 0;
  // Each newline must follow a space and a backslash, which makes it a line splice in C.
  for (size_t at = literal.find('\n'); at != std::string::npos; at = literal.find('\n', at + 1)) {
    EXPECT_EQ(literal.compare(at - 2, 2, " \\"), 0);
    // A line may pass 200 characters by one whole word of 41 letters and 5 characters of
    // punctuation.
    EXPECT_LE(at - lineStart, 200u + 41u + 5u);
    lineStart = at + 1;
  }
  // Without a single newline the loop above would have checked nothing.
  EXPECT_NE(lineStart, 0u);
  EXPECT_NE(literal.find("\"\""), std::string::npos);

  // Read as C reads it: the splices and the quote pairs vanish, the spaces before the
  // splices stay. The words come least frequent first.
  std::string text;
  // The bounds leave out the outer quotes. On a splice or quote pair, the extra step and the
  // loop's own step together pass both characters.
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    if (literal.compare(i, 2, "\\\n") == 0) { ++i; continue; }
    if (literal.compare(i, 2, "\"\"") == 0) { ++i; continue; }
    if (literal[i] != ' ') text += literal[i];
  }
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += Word(i);
  EXPECT_EQ(text, expected);
}

TEST(DictionaryTraining, WritesInterimListsEvery2000Messages) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  // The interim lists are written at message 2000, so they show 2 x 2000 and 3 x 2000, not the
  // 4002 and 6003 of the full run. The final dictionary uses those full counts, which pass 3000
  // and 4000.
  std::string message = Message("Frequentword Frequentword", "tablecell tablecell tablecell");
  for (int i = 0; i < 2001; ++i) {
    ASSERT_TRUE(WriteTestFile(folder.Join("m" + std::to_string(i) + ".eml"), message));
  }
  EXPECT_EQ(TrainCompressionDictionary(folder.Path().c_str(), folder.Path().c_str()), 2001);
  EXPECT_EQ(ReadTestFile(folder.Join("mimedict.temp")), "Frequentword:4000;");
  EXPECT_EQ(ReadTestFile(folder.Join("htmldict.temp")), "tablecell:6000;");
  EXPECT_EQ(ReadTestFile(folder.Join("dictmime.dat")), "\"Frequentwordtablecell\"");
}

TEST(DictionaryTraining, UnreadableFolderOrUnwritableOutput) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  EXPECT_EQ(TrainCompressionDictionary(folder.Join("missing/").c_str(), folder.Path().c_str()),
            -1);
  // The training folder exists and is merely empty, so the -1 can come only from the output.
  EXPECT_EQ(TrainCompressionDictionary(folder.Path().c_str(), folder.Join("missing/").c_str()),
            -1);
  EXPECT_EQ(TrainCompressionDictionary(nullptr, folder.Path().c_str()), -1);
}

TEST(CompressionRatio, MeasuresAFolderAndItsFailureSample) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  std::string message = Message(Repeat("Please find attached the invoice. ", 20),
                                "<table cellpadding=\"0\"><tr><td>Hello</td></tr></table>");
  ASSERT_TRUE(WriteTestFile(folder.Join("a.eml"), message));
  ASSERT_TRUE(WriteTestFile(folder.Join("b.eml"), message + message));
  ASSERT_TRUE(WriteTestFile(folder.Join("c.txt"), message));

  CompressionRatioReport report = MeasureCompressionRatio(folder.Path().c_str());
  EXPECT_EQ(report.files, 2);
  // One message in a.eml and two in b.eml make three; c.txt must not count.
  EXPECT_EQ(report.plainBytes, static_cast<int64_t>(message.size() * 3));
  EXPECT_GT(report.compressedBytes, 0);
  EXPECT_LT(report.compressedBytes * 3, report.plainBytes);
  EXPECT_EQ(report.failures, 0);
  EXPECT_EQ(report.sampleResult, 1);

  ASSERT_TRUE(WriteTestFile(folder.Join("testcompressfail.dat"), std::string(5000, '\xff')));
  EXPECT_EQ(MeasureCompressionRatio(folder.Path().c_str()).sampleResult, 0);

  CompressionRatioReport missing = MeasureCompressionRatio(folder.Join("missing/").c_str());
  EXPECT_EQ(missing.files, 0);
  EXPECT_EQ(missing.sampleResult, 1);
}

}  // namespace
