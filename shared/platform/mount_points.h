// The mount points the process sees, read from /proc/self/mountinfo: where another file
// system (or another place of the same one, a bind mount) is mounted, so that a caller
// can tell a folder that no rename can take away or move across.
//
// Interface:
//   ParseMountPoints(text, &points)  appends the mount point of every line of a mountinfo
//                                    text (its fifth field), octal escapes ("\040" for a
//                                    space, "\011", "\012", "\134") decoded;
//   ReadMountPoints(&points)         those of the running process; false when the table
//                                    cannot be read;
//   ParseMountEntries(text, &entries), ReadMountEntries(&entries)
//                                    the same rows with the device of their file system
//                                    (numbered as FileStatus::device numbers it)
//                                    and the folder of it mounted there (the fourth
//                                    field, "/" for its root, a folder for a bind mount);
//   BindMountsOf(entries, realPath, device, within, &found)
//                                    appends the mount points at or below `within`, not
//                                    below the path itself, at which the path's folder
//                                    (on the file system `device`) or something in it is
//                                    mounted a second time: what a client reaches there
//                                    lies in the folder;
//   MountPointsAtOrBelow(points, realPath, &found)
//                                    appends the points that are the real path or lie
//                                    below it.
//
// Mount points are real paths (no links) as the kernel names them, relative to the
// process's root.
//
// Security: the text is parsed as untrusted input: a line with fewer fields, or a point
// that is not an absolute path, is skipped; the table is read up to a bound.
#ifndef SHARED_PLATFORM_MOUNT_POINTS_H
#define SHARED_PLATFORM_MOUNT_POINTS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SMountEntry {
  uint64_t device = 0;
  std::string root;
  std::string point;
};

void ParseMountEntries(std::string_view text, std::vector<SMountEntry>* entries);
bool ReadMountEntries(std::vector<SMountEntry>* entries);
void BindMountsOf(const std::vector<SMountEntry>& entries, const std::string& realPath, uint64_t device,
                  const std::string& within, std::vector<std::string>* found);
void ParseMountPoints(std::string_view text, std::vector<std::string>* points);
bool ReadMountPoints(std::vector<std::string>* points);
void MountPointsAtOrBelow(const std::vector<std::string>& points, const std::string& realPath,
                          std::vector<std::string>* found);

#endif  // SHARED_PLATFORM_MOUNT_POINTS_H
