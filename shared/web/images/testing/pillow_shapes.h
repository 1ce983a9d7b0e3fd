// Test helper: filled shapes of a drawn picture beside the same shapes filled by Pillow's
// ImageDraw (through Debian's python3-pil; a missing Pillow fails the call).
//
// Interface: CompareWithPillow({{png path, 0xRRGGBB, drawing}, ...}) -> one result per
// shape, in order, or an empty list when Pillow could not run (the reason is printed).
// The drawing is a Python expression evaluated with d = ImageDraw.Draw(white picture of
// the PNG's size) and c = the colour, e.g. "d.polygon([(1, 2), (30, 4), (9, 20)], fill=c)".
// A result counts Pillow's pixels of the colour (inside) and the pixels where one picture
// has the colour and the other has not, leaving out every pixel within two pixels of
// Pillow's edge (wrong): the two libraries may round an edge differently, nothing more.
#ifndef SHARED_WEB_IMAGES_TESTING_PILLOW_SHAPES_H
#define SHARED_WEB_IMAGES_TESTING_PILLOW_SHAPES_H

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "shared/web/images/testing/image_peers.h"

struct PillowShape {
  std::string path;
  uint32_t rgb = 0;
  std::string drawing;
};

struct PillowShapeResult {
  int inside = -1;
  int wrong = -1;
};

inline std::vector<PillowShapeResult> CompareWithPillow(const std::vector<PillowShape>& shapes) {
  const char* const kScript = R"PY(
import sys
from PIL import Image, ImageDraw
args = sys.argv[1:]
for path, colour, code in zip(args[0::3], args[1::3], args[2::3]):
    ours = Image.open(path).convert('RGB')
    c = ((int(colour) >> 16) & 255, (int(colour) >> 8) & 255, int(colour) & 255)
    image = Image.new('RGB', ours.size, 'white')
    d = ImageDraw.Draw(image)
    eval(code)
    w, h = image.size
    theirs, mine = image.load(), ours.load()
    def edge(x, y):
        around = {theirs[i, j] for i in range(max(x - 2, 0), min(x + 3, w))
                  for j in range(max(y - 2, 0), min(y + 3, h))}
        return len(around) > 1
    inside = sum(1 for x in range(w) for y in range(h) if theirs[x, y] == c)
    wrong = sum(1 for x in range(w) for y in range(h)
                if not edge(x, y) and (theirs[x, y] == c) != (mine[x, y] == c))
    print(inside, wrong)
)PY";
  std::vector<std::string> arguments;
  for (const PillowShape& shape : shapes) {
    arguments.push_back(shape.path);
    arguments.push_back(std::to_string(shape.rgb));
    arguments.push_back(shape.drawing);
  }
  const ProgramRun run = RunPillow(kScript, arguments);
  if (run.exitCode != 0) {
    std::fprintf(stderr, "Pillow failed: %s\n", run.errors.c_str());
    return {};
  }
  std::vector<PillowShapeResult> results;
  std::istringstream lines(run.output);
  PillowShapeResult result;
  while (lines >> result.inside >> result.wrong) results.push_back(result);
  return results;
}

#endif  // SHARED_WEB_IMAGES_TESTING_PILLOW_SHAPES_H
