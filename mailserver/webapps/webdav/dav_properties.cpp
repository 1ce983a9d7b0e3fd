// The property sets of PROPFIND answers: those of a folder (and of the virtual root),
// with its lock when it has one, and those of a file, its entity tag ("getetag") among
// them when it has one (see webdav_server.h). A requested property is matched by its local
// name, ignoring case; names this server does not know are left out of the answer.
#include <cstring>

#include "mailserver/webapps/webdav/dav_xml_names.h"
#include "mailserver/webapps/webdav/webdav_server.h"
#include "shared/base/lists/sz_list.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// Fills a propstat with the properties of one resource: WriteNamedProperties for a folder,
// WriteAllProperties for a file. In both, requested is the first node of a sibling chain of wanted
// properties, and null asks for the full set. A folder's full set is written out directly, while a
// file's is a list of names run through AddFileProperty, the same function that answers single
// requested names. The lock helpers serve both kinds and accept a null lock as "not locked".
bool IsNamed(const CXMLNode* requested, const char* name) {
  return CompareTextNoCase(DAVLocalName(requested->GetName()), name) == 0;
}

// The element is added before the lock is looked at, so an unlocked resource answers an empty
// locktoken rather than none.
void AddLockToken(CDAVPropStat& propStat, const CDAVLockable* lock) {
  CXMLNode* element = propStat.AddTextProperty("locktoken", nullptr);
  if (lock == nullptr || !lock->locked) return;
  auto href = std::make_unique<CXMLNode>("href", lock->token.GetTextOrEmpty(), 1, 0);
  // The href is made by hand because it belongs below locktoken; the propstat's writers would
  // append it beside that element. It takes the parent's prefix to stay in the same namespace.
  href->prefix.Assign(element->prefix);
  element->AppendChild(std::move(href));
}

// As with the token, an unlocked resource gets the empty element. The lock itself builds the
// description of its state.
void AddLockDiscovery(CDAVPropStat& propStat, const CDAVLockable* lock) {
  CXMLNode* element = propStat.AddTextProperty("lockdiscovery", nullptr);
  if (lock != nullptr && lock->locked) element->AppendChild(lock->WriteActiveLock());
}

// One file property by its name; false for a name that is not one.
bool AddFileProperty(const char* name, CDAVPropStat& propStat, const CDAVLockable* lock,
                     const char* href, const char* leafName, const char* contentType,
                     int64_t size, TimeValue created, TimeValue modified, const char* entityTag) {
  // The name is written in the spelling used here, not the client's: a request for "GetETag" is
  // answered as "getetag".
  if (CompareTextNoCase(name, "displayname") == 0) {
    propStat.AddTextProperty("displayname", leafName);
  } else if (CompareTextNoCase(name, "name") == 0) {
    propStat.AddTextProperty("name", nullptr);
  } else if (CompareTextNoCase(name, "parentname") == 0) {
    propStat.AddTextProperty("parentname", nullptr);
  } else if (CompareTextNoCase(name, "resourcetype") == 0) {
    // An empty resourcetype is what marks a plain file; a folder's holds a "collection" child.
    propStat.AddTextProperty("resourcetype", nullptr);
  } else if (CompareTextNoCase(name, "href") == 0) {
    propStat.AddTextProperty("href", href);
  } else if (CompareTextNoCase(name, "getcontentlength") == 0) {
    // The 64-bit form, since a file may be larger than an int32_t can tell; a folder's fixed 0
    // does not need it.
    propStat.AddLongProperty("getcontentlength", size);
  } else if (CompareTextNoCase(name, "creationdate") == 0) {
    propStat.AddDateProperty("creationdate", created);
  } else if (CompareTextNoCase(name, "ishidden") == 0) {
    propStat.AddBoolProperty("ishidden", 0);
  } else if (CompareTextNoCase(name, "getlastmodified") == 0) {
    propStat.AddDateProperty("getlastmodified", modified);
  } else if (CompareTextNoCase(name, "getetag") == 0) {
    // Answered only when the file has one.
    if (entityTag != nullptr && *entityTag != 0) propStat.AddTextProperty("getetag", entityTag);
  } else if (CompareTextNoCase(name, "locktoken") == 0) {
    AddLockToken(propStat, lock);
  } else if (CompareTextNoCase(name, "lockdiscovery") == 0) {
    AddLockDiscovery(propStat, lock);
  } else if (CompareTextNoCase(name, "getcontenttype") == 0) {
    // Only a type that is known is answered.
    if (contentType != nullptr && *contentType != 0) {
      propStat.AddTextProperty("getcontenttype", contentType);
    }
  } else {
    // Only an unknown name gives false. A known property without a value, such as a missing entity
    // tag, adds nothing and still gives true.
    return false;
  }
  return true;
}

}  // namespace

void CWebDAVServer::WriteNamedProperties(const CXMLNode* requested, CDAVPropStat& propStat,
                                         const char* href, const char* name, TimeValue now,
                                         const CDAVLockable* lock) {
  const bool locked = lock != nullptr && lock->locked;
  if (requested == nullptr) {
    propStat.AddLongProperty("getcontentlength", 0);
    // Both dates of a folder are the caller's time, not times kept for the folder.
    propStat.AddDateProperty("creationdate", now);
    propStat.AddTextProperty("displayname", name);
    propStat.AddDateProperty("getlastmodified", now);
    propStat.AddNestedProperty("resourcetype", "collection");
    propStat.AddTextProperty("supportedlock", nullptr);
    // Written as plain text here, so these two flags carry no data type; when asked for by name
    // they go through AddBoolProperty and get "boolean".
    propStat.AddTextProperty("ishidden", "0");
    propStat.AddTextProperty("iscollection", "1");
    propStat.AddTextProperty("getcontenttype", nullptr);
    // A locked folder shows its lock as a file does; an unlocked one keeps its nine.
    if (locked) {
      AddLockToken(propStat, lock);
      AddLockDiscovery(propStat, lock);
    }
    return;
  }
  // Properties are answered in the order asked for, and one that is named twice is written twice.
  for (const CXMLNode* property = requested; property != nullptr;
       property = property->NextSibling()) {
    if (IsNamed(property, "displayname")) {
      propStat.AddTextProperty("displayname", name);
    } else if (IsNamed(property, "name")) {
      propStat.AddTextProperty("name", nullptr);
    } else if (IsNamed(property, "href")) {
      propStat.AddTextProperty("href", href);
    } else if (IsNamed(property, "parentname")) {
      propStat.AddTextProperty("parentname", nullptr);
    } else if (IsNamed(property, "getcontentlength")) {
      propStat.AddIntProperty("getcontentlength", 0);
    } else if (IsNamed(property, "creationdate")) {
      propStat.AddDateProperty("creationdate", now);
    } else if (IsNamed(property, "getlastmodified")) {
      propStat.AddDateProperty("getlastmodified", now);
    } else if (IsNamed(property, "getcontenttype")) {
      propStat.AddTextProperty("getcontenttype", nullptr);
    } else if (IsNamed(property, "iscollection")) {
      propStat.AddBoolProperty("iscollection", 1);
    } else if (IsNamed(property, "ishidden")) {
      propStat.AddBoolProperty("ishidden", 0);
    } else if (IsNamed(property, "resourcetype")) {
      // The explicit prefix fixes "a:" for both elements, whatever prefix the propstat was built
      // with.
      propStat.AddNestedProperty("resourcetype", "collection", kDAVPropertyPrefix);
    } else if (IsNamed(property, "locktoken")) {
      // Asked for by name, the lock properties appear even on an unlocked folder, as empty
      // elements; the full set above leaves them out then.
      AddLockToken(propStat, lock);
    } else if (IsNamed(property, "lockdiscovery")) {
      AddLockDiscovery(propStat, lock);
    }
  }
}

void CWebDAVServer::WriteAllProperties(const CXMLNode* requested, CDAVPropStat& propStat,
                                       const CDAVLockable* lock, const char* href,
                                       const char* name, const char* contentType, int64_t size,
                                       TimeValue created, TimeValue modified,
                                       const char* entityTag) {
  // Only the first node is tested for "allprop". Further down the chain it counts as an unknown
  // name and is skipped.
  if (requested != nullptr && !IsNamed(requested, "allprop")) {
    for (const CXMLNode* property = requested; property != nullptr;
         property = property->NextSibling()) {
      // The result is ignored, which is how unknown names drop out of the answer.
      AddFileProperty(DAVLocalName(property->GetName()), propStat, lock, href, name, contentType,
                      size, created, modified, entityTag);
    }
    return;
  }
  // The order here is the order of the answer. A file without entity tag and content type gets
  // eleven of these thirteen. A new property needs a branch in AddFileProperty as well as its name
  // here, or the full set will lack it.
  for (const char* property : {"displayname", "name", "parentname", "href", "getcontentlength",
                               "creationdate", "ishidden", "getlastmodified", "getetag",
                               "resourcetype", "locktoken", "lockdiscovery", "getcontenttype"}) {
    AddFileProperty(property, propStat, lock, href, name, contentType, size, created, modified,
                    entityTag);
  }
}
