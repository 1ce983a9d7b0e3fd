// Tests of the CSV address-book reader: record splitting against Python's csv module, the
// separator and dialect choice, and the mapping of each dialect's columns.
#include "shared/web/contacts/contact_csv_format.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "shared/base/ciphers/hex_bytes.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/contacts/csv_record.h"
#include "shared/web/contacts/testing/contact_test_text.h"

namespace {

// Checks the CSV record splitter and the address-book reader built on it. ReadCsvRecord is
// compared with Python's csv module run on the same bytes: the script and Hex print values in one
// agreed form, so the two outputs compare as plain strings. The reader is driven through ReadWith
// on small address books whose result code, dialect and contact lines are known. Contacts are
// compared by their one-line field text, so a wrong code, type, mark or value shows up as a text
// difference.
constexpr char kPython[] = "/usr/bin/python3";

// Prints every non-empty record of the file as its values in hexadecimal, joined by
// blanks (an empty value as "-").
constexpr char kCsvScript[] = R"(
import csv, sys
with open(sys.argv[1], newline='', encoding='latin-1') as f:
    for row in csv.reader(f, delimiter=sys.argv[2]):
        if row:
            print(' '.join(v.encode('latin-1').hex() or '-' for v in row))
)";

// The value's bytes in hexadecimal, "-" for an empty value (as the script prints them).
std::string Hex(const CXStr& text) {
  // The dash keeps an empty value visible: without it only the joining blanks would remain, and
  // the line would differ from the script's.
  if (text.GetLength() == 0) return "-";
  // Two digits per byte, so three bytes need six characters; the zeros are placeholders that
  // HexEncodeLower overwrites.
  std::string hex(2 * static_cast<size_t>(text.GetLength()), '0');
  HexEncodeLower(text.GetLength(), reinterpret_cast<const unsigned char*>(text.GetTextOrEmpty()),
                 hex.data());
  return hex;
}

TEST(CsvRecordTest, SplitsRecordsAsPythonsCsvModule) {
  // The records cover separators and line breaks inside quotes, doubled quotes, a quote inside an
  // unquoted value, text behind a closing quote, empty values, an empty line, a lone CR as record
  // end, bytes above 127 and a quote left open at the end of the text.
  const std::string text =
      "a,b,c\r\n"
      "\"quoted, comma\",\"multi\nline\r\nvalue\",plain\n"
      "\"a \"\"double\"\" quote\",x\"y,\"z\"tail, inner blank \n"
      ",,\n"
      "\n"
      "\"\",\"\"\"\"\r"
      "caf\xe9,\"\xe9t\xe9\"\r\n"
      "\"sep\tand,comma\",last,\"unterminated\nquote";
  ScopedTestFolder folder;
  const std::string path = folder.Join("records.csv");
  ASSERT_TRUE(WriteTestFile(path, text));
  // The same bytes are split twice. With the tab as separator a comma is ordinary text, so the
  // line of two commas is one value (2c2c) instead of three empty ones.
  for (const char* separator : {",", "\t"}) {
    SCOPED_TRACE(separator[0] == ',' ? "comma" : "tab");
    const ProgramRun oracle = RunProgram({kPython, "-c", kCsvScript, path, separator});
    // A failed interpreter run ends the test here with its error text, instead of appearing as a
    // difference between the outputs below.
    ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
    std::string ours;
    std::vector<CXStr> values;
    int32_t position = 0;
    // Each call answers the position to go on from and refills values; a negative answer means
    // that no record is left.
    while ((position = ReadCsvRecord(text.data(), static_cast<int32_t>(text.size()), position,
                                     separator[0], values)) >= 0) {
      for (size_t i = 0; i < values.size(); ++i) ours += (i > 0 ? " " : "") + Hex(values[i]);
      ours += "\n";
    }
    EXPECT_EQ(ours, oracle.output);
  }
}

TEST(CsvRecordTest, SkipsBlanksAndBlankLinesBeforeARecord) {
  // The first call has to pass an empty line and a line of only a blank and a tab, then drop the
  // two blanks in front of "first".
  const char text[] = "\r\n \t\n  first,x\n\n\t\nsecond";
  std::vector<CXStr> values;
  int32_t position = ReadCsvRecord(text, sizeof(text) - 1, 0, ',', values);
  // ASSERT rather than EXPECT, because the next line indexes values and must not run on an empty
  // vector.
  ASSERT_EQ(values.size(), 2u);
  EXPECT_STREQ(values[0].GetTextOrEmpty(), "first");
  position = ReadCsvRecord(text, sizeof(text) - 1, position, ',', values);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_STREQ(values[0].GetTextOrEmpty(), "second");
  // The last record ends with the text and not with a line break, so the position it leaves must
  // already count as the end.
  EXPECT_EQ(ReadCsvRecord(text, sizeof(text) - 1, position, ',', values), -1);
}

TEST(ContactCSVFormatTest, DetectsByExtensionAndLineFeed) {
  CContactCSVFormat format;
  EXPECT_TRUE(format.Detect("book.csv", nullptr));
  EXPECT_TRUE(format.Detect("book.tsv", nullptr));
  EXPECT_TRUE(format.Detect("book.tab", nullptr));
  // The extension is compared with its case, so without a text the upper-case name is refused.
  EXPECT_FALSE(format.Detect("book.CSV", nullptr));
  EXPECT_FALSE(format.Detect("book.txt", nullptr));
  // One line feed in the text is enough whatever the extension; the same name with a text of a
  // single line is refused below.
  EXPECT_TRUE(format.Detect("book.txt", "Name\nAnn"));
  EXPECT_TRUE(format.Detect("book.csv", "Name"));
  EXPECT_FALSE(format.Detect("book.txt", "Name"));
  CStr out;
  // This override answers -4, where the base format's Write answers -5.
  EXPECT_EQ(format.Write(nullptr, &out), kContactNothing);
}

TEST(ContactCSVFormatTest, PicksTheSeparatorAndTheDialectFromTheHeader) {
  // A null firstContact means that no result list is expected. The dialect is checked even then,
  // because the header alone decides it: "First Name" followed by blank lines gives dialect 1 and
  // still -4. In the Google row the Name Suffix value "Jr." leaves no field.
  const struct {
    const char* text;
    int32_t result;
    int32_t dialect;
    const char* firstContact;
  } cases[] = {
      // Tabs, no commas; a quoted value keeps separators and line breaks.
      {"First Name\tE-mail Address\tNotes\nAnn\tann@example.com\t\"a\tb\nc, d\"\n", 0, 1,
       "FIRST=Ann\r\nEA=ann@example.com\r\nNOTES=\"a\\tb\\nc, d\"\r\n"},
      // As many tabs as commas: the tab.
      {"First Name,x\tE-mail Address,y\tNotes\nAnn,1\tann@example.com\t\n", 0, 1,
       "FIRST=Ann,1\r\nEA=ann@example.com\r\n"},
      // Header names in quotes, as spreadsheet exports write them.
      {"\"First Name\",\"E-mail Address\"\r\n\"Ann\",\"ann@example.com\"\r\n", 0, 1,
       "FIRST=Ann\r\nEA=ann@example.com\r\n"},
      // The long export: dialect 2, e-mail preferred, phones typed.
      {"Title,First Name,Middle Name,Last Name,E-mail Address,Home Phone,Business Fax\n"
       "Dr.,Ann,B.,Smith,ann@example.com,555 1,555 2\n",
       0, 2,
       "TITLE=Dr.\r\nFIRST=Ann\r\nMID=B.\r\nLAST=Smith\r\nEA!=ann@example.com\r\n"
       "ADDRPHONE#Home=555 1\r\nADDRFAX#Work=555 2\r\n"},
      // Thunderbird: home state, code and country stay untyped; the birthday is joined.
      {"First Name,Primary Email,Home Address,Home City,Home State,Home ZipCode,Home Country,"
       "Birth Year,Birth Month,Birth Day\n"
       "Ann,ann@example.com,1 Main St,Oslo,Viken,0150,Norway,1970,5,17\n",
       0, 4,
       "FIRST=Ann\r\nEA!=ann@example.com\r\nADDRLST#Home=1 Main St\r\nADDRLLOCAL#Home=Oslo\r\n"
       "ADDRLREG=Viken\r\nADDRLPC=0150\r\nADDRLCC=Norway\r\nBDAY=1970/5/17\r\n"},
      {"Birth Year,Birth Month,Birth Day,Primary Email\n,,,ann@example.com\n", 0, 4,
       "EA!=ann@example.com\r\n"},
      // Google: a "<label> - Type" column types the "<label> - Value" column.
      {"Name,Given Name,E-mail 1 - Type,E-mail 1 - Value,Phone 1 - Type,Phone 1 - Value,"
       "Name Suffix\n"
       "Ann Smith,Ann,* Work,ann@example.com,Mobile,555 3,Jr.\n",
       0, 3,
       "FULL=Ann Smith\r\nFIRST=Ann\r\nEA#Work!=ann@example.com\r\nADDRPHONE#Mobile=555 3\r\n"},
      {"Colour,Shape\nred,round\n", kContactWrongFormat, 0, nullptr},
      {"First Name\n\n  \n", kContactNothing, 1, nullptr},
      {"", kContactNothing, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new format for each row: the expected dialect 0 is the value the member starts with,
    // before a header has been recognised.
    CContactCSVFormat format;
    int32_t result = 0;
    std::unique_ptr<CContactList> list = ReadWith(format, c.text, &result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(format.GetDialect(), c.dialect);
    if (c.firstContact == nullptr) {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(FieldLines(*list->front(), false), c.firstContact);
  }
}

TEST(ContactCSVFormatTest, EveryRecordWithAValueIsAContact) {
  CContactCSVFormat format;
  int32_t result = 0;
  // The row of a lone comma has two empty values and makes no contact, and the empty line is
  // skipped, so Ann, Bob and Carl remain. Carl's row also shows that an empty first column still
  // counts when values are matched to columns, and that the last row needs no line break.
  std::unique_ptr<CContactList> list = ReadWith(
      format, "Name,E-mail Address\nAnn,ann@example.com\n,\nBob,\n\n,carl@example.com", &result);
  EXPECT_EQ(result, 0);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(FieldLines(*(*list)[1], false), "FULL=Bob\r\n");
  EXPECT_EQ(FieldLines(*(*list)[2], false), "EA=carl@example.com\r\n");
}

}  // namespace
