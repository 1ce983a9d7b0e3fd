// Content-type classification by prefix (see content_types.h).
#include "shared/base/mime/content_types.h"

#include <cstring>
#include <initializer_list>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"

namespace {

// Sorts Content-Type values into kinds by comparing their beginnings with short lists of prefixes.
// Most tests go through BeginsWithAny, which rejects null and compares exact bytes;
// IsImageContentType checks null itself and then uses the helpers that ignore case. No word
// boundary is required after a prefix, so "application/rss" also accepts "application/rss+xml". A
// text shorter than the prefix fails at its terminating zero.
bool BeginsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool BeginsWithNoCase(const char* text, const char* prefix) {
  return AsciiStrEqualNoCaseN(text, prefix, static_cast<int32_t>(std::strlen(prefix)));
}

bool BeginsWithAny(const char* text, std::initializer_list<const char*> prefixes) {
  if (text == nullptr) return false;
  for (const char* prefix : prefixes) {
    if (BeginsWith(text, prefix)) return true;
  }
  return false;
}

// Unlike BeginsWithAny this has no null check, so the caller must rule out null first.
bool BeginsWithAnyNoCase(const char* text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (BeginsWithNoCase(text, prefix)) return true;
  }
  return false;
}

// Finds a part at any position, not just at the end: ".jpe" is also found in "x.jpeg".
bool HoldsAnyNoCase(const char* text, std::initializer_list<const char*> parts) {
  for (const char* part : parts) {
    if (StrFindNoCaseN(text, part, static_cast<int32_t>(std::strlen(part))) != nullptr) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsCalendarType(const char* contentType) {
  return BeginsWithAny(contentType, {"text/calendar", "text/x-vcalendar"});
}

bool IsVCardType(const char* contentType) {
  return BeginsWithAny(contentType,
                       {"text/vcard", "text/x-vcard", "application/vcard", "text/x-versit"});
}

bool IsMessageType(const char* contentType) {
  return BeginsWithAny(contentType, {"message/rfc822", "text/x-mail"});
}

bool IsXmlType(const char* contentType) {
  return BeginsWithAny(contentType, {"text/xml", "application/xml"});
}

// The XML types count as feeds because a feed may be sent under a general XML type.
bool IsFeedType(const char* contentType) {
  return IsXmlType(contentType) ||
         BeginsWithAny(contentType, {"application/rss", "application/rdf", "application/atom"});
}

bool IsImageContentType(const char* contentType) {
  if (contentType == nullptr) return false;
  if (BeginsWithAnyNoCase(contentType, {"image/jpeg", "image/pjpeg", "image/x-png", "image/bmp",
                                        "image/gif", "image/png", "image/jpg"})) {
    return true;
  }
  // A generic binary type counts as an image only if an image extension occurs somewhere in the
  // text, as in "application/octet-stream; name=photo.JPG". Another type, such as
  // "application/pdf; name=a.jpg", fails here whatever the name.
  return BeginsWithNoCase(contentType, "application/octet-stream") &&
         HoldsAnyNoCase(contentType, {".jpg", ".gif", ".bmp", ".jpe", ".png"});
}

bool IsBinaryMediaType(const char* contentType) {
  return BeginsWithAny(contentType,
                       {"video/mpeg", "application/x-zip-compressed", "audio/mpeg",
                        "audio/mpegurl", "audio/x-ms-wma", "image/jpeg", "image/pjpeg",
                        "image/gif", "image/png", "application/x-oleobject",
                        "application/mac-binhex40"});
}
