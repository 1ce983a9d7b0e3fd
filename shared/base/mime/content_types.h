// Classification of content types: calendar, vCard, message, XML, feed, image and media
// that is already compressed.
//
// Interface: IsCalendarType, IsVCardType, IsMessageType, IsXmlType, IsFeedType,
// IsImageContentType, IsBinaryMediaType. Each answers whether the text begins with one
// of its type's prefixes, so parameters after the type ("text/calendar; method=REQUEST")
// do not matter. The comparisons are byte for byte, except IsImageContentType, which
// ignores ASCII case because it is asked about headers as mail brings them.
//
// Security: the texts are Content-Type values from mail; a null text is no type.
#ifndef SHARED_BASE_MIME_CONTENT_TYPES_H
#define SHARED_BASE_MIME_CONTENT_TYPES_H

// "text/calendar", "text/x-vcalendar".
bool IsCalendarType(const char* contentType);
// "text/vcard", "text/x-vcard", "application/vcard", "text/x-versit".
bool IsVCardType(const char* contentType);
// "message/rfc822", "text/x-mail".
bool IsMessageType(const char* contentType);
// "text/xml", "application/xml".
bool IsXmlType(const char* contentType);
// The XML types, "application/rss", "application/rdf", "application/atom".
bool IsFeedType(const char* contentType);
// "image/jpeg", "image/pjpeg", "image/x-png", "image/bmp", "image/gif", "image/png",
// "image/jpg"; or "application/octet-stream" when the text also names a file ending in
// ".jpg", ".gif", ".bmp", ".jpe" or ".png" anywhere. All ignoring case.
bool IsImageContentType(const char* contentType);
// Media that compression would not shrink: MPEG video and audio, playlists, WMA, ZIP,
// JPEG, GIF, PNG, cabinet files and BinHex.
bool IsBinaryMediaType(const char* contentType);

#endif  // SHARED_BASE_MIME_CONTENT_TYPES_H
