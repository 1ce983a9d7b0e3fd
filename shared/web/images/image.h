// CImage: a true-colour drawing surface over libgd, drawn on through a small set of
// virtual operations (pen, lines, rectangles, polygons, pies, ellipses, text, paths)
// that the charts use, then saved to a file or encoded into bytes.
//
// Interface:
//   Create(width, height) -> 0; -1 when an image exists already or cannot be made;
//   the drawing operations (virtual, in this order): SetPen, MoveTo, LineTo, Rectangle,
//     Polyline, Pie, Ellipse, FillRect, FillPolygon, FillPie, FillEllipse, SetFontSize,
//     GetTextExtent, TextOut, BeginPath, EndPath, StrokePath, FillPath;
//   SetTransparentColour(colour)  pixels of exactly this colour are transparent in the
//     saved picture;
//   SaveFile(path) -> 0 written; -1 no image or an encoder failure; -3 no extension, or
//     one that names no format written here (".png", ".gif", ".bmp", ".jpg", ".jpeg",
//     ignoring case); -5 the file cannot be written. Nothing is created on failure;
//   Encode(type, out) -> 0 with out := the encoded bytes (GIF, PNG or bitmap); -1 no image
//     or an encoder failure; -3 an unknown type; -4 JPEG and TIFF.
//
// Conventions: pixels, top-left origin, y down; right and bottom coordinates are
// included. Colours are CColour values (red in the low byte). Pie angles are degrees
// clockwise from twelve o'clock (PointOnCircle, image_geometry.h). LineTo draws from the
// last MoveTo and leaves the current point where it is. Between BeginPath and EndPath,
// MoveTo and LineTo collect points instead of drawing. Text is drawn in libgd's 6 x 13
// built-in font whatever the font size, which only scales GetTextExtent. Every drawing
// operation does nothing while there is no image.
//
// One CImage per drawing; not shared between threads.
#ifndef SHARED_WEB_IMAGES_IMAGE_H
#define SHARED_WEB_IMAGES_IMAGE_H

#include <cstdint>
#include <vector>

#include "shared/base/colours/colour.h"
#include "shared/web/images/gd_image_owner.h"
#include "shared/web/images/image_geometry.h"

class CStr;

class CImage {
 public:
  CImage();
  virtual ~CImage();
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  // Copies the colour and the dotted flag; answers the flag.
  virtual int32_t SetPen(const CColour& colour, int32_t dotted);
  virtual void MoveTo(int32_t x, int32_t y);
  virtual void LineTo(int32_t x, int32_t y);
  virtual void Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // A closed outline through the points.
  virtual void Polyline(const ImagePoint* points, int32_t count);
  // The outline of the slice from start to end degrees: arc and both radii.
  virtual void Pie(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t start,
                   int32_t end);
  virtual void Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
  virtual void FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  virtual void FillPolygon(const ImagePoint* points, int32_t count);
  virtual void FillPie(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t start,
                       int32_t end);
  virtual void FillEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // The font size becomes size - 20.
  virtual void SetFontSize(int32_t size);
  // width = font size * 8 * length / 94, height = font size * 12 / 80 (truncated); 0, 0
  // without an image.
  virtual void GetTextExtent(const char* text, int32_t* width, int32_t* height);
  // The text with its top-left corner at (x, y).
  virtual void TextOut(int32_t x, int32_t y, const char* text);
  // Empties the path and collects points until EndPath.
  virtual void BeginPath();
  virtual void EndPath();
  virtual void StrokePath();
  virtual void FillPath();

  int32_t Create(int32_t width, int32_t height);
  void SetTransparentColour(const CColour& colour);
  int32_t SaveFile(const char* path);
  int32_t Encode(int32_t type, CStr& out);

 private:
  void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void DrawPolygon(const ImagePoint* points, int32_t count, bool filled);
  void DrawArc(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t start, int32_t end,
               int style);
  void DrawEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom, bool filled);

  GdImage image;  // null until Create
  int32_t currentX = 0;
  int32_t currentY = 0;
  int32_t dotted = 0;
  CColour pen{0};
  double fontSize = 80.0;
  bool pathMode = false;
  std::vector<ImagePoint> path;
};

#endif  // SHARED_WEB_IMAGES_IMAGE_H
