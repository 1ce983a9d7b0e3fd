// Names of object files in a folder queue: prefix, "_", the object's identifier made
// file-safe, ".qzml".
//
// Interface:
//   BuildObjectFileName(out, folder, prefix, id, alsoDot)  the path of an object's file;
//   PathLeafStart(path)                                    where the file name begins.
//
// The identifier is cleaned with the strict file-name sanitiser: with alsoDot its '.'
// become '_' too (the form every queue operation writes); the form with '.' kept is only
// looked up, for files named that way by earlier writers.
//
// Security: the sanitised identifier holds no separator and is never "." or "..", so an
// identifier taken from a message or a request never names a file outside the folder.
#ifndef SHARED_STORAGE_OBJECTS_OBJECT_FILE_NAME_H
#define SHARED_STORAGE_OBJECTS_OBJECT_FILE_NAME_H

class CXStr;

inline constexpr char kQzmlExtension[] = ".qzml";
// The extension as the object factory is given it (without the dot).
inline constexpr char kQzmlType[] = "qzml";

// out = folder (used as given: callers keep it with a trailing '/'), prefix, "_", the
// sanitised id, ".qzml". A null prefix or id counts as empty. False, out emptied, when
// memory ran out.
bool BuildObjectFileName(CXStr& out, const char* folder, const char* prefix, const char* id,
                         bool alsoDot);

// The first byte of the file name: behind the last '/' or '\\' of the path (the path
// itself when it has none). Null for null.
const char* PathLeafStart(const char* path);

#endif  // SHARED_STORAGE_OBJECTS_OBJECT_FILE_NAME_H
