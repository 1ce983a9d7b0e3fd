// CPieChart: a pie of named slices from twelve o'clock clockwise, each large enough
// slice labelled with its share in percent, and a legend of the labels in the top right
// corner; the statistics pages draw counter shares with it.
//
// Interface:
//   AddSlice(fill, text, value, label) -> 1: appends a slice (null label: none);
//   Draw(width, height, image): draws onto an image already created with that size,
//     through CImage's virtual drawing operations only;
//   outlineColour, backgroundColour may be changed before drawing.
//
// Each slice gets value * 360 / total whole degrees; the last slice also takes the
// degrees lost to truncation, so the slices always close the circle. Drawing replaces
// each slice's value by its angle. A slice is labelled when its angle exceeds
// max(5, 20 - width / 70) degrees. The legend lists the labels longest first.
//
// Counters reach 2^31: the total and the angles are computed in 64 bits; negative values
// count as 0, and a total of 0 never divides.
#ifndef SHARED_WEB_IMAGES_PIE_CHART_H
#define SHARED_WEB_IMAGES_PIE_CHART_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/colours/colour.h"

class CImage;

class CPieSlice {
 public:
  CColour fill;
  CColour text;
  int32_t value = 0;  // the angle in whole degrees once drawn
  std::string label;
};

class CPieChart {
 public:
  CPieChart();
  ~CPieChart();
  CPieChart(const CPieChart&) = delete;
  CPieChart& operator=(const CPieChart&) = delete;

  int32_t AddSlice(const CColour& fill, const CColour& text, int32_t value, const char* label);
  void Draw(int32_t width, int32_t height, CImage& image);

  CColour outlineColour{0x808080};
  CColour backgroundColour{0xE0E0E0};

 private:
  void ComputeSquare(int32_t width, int32_t height);
  void AssignAngles();
  void DrawSlices(CImage& image, int32_t width);
  void DrawLegend(CImage& image, int32_t width);

  std::vector<std::unique_ptr<CPieSlice>> slices;
  // The pie's square, computed at drawing.
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

#endif  // SHARED_WEB_IMAGES_PIE_CHART_H
