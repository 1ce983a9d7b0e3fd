// CDataACL: the access-control list of a shared mail folder or web folder: one line per
// user, the user name, a blank and the rights letters of IMAP ACLs (RFC 4314), kept in
// the file "<prefix>acl.dat" (a mail folder passes its folder path as the prefix), in a
// file named whole (a web folder definition's "<definition file>.acl"), or only in
// memory (the holders of a WebDAV lock).
//
// Interface: CDataACL(prefix); ForFile(fileName) and InMemory() for the other two
// forms; Load, SetEntries, Update, GetRights, HasRight, RemoveUser, Save; IsInMemory;
// RightsContainAll and RightsAddLetters on rights texts; NormaliseRights.
//
// File: lines joined with CR LF, no header, no line end after the last line, sorted
// without regard to case when written; read back split at every CR and LF (empty lines
// dropped). Written whole under a temporary name and renamed into place.
//
// Rights: l lookup, r read, s keep seen, w write flags, i insert, p post, k create
// folders, x delete folder, t delete messages, e expunge, a administer; the obsolete
// "c" stands for "k" and "x", "d" for "e" and "t". Every rights text that is set or
// extended is normalised so that a combined letter and the letters it stands for
// appear together; removing letters is not normalised (removing "e" leaves "d").
//
// Concurrency: no lock of its own; the owning folder serialises access.
#ifndef SHARED_STORES_FOLDERS_DATA_ACL_H
#define SHARED_STORES_FOLDERS_DATA_ACL_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

inline constexpr char kAclFileName[] = "acl.dat";

// 1 when the rights hold every one of the letters (no letters: 1), else 0.
int32_t RightsContainAll(const char* rights, const char* letters);
// Appends each letter that the rights lack, in the order given, never twice.
void RightsAddLetters(CStr& rights, const char* letters);

class CDataACL {
 public:
  explicit CDataACL(const char* prefix);
  // The list kept in the file of exactly that name.
  static std::unique_ptr<CDataACL> ForFile(const char* fileName);
  // A list that lives in memory only: nothing is read, and Save writes nothing.
  static std::unique_ptr<CDataACL> InMemory();
  CDataACL(const CDataACL&) = delete;
  CDataACL& operator=(const CDataACL&) = delete;

  // Reads and splits the file unless the list is loaded already (then clears the
  // changed flag); a missing or unreadable file gives no list.
  void Load();
  // Loads, then adds each line that is not present yet (exact comparison).
  void SetEntries(const CSZList& lines);
  // "+letters" adds, "-letters" removes, anything else replaces; 0, or -1 for an empty
  // change or "-" for a user without a line. Changes stay in memory until Save.
  int32_t Update(const char* user, const char* change);
  // 0 and the rights of the user (name without regard to case), or -1.
  int32_t GetRights(const char* user, CStr& rights);
  int32_t HasRight(const char* user, char letter);
  int32_t RemoveUser(const char* user);
  // Writes the sorted file when loaded and changed; false when that write failed (the
  // list then stays changed). A list in memory only is just marked unchanged.
  bool Save();

  // Adds the letters that combined rights and their parts imply (see the head comment).
  static void NormaliseRights(CStr& rights);

  const char* GetPath() const { return path.GetTextOrEmpty(); }
  const CSZList* GetEntries() const { return entries.get(); }
  bool IsChanged() const { return changed; }
  bool IsInMemory() const { return inMemory; }

 private:
  CDataACL() = default;
  void EnsureList();
  // The index of the user's line and the rights behind its blank, or -1.
  int32_t FindUser(const char* user, char** rights) const;
  void SetUserLine(int32_t index, const char* user, const char* rights);

  CStr path;
  std::unique_ptr<CSZList> entries;  // null until loaded from an existing file or changed
  bool loaded = false;
  bool changed = false;
  bool inMemory = false;
};

#endif  // SHARED_STORES_FOLDERS_DATA_ACL_H
