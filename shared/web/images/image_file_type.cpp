// The image type of a file name's extension.
#include "shared/web/images/image_file_type.h"

#include <cstdlib>

#include "shared/base/strings/mb_functions.h"
#include "shared/web/images/image_type.h"

// Matches a copy of the extension against an ordered table of substrings and answers the first
// hit's code, so "jpeg" is found through "jpe"; without a hit the preset kImageTypeUnknown stands.
int32_t ImageTypeFromFileName(const char* path) {
  struct Rule {
    const char* part;
    int32_t type;
  };
  static const Rule kRules[] = {{"jpg", kImageTypeJpeg},
                                {"jpe", kImageTypeJpeg},
                                {"gif", kImageTypeGif},
                                {"bmp", kImageTypeBitmap},
                                {"png", kImageTypePng}};
  char* extension = path != nullptr ? StrDupExtensionMb(path) : nullptr;
  int32_t type = kImageTypeUnknown;
  if (extension != nullptr && *extension != 0) {
    for (const Rule& rule : kRules) {
      if (StrFindNoCase(extension, rule.part) != nullptr) {
        type = rule.type;
        break;
      }
    }
  }
  // The copy is released on this single way out; free accepts the null left by a null path.
  std::free(extension);
  return type;
}
