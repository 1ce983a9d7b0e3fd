// Which process owns which socket, read from /proc/<pid>/fd, in place of the process ids
// of IP Helper's extended tables and the Toolhelp process snapshot that names them.
//
// Interface (ProcessSocketSnapshot):
//   Take(procRoot)         scans every process folder of procRoot ("/proc" but for tests)
//                          once: each descriptor that is a socket ("socket:[inode]")
//                          records its process as the socket's owner, and each process
//                          that owns a socket has its executable file name recorded.
//                          false when procRoot cannot be listed;
//   HasOwnerInformation()  whether the descriptors of at least one process could be read
//                          (a process can always read its own, so false means the table
//                          cannot name anybody);
//   OwnerOf(inode)         the owning process id, 0 when none was seen (a process of
//                          another user whose descriptors this one may not read);
//   NameOf(pid, &name)     the executable's file name ("sshd"): the last element of the
//                          /proc/<pid>/exe link (without " (deleted)"), else the kernel's
//                          command name from /proc/<pid>/comm; false when neither could
//                          be read or pid owns no socket.
//
// A socket shared by several processes (a server and the children it forked) is owned
// by the one with the lowest process id, normally the parent. The snapshot is a picture
// of one moment: processes that come or go during the scan are seen or missed as they
// are; a process folder that vanishes half-way is skipped.
//
// Security: link texts and names are read into bounded buffers and parsed strictly; only
// decimal folder names count as processes.
#ifndef SHARED_PLATFORM_PROCESS_SOCKETS_H
#define SHARED_PLATFORM_PROCESS_SOCKETS_H

#include <cstdint>
#include <string>
#include <unordered_map>

class ProcessSocketSnapshot {
 public:
  bool Take(const char* procRoot);
  bool HasOwnerInformation() const { return readableProcesses > 0; }
  uint32_t OwnerOf(uint64_t inode) const;
  bool NameOf(uint32_t processId, std::string* name) const;

 private:
  void ScanProcess(const std::string& processFolder, uint32_t processId);

  int32_t readableProcesses = 0;
  std::unordered_map<uint64_t, uint32_t> socketOwners;     // inode -> lowest process id
  std::unordered_map<uint32_t, std::string> processNames;  // owners of sockets only
};

#endif  // SHARED_PLATFORM_PROCESS_SOCKETS_H
