// Tests of the image tests: screen-image decisions as a table, web bugs in HTML, shape
// tokens and area findings, and attachments made by ImageMagick and img2pdf, whose sizes
// must agree with identify and pdfimages.
#include "mailserver/spam/spam_image_tests.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/email/mime/mime_part.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// A token that was never counted comes back as -1, not 0, so the tests expect -1 where a rule must
// not have fired. The count is narrowed to int32_t so that it compares with plain int literals.
int32_t Token(CSpamCheckResult& result, const char* token) {
  return static_cast<int32_t>(result.GetRuleHitList()->GetCountOrMinus(token));
}

TEST(ImageTestsTest, ScreenImagesByKindSizeAndShape) {
  struct Row {
    // As the rule names show, 0 is GIF, 1 PNG, 2 JPEG and 3 an image of another kind.
    int32_t kind;
    int32_t width, height;
    // Zero bytes does not excuse an image: an 800x600 JPEG is spared at 16000 bytes but found at
    // 0. A 600x800 GIF is found at 16384 bytes and no longer at 20000, while kind 3 is found even
    // at 99999.
    int64_t size;
    const char* rule;  // null: no finding
  } rows[] = {
      {0, 600, 800, 0, "xqzvxlargegif"},        {0, 600, 800, 20000, nullptr},
      {0, 600, 800, 16384, "xqzvxlargegif"},    {1, 600, 800, 100, "xqzvxlargepng"},
      {0, 1000, 200, 0, nullptr},               {0, 500, 100, 0, nullptr},
      {2, 1024, 768, 20000, nullptr},           {2, 800, 600, 16000, nullptr},
      {2, 700, 600, 16000, "xqzvxlargejpg"},    {2, 800, 600, 0, "xqzvxlargejpg"},
      {3, 600, 800, 99999, "xqzvxlargeimage"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.kind) + ": " + std::to_string(row.width) + "x" + std::to_string(row.height) +
                 " " + std::to_string(row.size));
    // Each row needs its own result, since a mark or an emptied word table left by one row would
    // decide the checks of the next.
    CSpamCheckResult result;
    CSpamTestSlot slot;
    // One word stands in the table beforehand, so that its entry count shows afterwards whether
    // the finding emptied it: 0 if it did, 1 if it did not.
    result.GetTokenList()->AddCount("decoy", 1);
    int64_t area = 0;
    SpamTestLargeImage("attached", &slot, kSpamActionMark, row.kind, row.width, row.height, &area, row.size, &result);
    // The area is added whether or not there is a finding: the 1000x200 row gives 200000 with no
    // mark.
    EXPECT_EQ(area, static_cast<int64_t>(row.width) * row.height);
    EXPECT_EQ(result.IsMarked(), row.rule != nullptr);
    if (row.rule == nullptr) continue;
    EXPECT_STREQ(result.GetReason()->GetTextOrEmpty(), "attached screen image was found");
    // The words of image spam are decoys, except for an image of another kind.
    EXPECT_EQ(result.GetTokenList()->GetEntryCount(), row.kind == 3 ? 1 : 0);
  }
  CSpamCheckResult jpeg;
  CSpamTestSlot slot;
  // A null area is accepted when the caller keeps no total. The shape token is ten times width by
  // height, cut to a whole number: 1024 / 768 = 1.33 gives "jpg13". The "bad" form goes with a
  // finding, and this 4:3 picture of 20000 bytes has none.
  SpamTestLargeImage("attached", &slot, kSpamActionMark, 2, 1024, 768, nullptr, 20000, &jpeg);
  EXPECT_EQ(Token(jpeg, "jpg13"), 1);
  EXPECT_EQ(Token(jpeg, "badjpg13"), -1);
  // With no action the test is off altogether: 600x800 would otherwise add 480000 to the area.
  int64_t untouched = 0;
  SpamTestLargeImage("attached", &slot, kSpamActionNone, 0, 600, 800, &untouched, 0, &jpeg);
  EXPECT_EQ(untouched, 0);
}

TEST(ImageTestsTest, WebBugsAndRemoteScreenImages) {
  struct Row {
    // The first two rows differ only in the query "?u=1": without it, an image of zero height is
    // no web bug. The "cid:" image is not remote and the last one has no width, so neither is a
    // finding, yet both are counted as images.
    const char* html;
    int32_t images;
    const char* rule;
    const char* detail;
  } rows[] = {
      {"<img src=\"http://t.example/p.gif?u=1\" height=0 width=5>", 1, "xqzvxwebbug", ""},
      {"<img src=\"http://t.example/p.gif\" height=0 width=5>", 1, nullptr, nullptr},
      {"<IMG SRC=3D\"http://t.example/offer.gif\" WIDTH=3D\"600\" HEIGHT=3D\"800\">", 1, "xqzvxlargegif", "600 x 800"},
      {"<img style=\"width: 600px; height: 800px\" src=\"http://t.example/offer.jpeg\">", 1, "xqzvxlargejpg",
       "600 x 800"},
      {"<img src=\"cid:part1\" width=600 height=800><img height=800 src=x.gif>", 2, nullptr, nullptr},
      {"<p>no images</p>", 0, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.html);
    CSpamCheckResult result;
    CSpamTestSlot bugSlot, imageSlot;
    int32_t count = 0;
    int64_t area = 0;
    // The two tests have their own slots and actions, a block for the web bug and a mark for the
    // screen image, so the check below accepts either verdict.
    SpamTestWebBugs(&bugSlot, kSpamActionBlock, &imageSlot, kSpamActionMark, row.html, &count, &area, &result);
    EXPECT_EQ(count, row.images);
    EXPECT_EQ(result.IsBlocked() || result.IsMarked(), row.rule != nullptr);
    // Converted to std::string because comparing two char pointers would compare addresses, not
    // text.
    if (row.rule != nullptr && std::string(row.rule) != "xqzvxwebbug") {
      EXPECT_STREQ(result.GetReason()->GetTextOrEmpty(), "remote screen image was found");
      EXPECT_STREQ(result.GetDetail()->GetTextOrEmpty(), row.detail);
    }
  }
}

TEST(ImageTestsTest, ShapeTokensAndAreaFindings) {
  CSpamCheckResult sparse;
  CSpamTestSlot slot;
  // 100x100 pixels in 2000 bytes: the sides are divided by 5 (img20x20), the ratio 1.0 is taken
  // times ten (imgr10), and 2000 * 10 / 10000 gives density 2 (imgd2). The same sum with 10000
  // bytes below gives imgd10, which is not sparse.
  AddImageShapeTokens(&slot, 2000, 100, 100, &sparse);
  for (const char* token : {"img20x20", "imgr10", "imga4", "imgd2", "imga4d2", "xqzvximgsparse"}) {
    EXPECT_EQ(Token(sparse, token), 1) << token;
  }
  CSpamCheckResult dense;
  AddImageShapeTokens(&slot, 10000, 100, 100, &dense);
  EXPECT_EQ(Token(dense, "imgd10"), 1);
  EXPECT_EQ(Token(dense, "xqzvximgsparse"), -1);

  // The limits are exact: an area of 192500 passes and 192501 is found; with a single image, 799
  // characters of text are too few and 800 are enough. One linked image among two is found despite
  // long text, but not among three, and without any image there is no finding.
  struct Row {
    int32_t images;
    int64_t area;
    int32_t linked;
    int32_t text;
    const char* rule;
  } rows[] = {
      {3, 192500, 0, 5000, nullptr},          {3, 192501, 0, 5000, "xqzvxlargeimgarea"},
      {1, 0, 0, 799, "xqzvxlinkedimage"},     {1, 0, 0, 800, nullptr},
      {2, 0, 1, 5000, "xqzvxlinkedimage"},    {3, 0, 1, 5000, nullptr},
      {0, 0, 1, 10, nullptr},
  };
  for (const Row& row : rows) {
    CSpamCheckResult result;
    SpamTestImageArea(&slot, kSpamActionMark, row.images, row.area, row.linked, row.text, &result);
    EXPECT_EQ(result.IsMarked(), row.rule != nullptr) << row.images << " " << row.area << " " << row.text;
  }
}

// Builds real files with command-line tools and wraps them in a mail, so base64, convert,
// identify, img2pdf and pdfimages must be installed where these tests run.
class ImageAttachmentTest : public ::testing::Test {
 protected:
  std::string Make(const std::vector<std::string>& command) {
    // A failed command is recorded with its error output but does not stop the test, since the
    // fatal ASSERT macros cannot be used in a function that returns a value.
    const ProgramRun run = RunProgram(command, 60000);
    EXPECT_EQ(run.exitCode, 0) << command[0] << ": " << run.errors;
    return run.output;
  }
  std::string Base64Of(const std::string& path) { return Make({"base64", path}); }
  // A message whose one attachment carries the file under the given type and name.
  std::unique_ptr<CEmail> MailWith(const std::string& path, const char* type, const char* name) {
    // The type and name are pasted in as they are, so they must hold no quote or line break. The
    // text part comes first and the file is the only attachment.
    const std::string message = std::string("Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n") +
                                "Content-Type: text/plain\r\n\r\nhi\r\n--b\r\nContent-Type: " + type +
                                "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" +
                                name + "\"\r\n\r\n" + Base64Of(path) + "\r\n--b--\r\n";
    auto email = std::make_unique<CEmail>();
    email->AttachMessage(MemoryOf(message));
    return email;
  }
  // The tests do not free the part returned, and they keep the mail alive for as long as they use
  // it.
  CMimePart* Attachment(CEmail& email) { return email.FindFirstAttachment(0); }

  // googletest makes a new fixture object for every test, so the tests do not share this folder
  // object.
  ScopedTestFolder folder;
};

// A JPEG sent as a PNG is named for what it is and measured as a JPEG, with the sizes
// identify reads.
TEST_F(ImageAttachmentTest, FalseTypesAreMeasuredAsWhatTheyAre) {
  const std::string jpeg = folder.Join("offer.jpg");
  Make({"convert", "-size", "700x600", "xc:white", "-quality", "10", jpeg});
  // Confirms the input with an independent tool first, so that a wrong size further down points to
  // the code under test and not to the file.
  EXPECT_EQ(Make({"identify", "-format", "%w %h", jpeg}), "700 600");
  auto email = MailWith(jpeg, "image/png", "offer.png");
  ASSERT_NE(Attachment(*email), nullptr);
  CSpamCheckResult result;
  CSpamTestSlot slot;
  int32_t count = 0;
  int64_t area = 0;
  // The false type carries only a weight here, so the reason checked below is that of the screen
  // image; the second call turns the image actions off and marks the type instead.
  SpamTestImagePart(&slot, kSpamActionMark, kSpamActionMark, kSpamActionWeight, Attachment(*email), &count, &area,
                    &result);
  EXPECT_EQ(Token(result, "xqzvxfakeimgtype"), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(area, 700 * 600);
  // 700 / 5 = 140 and 600 / 5 = 120; the ratio 700 / 600 = 1.167 is cut, not rounded, to 11.
  EXPECT_EQ(Token(result, "img140x120"), 1);
  EXPECT_EQ(Token(result, "jpg11"), 1);
  EXPECT_EQ(Token(result, "badjpg11"), 1);  // small and not 4:3 or 3:2: a large JPEG
  EXPECT_STREQ(result.GetReason()->GetTextOrEmpty(), "attached screen image was found");
  CSpamCheckResult typesOnly;
  SpamTestImagePart(&slot, kSpamActionNone, kSpamActionNone, kSpamActionMark, Attachment(*email), &count, &area,
                    &typesOnly);
  EXPECT_STREQ(typesOnly.GetReason()->GetTextOrEmpty(), "Image of type jpg attached as png");
}

TEST_F(ImageAttachmentTest, PdfImagesAgreeWithPdfimages) {
  const std::string jpeg = folder.Join("page.jpg");
  const std::string pdf = folder.Join("page.pdf");
  Make({"convert", "-size", "640x480", "xc:red", jpeg});
  Make({"img2pdf", "-o", pdf, jpeg});
  const std::string listing = Make({"pdfimages", "-list", pdf});
  // The search relies on the column spacing of the pdfimages listing, so a change in that layout
  // fails here before any of the mail code runs.
  EXPECT_NE(listing.find(" 640   480 "), std::string::npos) << listing;
  auto email = MailWith(pdf, "application/pdf", "page.pdf");
  int32_t width = 0, height = 0, streamLength = 0;
  bool single = false;
  // Fatal, because the width, height and single flag checked next mean something only when an
  // image was found.
  ASSERT_EQ(GetPdfImageInfo(Attachment(*email), &width, &height, &streamLength, &single), 1);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_TRUE(single);
  CSpamCheckResult result;
  CSpamTestSlot slot;
  int32_t count = 0;
  // An image inside a PDF counts like an attached one, and a null area is accepted here too. Its
  // shape token has its own prefix but the same division by 5: 640x480 gives "pdfimg128x96".
  SpamTestImagePart(&slot, kSpamActionMark, kSpamActionMark, kSpamActionMark, Attachment(*email), &count, nullptr,
                    &result);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Token(result, "pdfimg128x96"), 1);
  EXPECT_EQ(Token(result, "xqzvxpdfimg"), 1);
  auto renamed = MailWith(pdf, "application/octet-stream", "page.bin");  // not named as a PDF
  // The bytes are the same PDF as before, so the content alone does not make the part a PDF to
  // this reader.
  EXPECT_EQ(GetPdfImageInfo(Attachment(*renamed), &width, &height, &streamLength, &single), 0);
}

}  // namespace
