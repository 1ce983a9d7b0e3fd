// Tests of the content-type classification: every prefix of every test, case handling,
// parameters after the type and null texts.
#include "shared/base/mime/content_types.h"

#include <gtest/gtest.h>

namespace {

using Classifier = bool (*)(const char*);

// One row of the classification table: a function to call, the text to give it and the answer it
// must return. The first test below runs through all rows, while null is tried separately on the
// whole set of functions.
struct Case {
  // Serves only to label a failure; the function that runs is chosen by the pointer in the next
  // field, so the two must be kept in step.
  const char* name;
  // All classifiers share one signature, which lets a single loop drive them.
  Classifier test;
  const char* text;
  bool expected;
};

// Accepted and rejected texts stand side by side for each classifier. "Text/Calendar" must fail
// while "IMAGE/GIF" must pass, which fixes where case counts. The octet-stream rows show that a
// file name decides only under that type: "a.pdf" fails there, and "a.jpg" does not help
// "application/pdf". A prefix added to a classifier needs a row here, since nothing derives the
// rows from the prefix lists.
const Case kCases[] = {
    {"calendar", IsCalendarType, "text/calendar", true},
    {"calendar", IsCalendarType, "text/calendar; method=REQUEST", true},
    {"calendar", IsCalendarType, "text/x-vcalendar", true},
    {"calendar", IsCalendarType, "Text/Calendar", false},
    {"calendar", IsCalendarType, "text/plain", false},
    {"calendar", IsCalendarType, "", false},
    {"vcard", IsVCardType, "text/vcard", true},
    {"vcard", IsVCardType, "text/x-vcard", true},
    {"vcard", IsVCardType, "application/vcard", true},
    {"vcard", IsVCardType, "text/x-versit", true},
    {"vcard", IsVCardType, "text/directory", false},
    {"message", IsMessageType, "message/rfc822", true},
    {"message", IsMessageType, "text/x-mail", true},
    {"message", IsMessageType, "message/delivery-status", false},
    {"xml", IsXmlType, "text/xml; charset=utf-8", true},
    {"xml", IsXmlType, "application/xml", true},
    {"xml", IsXmlType, "application/xhtml+xml", false},
    {"feed", IsFeedType, "text/xml", true},
    {"feed", IsFeedType, "application/xml", true},
    {"feed", IsFeedType, "application/rss+xml", true},
    {"feed", IsFeedType, "application/rdf+xml", true},
    {"feed", IsFeedType, "application/atom+xml", true},
    {"feed", IsFeedType, "text/html", false},
    {"image", IsImageContentType, "image/jpeg", true},
    {"image", IsImageContentType, "image/pjpeg", true},
    {"image", IsImageContentType, "image/x-png", true},
    {"image", IsImageContentType, "image/bmp", true},
    {"image", IsImageContentType, "IMAGE/GIF", true},
    {"image", IsImageContentType, "image/png; name=a", true},
    {"image", IsImageContentType, "image/jpg", true},
    {"image", IsImageContentType, "image/tiff", false},
    {"image", IsImageContentType, "application/octet-stream; name=photo.JPG", true},
    {"image", IsImageContentType, "Application/Octet-Stream; name=\"a.gif\"", true},
    {"image", IsImageContentType, "application/octet-stream; name=x.jpeg", true},  // ".jpe"
    {"image", IsImageContentType, "application/octet-stream; name=a.pdf", false},
    {"image", IsImageContentType, "application/pdf; name=a.jpg", false},
    {"image", IsImageContentType, "", false},
    {"media", IsBinaryMediaType, "video/mpeg", true},
    {"media", IsBinaryMediaType, "application/x-zip-compressed", true},
    {"media", IsBinaryMediaType, "audio/mpeg", true},
    {"media", IsBinaryMediaType, "audio/mpegurl", true},
    {"media", IsBinaryMediaType, "audio/x-ms-wma", true},
    {"media", IsBinaryMediaType, "image/jpeg", true},
    {"media", IsBinaryMediaType, "image/pjpeg", true},
    {"media", IsBinaryMediaType, "image/gif", true},
    {"media", IsBinaryMediaType, "image/png", true},
    {"media", IsBinaryMediaType, "application/x-oleobject", true},
    {"media", IsBinaryMediaType, "application/mac-binhex40", true},
    {"media", IsBinaryMediaType, "Image/png", false},
    {"media", IsBinaryMediaType, "application/zip", false},
    {"media", IsBinaryMediaType, "text/plain", false},
};

TEST(ContentTypesTest, EachTestMatchesItsPrefixesOnly) {
  for (const Case& c : kCases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, with
    // the label and text to identify it.
    EXPECT_EQ(c.test(c.text), c.expected) << c.name << ": " << c.text;
  }
}

// Null reaches the classifiers by two routes: IsImageContentType checks it itself, the others rely
// on BeginsWithAny. A classifier rewritten without that helper would need its own check to keep
// passing here.
TEST(ContentTypesTest, NullIsNoTypeForEveryTest) {
  for (Classifier test : {IsCalendarType, IsVCardType, IsMessageType, IsXmlType, IsFeedType,
                          IsImageContentType, IsBinaryMediaType}) {
    EXPECT_FALSE(test(nullptr));
  }
}

}  // namespace
