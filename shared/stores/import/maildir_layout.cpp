// The Maildir layout: roots, message folders, folder names and the message copy (see
// maildir_layout.h).
#include "shared/stores/import/maildir_layout.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_handles.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/stores/import/chunk_header.h"

namespace {

// Finds mail folders below a directory, decides which relative paths hold messages, turns such
// paths into display names and streams single message files. The entry points keep no state
// between calls; what lasts from one copy to the next is the buffer the caller lends. The two path
// rules work on text alone and never look at the disk.
constexpr char kCur[] = "cur";
constexpr char kNew[] = "new";

bool EndsWith(const CStr& text, const char* tail) {
  const size_t length = std::strlen(tail);
  return static_cast<size_t>(text.GetLength()) >= length &&
         std::strcmp(text.GetTextOrEmpty() + text.GetLength() - length, tail) == 0;
}

bool StartsWith(const CStr& text, const char* head) {
  return std::strncmp(text.GetTextOrEmpty(), head, std::strlen(head)) == 0;
}

// "/<name>" or "/<name>/" at the end, or "<name>/" at the start.
bool IsMessageFolderOf(const CStr& folder, const char* name) {
  // The slash is part of the pattern, so ".Sent/mycur" is no match, and neither is a bare "cur"
  // without any slash.
  const std::string slashName = std::string("/") + name;
  return EndsWith(folder, slashName.c_str()) || EndsWith(folder, (slashName + "/").c_str()) ||
         StartsWith(folder, (std::string(name) + "/").c_str());
}

// Cuts the tail when the name is longer than the tail and ends with it.
bool CutTail(CStr& folder, const char* tail) {
  // The name must be longer than the tail, so cutting never leaves it empty: "/cur" alone stays as
  // it is.
  const auto length = static_cast<int32_t>(std::strlen(tail));
  if (folder.GetLength() <= length || !EndsWith(folder, tail)) return false;
  CStr cut;
  cut.SetBytes(folder.GetLength() - length, folder.GetTextOrEmpty());
  folder.AssignCString(cut.GetTextOrEmpty());
  return true;
}

}  // namespace

// Descends only while a level shows no "cur" or "new". The first one met makes the level itself a
// root and ends its listing; otherwise one hit anywhere further down is enough for 0.
int32_t FindMaildirRoots(CDirectoryScan& scan, CSZList& list) {
  int32_t result = kMaildirNoRoots;
  CStr root;
  scan.SetFlags(kScanFolders);
  std::vector<CFileSystemItem*> others;
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    CStr path(entry->GetPath());
    path.TrimAny("/");
    const char* slash = std::strrchr(path.GetTextOrEmpty(), '/');
    const char* name = slash != nullptr ? slash + 1 : path.GetTextOrEmpty();
    if (root.GetLength() == 0 && (strcasecmp(name, kCur) == 0 || strcasecmp(name, kNew) == 0)) {
      root.AssignCString(scan.GetPath());
    }
    // Stored before the break below, so the matching entry is recycled with the others.
    others.push_back(entry);
    if (root.GetLength() > 0) break;
  }
  if (root.GetLength() > 0) {
    list.Add(root.GetTextOrEmpty());
    result = 0;
  } else {
    for (CFileSystemItem* entry : others) {
      if (FindMaildirRoots(*static_cast<CDirectoryScan*>(entry), list) == 0) result = 0;
    }
  }
  // Recycling has to wait until here, because the recursion above walks these same entries as
  // scans.
  for (CFileSystemItem* entry : others) scan.RecycleEntry(&entry);
  scan.Close();
  return result;
}

int32_t IsMaildirMessageFolder(const char* folder, int32_t option) {
  const CStr name(folder != nullptr ? folder : "");
  if (IsMessageFolderOf(name, kCur)) return 1;
  if (IsMessageFolderOf(name, kNew)) return (option & kMaildirImportNew) != 0 ? 1 : 0;
  return 0;
}

int32_t MaildirFolderDisplayName(CStr& folder) {
  if (folder.GetTextOrEmpty()[0] == '.') folder.AssignCString(folder.GetTextOrEmpty() + 1);
  // At most one tail is cut. ".INBOX.Archive/cur/" has lost its first dot by now, becomes
  // "INBOX.Archive" here and "INBOX/Archive" through the replacements below.
  if (!CutTail(folder, "/cur") && !CutTail(folder, "/cur/") && !CutTail(folder, "/new")) CutTail(folder, "/new/");
  if (StartsWith(folder, "cur/") || StartsWith(folder, "new/")) {
    folder.AssignCString("/");
  } else {
    folder.ReplaceAll(".", "/");
    folder.ReplaceAll("\\", "/");
    // One pass can leave new pairs behind ("////" gives "//"), so it repeats until nothing was
    // replaced.
    while (folder.ReplaceAll("//", "/") > 0) {
    }
    folder.TrimAny("/\\");
  }
  if (strcasecmp(folder.GetTextOrEmpty(), "Maildir") == 0 || folder.GetLength() == 0 ||
      std::strcmp(folder.GetTextOrEmpty(), "/") == 0) {
    folder.AssignCString("Inbox");
  } else if (strcasecmp(folder.GetTextOrEmpty(), "Sent") == 0) {
    folder.AssignCString("Sent Items");
  }
  return 1;
}

int32_t CopyMaildirMessage(const char* path, CByteStream* writer, std::vector<char>& buffer, CStr& sender,
                           CStr& recipients) {
  if (writer == nullptr) return -4;
  FILE* file = OpenFileByCode(path, 0);
  if (file == nullptr) return -9;
  // Sized on first use only; a caller that passes the same vector again saves the allocation.
  if (buffer.empty()) buffer.resize(kMaildirCopyBufferSize);
  bool any = false;
  bool headerEnded = false;
  char previous = 0;
  CStr out;
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    any = true;
    const char* chunk = buffer.data();
    const auto length = static_cast<int32_t>(got);
    // Line ends become CR LF; a CR that ended the last chunk pairs with this chunk's LF.
    out.Empty();
    int32_t from = 0;
    for (int32_t index = 0; index < length; index++) {
      if (chunk[index] != '\n') continue;
      const char before = index > 0 ? chunk[index - 1] : previous;
      // The start of the pending run stays put, so an existing CR LF goes out unchanged with that
      // run. For "a\nb", by contrast, "a" and a CR LF are written and the run restarts at 2.
      if (before == '\r') continue;
      out.AppendBytes(index - from, chunk + from);
      out.AppendBytes(2, "\r\n");
      from = index + 1;
    }
    out.AppendBytes(length - from, chunk + from);
    writer->Write(out.GetLength(), out.GetData());
    previous = chunk[length - 1];
    // Values already set, by an earlier chunk or by the caller, are kept, so both strings must
    // come in empty to be read from this message.
    if (!headerEnded && (sender.GetLength() == 0 || recipients.GetLength() == 0)) {
      const int32_t header = ChunkHeaderLength(chunk, length, headerEnded);
      if (sender.GetLength() == 0) sender = FindChunkHeader(chunk, header, "Return-Path:");
      for (const char* name : {"Delivered-To:", "X-Original-To:", "X-Rcpt-To:"}) {
        if (recipients.GetLength() > 0) break;
        recipients = FindChunkHeader(chunk, header, name);
      }
    }
  }
  std::fclose(file);
  return any ? 0 : -4;
}
