// The program and folder checks of the importers (see import_requirements.h).
#include "mailserver/archive/import/import_requirements.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/ciphers/random_hex.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/platform/child_process.h"

namespace {

// Checks the machine by trying: looks for a program as an executable file, and proves a folder by
// making a small file in it and deleting it again.
constexpr char kWriteTestText[] = "Brindlow test file please delete";

}  // namespace

bool IsProgramOnPath(const char* program) {
  if (program == nullptr || *program == '\0') return false;
  // A name with a slash is a path of its own, so PATH is not searched for it.
  if (std::strchr(program, '/') != nullptr) return IsExecutableFile(program);
  const char* path = std::getenv("PATH");
  // With PATH unset only these two folders are searched.
  CStr folders(path != nullptr ? path : "/usr/bin:/bin");
  CSZList list;
  folders.TokenizeInto(list, ":", nullptr, false, false, false);
  for (int32_t index = 0; index < list.GetCount(); index++) {
    CStr candidate(list.GetAt(index));
    candidate.AppendChar('/');
    candidate.Append(program);
    if (IsExecutableFile(candidate.GetTextOrEmpty())) return true;
  }
  return false;
}

int32_t TestFolderWrite(const char* folder) {
  CStr random;
  if (!RandomHexText(8, random)) random.AssignCString("0");
  CStr path(folder != nullptr ? folder : "");
  if (path.LastChar() != '/') path.AppendChar('/');
  path.Append("brindlow-write-test-");
  path.AppendCStr(random);
  path.Append(".dat");
  // The size leaves out the terminating zero of the text.
  WriteFileData(path.GetTextOrEmpty(), static_cast<int32_t>(sizeof kWriteTestText - 1), kWriteTestText, "wb", 1, 0);
  // Both tests ask whether the file is there, not what the write or the delete returned.
  if (!FileExists(path.GetTextOrEmpty())) return kFolderNotWritable;
  DeleteFileIfExists(path.GetTextOrEmpty());
  return FileExists(path.GetTextOrEmpty()) ? kFolderNotDeletable : kFolderWritable;
}
