// Image work beside its peers in the same run:
//   thumbnails  camera-sized JPEGs (4000 x 3000, 200 files by default) shrunk to fit
//               160 x 160 by the built mail server's "-resizeimages", run as a user runs it
//               (one run over the folder, program start included), beside
//               `mogrify -resize 160x160` (with its default threads and with one thread)
//               and Pillow's Image.thumbnail in one python3 process; files per second.
//   sizes       GetImageSize over images held in memory, as the mail code holds an
//               attachment (a camera JPEG, a web-sized JPEG, a PNG, a GIF and a bitmap),
//               beside Pillow's Image.open(BytesIO(data)).size; calls per second.
// Goals: thumbnails no slower than mogrify; sizes ten times Pillow.
//
// The pictures are made once by convert (a plasma upscaled with light noise, about 1.5 MB
// each) into build-bench/images/; IMAGE_BENCH_FILES sets the number of files (four
// distinct pictures linked under as many names). Every side first runs once over a few
// files to warm the page cache, then the sides take turns over all files, the order
// rotating between IMAGE_BENCH_ROUNDS rounds (1 by default); the figures are totals.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/run_program.h"
#include "shared/web/images/image_size.h"
#include "shared/web/images/image_type.h"
#include "shared/web/images/testing/image_peers.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMogrifyProgram[] = "/usr/bin/mogrify";
// Files beyond the fourth repeat these pictures, so 200 files hold each one 50 times. As hard
// links they share its data on disk and in the page cache.
constexpr int kDistinctPictures = 4;
// The box as our program takes it. The peers below spell out 160x160 themselves and the sample
// check expects 160 x 120, so a new size has to be changed in all of these places.
constexpr char kBox[] = "160";

// Found from the running binary, not the working directory: for X/bin/images_bench the first
// parent_path gives X/bin, the second X, and the result is X/images.
fs::path ImagesFolder() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "images";
}

// atoi gives 0 for text that does not start with a number, so an unset, non-numeric, zero or
// negative value gives the fallback.
int EnvironmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// Returns the wall time of one call of work and folds its result into *ok. work() stands first in
// the &&, so it still runs after an earlier failure, and a false *ok stays false.
double Seconds(const std::function<bool()>& work, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  *ok = work() && *ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The source folder with `count` camera pictures, made on first use.
bool PrepareCameraFolder(const fs::path& folder, int count) {
  const fs::path originals = ImagesFolder() / "originals";
  fs::create_directories(originals);
  for (int index = 0; index < kDistinctPictures; ++index) {
    const fs::path picture = originals / ("camera" + std::to_string(index) + ".jpg");
    // Pictures are kept between runs, so a change to the convert options below has no effect until
    // the originals are deleted.
    if (fs::exists(picture)) continue;
    std::printf("making %s\n", picture.c_str());
    std::fflush(stdout);
    // A fixed seed for each index makes the four pictures differ from each other. The "!" forces
    // exactly 4000 x 3000, on which the thumbnail size check relies.
    if (!MakeImageWithConvert({"-size", "800x600", "-seed", std::to_string(index + 1),
                               "plasma:fractal", "-resize", "4000x3000!", "-attenuate", "0.1",
                               "+noise", "Gaussian", "-quality", "88", picture.string()})) {
      return false;
    }
  }
  // Starting empty drops the links of an earlier run with a larger count, which would otherwise be
  // processed but not counted in the rate. The originals lie in another folder and stay.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (int index = 0; index < count; ++index) {
    // The remainder cycles through the originals: index 5 becomes photo005.jpg, linked to
    // camera1.jpg.
    const fs::path original = originals / ("camera" + std::to_string(index % kDistinctPictures) + ".jpg");
    char name[32];
    std::snprintf(name, sizeof name, "photo%03d.jpg", index);
    std::error_code error;
    fs::create_hard_link(original, folder / name, error);
    // A hard link can fail, for instance where the file system has none. A successful copy clears
    // the error again, so the check below judges the last attempt.
    if (error) fs::copy_file(original, folder / name, error);
    if (error) return false;
  }
  return true;
}

std::vector<std::string> FilesOf(const fs::path& folder) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    files.push_back(entry.path().string());
  }
  return files;
}

// With -c, sys.argv[0] is "-c" itself, so the target folder is argv[1] and the pictures follow.
// One interpreter handles them all, so its start is paid once per run.
constexpr char kPillowThumbnails[] = R"PY(
import os, sys
from PIL import Image
target = sys.argv[1]
for path in sys.argv[2:]:
    with Image.open(path) as image:
        image.thumbnail((160, 160))
        image.save(os.path.join(target, os.path.basename(path)))
)PY";

// run turns the pictures of source into thumbnails in target and tells whether that worked.
// seconds sums the timed rounds only; the warm-up is left out.
struct Side {
  const char* name;
  std::function<bool(const fs::path& source, const fs::path& target)> run;
  double seconds = 0;
};

void RunThumbnails(ProgramUnderTest& program, int files, int rounds) {
  const fs::path source = ImagesFolder() / "camera";
  const fs::path warmSource = ImagesFolder() / "camera-warm";
  if (!PrepareCameraFolder(source, files) || !PrepareCameraFolder(warmSource, 2)) {
    std::printf("thumbnails: cannot make the pictures\n");
    std::exit(1);
  }
  // Our side has to stay first, because the ratios printed at the end divide by sides[0].
  std::vector<Side> sides = {
      {"ours (-resizeimages)",
       [&](const fs::path& from, const fs::path& to) {
         // The wildcard goes to our program as it is, while the peers get each file as an argument
         // of its own. The limit is 30 minutes in milliseconds, as for the peers.
         const ChildExit exit = program.RunToEnd(
             30 * 60 * 1000, {"-resizeimages", (from / "*.jpg").string(), to.string(), kBox});
         return exit.exited && exit.code == 0;
       }},
      {"mogrify",
       [](const fs::path& from, const fs::path& to) {
         // Without -path mogrify would overwrite its input files, which here are links to the kept
         // originals.
         std::vector<std::string> command{kMogrifyProgram, "-path", to.string(), "-resize",
                                          "160x160"};
         for (const std::string& file : FilesOf(from)) command.push_back(file);
         return RunProgram(command, 30 * 60 * 1000).exitCode == 0;
       }},
      {"mogrify, one thread",
       [](const fs::path& from, const fs::path& to) {
         std::vector<std::string> command{kMogrifyProgram, "-limit", "thread", "1", "-path",
                                          to.string(), "-resize", "160x160"};
         for (const std::string& file : FilesOf(from)) command.push_back(file);
         return RunProgram(command, 30 * 60 * 1000).exitCode == 0;
       }},
      {"Pillow thumbnail",
       [](const fs::path& from, const fs::path& to) {
         std::vector<std::string> command{kImagePython3Program, "-c", kPillowThumbnails,
                                          to.string()};
         for (const std::string& file : FilesOf(from)) command.push_back(file);
         return RunProgram(command, 30 * 60 * 1000).exitCode == 0;
       }},
  };
  bool ok = true;
  const fs::path target = ImagesFolder() / "thumbnails";
  for (Side& side : sides) {
    fs::remove_all(target);
    fs::create_directories(target);
    // The time is dropped here, but a failure still clears ok and so ends the benchmark before it
    // prints figures.
    Seconds([&] { return side.run(warmSource, target); }, &ok);
  }
  for (int round = 0; round < rounds; ++round) {
    for (size_t turn = 0; turn < sides.size(); ++turn) {
      // With four sides, round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0, so no side always
      // gains from its place in the order.
      Side& side = sides[(turn + round) % sides.size()];
      // Emptied outside the timed call. It also ensures that the photo000.jpg checked below was
      // written by this side and not left by the one before.
      fs::remove_all(target);
      fs::create_directories(target);
      side.seconds += Seconds([&] { return side.run(source, target); }, &ok);
      // 4000 x 3000 scaled by 0.04 to fit the box gives 160 x 120. One file is checked per run,
      // outside the timing.
      const IdentifiedImage sample = IdentifyImage((target / "photo000.jpg").string());
      ok = ok && sample.width == 160 && sample.height == 120;
    }
  }
  if (!ok) {
    std::printf("thumbnails: a side failed or wrote the wrong size\n");
    std::exit(1);
  }
  const double total = static_cast<double>(files) * rounds;
  std::printf("thumbnails of %d camera JPEGs (4000 x 3000) into 160 x 160, %d round(s):\n",
              files, rounds);
  for (const Side& side : sides) {
    // The last column is this side's time over ours: above 1 means ours was faster, and our own
    // row shows 1.00.
    std::printf("  %-22s %8.2f files/s   ours / this: %.2f\n", side.name, total / side.seconds,
                side.seconds / sides[0].seconds);
  }
}

// Image.open reads the header and leaves the pixels undecoded, so this compares header parsing on
// both sides. The script times only its own loop, so the interpreter's start does not count, and
// prints one number for RunSizes to parse.
constexpr char kPillowSizes[] = R"PY(
import io, sys, time
from PIL import Image
data = open(sys.argv[1], 'rb').read()
seconds = float(sys.argv[2])
calls = 0
start = time.perf_counter()
while time.perf_counter() - start < seconds:
    for _ in range(100):
        Image.open(io.BytesIO(data)).size
    calls += 100
print(calls / (time.perf_counter() - start))
)PY";

// Reads the clock once per 100 calls, as the Pillow script does, so that the clock adds little to
// the figure. At least one batch runs, and dividing by the measured time accounts for a last batch
// that runs over.
double OurSizeCallsPerSecond(const std::string& data, int32_t type, double seconds) {
  int64_t calls = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    for (int repeat = 0; repeat < 100; ++repeat) {
      int32_t width = 0;
      int32_t height = 0;
      if (GetImageSize(type, static_cast<int64_t>(data.size()), data.data(), &width, &height) != 0) {
        std::printf("sizes: GetImageSize failed\n");
        std::exit(1);
      }
    }
    calls += 100;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < seconds);
  return static_cast<double>(calls) / elapsed;
}

// Needs camera0.jpg among the originals, so PrepareCameraFolder has to have run before.
void RunSizes() {
  const fs::path folder = ImagesFolder() / "sizes";
  fs::create_directories(folder);
  const std::string camera = (ImagesFolder() / "originals" / "camera0.jpg").string();
  // convert holds the arguments without the output path, which is added below. A last entry ending
  // in ":" is a format prefix for that path, and no last entry may be empty.
  struct Kind {
    const char* name;
    const char* file;
    std::vector<std::string> convert;
    int32_t type;
  } kinds[] = {
      {"camera JPEG 4000x3000", "camera.jpg", {camera}, kImageTypeJpeg},
      {"web JPEG 800x600", "web.jpg", {camera, "-resize", "800x600", "-quality", "80"},
       kImageTypeJpeg},
      {"PNG 256x256", "logo.png", {camera, "-resize", "256x256!"}, kImageTypePng},
      {"GIF 64x64", "icon.gif", {camera, "-resize", "64x64!"}, kImageTypeGif},
      {"bitmap 640x480", "picture.bmp", {camera, "-resize", "640x480!", "BMP3:"}, kImageTypeBitmap},
  };
  std::printf("sizes of images in memory, calls per second:\n");
  for (Kind& kind : kinds) {
    std::string path = (folder / kind.file).string();
    std::vector<std::string> arguments = kind.convert;
    // convert takes the format as part of the file name, so "BMP3:" and the path become one
    // argument, "BMP3:<folder>/picture.bmp". The file checks and reads below use the plain path.
    if (arguments.back().back() == ':') {
      path = arguments.back() + path;
      arguments.pop_back();
    }
    arguments.push_back(path);
    if (!fs::exists(folder / kind.file) && !MakeImageWithConvert(arguments)) {
      std::printf("sizes: cannot make %s\n", kind.file);
      std::exit(1);
    }
    const std::string data = ReadTestFile((folder / kind.file).string());
    OurSizeCallsPerSecond(data, kind.type, 0.2);  // warm-up
    const double ours = OurSizeCallsPerSecond(data, kind.type, 1.0);
    const ProgramRun pillow = RunProgram(
        {kImagePython3Program, "-c", kPillowSizes, (folder / kind.file).string(), "1.0"});
    const double theirs = std::atof(pillow.output.c_str());
    // atof gives 0 for output that is not a number, so this also keeps the ratio below from
    // dividing by zero.
    if (pillow.exitCode != 0 || theirs <= 0) {
      std::printf("sizes: Pillow failed: %s\n", pillow.errors.c_str());
      std::exit(1);
    }
    std::printf("  %-24s %8.1f KB  ours %12.0f  Pillow %10.0f  ours / Pillow: %.1f\n", kind.name,
                static_cast<double>(data.size()) / 1024, ours, theirs, ours / theirs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // "thumbnails" or "sizes" runs that part alone; no argument runs both.
  const std::string only = argc > 1 ? argv[1] : "";
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, "Brindlow Tarlen");
  if (!program.IsReady()) {
    std::printf("cannot set up the program folder\n");
    return 1;
  }
  if (only.empty() || only == "thumbnails") {
    RunThumbnails(program, EnvironmentNumber("IMAGE_BENCH_FILES", 200),
                  EnvironmentNumber("IMAGE_BENCH_ROUNDS", 1));
  }
  if (only.empty() || only == "sizes") {
    // Called for the originals it makes on the way: RunSizes does not use the camera-warm folder
    // itself.
    if (!PrepareCameraFolder(ImagesFolder() / "camera-warm", 2)) return 1;
    RunSizes();
  }
  return 0;
}
