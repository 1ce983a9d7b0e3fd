// Tests of CMimeTypeTable: lookups both ways, checked against Debian's /etc/mime.types
// (a copy in testdata/) where the two agree and with the reason where they do not.
#include "shared/base/mime/mime_type_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// Extension -> content type as Debian 12's /etc/mime.types (package media-types) lists it,
// from its copy (testdata/snapshot_mime_types.py).
std::map<std::string, std::string> ReadSystemMimeTypes() {
  std::map<std::string, std::string> types;
  // The folder macro and the file name are joined into one literal at compile time. If the file
  // can't be opened, the loop below never runs and the map comes back empty, which the calling
  // test has to check for.
  std::ifstream file(QZV_MIME_TYPES_TESTDATA "/mime.types");
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string type, extension;
    // The first field is the content type and the remaining fields are its extensions, so a type
    // listed without extensions adds nothing. emplace keeps an existing entry, so an extension
    // listed under two types stays with the first one.
    fields >> type;
    while (fields >> extension) types.emplace(extension, type);
  }
  return types;
}

// One row of the comparison with the system list. The why pointer also selects the check: null
// demands that the list gives the expected type, and a text demands that it gives another one.
struct CommonExtension {
  const char* extension;
  const char* expected;  // this system's answer
  const char* why;       // null: /etc/mime.types gives the same type
};

// The extensions mail most often carries. Where this system's table differs from the
// registry's current list, the table holds: mail clients and stored data depend on it.
const CommonExtension kCommonExtensions[] = {
    {"html", "text/html", nullptr},
    {"htm", "text/html", nullptr},
    {"txt", "text/plain", nullptr},
    {"pdf", "application/pdf", nullptr},
    {"png", "image/png", nullptr},
    {"jpg", "image/jpeg", nullptr},
    {"jpeg", "image/jpeg", nullptr},
    {"gif", "image/gif", nullptr},
    {"bmp", "image/bmp", nullptr},
    {"tif", "image/tiff", nullptr},
    {"tiff", "image/tiff", nullptr},
    {"doc", "application/msword", nullptr},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", nullptr},
    {"xls", "application/vnd.ms-excel", nullptr},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", nullptr},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation",
     nullptr},
    {"css", "text/css", nullptr},
    {"js", "text/javascript", nullptr},
    {"mp3", "audio/mpeg", nullptr},
    {"csv", "text/csv", nullptr},
    {"tsv", "text/tab-separated-values", nullptr},
    {"rtf", "application/rtf", nullptr},
    {"avi", "video/x-msvideo", nullptr},
    {"mov", "video/quicktime", nullptr},
    {"mpeg", "video/mpeg", nullptr},
    {"tar", "application/x-tar", nullptr},
    {"au", "audio/basic", nullptr},
    {"ps", "application/postscript", nullptr},
    {"aif", "audio/x-aiff", nullptr},
    {"bin", "application/octet-stream", nullptr},
    {"zip", "application/x-zip-compressed",
     "the type Windows mail clients send; the binary store keys 'already compressed' on it"},
    {"eml", "text/x-mail",
     "registered as message/rfc822 and then text/x-mail; the later entry answers, and the "
     "message test accepts both"},
    {"ics", "text/x-vcalendar",
     "registered as text/calendar and then text/x-vcalendar; the later entry answers, and "
     "the calendar test accepts both"},
    {"vcf", "text/x-versit",
     "registered as text/vcard, application/vcard, text/x-vcard and then text/x-versit; "
     "the last entry answers, and the vCard test accepts all four"},
    {"xml", "text/xml", "the older text/ form, which the XML test accepts beside application/xml"},
    {"xsl", "text/xml", "style sheets are handled as XML text here"},
    {"wav", "audio/wav", "the form Windows registers; the registry lists audio/x-wav"},
    {"mid", "audio/mid", "the form Windows registers; the registry lists audio/sp-midi"},
    {"rar", "application/x-tar",
     "kept as the table registers it, although it names the wrong format; the reverse "
     "lookup of application/x-tar answers rar for the same reason"},
    {"ppt", "application/octet-stream", "not in this system's table"},
    {"json", "application/octet-stream", "not in this system's table"},
    {"mp4", "application/octet-stream", "not in this system's table"},
    {"svg", "application/octet-stream", "not in this system's table"},
};

// Checks each row twice: the table must give the expected type, and the system list must agree or
// differ as the row's reason says. A row for an extension that the system list lacks can't be used
// here, even with a reason, because the lookup in the list is asserted.
TEST(MimeTypeTableTest, CommonExtensionsAgreeWithTheSystemListOrSayWhyNot) {
  const std::map<std::string, std::string> system = ReadSystemMimeTypes();
  // Stops here when nothing was read; otherwise the first row would fail as an unlisted extension
  // and hide the real cause.
  ASSERT_FALSE(system.empty()) << QZV_MIME_TYPES_TESTDATA "/mime.types is missing";
  for (const CommonExtension& entry : kCommonExtensions) {
    SCOPED_TRACE(entry.extension);
    EXPECT_STREQ(CMimeTypeTable::TypeForExtension(entry.extension), entry.expected);
    const auto listed = system.find(entry.extension);
    // An ASSERT leaves the whole test, so the iterator is never dereferenced at end(), and the
    // rows after an unlisted extension are not checked in that run.
    ASSERT_NE(listed, system.end());
    if (entry.why == nullptr) {
      EXPECT_EQ(listed->second, entry.expected);
    } else {
      // Keeps the reasons from going stale: once the list gives the same type as the table, the
      // row fails until its reason is set to null.
      EXPECT_NE(listed->second, entry.expected) << "now agrees; drop the reason: " << entry.why;
    }
  }
}

// Leading dots are skipped however many there are, so "..Html" is looked up as html. A dot further
// in is part of the key: "a.jpg" is searched whole and not found. Empty, null and unknown
// extensions all get application/octet-stream, never a null pointer.
TEST(MimeTypeTableTest, ExtensionLookupSkipsDotsAndIgnoresCaseButTakesNoFileName) {
  struct Case {
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {"jpg", "image/jpeg"},
      {".JPG", "image/jpeg"},
      {"..Html", "text/html"},
      {"a.jpg", "application/octet-stream"},
      {"", "application/octet-stream"},
      {".", "application/octet-stream"},
      {"unknown", "application/octet-stream"},
      {nullptr, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(CMimeTypeTable::TypeForExtension(c.extension), c.expected)
        << (c.extension ? c.extension : "(null)");
  }
}

// Both slash and backslash end a folder name, so the dot in "folder.pdf/README" belongs to the
// folder and the file has no extension. Within the last part the last dot counts:
// "archive.tar.zip" is looked up as zip. A trailing dot leaves an empty extension, which gets the
// default type.
TEST(MimeTypeTableTest, FileNameLookupUsesTheLastPartsExtension) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"/var/mail/a.b/report.PDF", "application/pdf"},
      {"C:\\docs\\letter.docx",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"archive.tar.zip", "application/x-zip-compressed"},
      {"folder.pdf/README", "application/octet-stream"},
      {"folder.pdf\\README", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {"trailingdot.", "application/octet-stream"},
      {"", "application/octet-stream"},
      {nullptr, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(CMimeTypeTable::TypeForFileName(c.path), c.expected)
        << (c.path ? c.path : "(null)");
  }
}

// For types with several extensions the answer follows from the bucket order; every
// other type answers its only extension.
TEST(MimeTypeTableTest, ReverseLookupAnswersTheFirstExtensionInBucketOrder) {
  // Expected answers for types that several extensions share. They depend on the bucket order, so
  // a change to the hash, the bucket count or the order of registration can change them without
  // any entry being wrong.
  const std::map<std::string, std::string> shared = {
      {"application/postscript", "ps"}, {"application/x-tar", "rar"},
      {"application/mac-binhex40", "arc"}, {"audio/basic", "au"},
      {"audio/x-aiff", "aifc"},          {"image/tiff", "tiff"},
      {"video/mpeg", "mpeg"},            {"video/quicktime", "qt"},
      {"image/pict", "pct"},             {"text/xml", "xml"},
      {"image/jpeg", "jpe"},             {"text/html", "html"},
  };
  const CMimeTypeTable& table = CMimeTypeTable::Instance();
  int items = 0;
  std::set<std::string> extensions;
  for (int32_t index = 0; index < table.GetBucketCount(); index++) {
    const auto* bucket = table.GetBucket(index);
    // An empty bucket may be a null pointer, so the condition tests it before reading count.
    for (int32_t slot = 0; bucket != nullptr && slot < bucket->count; slot++) {
      const CNamedItem* item = bucket->GetItem(slot);
      // Items are keyed by extension and carry the content type as their value, so the reverse
      // lookup has to search by value.
      const char* type = static_cast<const char*>(item->GetValue());
      items++;
      extensions.insert(item->key);
      const auto several = shared.find(type);
      // A tif item of type image/tiff expects "tiff" from the map, while a type absent from the
      // map expects the item's own key. If a second extension is added to such a type, one of its
      // two items fails until the type is entered in the map.
      const std::string expected = several != shared.end() ? several->second : item->key;
      EXPECT_STREQ(CMimeTypeTable::FindType(type), expected.c_str()) << type;
    }
  }
  // The table holds 83 items but 78 distinct extensions, so five items repeat an extension. The
  // reasons given above account for them: eml and ics are registered twice (one extra each) and
  // vcf four times (three extra). Both numbers must be adjusted when entries are added or removed.
  EXPECT_EQ(items, 83);
  EXPECT_EQ(extensions.size(), 78u);
}

// The reverse lookup compares the whole text exactly, so different case or a trailing parameter
// such as "; name=a.jpg" finds nothing. Unlike the extension lookup it has no default: a miss is a
// null pointer, which callers must test before using the result.
TEST(MimeTypeTableTest, ReverseLookupIsCaseSensitiveAndFindsNothingForUnknownTypes) {
  EXPECT_STREQ(CMimeTypeTable::FindType("image/jpeg"), "jpe");
  EXPECT_EQ(CMimeTypeTable::FindType("Image/JPEG"), nullptr);
  EXPECT_EQ(CMimeTypeTable::FindType("image/jpeg; name=a.jpg"), nullptr);
  EXPECT_EQ(CMimeTypeTable::FindType("application/json"), nullptr);
  EXPECT_EQ(CMimeTypeTable::FindType(""), nullptr);
  EXPECT_EQ(CMimeTypeTable::FindType(nullptr), nullptr);
}

}  // namespace
