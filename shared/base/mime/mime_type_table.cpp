// The extension/content-type table and its lookups (see mime_type_table.h).
#include "shared/base/mime/mime_type_table.h"

#include <cstring>
#include <new>

namespace {

// Holds the fixed pairs of extension and content type and answers lookups in both directions. The
// first call of Instance builds the table by passing each pair to AddEntry in array order; the
// static functions then work on that one object. Extensions are found through the hash index,
// whereas a content type needs a walk over all buckets. Array order matters: "eml" answers
// "text/x-mail", its later entry, yet "message/rfc822" still leads back to "eml".
struct MimeEntry {
  const char* extension;
  const char* contentType;
};

// In the order of registration. Where an extension appears more than once the last entry
// is the one a lookup answers; the earlier ones only matter to FindType.
constexpr MimeEntry kEntries[] = {
    {"bin", "application/octet-stream"},
    {"oda", "application/oda"},
    {"pdf", "application/pdf"},
    {"eps", "application/postscript"},
    {"ps", "application/postscript"},
    {"htc", "text/x-component"},
    {"rtf", "application/rtf"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"mif", "application/x-mif"},
    {"gtar", "application/x-gtar"},
    {"shar", "application/x-shar"},
    {"tar", "application/x-tar"},
    {"hqx", "application/mac-binhex40"},
    {"au", "audio/basic"},
    {"snd", "audio/basic"},
    {"aif", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"ief", "image/ief"},
    {"rgb", "image/x-rgb"},
    {"xbm", "image/x-xbitmap"},
    {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"},
    {"rtx", "text/richtext"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
    {"potx", "application/vnd.openxmlformats-officedocument.presentationml.template"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template"},
    {"csv", "text/csv"},
    {"tsv", "text/tab-separated-values"},
    {"etx", "text/x-set"},
    {"js", "text/javascript"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"m1v", "video/mpeg"},
    {"mp2", "video/mpeg"},
    {"mpa", "video/mpeg"},
    {"qt", "video/quicktime"},
    {"mov", "video/quicktime"},
    {"avi", "video/x-msvideo"},
    {"mid", "audio/mid"},
    {"pic", "image/pict"},
    {"pct", "image/pict"},
    {"pict", "image/pict"},
    {"qtl", "application/x-quicktimeplayer"},
    {"wav", "audio/wav"},
    {"arc", "application/mac-binhex40"},
    {"rar", "application/x-tar"},
    {"xsl", "text/xml"},
    {"xml", "text/xml"},
    {"zip", "application/x-zip-compressed"},
    {"mp3", "audio/mpeg"},
    {"m3u", "audio/mpegurl"},
    {"wma", "audio/x-ms-wma"},
    {"wax", "audio/x-ms-wax"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"txt", "text/plain"},
    {"gif", "image/gif"},
    {"png", "image/png"},
    {"bmp", "image/bmp"},
    {"jpg", "image/jpeg"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"cab", "application/x-oleobject"},
    {"css", "text/css"},
    {"lnk", "application/x-ms-shortcut"},
    {"url", "text/x-url"},
    {"eml", "message/rfc822"},
    {"eml", "text/x-mail"},
    {"ics", "text/calendar"},
    {"ics", "text/x-vcalendar"},
    {"vcf", "text/vcard"},
    {"vcf", "application/vcard"},
    {"vcf", "text/x-vcard"},
    {"vcf", "text/x-versit"},
};

}  // namespace

CMimeTypeTable::CMimeTypeTable() : CHashIndex<CNamedItem>(kBucketCount) {
  for (const MimeEntry& entry : kEntries) {
    AddEntry(entry.extension, entry.contentType);
  }
}

const CMimeTypeTable& CMimeTypeTable::Instance() {
  // C++ runs this initialisation once, and threads that arrive meanwhile wait for it, so none sees
  // a half-filled table.
  static const CMimeTypeTable table;
  return table;
}

void CMimeTypeTable::AddEntry(const char* extension, const char* contentType) {
  // The item borrows the constant type text; the table never writes through it.
  CNamedItem* item = new (std::nothrow) CNamedItem(extension, const_cast<char*>(contentType));
  // Out of memory costs only this entry; the constructor goes on with the next one.
  if (item == nullptr) {
    return;
  }
  AddToBucket(item);
  // A bucket that could not grow drops the item and leaves it to us; the newest entry of
  // a name is this item exactly when it was stored.
  if (item->key == nullptr || Find(item->key) != item) {
    delete item;
  }
}

const char* CMimeTypeTable::LookUpType(const char* extension) const {
  if (extension == nullptr) {
    return kDefaultType;
  }
  // Both ".jpg" and "..jpg" become "jpg". A text of dots alone ends up empty, matches no entry and
  // gets the default type.
  while (*extension == '.') {
    extension++;
  }
  const CNamedItem* item = Find(extension);
  // The answer points to a constant text of the table, so the caller must not free it.
  return item != nullptr ? static_cast<const char*>(item->GetValue()) : kDefaultType;
}

const char* CMimeTypeTable::LookUpExtension(const char* contentType) const {
  if (contentType == nullptr || *contentType == 0) {
    return nullptr;
  }
  // The hash covers extensions, not types, so every bucket may have to be read.
  for (int32_t index = 0; index < GetBucketCount(); index++) {
    const Bucket* bucket = GetBucket(index);
    for (int32_t slot = 0; bucket != nullptr && slot < bucket->count; slot++) {
      const CNamedItem* item = bucket->GetItem(slot);
      const char* type = static_cast<const char*>(item->GetValue());
      // The whole text must match: "text/html; charset=utf-8" finds nothing, so parameters have to
      // be removed beforehand.
      if (type != nullptr && std::strcmp(type, contentType) == 0) {
        // This is the table's own key, valid as long as the table and not to be freed by the
        // caller.
        return item->key;
      }
    }
  }
  return nullptr;
}

const char* CMimeTypeTable::TypeForExtension(const char* extension) {
  return Instance().LookUpType(extension);
}

const char* CMimeTypeTable::TypeForFileName(const char* path) {
  if (path == nullptr) {
    return kDefaultType;
  }
  const char* leaf = path;
  // Both slashes separate parts, whatever the platform. Without this step, the dot in "a.b/readme"
  // would give the extension "b/readme"; with it, the leaf "readme" has no dot and gets the
  // default type.
  for (const char* c = path; *c != 0; c++) {
    if (*c == '/' || *c == '\\') {
      leaf = c + 1;
    }
  }
  // Only the last dot counts: "a.b.jpg" gives "jpg". A name that ends in a dot gives an empty
  // extension and so the default type.
  const char* dot = std::strrchr(leaf, '.');
  if (dot == nullptr) {
    return kDefaultType;
  }
  return Instance().LookUpType(dot + 1);
}

const char* CMimeTypeTable::FindType(const char* contentType) {
  return Instance().LookUpExtension(contentType);
}
