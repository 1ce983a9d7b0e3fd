// Folder display names turned into paths for exports. See folder_export_names.h.
#include "shared/stores/folders/folder_export_names.h"

#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/strings/xstr.h"

// Turns a display name into a relative path by cutting it at either slash and sanitising each
// level on its own, so that no separator within a level is lost.
std::string SafeFileNameComponent(const std::string& name) {
  CXStr text(name.c_str());
  SanitiseFileNameBuf(text, false, false);
  return text.GetTextOrEmpty();
}

bool SafeRelativeFolderPath(const char* displayName, std::string& out) {
  out.clear();
  std::string component;
  const std::string name = displayName != nullptr ? displayName : "";
  // Runs one step past the end so that the last level is handled like one followed by a slash:
  // "a//b" gives "a/b/".
  for (size_t i = 0; i <= name.size(); i++) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') {
      component += name[i];
      continue;
    }
    if (component == "." || component == "..") return false;
    if (!component.empty()) out += SafeFileNameComponent(component) + "/";
    component.clear();
  }
  return !out.empty();
}

