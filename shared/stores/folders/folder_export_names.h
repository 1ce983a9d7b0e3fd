// Folder display names turned into paths for exports.
//
// Interface: SafeFileNameComponent(name) the name made safe for one file name
// (SanitiseFileNameBuf, not strict); SafeRelativeFolderPath(displayName, out) the name
// as a relative path, split at '/' and '\\', each level made safe, with a trailing '/';
// false for a level "." or ".." or a name without any level.
//
// Security: display names come from users; a path built from them stays below the
// folder it is joined to.
#ifndef SHARED_STORES_FOLDERS_FOLDER_EXPORT_NAMES_H
#define SHARED_STORES_FOLDERS_FOLDER_EXPORT_NAMES_H

#include <string>

std::string SafeFileNameComponent(const std::string& name);
bool SafeRelativeFolderPath(const char* displayName, std::string& out);

#endif  // SHARED_STORES_FOLDERS_FOLDER_EXPORT_NAMES_H
