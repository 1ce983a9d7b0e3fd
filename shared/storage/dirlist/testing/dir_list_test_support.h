// Test helpers for the directory listings: reading items and attributes back out of a
// listing, fixing modification times and xmllint's verdict on a document.
//
// Interface: Items(xml) the "<item .../>" elements in order; Attribute(item, name) the
// raw (escaped) value or "<none>"; AttributeOf(items, name) one attribute of every item;
// SetTime(path, seconds); XmlLintErrors(path) xmllint's complaints ("" when
// well-formed).
#ifndef SHARED_STORAGE_DIRLIST_TESTING_DIR_LIST_TEST_SUPPORT_H
#define SHARED_STORAGE_DIRLIST_TESTING_DIR_LIST_TEST_SUPPORT_H

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace dir_list_test {

// The item elements of a listing, each from "<item" to its "/>" or ">".
inline std::vector<std::string> Items(const std::string& xml) {
  std::vector<std::string> items;
  for (size_t start = xml.find("<item"); start != std::string::npos;
       start = xml.find("<item", start + 1)) {
    size_t end = xml.find('>', start);
    items.push_back(xml.substr(start, end == std::string::npos ? std::string::npos
                                                               : end + 1 - start));
  }
  return items;
}

inline std::string Attribute(const std::string& item, const std::string& name) {
  size_t at = item.find(" " + name + "=\"");
  if (at == std::string::npos) return "<none>";
  size_t start = at + name.size() + 3;
  return item.substr(start, item.find('"', start) - start);
}

inline std::vector<std::string> AttributeOf(const std::vector<std::string>& items,
                                            const std::string& name) {
  std::vector<std::string> values;
  for (const std::string& item : items) values.push_back(Attribute(item, name));
  return values;
}

inline bool SetTime(const std::string& path, int64_t seconds) {
  return FsSetTimes(path.c_str(), seconds, seconds) == FsError::kNone;
}

// xmllint's complaints about the file, "" when it is well-formed.
inline std::string XmlLintErrors(const std::string& path) {
  std::string output = RunCommand("xmllint --noout '" + path + "' 2>&1; echo \"exit $?\"");
  return output == "exit 0\n" ? "" : output;
}

}  // namespace dir_list_test

#endif  // SHARED_STORAGE_DIRLIST_TESTING_DIR_LIST_TEST_SUPPORT_H
