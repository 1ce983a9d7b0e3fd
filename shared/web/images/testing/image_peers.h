// Test helper: the outside programs that make and check images for the image tests:
// ImageMagick's convert and identify, Pillow (through Debian's python3) and pngcheck,
// all installed by scripts/install-deps.sh. A missing program makes the calls fail (and
// so the test), never skip.
//
// Interface:
//   MakeImageWithConvert({arguments...}) -> true when `convert arguments...` succeeded;
//   IdentifyImage(path) -> {format, width, height} of the first frame, as identify sees
//     it (format "" when identify cannot read the file);
//   RunPillow(script, {arguments...}) -> ProgramRun of `python3 -c script arguments...`
//     (the script imports PIL itself);
//   RunPngcheck(path) -> ProgramRun of `pngcheck path`.
#ifndef SHARED_WEB_IMAGES_TESTING_IMAGE_PEERS_H
#define SHARED_WEB_IMAGES_TESTING_IMAGE_PEERS_H

#include <cstdio>
#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"

// Debian's programs by their full paths, not whatever wrapper a PATH lookup finds first.
inline constexpr const char* kConvertProgram = "/usr/bin/convert";
inline constexpr const char* kIdentifyProgram = "/usr/bin/identify";
inline constexpr const char* kImagePython3Program = "/usr/bin/python3";
inline constexpr const char* kPngcheckProgram = "/usr/bin/pngcheck";

struct IdentifiedImage {
  std::string format;  // ImageMagick's name: "GIF", "PNG", "JPEG", "BMP", "TIFF"
  int width = 0;
  int height = 0;
};

inline bool MakeImageWithConvert(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{kConvertProgram};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const ProgramRun run = RunProgram(command, 60000);
  if (run.exitCode != 0) std::fprintf(stderr, "convert failed: %s\n", run.errors.c_str());
  return run.exitCode == 0;
}

inline IdentifiedImage IdentifyImage(const std::string& path) {
  const ProgramRun run = RunProgram({kIdentifyProgram, "-format", "%m %w %h", path + "[0]"}, 60000);
  IdentifiedImage image;
  char format[32] = {0};
  if (run.exitCode == 0 &&
      std::sscanf(run.output.c_str(), "%31s %d %d", format, &image.width, &image.height) == 3) {
    image.format = format;
  }
  return image;
}

inline ProgramRun RunPillow(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{kImagePython3Program, "-c", script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, 120000);
}

inline ProgramRun RunPngcheck(const std::string& path) {
  return RunProgram({kPngcheckProgram, path}, 60000);
}

#endif  // SHARED_WEB_IMAGES_TESTING_IMAGE_PEERS_H
