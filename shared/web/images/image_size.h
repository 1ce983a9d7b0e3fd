// Image sizes read from the header bytes of an image, without decoding any pixel.
//
// Interface:
//   GetImageSize(type, length, data, width, height) -> 0 with *width and *height set;
//     -1 for no data, a length of 0 or a header that cannot be read (or does not belong
//     to the type); -3 when the PNG library refuses the header (sizes then 0); -4 for a
//     type other than GIF, PNG, JPEG and bitmap (image_type.h).
//
// What each type reads: GIF its logical screen; PNG its IHDR chunk through libpng (any
// libpng error or warning fails the read); bitmap the two 32-bit fields of its info
// header (a top-down bitmap's negative height counts as its height); JPEG the frame
// header that first follows each JFIF start (FF D8 FF E0) in the data, whose sizes are
// added up (a JPEG that embeds another JFIF image reports the sum).
//
// Security: the data is untrusted (mail attachments, uploads). Every read goes through
// one bounded cursor that never reads at or past the end of the data; the JPEG marker
// scan only ever moves forward; summed JPEG sizes are added in 64 bits and saturate at
// INT32_MAX. libpng's errors and warnings end the read through its jump buffer, so no
// exception ever crosses the library's C frames.
#ifndef SHARED_WEB_IMAGES_IMAGE_SIZE_H
#define SHARED_WEB_IMAGES_IMAGE_SIZE_H

#include <cstdint>

int32_t GetImageSize(int32_t type, int64_t length, const char* data, int32_t* width,
                     int32_t* height);

#endif  // SHARED_WEB_IMAGES_IMAGE_SIZE_H
