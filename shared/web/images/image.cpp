// CImage: drawing operations mapped onto libgd, with an own ellipse stepper.
#include "shared/web/images/image.h"

#include <gd.h>
#include <gdfonts.h>

#include <cstdlib>
#include <cstring>

#include "shared/base/files/whole_files.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/base/strings/str.h"
#include "shared/web/images/ellipse_stepper.h"
#include "shared/web/images/image_codecs.h"
#include "shared/web/images/image_type.h"

namespace {

// Pie angles run clockwise from twelve o'clock, libgd's from three o'clock.
int32_t ToLibraryAngle(int32_t degrees) {
  int32_t angle = degrees + 270;
  // One subtraction is enough for 0 to 360 degrees: 90 becomes 360 and then 0 (three o'clock),
  // while 0 and 360 both become 270 (twelve o'clock).
  if (angle >= 360) angle -= 360;
  return angle;
}

// libgd's 0xRRGGBB order from a CColour's 0xBBGGRR.
int ToLibraryColour(const CColour& colour) {
  const uint32_t value = colour.value;
  // The outer bytes swap and the middle one stays: 0x332211 becomes 0x112233. The masks drop the
  // top byte, so libgd sees alpha 0, which it draws as opaque.
  return static_cast<int>(((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF));
}

// The type SaveFile writes for an extension (ignoring case); -1 for none.
int32_t TypeOfSaveExtension(const char* extension) {
  struct Format {
    const char* extension;
    int32_t type;
  };
  static const Format kFormats[] = {{"png", kImageTypePng},
                                    {"gif", kImageTypeGif},
                                    {"bmp", kImageTypeBitmap},
                                    {"jpg", kImageTypeJpeg},
                                    {"jpeg", kImageTypeJpeg}};
  // The limit of 8 takes in the terminator after a 7-byte extension, so whole extensions are
  // compared and not prefixes.
  for (const Format& format : kFormats) {
    // Extensions are at most 7 bytes long (StrDupExtensionMb).
    if (AsciiStrEqualNoCaseN(extension, format.extension, 8)) return format.type;
  }
  return -1;
}

}  // namespace

CImage::CImage() = default;
CImage::~CImage() = default;

// The pen is read when something is drawn, so a path takes the colour set at StrokePath or
// FillPath, not the one set while its points were collected.
int32_t CImage::SetPen(const CColour& colour, int32_t newDotted) {
  pen.CopyFrom(colour);
  dotted = newDotted;
  return dotted;
}

// In path mode the current point is left alone, so a LineTo after EndPath still starts at the last
// MoveTo made outside a path.
void CImage::MoveTo(int32_t x, int32_t y) {
  if (pathMode) {
    path.push_back(ImagePoint{x, y});
    return;
  }
  currentX = x;
  currentY = y;
}

void CImage::LineTo(int32_t x, int32_t y) {
  if (pathMode) {
    path.push_back(ImagePoint{x, y});
    return;
  }
  // The end point does not become the current point: MoveTo(0, 0), LineTo(10, 0), LineTo(10, 10)
  // draws both lines from (0, 0). A connected chain needs a MoveTo before each further line.
  DrawLine(currentX, currentY, x, y);
}

void CImage::DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (image == nullptr) return;
  if (dotted != 0) {
    gdImageDashedLine(image.get(), x1, y1, x2, y2, ToLibraryColour(pen));
  } else {
    gdImageLine(image.get(), x1, y1, x2, y2, ToLibraryColour(pen));
  }
}

void CImage::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (image == nullptr) return;
  if (dotted == 0) {
    gdImageRectangle(image.get(), left, top, right, bottom, ToLibraryColour(pen));
    return;
  }
  // A dotted outline is drawn side by side through DrawLine, which picks the dashed call; each
  // side starts where the previous one ended.
  DrawLine(left, top, right, top);
  DrawLine(right, top, right, bottom);
  DrawLine(right, bottom, left, bottom);
  DrawLine(left, bottom, left, top);
}

void CImage::DrawPolygon(const ImagePoint* points, int32_t count, bool filled) {
  // The count is tested before it becomes a size_t, where a negative value would turn into a huge
  // allocation. An empty path also ends here.
  if (image == nullptr || points == nullptr || count < 1) return;
  std::vector<gdPoint> corners(static_cast<size_t>(count));
  for (int32_t index = 0; index < count; ++index) {
    corners[index].x = points[index].x;
    corners[index].y = points[index].y;
  }
  // libgd joins the last corner to the first in both calls, so callers need not repeat the first
  // point. The dotted flag has no effect on polygons.
  if (filled) {
    gdImageFilledPolygon(image.get(), corners.data(), count, ToLibraryColour(pen));
  } else {
    gdImagePolygon(image.get(), corners.data(), count, ToLibraryColour(pen));
  }
}

void CImage::Polyline(const ImagePoint* points, int32_t count) {
  DrawPolygon(points, count, false);
}

void CImage::FillPolygon(const ImagePoint* points, int32_t count) {
  DrawPolygon(points, count, true);
}

void CImage::DrawArc(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t start,
                     int32_t end, int style) {
  if (image == nullptr) return;
  // libgd wants a centre and full diameters instead of corners: left 10 and right 110 give centre
  // 60 and width 100.
  gdImageFilledArc(image.get(), (left + right) / 2, (top + bottom) / 2, right - left, bottom - top,
                   ToLibraryAngle(start), ToLibraryAngle(end), ToLibraryColour(pen), style);
}

void CImage::Pie(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t start,
                 int32_t end) {
  // gdNoFill keeps the inside empty, and gdEdged adds the two radii to the arc.
  DrawArc(left, top, right, bottom, start, end, gdNoFill | gdEdged);
}

void CImage::FillPie(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t start,
                     int32_t end) {
  // Without gdNoFill the library fills the slice.
  DrawArc(left, top, right, bottom, start, end, gdEdged);
}

void CImage::DrawEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom, bool filled) {
  if (image == nullptr) return;
  gdImagePtr surface = image.get();
  const int colour = ToLibraryColour(pen);
  const int32_t cx = (left + right) / 2;
  const int32_t cy = (top + bottom) / 2;
  // The radii are half the box: left 10 and right 50 give centre 30 and radius 20, so columns 10
  // to 50 are reached.
  const int32_t a = (right - left) / 2;
  const int32_t b = (bottom - top) / 2;
  if (a == 0 && b == 0) {
    gdImageSetPixel(surface, cx, cy, colour);
    return;
  }
  // The tracer visits nothing for a radius below 1, so flat boxes are drawn here as a line and,
  // above, as a single pixel.
  if (a == 0 || b == 0) {
    gdImageLine(surface, cx - a, cy - b, cx + a, cy + b, colour);
    return;
  }
  // Tracing starts in row 0, which equals the initial lastRow; without this flag the widest row
  // would be skipped as already drawn.
  bool anyRow = false;
  int32_t lastRow = 0;
  TraceEllipseQuadrant(a, b, [&](int32_t x, int32_t y) {
    // The tracer yields one quarter, and mirroring about the centre gives the other three.
    if (!filled) {
      gdImageSetPixel(surface, cx + x, cy + y, colour);
      gdImageSetPixel(surface, cx - x, cy + y, colour);
      gdImageSetPixel(surface, cx + x, cy - y, colour);
      gdImageSetPixel(surface, cx - x, cy - y, colour);
      return;
    }
    // The first pixel of a row is its outermost: one span per row.
    if (anyRow && y == lastRow) return;
    anyRow = true;
    lastRow = y;
    gdImageLine(surface, cx - x, cy + y, cx + x, cy + y, colour);
    // Row 0 is its own mirror image and needs no second span.
    if (y != 0) gdImageLine(surface, cx - x, cy - y, cx + x, cy - y, colour);
  });
}

void CImage::Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  DrawEllipse(left, top, right, bottom, false);
}

void CImage::FillEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  DrawEllipse(left, top, right, bottom, true);
}

void CImage::FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (image == nullptr) return;
  gdImageFilledRectangle(image.get(), left, top, right, bottom, ToLibraryColour(pen));
}

void CImage::SetFontSize(int32_t size) { fontSize = size - 20; }

// With SetFontSize(100) the stored size is 80, so 47 bytes measure 320 by 12. Length counts bytes,
// not characters; null text has width 0 but keeps the height. Both out pointers are written
// unconditionally.
void CImage::GetTextExtent(const char* text, int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  if (image == nullptr) return;
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  *width = static_cast<int32_t>(fontSize * 8 * static_cast<double>(length) / 94);
  *height = static_cast<int32_t>(fontSize * 12 / 80);
}

void CImage::TextOut(int32_t x, int32_t y, const char* text) {
  if (image == nullptr || text == nullptr) return;
  gdImageString(image.get(), gdFontGetSmall(), x, y,
                reinterpret_cast<unsigned char*>(const_cast<char*>(text)), ToLibraryColour(pen));
}

void CImage::BeginPath() {
  path.clear();
  pathMode = true;
}

// The points stay until the next BeginPath, so one path can be both filled and stroked.
void CImage::EndPath() { pathMode = false; }

void CImage::StrokePath() { DrawPolygon(path.data(), static_cast<int32_t>(path.size()), false); }

void CImage::FillPath() { DrawPolygon(path.data(), static_cast<int32_t>(path.size()), true); }

int32_t CImage::Create(int32_t width, int32_t height) {
  // A second Create is refused, so an existing drawing is never replaced.
  if (image != nullptr || width <= 0 || height <= 0) return -1;
  image.reset(gdImageCreateTrueColor(width, height));
  return image != nullptr ? 0 : -1;
}

void CImage::SetTransparentColour(const CColour& colour) {
  if (image == nullptr) return;
  // libgd's PNG writer marks the transparent colour only while the alpha channel is not
  // saved (every pixel here is opaque, so there is no alpha channel worth saving).
  gdImageColorTransparent(image.get(), ToLibraryColour(colour));
}

int32_t CImage::SaveFile(const char* path) {
  if (image == nullptr) return -1;
  char* extension = path != nullptr ? StrDupExtensionMb(path) : nullptr;
  if (extension == nullptr || *extension == 0) {
    std::free(extension);
    return -3;
  }
  const int32_t type = TypeOfSaveExtension(extension);
  std::free(extension);
  // An extension no encoder here writes is refused before anything is created.
  if (type < 0) return -3;
  CStr bytes;
  // Encoding finishes in memory before the file is opened, so an encoder failure leaves an
  // existing file untouched.
  if (!EncodeImage(type, image.get(), bytes)) return -1;
  if (WriteFileData(path, bytes.GetLength(), bytes.GetData(), "wb", 1, 0) != bytes.GetLength()) {
    return -5;
  }
  return 0;
}

int32_t CImage::Encode(int32_t type, CStr& out) {
  if (image == nullptr) return -1;
  // These two are tested first because JPEG would pass the range check below and TIFF would fail
  // it with -3 instead of -4. SaveFile does write JPEG.
  if (type == kImageTypeJpeg || type == kImageTypeTiff) return -4;
  if (type < kImageTypeGif || type > kImageTypeBitmap) return -3;
  return EncodeImage(type, image.get(), out) ? 0 : -1;
}
