// The image tests of the spam check (see spam_image_tests.h).
#include "mailserver/spam/spam_image_tests.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/html/html_scan.h"
#include "shared/email/mime/content_decoder.h"
#include "shared/email/mime/mime_part.h"
#include "shared/email/pdf/pdf_reader.h"
#include "shared/web/images/image_size.h"
#include "shared/web/images/image_type.h"

namespace {

// Limits what ReadHead takes from the stored part, before decoding: 65536 base64 characters give
// at most 49152 bytes of image or PDF.
constexpr int32_t kImageReadBytes = 65536;
constexpr int64_t kSmallImageBytes = 16384;
constexpr int32_t kPdfSingleImageObjects = 12;
constexpr int32_t kPdfSingleImageSlack = 3072;

void EmptyWords(CSpamCheckResult* result) { result->GetTokenList()->Clear(); }

void CountToken(CSpamCheckResult* result, const char* format, long first, long second = 0) {
  char token[64];
  std::snprintf(token, sizeof token, format, first, second);
  result->CountRuleHit(token, 1);
}

// An attribute of the tag (value end at blank, CR, LF or tab), or "" without it. A
// quoted-printable "=3D" left in the HTML is read as the '=' it stands for.
std::string Attribute(const char* tag, int32_t tagLength, const char* name) {
  std::unique_ptr<CStr> found = GetHtmlAttributeValue(tag, tagLength, static_cast<int32_t>(std::strlen(name)), name,
                                                      '=', "\"'", " \r\n\t");
  std::string value = found != nullptr ? std::string(found->GetTextOrEmpty()) : std::string();
  // The value `3D"600"` becomes `"600"` after the erase; the closing quote is then found at 4, so
  // 3 characters are taken: 600. Without a closing quote, all that follows the opening one is
  // kept.
  if (value.compare(0, 2, "3D") == 0) {
    value.erase(0, 2);
    if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
      const char quote = value[0];
      value = value.substr(1, value.find(quote, 1) == std::string::npos ? std::string::npos : value.find(quote, 1) - 1);
    }
  }
  return value;
}

// The value after "name:" in a style text, from behind the colon past blanks.
std::string StyleValue(const std::string& style, const char* name) {
  // The name must include the colon. All text up to the end of the style comes back, so
  // `width:600px;height:400px` gives `600px;height:400px`; this works as the caller's atol stops
  // at the p. The loop tests for zero first because strchr also finds the terminator.
  const char* at = StrFindNoCaseForwarder(style.c_str(), name);
  if (at == nullptr) return {};
  at += std::strlen(name);
  while (*at != 0 && std::strchr(" \t\r\n", *at) != nullptr) ++at;
  return at;
}

// The text after the last dot is searched, not compared, so `a.gif?id=7` is still a GIF. A source
// that is empty or has no dot counts as GIF too, which leads to the GIF rule in SpamTestLargeImage
// instead of the one for unknown types.
int32_t KindOfSource(const std::string& source) {
  const size_t dot = source.rfind('.');
  if (source.empty() || dot == std::string::npos) return kImageTypeGif;
  const char* extension = source.c_str() + dot + 1;
  if (StrFindNoCaseForwarder(extension, "gif") != nullptr) return kImageTypeGif;
  if (StrFindNoCaseForwarder(extension, "png") != nullptr) return kImageTypePng;
  if (StrFindNoCaseForwarder(extension, "jpg") != nullptr || StrFindNoCaseForwarder(extension, "jpeg") != nullptr) {
    return kImageTypeJpeg;
  }
  return kImageTypeUnknown;
}

// The part's first bytes, base64-decoded when it is base64.
CStr ReadHead(CMimePart* part) {
  CStr bytes;
  std::unique_ptr<CStr> head = part->ReadContent(0, kImageReadBytes);
  if (head == nullptr || head->GetLength() == 0) return bytes;
  if (part->IsBase64()) {
    CContentDecoder decoder(kEncodingBase64);
    decoder.Feed(head->GetLength(), head->GetData(), bytes);
    decoder.Finish(bytes);
  } else {
    bytes.SetBytes(head->GetLength(), head->GetData());
  }
  return bytes;
}

}  // namespace

void SpamTestLargeImage(const char* place, CSpamTestSlot* slot, int32_t action, int32_t kind, int32_t width,
                        int32_t height, int64_t* area, int64_t size, CSpamCheckResult* result) {
  if (action == kSpamActionNone) return;
  // The area is added before the shape test, so small images count towards the total too; with
  // kSpamActionNone nothing is added.
  if (area != nullptr) *area += static_cast<int64_t>(width) * height;
  const double ratio = height != 0 ? static_cast<double>(width) / height : width;
  // An image must meet all four limits. 600 x 400 has ratio 1.5 and a weighted mean of (400 +
  // 1200) / 3 = 533, and passes; 100 x 210 has ratio 0.47, yet its mean of 136 is too low. A
  // height of 0 fails the last limit whatever the ratio.
  if (!(ratio > 0.4 && ratio < 4 && (height + 2 * width) / 3 > 150 && height > 200)) return;
  CStr reason, detail;
  reason.Format("%s screen image was found", place);
  detail.Format("%ld x %ld", static_cast<long>(width), static_cast<long>(height));
  // Size 0 stands for unknown, as SpamTestWebBugs passes it for remote images, and counts as
  // small.
  const bool small = size == 0 || size <= kSmallImageBytes;
  switch (kind) {
    case kImageTypeGif:
    case kImageTypePng:
      if (small) {
        result->AddHit(slot, action, kind == kImageTypeGif ? "xqzvxlargegif" : "xqzvxlargepng",
                       reason.GetTextOrEmpty(), detail.GetTextOrEmpty());
        EmptyWords(result);
      }
      break;
    case kImageTypeJpeg: {
      // Cut, not rounded: 640 x 480 gives 13 and 600 x 400 gives 15. JPEGs of these two shapes are
      // hit just when the size is 0; others also when they have at most 16384 bytes. The jpg token
      // is counted in both outcomes.
      const long tenths = static_cast<long>(ratio * 10);
      if (size == 0 || (tenths != 13 && tenths != 15 && size <= kSmallImageBytes)) {
        result->AddHit(slot, action, "xqzvxlargejpg", reason.GetTextOrEmpty(), detail.GetTextOrEmpty());
        EmptyWords(result);
        CountToken(result, "badjpg%ld", tenths);
      }
      CountToken(result, "jpg%ld", tenths);
      break;
    }
    default:
      result->AddHit(slot, action, "xqzvxlargeimage", reason.GetTextOrEmpty(), detail.GetTextOrEmpty());
      break;
  }
}

void SpamTestWebBugs(CSpamTestSlot* bugSlot, int32_t bugAction, CSpamTestSlot* imageSlot, int32_t imageAction,
                     const char* html, int32_t* count, int64_t* area, CSpamCheckResult* result) {
  if (html == nullptr) return;
  for (const char* tag = StrFindNoCaseForwarder(html, "<img");
       tag != nullptr && (result->CanApply(bugAction) || result->CanApply(imageAction));
       tag = StrFindNoCaseForwarder(tag + 4, "<img")) {
    const char* end = std::strchr(tag, '>');
    const int32_t tagLength = static_cast<int32_t>(end != nullptr ? end - tag : std::strlen(tag));
    if (count != nullptr) (*count)++;
    std::string width = Attribute(tag, tagLength, "width");
    std::string height = Attribute(tag, tagLength, "height");
    // Past these checks both values must be non-empty, as the leading-zero test reads their first
    // character. A tag with just one of the two is skipped; with neither, the style is tried.
    if (!height.empty() && width.empty()) continue;
    if (width.empty() && height.empty()) {
      const std::string style = Attribute(tag, tagLength, "style");
      width = StyleValue(style, "width:");
      if (width.empty()) continue;
      height = StyleValue(style, "height:");
    }
    if (height.empty()) continue;
    long w = std::atol(width.c_str());
    long h = std::atol(height.c_str());
    // A leading 0 in either value turns the image into 1 x 1, so 600 x 0 is tested as a web bug.
    // Otherwise the zero check on the next line would drop it.
    if (width[0] == '0' || height[0] == '0') w = h = 1;
    if (w == 0 || h == 0) continue;
    const std::string source = Attribute(tag, tagLength, "src");
    if (w == 1 && h == 1) {
      if (bugAction != kSpamActionNone && source.find('?') != std::string::npos) {
        result->AddHit(bugSlot, bugAction, "xqzvxwebbug",
                       "a 'webbug' (1 x 1 or n x 0 pixel image tracking email viewing) was found", nullptr);
      }
      continue;
    }
    // A cid: source names a part of the e-mail itself, and SpamTestImagePart measures such parts
    // from their bytes.
    if (strncasecmp(source.c_str(), "cid:", 4) == 0) continue;
    SpamTestLargeImage("remote", imageSlot, imageAction, KindOfSource(source), static_cast<int32_t>(w),
                       static_cast<int32_t>(h), area, 0, result);
  }
}

void AddImageShapeTokens(CSpamTestSlot* /*slot*/, int64_t size, int32_t width, int32_t height,
                         CSpamCheckResult* result) {
  const long w = width, h = height;
  const long pixels = w * h;
  // Tenths of a byte per pixel: 60000 bytes at 600 x 400 give 600000 / 240000 = 2. Values above 8
  // all become 10, so 9 does not occur. The example yields the tokens img120x80, imgr15, imga96,
  // imgd2 and imga96d2, and counts as sparse because 2 is at most 4.
  long density = pixels != 0 ? static_cast<long>(size * 10 / pixels) : static_cast<long>(size * 10);
  if (density > 8) density = 10;
  CountToken(result, "img%ldx%ld", w / 5, h / 5);
  CountToken(result, "imgr%ld", (h != 0 ? w * 100 / h : w * 100) / 10);
  CountToken(result, "imga%ld", pixels / 2500);
  CountToken(result, "imgd%ld", density);
  CountToken(result, "imga%ldd%ld", pixels / 2500, density);
  if (density <= 4) {
    result->CountRuleHit("xqzvximgsparse", 1);
    EmptyWords(result);
  }
}

void SpamTestImagePart(CSpamTestSlot* slot, int32_t imagesAction, int32_t attachmentsAction, int32_t typesAction,
                       CMimePart* part, int32_t* count, int64_t* area, CSpamCheckResult* result) {
  if (part == nullptr) return;
  if (!part->IsImageType()) {
    int32_t w = 0, h = 0, streamLength = 0;
    bool single = false;
    // A part that is no image is tried as a PDF. The length of the image stream serves as the
    // size, and the part gets both img and pdfimg tokens, but no large-image test and no area.
    if (GetPdfImageInfo(part, &w, &h, &streamLength, &single) != 1) return;
    if (count != nullptr) (*count)++;
    AddImageShapeTokens(slot, streamLength, w, h, result);
    CountToken(result, "pdfimg%ldx%ld", w / 5, h / 5);
    CountToken(result, "pdfimgr%ld", (h != 0 ? static_cast<long>(w) * 100 / h : static_cast<long>(w) * 100) / 10);
    CountToken(result, "pdfimga%ld", static_cast<long>(w) * h / 2500);
    if (single) result->CountRuleHit("xqzvxpdfimg", 1);
    return;
  }
  int32_t kind = part->GetImageKind();
  if (kind == kImageTypeUnknown) return;
  const CStr bytes = ReadHead(part);
  if (bytes.GetLength() == 0) return;
  int32_t detected = kImageTypeUnknown;
  if (DetectImageType(bytes.GetLength(), bytes.GetTextOrEmpty(), &detected) == 0 && detected != kind) {
    CStr reason;
    reason.Format("Image of type %s attached as %s", ImageTypeName(detected), ImageTypeName(kind));
    result->AddHit(slot, typesAction, "xqzvxfakeimgtype", reason.GetTextOrEmpty(), nullptr);
    EmptyWords(result);
    // From here the detected type counts: GetImageSize must parse by the real format, not the
    // claimed one. An image whose size cannot be read leaves before it is counted.
    kind = detected;
  }
  int32_t w = 0, h = 0;
  if (GetImageSize(kind, bytes.GetLength(), bytes.GetTextOrEmpty(), &w, &h) != 0) return;
  const int64_t size = part->GetContentLength();
  if (count != nullptr) (*count)++;
  AddImageShapeTokens(slot, size, w, h, result);
  // A Content-ID lets the HTML refer to the part, so this header picks the action and the wording
  // for embedded images. The shape tokens above are counted whatever the actions are.
  const bool embedded = part->FindHeaderLine(11, "Content-ID:") != nullptr;
  const int32_t action = embedded ? imagesAction : attachmentsAction;
  if (result->CanApply(action)) {
    SpamTestLargeImage(embedded ? "embedded" : "attached", slot, action, kind, w, h, area, size, result);
  }
}

void SpamTestImageArea(CSpamTestSlot* slot, int32_t action, int32_t images, int64_t area, int32_t linked,
                       int32_t textLength, CSpamCheckResult* result) {
  if (area > 192500 && area < 960000) {
    CStr detail;
    detail.Format("%ld x %ld", 600L, static_cast<long>(area / 600));
    result->AddHit(slot, action, "xqzvxlargeimgarea", "multiple embedded images cover excess area",
                   detail.GetTextOrEmpty());
  }
  if (!result->CanContinue() || images < 1) return;
  // Fires for a lone image with a text length below 800, or for one or two linked images among at
  // most two. Three images do not fire, however short the text.
  if ((images == 1 && textLength < 800) || (linked >= 1 && linked <= 2 && images <= 2)) {
    result->AddHit(slot, action, "xqzvxlinkedimage", "suspicious image detected", nullptr);
  }
}

int32_t GetPdfImageInfo(CMimePart* part, int32_t* width, int32_t* height, int32_t* streamLength, bool* single) {
  if (single != nullptr) *single = false;
  const char* name = part != nullptr ? part->GetAttachmentName() : nullptr;
  if (name == nullptr ||
      (StrFindNoCaseForwarder(name, "pdf") == nullptr && StrFindNoCaseForwarder(name, "fdf") == nullptr)) {
    return 0;
  }
  const CStr bytes = ReadHead(part);
  CPdfReader reader;
  if (reader.Open(bytes) != 0) return 0;
  int32_t found = 0;
  const int32_t objects = reader.GetObjectCount();
  for (int32_t i = 0; i < objects; i++) {
    CPdfObject* object = nullptr;
    if (reader.GetObject(i, &object) != 0 || object == nullptr || !object->IsImageXObject()) continue;
    found = 1;
    // 6 and 7 are the lengths of the key names with their slash. The loop does not stop at the
    // first image, so with several the last one's stream length remains.
    object->GetIntValue(6, "/Width", width);
    object->GetIntValue(7, "/Height", height);
    *streamLength = object->GetStreamLength();
  }
  // Worked through: a base64 part of 80000 characters carries 60000 bytes, so the stream must
  // exceed 56928, and the PDF must have fewer than 12 objects. Then nearly the whole file is one
  // image.
  if (found != 0 && single != nullptr) {
    // The file's own size: a base64 part is a third larger than the PDF it carries.
    const int64_t fileLength = part->IsBase64() ? part->GetContentLength() * 3LL / 4 : part->GetContentLength();
    *single = objects < kPdfSingleImageObjects && *streamLength > fileLength - kPdfSingleImageSlack;
  }
  return found;
}
