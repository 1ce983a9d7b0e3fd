// Test helper: a drawing surface that records every virtual drawing operation a chart
// makes (with the pen in force) and then draws it on the real image as well, so that a
// test can read both the calls and the pixels.
//
// Interface: RecordingImage image; image.Create(w, h); ... draw ...;
//   image.calls            every call in order;
//   image.Of("TextOut")    the calls of one operation;
//   image.Texts()          the texts written, in order.
// Operations are named after CImage's members, except that LineTo outside a path is
// recorded as "Line" with its start point (the last MoveTo) and its end point. FillPath
// and StrokePath carry the path's points. Path-mode MoveTo and LineTo are not recorded
// as calls of their own.
#ifndef SHARED_WEB_IMAGES_TESTING_RECORDING_IMAGE_H
#define SHARED_WEB_IMAGES_TESTING_RECORDING_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "shared/web/images/image.h"

struct RecordedCall {
  std::string operation;
  std::vector<int32_t> numbers;  // the coordinates (and angles) as passed
  std::string text;              // of TextOut
  uint32_t pen = 0;              // the pen's CColour value (red in the low byte)
  int32_t dotted = 0;
  int32_t fontSize = 0;          // the last SetFontSize argument
  std::vector<ImagePoint> points;  // of FillPath and StrokePath
};

class RecordingImage : public CImage {
 public:
  std::vector<RecordedCall> calls;

  std::vector<RecordedCall> Of(const std::string& operation) const {
    std::vector<RecordedCall> matching;
    for (const RecordedCall& call : calls) {
      if (call.operation == operation) matching.push_back(call);
    }
    return matching;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const RecordedCall& call : Of("TextOut")) texts.push_back(call.text);
    return texts;
  }

  int32_t SetPen(const CColour& colour, int32_t dotted) override {
    pen = colour.value;
    penDotted = dotted;
    return CImage::SetPen(colour, dotted);
  }
  void MoveTo(int32_t x, int32_t y) override {
    if (inPath) {
      path.push_back(ImagePoint{x, y});
    } else {
      currentX = x;
      currentY = y;
    }
    CImage::MoveTo(x, y);
  }
  void LineTo(int32_t x, int32_t y) override {
    if (inPath) {
      path.push_back(ImagePoint{x, y});
    } else {
      Record("Line", {currentX, currentY, x, y});
    }
    CImage::LineTo(x, y);
  }
  void Rectangle(int32_t l, int32_t t, int32_t r, int32_t b) override {
    Record("Rectangle", {l, t, r, b});
    CImage::Rectangle(l, t, r, b);
  }
  void Polyline(const ImagePoint* points, int32_t count) override {
    Record("Polyline", {count});
    CImage::Polyline(points, count);
  }
  void Pie(int32_t l, int32_t t, int32_t r, int32_t b, int32_t s, int32_t e) override {
    Record("Pie", {l, t, r, b, s, e});
    CImage::Pie(l, t, r, b, s, e);
  }
  void Ellipse(int32_t l, int32_t t, int32_t r, int32_t b) override {
    Record("Ellipse", {l, t, r, b});
    CImage::Ellipse(l, t, r, b);
  }
  void FillRect(int32_t l, int32_t t, int32_t r, int32_t b) override {
    Record("FillRect", {l, t, r, b});
    CImage::FillRect(l, t, r, b);
  }
  void FillPolygon(const ImagePoint* points, int32_t count) override {
    Record("FillPolygon", {count});
    CImage::FillPolygon(points, count);
  }
  void FillPie(int32_t l, int32_t t, int32_t r, int32_t b, int32_t s, int32_t e) override {
    Record("FillPie", {l, t, r, b, s, e});
    CImage::FillPie(l, t, r, b, s, e);
  }
  void FillEllipse(int32_t l, int32_t t, int32_t r, int32_t b) override {
    Record("FillEllipse", {l, t, r, b});
    CImage::FillEllipse(l, t, r, b);
  }
  void SetFontSize(int32_t size) override {
    fontSize = size;
    CImage::SetFontSize(size);
  }
  void TextOut(int32_t x, int32_t y, const char* text) override {
    Record("TextOut", {x, y});
    calls.back().text = text != nullptr ? text : "";
    CImage::TextOut(x, y, text);
  }
  void BeginPath() override {
    path.clear();
    inPath = true;
    CImage::BeginPath();
  }
  void EndPath() override {
    inPath = false;
    CImage::EndPath();
  }
  void StrokePath() override {
    Record("StrokePath", {});
    calls.back().points = path;
    CImage::StrokePath();
  }
  void FillPath() override {
    Record("FillPath", {});
    calls.back().points = path;
    CImage::FillPath();
  }

 private:
  void Record(const char* operation, std::vector<int32_t> numbers) {
    RecordedCall call;
    call.operation = operation;
    call.numbers = std::move(numbers);
    call.pen = pen;
    call.dotted = penDotted;
    call.fontSize = fontSize;
    calls.push_back(std::move(call));
  }

  uint32_t pen = 0;
  int32_t penDotted = 0;
  int32_t fontSize = 0;
  bool inPath = false;
  std::vector<ImagePoint> path;
  int32_t currentX = 0;
  int32_t currentY = 0;
};

#endif  // SHARED_WEB_IMAGES_TESTING_RECORDING_IMAGE_H
