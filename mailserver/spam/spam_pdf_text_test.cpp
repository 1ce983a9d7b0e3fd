// PDF text through the real pdftotext, and converters that hang, crash or write nothing.
#include "mailserver/spam/spam_pdf_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// A one-page PDF that shows the text in Helvetica, with a correct cross-reference table.
std::string MakeTextPdf(const std::string& text) {
  // The text goes into a PDF string literal unescaped, so it must hold no backslash or unbalanced
  // parenthesis.
  std::string stream = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
      ">> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  // An object's number is its index plus one, so the order of the vector must agree with
  // references such as "4 0 R" for the page's stream.
  for (size_t index = 0; index < objects.size(); ++index) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  // The table counts the free entry 0 as well: five objects give "0 6".
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // Each entry must be exactly 20 bytes, here 10 digits, a blank, 5 digits, a blank, the letter,
    // a blank and the line feed, because readers find entries by multiplying.
    snprintf(line, sizeof(line), "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

class PdfTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chmod(work.Path().c_str(), 0700), 0); }

  std::string Script(const char* name, const char* body) {
    std::string path = scripts.Join(name);
    WriteTestFile(path, std::string("#!/bin/sh\n") + body + "\n");
    chmod(path.c_str(), 0700);
    return path;
  }

  // The result only borrows program's characters, so the string passed in must outlive the
  // converter.
  CPdfConverter Converter(const std::string& program) {
    CPdfConverter converter;
    converter.program = program.c_str();
    converter.folder = work.Path().c_str();
    // One second keeps the hanging case short while leaving room for a small script to start.
    converter.timeoutMs = 1000;
    return converter;
  }

  // Scripts live in a folder of their own, so an entry count of zero in work means that both
  // temporary files are gone.
  ScopedTestFolder work;
  ScopedTestFolder scripts;
};

TEST_F(PdfTextTest, PdftotextReadsTheFixtureBack) {
  std::string pdf = MakeTextPdf("Cheap watches at discount prices");
  CStr content(static_cast<int32_t>(pdf.size()), pdf.data());
  CPdfConverter converter;
  converter.folder = work.Path().c_str();
  ASSERT_TRUE(ConvertPdfToText(converter, content));
  EXPECT_NE(std::string(content.GetTextOrEmpty()).find("Cheap watches at discount prices"), std::string::npos);
  EXPECT_EQ(CountTestFolderEntries(work.Path()), 0);
}

TEST_F(PdfTextTest, FailingConvertersLeaveTheContentAndNoFiles) {
  // The scripts see "-enc", "Latin1", the PDF and the text file as $1 to $4. The "fails" case
  // writes text and still exits with 3, which shows that output alone is not success.
  struct Case {
    const char* name;
    const char* body;
  } cases[] = {
      {"hangs", "exec sleep 60"},
      {"crashes", "kill -SEGV $$"},
      {"fails", "echo text > \"$4\"; exit 3"},
      {"writes nothing", "exit 0"},
      {"does not exist", nullptr},
  };
  for (const Case& test : cases) {
    // A null body stands for a program path that is never created.
    std::string program = test.body != nullptr ? Script(test.name, test.body) : scripts.Join("missing");
    CStr content("%PDF-1.4 garbage");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ConvertPdfToText(Converter(program), content)) << test.name;
    // The hanging script would sleep for 60 seconds, so staying under 10 proves that the time-out
    // ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << test.name;
    EXPECT_STREQ(content.GetTextOrEmpty(), "%PDF-1.4 garbage") << test.name;
    EXPECT_EQ(CountTestFolderEntries(work.Path()), 0) << test.name;
  }
}

TEST_F(PdfTextTest, TheConverterGetsTheTwoPathsAsArguments) {
  // Copies its input to its output, so the round trip shows both paths arrived intact.
  std::string program = Script("copy", "cp \"$3\" \"$4\"");
  // The content need not be a PDF, since cp takes any bytes and the conversion does not look at
  // the format itself.
  CStr content("plain words");
  ASSERT_TRUE(ConvertPdfToText(Converter(program), content));
  EXPECT_STREQ(content.GetTextOrEmpty(), "plain words");
}

}  // namespace
