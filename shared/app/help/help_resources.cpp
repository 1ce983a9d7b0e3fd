// The help's resources: stylesheet, images and hand-written pages copied in from the
// documentation tree, missing files reported, and the packing of "hlp/" into one ZIP file
// (see help_generator.h).
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/app/help/help_generator.h"
#include "shared/base/archive/zip_archive.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_copy.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/path_confinement.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/os/message_box.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Gathers the files that the help pages need and packs the finished help folder into a ZIP. Single
// resources, contents pages and whole shared folders all end in CopyIfMissingOrOlder, which leaves
// a current copy alone. Missing files go to Report or AskRetry; both remember shown texts in
// reportedNames, and a refused retry sets cancelled, which ends further questions. Compile packs
// whatever lies in the folder at that moment, so the copying has to come before it.
constexpr char kHelpCaption[] = "Help";

// Ignores case, so "A.GIF" ends with ".gif": 5 characters less 4 starts the comparison at index 1.
// The length test comes first because a shorter text would put that start before its beginning.
bool EndsWith(const std::string& text, const char* suffix) {
  const size_t length = std::strlen(suffix);
  return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, suffix) == 0;
}

// The folder part of a path, with its '/'; empty when it has none.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The SRC values of the page's IMG tags, in order.
std::vector<std::string> ImageSources(const char* page) {
  std::vector<std::string> sources;
  for (const char* tag = strcasestr(page, "<IMG"); tag != nullptr;
       tag = strcasestr(tag + 4, "<IMG")) {
    const char* end = std::strchr(tag, '>');
    // A tag that is never closed ends the scan; the sources found before it are still returned.
    if (end == nullptr) break;
    const std::string inside(tag, static_cast<size_t>(end - tag));
    size_t at = 0;
    while ((at = inside.find_first_of("sS", at)) != std::string::npos) {
      // White space must stand before the name, so "data-src" is passed over; at > 0 keeps the
      // index at - 1 inside the string.
      if (strncasecmp(inside.c_str() + at, "SRC", 3) == 0 && at > 0 &&
          std::strchr(" \t\r\n", inside[at - 1]) != nullptr) {
        size_t value = inside.find_first_not_of(" \t\r\n", at + 3);
        if (value == std::string::npos || inside[value] != '=') break;
        value = inside.find_first_not_of(" \t\r\n", value + 1);
        if (value == std::string::npos) break;
        const char quote = inside[value];
        // Only quoted values are taken. The break leaves this tag alone, and the outer loop goes
        // on with the next one.
        if (quote != '"' && quote != '\'') break;
        const size_t close = inside.find(quote, value + 1);
        if (close == std::string::npos) break;
        // For <IMG SRC="a.gif"> the quotes are at 9 and 15, so 5 characters from index 10 are
        // taken: a.gif.
        sources.push_back(inside.substr(value + 1, close - value - 1));
        break;
      }
      ++at;
    }
  }
  return sources;
}

}  // namespace

void CHelpGenerator::Log(const CStr& text) {
  if (log != nullptr) log->Write(kLogKindMessage, kLogLevelGeneral, text.GetTextOrEmpty());
}

void CHelpGenerator::Report(const CStr& text) {
  // The whole message is the key, so one file can still be reported under two different texts.
  if (!reportedNames.insert(text.GetTextOrEmpty()).second) return;
  ShowMessageBoxStr(kBoxInformation, kHelpCaption, text, kHelpCaption);
}

// Only a person at a terminal can fetch a missing file and retry; without one the file is
// reported once and left out, so that a run from a script neither waits nor loops.
bool CHelpGenerator::AskRetry(const CStr& text) {
  if (cancelled) return false;
  if (isatty(STDIN_FILENO) == 0) {
    if (reportedNames.insert(text.GetTextOrEmpty()).second) {
      ShowMessageBoxStr(kBoxWarning, kHelpCaption, text, kHelpCaption);
    }
    return false;
  }
  if (ShowMessageBoxStr(kBoxWarningRetry, kHelpCaption, text, kHelpCaption) == kBoxRetry) {
    return true;
  }
  // Any answer but retry lasts beyond this file: ResolveResource then refuses at once, and
  // CopyPageImages stops after the image at hand.
  cancelled = true;
  return false;
}

// True means that the target can be used, whether it was copied now or was already current; equal
// times count as current. Callers make sure that the source exists before they ask.
bool CHelpGenerator::CopyIfMissingOrOlder(const std::string& from, const std::string& to) {
  if (FileExists(to.c_str()) &&
      GetFileModifiedTime(to.c_str()) >= GetFileModifiedTime(from.c_str())) {
    return true;
  }
  const std::string folder = FolderOf(to);
  if (!folder.empty()) CreateDirectoryPath(folder.c_str());
  if (CopyFileContents(from.c_str(), to.c_str(), true) != CopyOutcome::kCopied) return false;
  // Counts real copies only; a target that was already current does not add to it.
  ++copyCount;
  return true;
}

// On success out holds a path relative to the help folder, either the name itself or the name
// behind "shared/". On failure out is left as it was.
bool CHelpGenerator::ResolveResource(CStr& out, const char* name) {
  if (name == nullptr || *name == 0 || cancelled) return false;
  // The name is joined to folders that are read and written below, so one that is not a plain
  // relative path is reported and goes no further.
  if (!IsPlainRelativePath(name)) {
    CStr text;
    text.Format("MISSING HLP FILE '%s'", name);
    Report(text);
    return false;
  }
  const std::string local = kHelpFolder + std::string(name);
  const std::string shared = kSharedDocsHelpFolder + std::string(name);
  const bool sharedExists = FileExists(shared.c_str());
  // The help folder's own file wins unless the documentation tree has a newer one; in that case
  // the newer file goes into the shared folder and the own file stays untouched.
  if (FileExists(local.c_str()) &&
      (!sharedExists ||
       GetFileModifiedTime(local.c_str()) >= GetFileModifiedTime(shared.c_str()))) {
    out.AssignCString(name);
    return true;
  }
  const std::string target = kHelpSharedFolder + std::string(name);
  // Each retry looks everything up afresh, so a file put in place while the question was open is
  // found.
  for (;;) {
    std::string source = shared;
    // Names containing "icons" have a second source folder, tried only when the first does not
    // have the file.
    if (!FileExists(source.c_str()) && std::strstr(name, "icons") != nullptr) {
      source = kSharedDocsFolder + std::string(name);
    }
    if (FileExists(source.c_str())) {
      if (CopyIfMissingOrOlder(source, target)) break;
      CStr text;
      text.Format("COULD NOT COPY HLP FILE '%s' to '%s'", source.c_str(), target.c_str());
      Report(text);
      return false;
    }
    // The documentation tree may be gone while an earlier run's copy is still there.
    if (FileExists(target.c_str())) break;
    CStr text;
    text.Format("MISSING HLP FILE '%s'", name);
    if (!AskRetry(text)) return false;
  }
  out.AssignCString("shared/");
  out.Append(name);
  return true;
}

void CHelpGenerator::CopyPageImages(const char* pageFile) {
  std::unique_ptr<CStr> page = ReadFileToStr(pageFile, nullptr, nullptr, "rb");
  if (page == nullptr || !page->IsNotEmpty()) return;
  const std::string folder = FolderOf(pageFile);
  // Each source is a copy because leading "../" steps are cut from it: "../../pics/a.gif" becomes
  // "pics/a.gif", which is read below the documentation's help folder and written below the page's
  // own folder.
  for (std::string source : ImageSources(page->GetTextOrEmpty())) {
    while (source.compare(0, 3, "../") == 0) source.erase(0, 3);
    // An image name that would lead out of the help folder is not copied.
    if (!IsPlainRelativePath(source.c_str())) continue;
    const std::string from = kSharedDocsHelpFolder + source;
    const std::string to = folder + source;
    for (;;) {
      if (FileExists(from.c_str()) && CopyIfMissingOrOlder(from, to)) break;
      // A copy already beside the page is enough when the source is gone or could not be copied.
      if (FileExists(to.c_str())) break;
      CStr text;
      text.Format("Missing image %s from file %s", source.c_str(), pageFile);
      if (!AskRetry(text)) break;
    }
    // Without a terminal cancelled stays false, so one missing image does not keep the page's
    // others from being copied.
    if (cancelled) return;
  }
}

// Looks only in the help folder and its shared part and copies nothing, so a page has to be there
// already. The result is relative to the help folder, and empty when the page is not found.
std::string CHelpGenerator::LocatePage(const char* file) {
  if (file == nullptr || !IsPlainRelativePath(file)) return std::string();
  if (FileExists((kHelpFolder + std::string(file)).c_str())) return file;
  if (FileExists((kHelpSharedFolder + std::string(file)).c_str())) {
    return "shared/" + std::string(file);
  }
  return std::string();
}

// A missing page is reported and adds nothing to out. A page found only in the shared part, say
// a.htm, is written as "shared/a.htm".
void CHelpGenerator::AddTocPage(CStr& out, const char* file) {
  const std::string local = LocatePage(file);
  if (local.empty()) {
    CStr text;
    text.Format("Page %s missing ", file != nullptr ? file : "");
    Report(text);
    return;
  }
  out.Append("<param name=\"Local\" value=\"");
  out.Append(local.c_str());
  out.Append("\">\r\n");
  CopyPageImages((kHelpFolder + local).c_str());
}

// Images of the product's documentation and the web pages' help, with the pages that
// refer to further images.
void CHelpGenerator::CopySharedImages(const char* path) {
  auto copyFolder = [&](const std::string& from, const std::string& to, bool gifsOnly) {
    std::vector<FsDirectoryEntry> entries;
    // A folder that cannot be read is passed over without a report, so a product need not have all
    // of them.
    if (FsReadDirectory(from.c_str(), &entries) != FsError::kNone) return;
    for (const FsDirectoryEntry& entry : entries) {
      if (entry.isDirectory || entry.isSymlink || entry.name[0] == '.') continue;
      if (gifsOnly && !EndsWith(entry.name, ".gif")) continue;
      if (!CopyIfMissingOrOlder(from + entry.name, to + entry.name)) continue;
      // This also runs for pages that were already current, so images missing from an earlier run
      // are fetched now.
      if (EndsWith(entry.name, ".html") || EndsWith(entry.name, ".htm")) {
        CopyPageImages((to + entry.name).c_str());
      }
    }
  };
  const std::string product = kProductDocsHelpFolder;
  copyFolder(product, kHelpSharedFolder, true);
  // The "mailserver" folder is copied whole into a subfolder of its own below, so its images are
  // not also put in the shared folder itself.
  if (std::strcmp(path, "mailserver") != 0) {
    copyFolder(product + SafeFileName(path) + "/", kHelpSharedFolder, true);
  }
  copyFolder(product + "webui/", kHelpSharedFolder + std::string("webui/"), false);
  copyFolder(product + "mailserver/", kHelpSharedFolder + std::string("mailserver/"), false);
}

// There is no help compiler here: the pages are the help. They are packed into one ZIP
// file beside the program for handing on.
int32_t CHelpGenerator::Compile(const char* path) {
  const std::string zipPath = SafeFileName(path) + ".zip";
  // The archive grows under a temporary name and is renamed only when complete, so a failed run
  // leaves an earlier ZIP in place.
  const std::string temporary = zipPath + ".tmp";
  FsRemoveFile(temporary.c_str());
  CZipArchive zip;
  if (zip.Open(temporary.c_str(), kZipOpenCreate) != 0) return -1;
  bool added = true;
  // Folders still to be read wait in this list, each ending in '/', so that entry names can be
  // appended directly.
  std::vector<std::string> folders{kHelpFolder};
  while (!folders.empty() && added) {
    const std::string folder = folders.back();
    folders.pop_back();
    std::vector<FsDirectoryEntry> entries;
    if (FsReadDirectory(folder.c_str(), &entries) != FsError::kNone) continue;
    for (const FsDirectoryEntry& entry : entries) {
      // Leaving out "." and ".." keeps the walk from going round in circles or climbing out of the
      // folder; symbolic links are not followed for the same reason.
      if (entry.name == "." || entry.name == ".." || entry.isSymlink) continue;
      const std::string item = folder + entry.name;
      if (entry.isDirectory) {
        folders.push_back(item + "/");
      } else if (zip.AddFile(item.c_str(), item.c_str(), nullptr, false) != 0) {
        added = false;
        break;
      }
    }
  }
  // Close stands first so that it runs even after a failed AddFile and before the rename. Here 0
  // means failure, while for Open and AddFile it means success.
  if (zip.Close() == 0 || !added ||
      FsRename(temporary.c_str(), zipPath.c_str(), FsRenameMode::kReplace) != FsError::kNone) {
    FsRemoveFile(temporary.c_str());
    return -1;
  }
  CStr text;
  text.Format("The help pages in hlp/ are packed into %s; no help compiler or viewer runs",
              zipPath.c_str());
  Log(text);
  std::printf("%s\n", text.GetTextOrEmpty());
  return 0;
}
