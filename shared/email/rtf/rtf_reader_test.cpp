// Tests of the RTF reader: a table of documents with the text and parse result each
// gives, the bounds on hostile input, and agreement with unrtf on documents that pandoc
// writes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "shared/email/rtf/rtf_reader.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Checks the reader through its public interface: hand-written documents with exact text and code,
// the group limit, reuse of one reader, and a comparison with another converter. ParseRtf calls
// SetInput and Parse itself, so those tests see the parse code that ConvertToText discards. The
// last test writes RTF with pandoc, converts it with both unrtf and this reader, and compares
// words, for which Words and UnrtfBody prepare the two outputs. It needs both programs installed.
struct ParseResult {
  std::string text;
  int32_t code;
};

// Uses a fresh reader for each call, so no case depends on an earlier one. Input and output are
// passed with explicit lengths, which lets documents contain zero bytes.
ParseResult ParseRtf(const std::string& rtf) {
  CStr input(static_cast<int32_t>(rtf.size()), rtf.data());
  CRtfReader reader;
  reader.SetInput(input);
  EXPECT_EQ(input.GetLength(), 0) << "the reader takes the input over";
  ParseResult result;
  result.code = reader.Parse();
  result.text.assign(reader.GetOutput().GetTextOrEmpty(),
                     static_cast<size_t>(reader.GetOutput().GetLength()));
  return result;
}

// One row of the table; what is printed when a check fails, to identify the row.
struct Case {
  const char* what;
  std::string rtf;
  std::string text;
  int32_t code;
};

TEST(CRtfReader, DocumentsGiveTheirTextAndResult) {
  // 40 letters, above the kRtfMaxKeyword limit of 31, so a keyword made from it is cut and treated
  // as unknown.
  const std::string longWord(40, 'q');
  // The zero-byte row gives its length, 8, because a string built from the bare literal would end
  // at the embedded zero. The 0xFF row splits its literals since "b" is a hex digit and would be
  // read as part of the escape. In the "\bin" row without a count, "\paperw12240" comes first to
  // show that its parameter is not taken over as the count.
  const Case cases[] = {
      {"body after a skipped font table", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard Hello\\par World\\'e9}",
       "Hello\nWorld\xE9", kRtfOk},
      {"unknown destination after \\*", "{\\*\\unknowndest hidden}visible", "visible", kRtfOk},
      {"known destination after \\*", "{\\*\\fonttbl hidden}visible", "visible", kRtfOk},
      {"unknown word without \\*", "{\\unknownword text}", "text", kRtfOk},
      {"properties never change the text", "{\\b bold}{\\i\\ul x}\\qc\\li720 y", "boldxy", kRtfOk},
      {"destination ends with its group", "a{\\info{\\title T}{\\author A}}b{\\pict 0102}c", "abc",
       kRtfOk},
      {"character keywords", "\\par\\tab\\ldblquote q\\rdblquote \\{\\}\\\\", "\n\t\"q\"{}\\", kRtfOk},
      {"backslash before a line end", "a\\\nb\\\rc", "a\nb\nc", kRtfOk},
      {"bare line ends are dropped", "a\r\nb\nc", "abc", kRtfOk},
      {"one space after a keyword belongs to it", "\\b  two\\b0next", " twonext", kRtfOk},
      {"\\u is underline: its fallback is printed", "caf\\u233? \\u8364?", "caf? ?", kRtfOk},
      {"hex digits of either case", "\\'41\\'e9\\'E9", "A\xE9\xE9", kRtfOk},
      {"a zero byte is not printed", std::string("a\\'00b\0c", 8), "abc", kRtfOk},
      {"bytes above 0x7F are text, 0xFF too", "a\xFF" "b\xE9", "a\xFF" "b\xE9", kRtfOk},
      {"binary block in a picture is not parsed", "{\\pict\\bin4 {}\\x}after", "after", kRtfOk},
      {"binary bytes in the body are printed", "\\bin3 {x}", "{x}", kRtfOk},
      {"\\bin without a count is no block", "\\paperw12240\\bin {x}y", "xy", kRtfOk},
      {"\\bin0 is no block", "\\bin0 {x}y", "xy", kRtfOk},
      {"negative \\bin is no block", "\\bin-5 {x}y", "xy", kRtfOk},
      {"\\bin past the end is clamped", "\\bin99999999999999999999 abc", "abc", kRtfOk},
      {"huge parameter saturates", "\\li-99999999999999999999999 x\\b123456789012345678901 y",
       "xy", kRtfOk},
      {"over-long keyword is unknown", "\\b" + longWord + " text", "text", kRtfOk},
      {"over-long keyword after \\* skips", "{\\*\\" + longWord + " hidden}shown", "shown",
       kRtfOk},
      {"\\* inside a skipped destination", "{\\fonttbl{\\*\\x a}b}c", "c", kRtfOk},
      {"unclosed group", "{a", "a", kRtfUnmatchedBrace},
      {"extra closing brace", "a}}", "a", kRtfStackUnderflow},
      {"invalid hex digit", "x\\'4x", "x", kRtfInvalidHex},
      {"input ends after a backslash", "ab\\", "ab", kRtfEndOfFile},
      {"input ends after a minus", "ab\\li-", "ab", kRtfEndOfFile},
      {"input ends inside a keyword", "ab\\par", "ab\n", kRtfOk},
      {"empty input", "", "", kRtfOk},
  };
  // EXPECT and not ASSERT, so a failing row does not hide the results of the rows after it.
  for (const Case& test : cases) {
    ParseResult result = ParseRtf(test.rtf);
    EXPECT_EQ(result.text, test.text) << test.what;
    EXPECT_EQ(result.code, test.code) << test.what;
  }
}

TEST(CRtfReader, NestingStopsAtTheGroupLimit) {
  // Exactly kRtfMaxGroupDepth levels are open at the "x". The last push finds one place left, and
  // the closing braces empty the stack again, so the result is kRtfOk.
  std::string deep = std::string(kRtfMaxGroupDepth, '{') + "x" + std::string(kRtfMaxGroupDepth, '}');
  ParseResult result = ParseRtf(deep);
  EXPECT_EQ(result.code, kRtfOk);
  EXPECT_EQ(result.text, "x");

  // One level more: the parse ends there, with what was printed before it.
  result = ParseRtf("before" + std::string(kRtfMaxGroupDepth + 1, '{') + "x");
  // The push that fails ends the loop, so the "x" behind the braces is never read, while "before"
  // is still handed over.
  EXPECT_EQ(result.code, kRtfStackOverflow);
  EXPECT_EQ(result.text, "before");
}

// Covers what ConvertToText adds to Parse: the result replaces the caller's string, and the return
// value is 0 even for a document with an error.
TEST(CRtfReader, ConvertToTextReplacesTheStringAndKeepsTextOnErrors) {
  CRtfReader reader;
  // The group is left open, which Parse reports as kRtfUnmatchedBrace; the text must arrive all
  // the same. Its length is 7: two words of three letters and the newline from "\par".
  CStr text("{\\rtf1 one\\par two");
  EXPECT_EQ(reader.ConvertToText(text), 0);
  EXPECT_STREQ(text.GetTextOrEmpty(), "one\ntwo");
  EXPECT_EQ(text.GetLength(), 7);

  // The same reader again: nothing of the first run is left.
  CStr second("{\\b x}");
  // The first document ended with a group still open, so this run would report wrong nesting or
  // keep old text if SetInput did not reset the reader.
  reader.ConvertToText(second);
  EXPECT_STREQ(second.GetTextOrEmpty(), "x");

  // An empty string must pass through the whole path, from taking the buffer to handing back an
  // output of length 0.
  CStr empty;
  reader.ConvertToText(empty);
  EXPECT_EQ(empty.GetLength(), 0);
}

// --- Agreement with unrtf on pandoc's RTF -------------------------------------------
// The documents stay within what the reader's table knows: a hard line break ("\line") is
// not in it, so the words on either side of one would run together.

// The words of a text: runs of ASCII letters and digits.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    // The cast is needed because isalnum is undefined for negative values other than EOF, which a
    // char above 0x7F may be. The test against 0x80 keeps the result the same in locales that
    // count such bytes as letters. "caf? 12" gives "caf" and "12".
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  // A word that runs to the end of the text has no separator after it to store it.
  if (!word.empty()) words.push_back(word);
  return words;
}

// unrtf's text output without its banner lines.
std::string UnrtfBody(const std::string& output) {
  std::string body;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // A last line without a newline is taken up to the end of the output; start then moves past
    // the size and the loop ends.
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    // rfind with position 0 tests for a prefix only. Thus "### x\nfoo" becomes "foo\n", while a
    // line with "###" further along is kept.
    if (line.rfind("###", 0) != 0 && line != "-----------------") body += line + "\n";
    start = end + 1;
  }
  return body;
}

// Compares words and not whole texts, because the two converters may differ in spacing, bullets
// and table layout. For accented letters, a fallback mark and the real character both end the
// word, so "Caf" is what remains on either side.
TEST(CRtfReader, GivesTheWordsUnrtfGivesForPandocDocuments) {
  const char* documents[] = {
      "# A heading\n\nPlain paragraph with *emphasis*, **strong** and `code` words.\n",
      "- first item\n- second item\n    - nested item 3\n\n1. one\n2. two\n",
      "Quotes \"double\" and 'single', braces {x} and back\\\\slash, dollars $5 and 100%.\n",
      "Caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC 12 \xE2\x80\x94 accents stand in as fallback marks.\n",
      "| Col A | Col B |\n|-------|-------|\n| cell1 | cell2 |\n| cell3 | cell4 |\n",
      "> quoted text\n> over two lines\n\nAfter the quote.\n\n    indented code block\n",
      "Paragraph one.\n\n***\n\nEnd of document 2024, after a rule.\n",
  };
  ScopedTestFolder folder;
  int index = 0;
  for (const char* document : documents) {
    std::string markdown = folder.Join("doc" + std::to_string(index) + ".md");
    std::string rtf = folder.Join("doc" + std::to_string(index) + ".rtf");
    ++index;
    WriteTestFile(markdown, document);
    // "-s" asks for a complete document with its header, so the reader also has to get past the
    // parts that come before the body text.
    ProgramRun pandoc = RunProgram({"pandoc", "-s", "-f", "markdown", "-t", "rtf", markdown, "-o", rtf});
    // ASSERT ends the test here, since without the RTF file the steps below have nothing to
    // compare. The message carries the program's own error output.
    ASSERT_EQ(pandoc.exitCode, 0) << "pandoc (scripts/install-deps.sh): " << pandoc.errors;
    ProgramRun unrtf = RunProgram({"unrtf", "--text", rtf});
    ASSERT_EQ(unrtf.exitCode, 0) << "unrtf (scripts/install-deps.sh): " << unrtf.errors;

    std::string bytes = ReadTestFile(rtf);
    CStr text(static_cast<int32_t>(bytes.size()), bytes.data());
    CRtfReader reader;
    reader.ConvertToText(text);
    std::string ours(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
    // Both full outputs are printed on failure, because the word lists alone do not show where the
    // texts part.
    EXPECT_EQ(Words(ours), Words(UnrtfBody(unrtf.output))) << document << "\nours:\n" << ours
                                                           << "\nunrtf:\n" << unrtf.output;
  }
}

}  // namespace
