// ImageSelfTest: the image functions' self-test that the mail server's "-testimage" runs.
//
// Interface: ImageSelfTest(iconFolder) reads every file of iconFolder whose name holds
// ".png" and its PNG size (nothing is reported: a crash or a sanitizer finding is what
// the reads look for), then draws a 200 x 100 test picture (a grey frame, a dotted grey
// line, a line of black text on a transparent white ground) and saves it as
// kImageSelfTestFile. Answers SaveFile's result (0 when the picture was written). A null
// or empty folder skips the reads.
#ifndef SHARED_WEB_IMAGES_IMAGE_SELF_TEST_H
#define SHARED_WEB_IMAGES_IMAGE_SELF_TEST_H

#include <cstdint>

inline constexpr char kImageSelfTestFile[] = "temp/test.png";

int32_t ImageSelfTest(const char* iconFolder = nullptr);

#endif  // SHARED_WEB_IMAGES_IMAGE_SELF_TEST_H
