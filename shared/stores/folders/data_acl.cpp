// The folder access-control list: loading, normalising, changing and saving its lines.
#include "shared/stores/folders/data_acl.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/whole_files.h"

// Keeps one text line per user and changes the lines in memory until Save sorts and writes them.
// Lookups and changes call Load first, so a caller need not. Update and SetEntries also call
// EnsureList, which turns a missing file into an empty, loaded list. FindUser supplies the index
// that SetUserLine and RemoveUser work on, and the changed flag decides whether Save writes a list
// that has a file.
int32_t RightsContainAll(const char* rights, const char* letters) {
  if (letters == nullptr) return 1;
  if (rights == nullptr) rights = "";
  for (const char* letter = letters; *letter != 0; letter++) {
    if (std::strchr(rights, *letter) == nullptr) return 0;
  }
  return 1;
}

void RightsAddLetters(CStr& rights, const char* letters) {
  if (letters == nullptr) return;
  for (const char* letter = letters; *letter != 0; letter++) {
    // Searching the growing text also catches repeats within the letters: "lr" with "rwlw" becomes
    // "lrw".
    if (std::strchr(rights.GetTextOrEmpty(), *letter) == nullptr) rights.AppendChar(*letter);
  }
}

void CDataACL::NormaliseRights(CStr& rights) {
  const auto has = [&rights](char letter) { return std::strchr(rights.GetTextOrEmpty(), letter) != nullptr; };
  // Combined letters are expanded before their parts are looked at, so "d" gives "det", while a
  // lone "t" gives "td" without an "e" in the same pass.
  if (has('d')) RightsAddLetters(rights, "et");
  if (has('c')) RightsAddLetters(rights, "kx");
  if (has('e') || has('t')) RightsAddLetters(rights, "d");
  if (has('k') || has('x')) RightsAddLetters(rights, "c");
}

// The file name is appended with nothing between, so a folder path must already end in '/'.
CDataACL::CDataACL(const char* prefix) : path(prefix != nullptr ? prefix : "") { path.Append(kAclFileName); }

std::unique_ptr<CDataACL> CDataACL::ForFile(const char* fileName) {
  std::unique_ptr<CDataACL> acl(new CDataACL());
  acl->path.AssignCString(fileName);
  return acl;
}

std::unique_ptr<CDataACL> CDataACL::InMemory() {
  std::unique_ptr<CDataACL> acl(new CDataACL());
  // Counts as loaded from the start, so that Load never looks for a file.
  acl->loaded = true;
  acl->inMemory = true;
  return acl;
}

void CDataACL::Load() {
  if (!loaded) {
    char* buffer = nullptr;
    const int32_t length = ReadFileData(path.GetTextOrEmpty(), &buffer, nullptr, nullptr, "rb");
    if (buffer != nullptr) {
      entries = std::make_unique<CSZList>();
      const char* line = buffer;
      const char* end = buffer + length;
      while (line < end) {
        const char* stop = line;
        while (stop < end && *stop != '\r' && *stop != '\n') stop++;
        if (stop > line) {
          CStr text(static_cast<int32_t>(stop - line), line);
          entries->Add(text.GetTextOrEmpty());
        }
        // After a CR the next round starts at the LF and finds an empty line, which is dropped: in
        // "Bob lr\r\nbobby a" the rounds start at 0, 7 and 8.
        line = stop + 1;
      }
      std::free(buffer);
      // Stays false when no file was read, so the next Load looks for it again.
      loaded = true;
    }
    // Cleared only by a real load: a later call must not forget changes not yet saved.
    changed = false;
  }
}

void CDataACL::EnsureList() {
  if (!entries) entries = std::make_unique<CSZList>();
  loaded = true;
}

void CDataACL::SetEntries(const CSZList& lines) {
  Load();
  EnsureList();
  for (int32_t i = 0; i < lines.GetCount(); i++) {
    const char* line = lines.GetAt(i);
    // The whole line is compared, so "bob lr" is added beside an existing "bob l"; the rights go
    // in as they stand, without normalising.
    if (line == nullptr || entries->ContainsExact(line)) continue;
    entries->Add(line);
    changed = true;
  }
}

int32_t CDataACL::FindUser(const char* user, char** rights) const {
  if (!entries || user == nullptr) return -1;
  return entries->FindKeyValue(static_cast<int32_t>(std::strlen(user)), user, rights, ' ');
}

// Needs an existing list, so callers run EnsureList first; a negative index adds a line instead of
// replacing one.
void CDataACL::SetUserLine(int32_t index, const char* user, const char* rights) {
  CStr line(user);
  line.AppendChar(' ');
  line.Append(rights);
  if (index < 0) {
    entries->Add(line.GetTextOrEmpty());
  } else {
    entries->ReplaceTextAt(index, line.GetTextOrEmpty());
  }
  changed = true;
}

int32_t CDataACL::Update(const char* user, const char* change) {
  if (change == nullptr || *change == 0 || user == nullptr || *user == 0) return -1;
  Load();
  EnsureList();
  char* oldRights = nullptr;
  const int32_t index = FindUser(user, &oldRights);
  if (index >= 0) {
    if (*change == '-') {
      // Removal works on the line in place and is not normalised.
      CStr rights;
      // oldRights is read to its end before SetUserLine replaces the line it was found in.
      for (const char* letter = oldRights; *letter != 0; letter++) {
        if (std::strchr(change + 1, *letter) == nullptr) rights.AppendChar(*letter);
      }
      SetUserLine(index, user, rights.GetTextOrEmpty());
      return 0;
    }
    CStr rights;
    if (*change == '+') {
      rights.Append(oldRights);
      RightsAddLetters(rights, change + 1);
    } else {
      rights.Append(change);
    }
    NormaliseRights(rights);
    SetUserLine(index, user, rights.GetTextOrEmpty());
    return 0;
  }
  // The list counts as loaded by now, but this refusal leaves the changed flag alone, so it causes
  // no write.
  if (*change == '-') return -1;
  CStr rights(*change == '+' ? change + 1 : change);
  NormaliseRights(rights);
  SetUserLine(-1, user, rights.GetTextOrEmpty());
  return 0;
}

int32_t CDataACL::GetRights(const char* user, CStr& rights) {
  Load();
  char* found = nullptr;
  if (FindUser(user, &found) < 0) return -1;
  rights.AssignCString(found);
  return 0;
}

int32_t CDataACL::HasRight(const char* user, char letter) {
  CStr rights;
  if (GetRights(user, rights) != 0) return 0;
  // strchr also finds the terminating zero, so letter 0 needs its own test.
  return std::strchr(rights.GetTextOrEmpty(), letter) != nullptr && letter != 0 ? 1 : 0;
}

int32_t CDataACL::RemoveUser(const char* user) {
  Load();
  const int32_t index = FindUser(user, nullptr);
  if (index < 0) return -1;
  entries->DeleteAt(index);
  changed = true;
  return 0;
}

bool CDataACL::Save() {
  if (inMemory) {
    changed = false;
    return true;
  }
  if (!changed || !loaded || !entries) return true;
  // Sorting moves lines, so an index from FindUser must not be kept across a Save.
  entries->Sort(false);
  CStr text;
  entries->Join(text, "\r\n", false, false);
  if (!WriteFileAtomically(path.GetTextOrEmpty(), text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()))) {
    return false;
  }
  changed = false;
  return true;
}
