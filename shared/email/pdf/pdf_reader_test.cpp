// Tests of the PDF object reader: hand-made documents for the object index, the
// classification and the stream windows, and PDFs written by img2pdf and ImageMagick from
// images of known sizes, whose image objects must agree with poppler's `pdfimages -list`.
#include "shared/email/pdf/pdf_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Feeds small PDFs built in memory, and some written by outside tools, to CPdfReader and checks
// what its objects report. Most tests pass a string through Bytes to Open and take the objects
// from GetObject; Bytes hands over the length, so zero bytes in compressed streams survive.
// Objects belong to their reader, so each table row makes a reader of its own that lives as long
// as its checks. For the generated files, OurImages and PopplerImages bring both sides to the same
// list of ImageSize values.
CStr Bytes(const std::string& text) { return CStr(static_cast<int32_t>(text.size()), text.data()); }

// Each entry ends with an LF because GetDictValue needs one behind the value. The LoadFile test
// writes the same bytes to disk.
const char kImagePdf[] =
    "%PDF-1.4\n1 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Width 100\n/Height 50\n>>\n"
    "stream\nABCDEFGHIJKLMNOPQRSTUVWXYZ\nendstream\nendobj\n";

TEST(PdfReader, ImageObjectOfAHandMadeDocument) {
  CPdfReader reader;
  ASSERT_EQ(reader.Open(Bytes(kImagePdf)), 0);
  ASSERT_EQ(reader.GetObjectCount(), 1);
  CPdfObject* object = nullptr;
  ASSERT_EQ(reader.GetObject(0, &object), 0);
  // This first question classifies the object; GetTypeAndSubtype further down reads the cached
  // codes.
  EXPECT_TRUE(object->IsImageXObject());
  int32_t width = 0;
  int32_t height = 0;
  // The first argument is the key's length: 6 for "/Width", 7 for "/Height".
  EXPECT_EQ(object->GetIntValue(6, "/Width", &width), 0);
  EXPECT_EQ(object->GetIntValue(7, "/Height", &height), 0);
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, 50);
  // A start value other than 0 shows that a missing key leaves the output alone.
  int32_t missing = 7;
  EXPECT_EQ(object->GetIntValue(4, "/Foo", &missing), kPdfKeyMissing);
  EXPECT_EQ(missing, 7);
  // 34 is "stream" (6), LF, 26 letters and LF. The reported length is 19, although ReadStreamBytes
  // returns all 26 letters.
  EXPECT_EQ(object->GetStreamLength(), 34 - 15);
  CStr stream;
  EXPECT_EQ(object->ReadStreamBytes(stream), 0);
  EXPECT_STREQ(stream.GetTextOrEmpty(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  int32_t type = 0;
  int32_t subtype = 0;
  object->GetTypeAndSubtype(&type, &subtype);
  EXPECT_EQ(type, kPdfTypeXObject);
  EXPECT_EQ(subtype, kPdfSubtypeImage);
  // With one object, 1 is the first index past the end.
  EXPECT_EQ(reader.GetObject(1, &object), kPdfBadIndex);
  EXPECT_EQ(reader.GetObject(-1, &object), kPdfBadIndex);
}

TEST(PdfReader, Classification) {
  // The rows cover each type code, names in lower case, and an image subtype with another entry
  // behind it on the same line. A subtype of 0 means that IsImage was not consulted, which happens
  // for fonts and XObjects only.
  const struct {
    const char* object;
    int32_t result;
    int32_t type;
    int32_t subtype;
  } kCases[] = {
      {"<< /Type /Catalog\n>>", 0, kPdfTypeCatalog, 0},
      {"<< /Type /Pages\n/Kids [] >>", 0, kPdfTypePages, 0},
      {"<< /Type /Page\n>>", 0, kPdfTypePage, 0},
      {"<< /Type /page >>\n", 0, kPdfTypePage, 0},
      {"<< /Type /Font\n/Subtype /Type1\n>>", 0, kPdfTypeFont, kPdfSubtypeOther},
      {"<< /Type /XObject\n/Subtype /Form\n>>", 0, kPdfTypeXObject, kPdfSubtypeOther},
      {"<< /Type /XObject /Subtype /image /Width 3 >>\n", 0, kPdfTypeXObject, kPdfSubtypeImage},
      {"<< /Type /Annot\n>>", 0, kPdfTypeOther, 0},
      {"<< /Length 5 >>\n", kPdfKeyMissing, kPdfTypeOther, 0},
      // Without a line end after it the value cannot be read.
      {"<< /Type /Page >>", kPdfKeyMissing, kPdfTypeOther, 0},
  };
  for (const auto& c : kCases) {
    CPdfReader reader;
    // "endobj" follows the row's text directly, so the only LFs behind a key are those written in
    // the row itself.
    ASSERT_EQ(reader.Open(Bytes(std::string("%PDF-1.7\n1 0 obj\n") + c.object + "endobj\n")), 0);
    CPdfObject* object = nullptr;
    ASSERT_EQ(reader.GetObject(0, &object), 0) << c.object;
    EXPECT_EQ(object->GetType(), c.result) << c.object;
    int32_t type = 0;
    int32_t subtype = 0;
    // Also checks the cache after a -3 result: the type is then kPdfTypeOther rather than 0.
    object->GetTypeAndSubtype(&type, &subtype);
    EXPECT_EQ(type, c.type) << c.object;
    EXPECT_EQ(subtype, c.subtype) << c.object;
  }
}

TEST(PdfReader, ObjectIndexAndHeader) {
  // The signature is compared with case, and four bytes are too few for it. A bare header opens
  // well with no objects, and an object without "endobj" is dropped, which leaves 2 of 3 in the
  // fifth row.
  const struct {
    const char* bytes;
    int32_t open;
    int32_t count;
  } kCases[] = {
      {"%pdf-1.4\n1 0 obj\n<<>>\nendobj\n", kPdfNotPdf, 0},
      {"%PDF", kPdfNotPdf, 0},
      {"", kPdfNotPdf, 0},
      {"%PDF-1.4\n", 0, 0},
      {"%PDF-1.4\n1 0 obj\nA\nendobj\n2 0 obj\nB\nendobj\n3 0 obj\nC\n", 0, 2},
      // "endobj" right after "obj": an empty object is not indexed.
      {"%PDF-1.4\n1 0 objendobj\n2 0 obj\nB\nendobj\n", 0, 1},
      {"%PDF-1.4\n1 0 obj\nA no end\n", 0, 0},
  };
  for (const auto& c : kCases) {
    CPdfReader reader;
    EXPECT_EQ(reader.Open(Bytes(c.bytes)), c.open) << c.bytes;
    // After a refused Open the document is still empty, so the scan started here finds nothing.
    EXPECT_EQ(reader.GetObjectCount(), c.count) << c.bytes;
  }
  CPdfReader reader;
  ASSERT_EQ(reader.Open(Bytes("%PDF-1.4\n1 0 obj\nA\nendobj\n2 0 obj\nB\nendobj\n")), 0);
  CPdfObject* second = nullptr;
  ASSERT_EQ(reader.GetObject(1, &second), 0);
  // The window starts right behind "obj" and stops before "endobj", so both line breaks belong to
  // it.
  EXPECT_EQ(std::string(reader.GetBytes().GetData() + second->GetTextStart(),
                        static_cast<size_t>(second->GetTextEnd() - second->GetTextStart())),
            "\nB\n");
}

// Keywords and values near the end of an object never reach into the next one or past the
// document's bytes.
TEST(PdfReader, SearchesStayInsideTheObject) {
  // In the third row the keywords are 6 + 2 + 3 + 2 = 13 apart, less than the 15 taken off, so the
  // length is 0 while the read still gives "XYZ". In the last row "stream" is found only inside
  // "endstream", and no "endstream" follows that position.
  const struct {
    const char* object;
    int32_t streamLength;
    int32_t readResult;
    const char* stream;
  } kCases[] = {
      {"<< >>\nstreamendstream\n", 0, 0, ""},
      {"<< >>\nstream\nendstream\n", 0, 0, ""},
      {"<< >>\nstream\r\nXYZ\r\nendstream\n", 0, 0, "XYZ"},
      {"<< >>\nstream\nno end\n", 0, kPdfNothing, ""},
      {"<< /Width\nendstream\n", 0, kPdfNothing, ""},
  };
  for (const auto& c : kCases) {
    CPdfReader reader;
    // The second object is bait: it has a width and a complete stream, which a search running past
    // the first object would find.
    ASSERT_EQ(reader.Open(Bytes(std::string("%PDF-1.4\n1 0 obj\n") + c.object +
                                "endobj\n2 0 obj\n/Width 99\nstream\nZZ\nendstream\nendobj\n")),
              0);
    CPdfObject* object = nullptr;
    ASSERT_EQ(reader.GetObject(0, &object), 0);
    EXPECT_EQ(object->GetStreamLength(), c.streamLength) << c.object;
    CStr stream;
    EXPECT_EQ(object->ReadStreamBytes(stream), c.readResult) << c.object;
    EXPECT_STREQ(stream.GetTextOrEmpty(), c.stream) << c.object;
  }
  CPdfReader reader;
  // The number touches "endobj", so the digits end exactly where the object does.
  ASSERT_EQ(reader.Open(Bytes("%PDF-1.4\n1 0 obj\n/Width 12345endobj\n2 0 obj\n/Type /Page\nendobj\n")), 0);
  CPdfObject* object = nullptr;
  ASSERT_EQ(reader.GetObject(0, &object), 0);
  int32_t width = 0;
  EXPECT_EQ(object->GetIntValue(6, "/Width", &width), 0);
  EXPECT_EQ(width, 12345);
  CStr value;
  EXPECT_EQ(object->GetDictValue(6, "/Width", value), kPdfKeyMissing);  // no LF inside it
  // "/Type" occurs only in the second object.
  EXPECT_EQ(object->GetType(), kPdfKeyMissing);
}

std::string Deflated(const std::string& text) {
  // compressBound gives the largest size that compress can need; compress then sets size to the
  // bytes written, and the string is cut to that. The result has the zlib header that inflateInit
  // expects.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
           static_cast<uLong>(text.size()));
  out.resize(size);
  return out;
}

TEST(PdfReader, DecodeStreamByFilter) {
  const std::string text = TestPatternBytes(3000);
  // None of these dictionaries has a /Type, so every row also relies on DecodeStream going on
  // after kPdfKeyMissing. LZW data and unfiltered data come back as stored, and text that is no
  // zlib stream fails with the output left empty.
  const struct {
    std::string dictionary;
    std::string stream;
    int32_t result;
    std::string decoded;
  } kCases[] = {
      {"<< /Filter /FlateDecode\n>>", Deflated("BT /F1 12 Tf (Hello) Tj ET"), 0, "BT /F1 12 Tf (Hello) Tj ET"},
      {"<< /Filter [ /FlateDecode ]\n>>", Deflated(text), 0, text},
      {"<< /Filter /LZWDecode\n>>", "\x80\x0b\x60", 0, "\x80\x0b\x60"},
      {"<< /Length 3\n>>", "raw", 0, "raw"},
      {"<< /Filter /FlateDecode\n>>", "not zlib at all", kPdfNothing, ""},
  };
  for (const auto& c : kCases) {
    CPdfReader reader;
    ASSERT_EQ(reader.Open(Bytes("%PDF-1.4\n1 0 obj\n" + c.dictionary + "\nstream\n" + c.stream +
                                "\nendstream\nendobj\n")),
              0);
    CPdfObject* object = nullptr;
    ASSERT_EQ(reader.GetObject(0, &object), 0);
    CStr out;
    EXPECT_EQ(object->DecodeStream(out), c.result) << c.dictionary;
    // Compared with explicit lengths, since a C string comparison would stop at a zero byte.
    EXPECT_EQ(std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength())), c.decoded)
        << c.dictionary;
  }
  // Inflated output stops at ten times the stream buffer.
  const std::string bomb(1000000, 'z');
  CPdfReader reader;
  ASSERT_EQ(reader.Open(Bytes("%PDF-1.4\n1 0 obj\n<< /Filter /FlateDecode\n>>\nstream\n" + Deflated(bomb) +
                              "\nendstream\nendobj\n")),
            0);
  CPdfObject* object = nullptr;
  ASSERT_EQ(reader.GetObject(0, &object), 0);
  CStr out;
  EXPECT_EQ(object->DecodeStream(out), 0);
  EXPECT_GT(out.GetLength(), 0);
  EXPECT_LT(out.GetLength(), 100000);
}

TEST(PdfReader, LoadFile) {
  ScopedTestFolder folder;
  CPdfReader reader;
  // A null path and an empty one share a result code; a missing file and an empty file share
  // another.
  EXPECT_EQ(reader.LoadFile(nullptr), kPdfBadIndex);
  EXPECT_EQ(reader.LoadFile(""), kPdfBadIndex);
  EXPECT_EQ(reader.LoadFile(folder.Join("missing.pdf").c_str()), kPdfUnreadable);
  ASSERT_TRUE(WriteTestFile(folder.Join("empty.pdf"), ""));
  EXPECT_EQ(reader.LoadFile(folder.Join("empty.pdf").c_str()), kPdfUnreadable);
  ASSERT_TRUE(WriteTestFile(folder.Join("a.pdf"), kImagePdf));
  EXPECT_EQ(reader.LoadFile(folder.Join("a.pdf").c_str()), 0);
  // LoadFile does not index, so this call does the scan.
  EXPECT_EQ(reader.GetObjectCount(), 1);
}

struct ImageSize {
  int32_t width;
  int32_t height;
  // EXPECT_EQ on vectors of sizes needs this comparison.
  bool operator==(const ImageSize& other) const { return width == other.width && height == other.height; }
};

// GoogleTest prints sizes through this operator, so a failed comparison shows "100x50" instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const ImageSize& size) {
  return out << size.width << "x" << size.height;
}

// The image objects of the file as the reader sees them, in object order.
std::vector<ImageSize> OurImages(const std::string& path) {
  CPdfReader reader;
  CStr bytes = Bytes(ReadTestFile(path));
  std::vector<ImageSize> images;
  // A file that does not open gives an empty list, which then fails the comparison in the caller.
  if (reader.Open(bytes) != 0) return images;
  for (int32_t i = 0; i < reader.GetObjectCount(); ++i) {
    CPdfObject* object = nullptr;
    reader.GetObject(i, &object);
    if (!object->IsImageXObject()) continue;
    // A missing key leaves its 0 in place and shows up as a wrong size.
    ImageSize size{0, 0};
    object->GetIntValue(6, "/Width", &size.width);
    object->GetIntValue(7, "/Height", &size.height);
    // EXPECT works in a helper that returns a value; the ASSERT macros need a void function.
    EXPECT_GT(object->GetStreamLength(), 0) << path;
    images.push_back(size);
  }
  return images;
}

// The sizes of pdfimages -list's rows, in its order (by page).
std::vector<ImageSize> PopplerImages(const std::string& path) {
  ProgramRun run = RunProgram({"pdfimages", "-list", path});
  EXPECT_EQ(run.exitCode, 0) << "pdfimages (poppler-utils) did not run: " << run.errors;
  std::istringstream lines(run.output);
  std::string line;
  std::vector<ImageSize> images;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string page, number, type;
    ImageSize size{0, 0};
    // Only rows with numbers in the fourth and fifth columns count. The heading fails at the word
    // "width" and the line of dashes has too few fields, so neither needs special treatment.
    if (fields >> page >> number >> type >> size.width >> size.height) images.push_back(size);
  }
  return images;
}

TEST(PdfReader, AgreesWithPdfimagesOnMadePdfs) {
  ScopedTestFolder folder;
  const struct {
    const char* name;
    const char* generator;
  } kImages[] = {{"a.png", "xc:red"}, {"b.jpg", "gradient:blue-yellow"}, {"c.gif", "plasma:"}};
  // Paired with kImages by index. The areas 5000, 7807 and 307200 all differ, so sorting by area
  // gives one definite order.
  const ImageSize kSizes[] = {{100, 50}, {37, 211}, {640, 480}};
  std::vector<std::string> paths;
  for (size_t i = 0; i < 3; ++i) {
    // ImageMagick picks the output format from the file extension, so the three files come out as
    // PNG, JPEG and GIF.
    const std::string path = folder.Join(kImages[i].name);
    const std::string size = std::to_string(kSizes[i].width) + "x" + std::to_string(kSizes[i].height);
    ProgramRun made = RunProgram({"convert-im6.q16", "-size", size, kImages[i].generator, path});
    ASSERT_EQ(made.exitCode, 0) << "ImageMagick's convert did not run: " << made.errors;
    paths.push_back(path);
  }
  const std::string fromImg2pdf = folder.Join("img2pdf.pdf");
  // The order of the paths sets the order of the pages, which is the order expected from
  // pdfimages.
  ProgramRun made = RunProgram({"img2pdf", paths[0], paths[1], paths[2], "-o", fromImg2pdf});
  ASSERT_EQ(made.exitCode, 0) << "img2pdf did not run: " << made.errors;
  // Debian's ImageMagick policy refuses its "PDF" writer by name; the same writer answers
  // to "PDFA" (PDF/A output), which the policy leaves open.
  const std::string fromImageMagick = folder.Join("imagemagick.pdf");
  made = RunProgram({"convert-im6.q16", paths[0], paths[1], paths[2], "PDFA:" + fromImageMagick});
  ASSERT_EQ(made.exitCode, 0) << "ImageMagick's convert did not write a PDF: " << made.errors;

  const std::vector<ImageSize> expected(std::begin(kSizes), std::end(kSizes));
  for (const std::string& pdf : {fromImg2pdf, fromImageMagick}) {
    const std::vector<ImageSize> poppler = PopplerImages(pdf);
    // Checks the reference list against the known sizes first, so a fault in the tools or in
    // reading their output shows up apart from one in the reader.
    EXPECT_EQ(poppler, expected) << pdf;
    std::vector<ImageSize> ours = OurImages(pdf);
    // The reader walks the file's objects, which img2pdf does not write in page order.
    auto byArea = [](const ImageSize& a, const ImageSize& b) {
      return a.width * a.height < b.width * b.height;
    };
    // Sorted as a copy, with ours sorted the same way, so the last check compares sizes and their
    // number but not their order.
    std::vector<ImageSize> sortedPoppler = poppler;
    std::sort(ours.begin(), ours.end(), byArea);
    std::sort(sortedPoppler.begin(), sortedPoppler.end(), byArea);
    EXPECT_EQ(ours, sortedPoppler) << pdf;
  }
}

}  // namespace
