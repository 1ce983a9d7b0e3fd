// The contact readers' self-tests over one file or the test-data folder.
#include "shared/web/contacts/contacts_self_test.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"
#include "shared/web/contacts/contact_csv_format.h"
#include "shared/web/contacts/vcard_format.h"

namespace {

// Runs a contact format over files and counts the ones that fail. Both entry points share one
// template, which takes either a single file or each entry of a folder that is not itself a
// folder, and gives every file its own format object. The checks build on each other: the text
// must be there, then the name, the content and Read must pass, and TakeResults only supplies the
// number for the report.
constexpr char kCsvFolder[] = "TestData/contacts/csv";
constexpr char kVCardFolder[] = "TestData/contacts/vcard";

// Reads one file through the format; true when it gave contacts.
bool TestFile(CContactFormat& format, const char* path, CStr* report) {
  // Stays null until a step fails; it alone decides the return value, while contacts is just
  // reported.
  const char* failure = nullptr;
  size_t contacts = 0;
  std::unique_ptr<CStr> text = ReadFileToStr(path, nullptr, nullptr, nullptr);
  if (text == nullptr || text->GetLength() == 0) {
    failure = "cannot be read";
  } else if (!format.Detect(path, nullptr)) {
    failure = "file name not recognised";
  } else if (!format.Detect(path, text->GetTextOrEmpty())) {
    failure = "content not recognised";
  } else if (format.Read(text->GetTextOrEmpty()) != 0) {
    failure = "no contact read";
  } else {
    std::unique_ptr<CContactList> list;
    if (format.TakeResults(&list) == 0 && list != nullptr) contacts = list->size();
  }
  if (report != nullptr) {
    if (failure != nullptr) {
      report->AppendFormat("%s: %s\n", path, failure);
    } else {
      report->AppendFormat("%s: %zu contacts\n", path, contacts);
    }
  }
  return failure == nullptr;
}

// The given file, or every file of the test-data folder; the number that failed.
template <class Format>
int32_t TestContacts(const char* path, const char* folderName, CStr* report) {
  if (path != nullptr && *path != 0 && !IsDirectoryPath(path)) {
    Format format;
    return TestFile(format, path, report) ? 0 : 1;
  }
  // Non-null only when no path was given, so base also tells the two cases apart below. The buffer
  // is released here with free, after folder has been built from it.
  char* base = path != nullptr && *path != 0 ? nullptr : GetTestDataBase();
  CXStr folder(base != nullptr ? base : path);
  if (base != nullptr) {
    free(base);
    folder.AppendPath(folderName, '/');
  }
  // File names are appended directly to folder in the loop, so it must end in a separator.
  folder.EnsureTrailingBackslash();
  std::vector<FsDirectoryEntry> entries;
  if (FsReadDirectory(folder.GetTextOrEmpty(), &entries) != FsError::kNone) return -1;
  int32_t failed = 0;
  for (const FsDirectoryEntry& entry : entries) {
    if (entry.isDirectory || entry.name == "." || entry.name == "..") continue;
    CXStr file(folder);
    file.Append(entry.name.c_str());
    // A new format per file, so no contacts are carried over from the previous one.
    Format format;
    if (!TestFile(format, file.GetTextOrEmpty(), report)) ++failed;
  }
  return failed;
}

}  // namespace

int32_t TestContactsCSV(const char* path, CStr* report) {
  return TestContacts<CContactCSVFormat>(path, kCsvFolder, report);
}

int32_t TestContactsVCard(const char* path, CStr* report) {
  return TestContacts<CVCardFormat>(path, kVCardFolder, report);
}
