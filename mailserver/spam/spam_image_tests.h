// The heuristic tests on the images of an e-mail: screen-sized pictures (remote, embedded
// or attached), images whose declared type is false, tracking pixels ("web bugs"), a
// large total image area and a lone linked image with hardly any text; and the shape
// tokens (size class, aspect ratio, area, density) that teach the pattern matcher the look
// of image spam. An image finding empties the word-token table: the words of such mail
// are decoy text.
//
// Interface (calling convention of spam_tests.h: slot, action, inputs, result):
//   SpamTestLargeImage(place, slot, action, kind, width, height, &area, size);
//   SpamTestWebBugs(bugSlot, bugAction, imageSlot, imageAction, html, &count, &area);
//   SpamTestImagePart(slot, imagesAction, attachmentsAction, typesAction, part, &count,
//     &area); AddImageShapeTokens(slot, size, width, height);
//   SpamTestImageArea(slot, action, images, area, linked, textLength);
//   GetPdfImageInfo(part, &width, &height, &streamLength, &single) -> 1 with an image.
//
// Security: images and PDFs come from mail; only their first 64 KB are read, and sizes
// come from header bytes through bounded readers. Nothing named by a src is fetched.
#ifndef MAILSERVER_SPAM_SPAM_IMAGE_TESTS_H
#define MAILSERVER_SPAM_SPAM_IMAGE_TESTS_H

#include <cstdint>

#include "mailserver/spam/spam_check_result.h"

class CMimePart;

void SpamTestLargeImage(const char* place, CSpamTestSlot* slot, int32_t action, int32_t kind, int32_t width,
                        int32_t height, int64_t* area, int64_t size, CSpamCheckResult* result);
void SpamTestWebBugs(CSpamTestSlot* bugSlot, int32_t bugAction, CSpamTestSlot* imageSlot, int32_t imageAction,
                     const char* html, int32_t* count, int64_t* area, CSpamCheckResult* result);
void SpamTestImagePart(CSpamTestSlot* slot, int32_t imagesAction, int32_t attachmentsAction, int32_t typesAction,
                       CMimePart* part, int32_t* count, int64_t* area, CSpamCheckResult* result);
void AddImageShapeTokens(CSpamTestSlot* slot, int64_t size, int32_t width, int32_t height, CSpamCheckResult* result);
void SpamTestImageArea(CSpamTestSlot* slot, int32_t action, int32_t images, int64_t area, int32_t linked,
                       int32_t textLength, CSpamCheckResult* result);
int32_t GetPdfImageInfo(CMimePart* part, int32_t* width, int32_t* height, int32_t* streamLength, bool* single);

#endif  // MAILSERVER_SPAM_SPAM_IMAGE_TESTS_H
