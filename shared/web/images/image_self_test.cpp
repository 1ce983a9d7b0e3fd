// The image self-test: size reads over a folder of icons and one test drawing.
#include "shared/web/images/image_self_test.h"

#include <cstring>
#include <memory>

#include "shared/base/colours/colour.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"
#include "shared/storage/objects/object_file_name.h"
#include "shared/web/images/image.h"
#include "shared/web/images/image_size.h"
#include "shared/web/images/image_type.h"

namespace {

// Exercises the PNG size reader on a folder's files, dropping every result, and then draws and
// saves one picture. ImageSelfTest runs the reads first, if a folder is given, and they cannot
// change its answer. That answer is -1 when the canvas cannot be created, otherwise what SaveFile
// returns.
void ReadIconSizes(const char* folder) {
  CDirectoryScan scan(folder);
  scan.SetFlags(kScanFiles);
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    const char* path = entry->GetPathOrEmpty();
    // The name only has to contain ".png", so "notes.png.txt" is read as well.
    if (std::strstr(PathLeafStart(path), ".png") != nullptr) {
      std::unique_ptr<CStr> bytes = ReadFileToStr(path, nullptr, nullptr, "rb");
      int32_t width = 0;
      int32_t height = 0;
      if (bytes != nullptr) {
        GetImageSize(kImageTypePng, bytes->GetLength(), bytes->GetData(), &width, &height);
      }
    }
    scan.RecycleFileEntry(&entry);
  }
}

}  // namespace

int32_t ImageSelfTest(const char* iconFolder) {
  if (iconFolder != nullptr && *iconFolder != 0) ReadIconSizes(iconFolder);
  CImage image;
  if (image.Create(200, 100) != 0) return -1;
  const CColour white(0xFFFFFF);
  image.SetTransparentColour(white);
  CColour frame(0xFFFFFF);
  frame.AdjustBrightness(-45);
  // The frame is what remains of a full darkened rectangle once the white one, 2 pixels in from
  // each side, covers it; the order of the two fills matters.
  image.SetPen(frame, 0);
  image.FillRect(0, 0, 200, 100);
  image.SetPen(white, 0);
  image.FillRect(2, 2, 198, 98);
  image.SetPen(CColour(0x808080), 1);
  image.MoveTo(2, 48);
  image.LineTo(198, 48);
  image.SetPen(CColour(0), 0);
  image.TextOut(20, 20, "Test text on image");
  return image.SaveFile(kImageSelfTestFile);
}
