// WriteWebUIDirList and WriteMergedWebUIDirList (see web_ui_dir_lists.h).
#include "shared/storage/dirlist/web_ui_dir_lists.h"

#include <cstring>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/xstr.h"
#include "shared/storage/dirlist/xml_dir_list.h"
#include "shared/storage/dirlist/xml_merged_dir_list.h"
#include "shared/storage/xml_writing/xml_buffer.h"

namespace {

constexpr const char* kListingElement = "dir";
constexpr const char* kListingEncoding = "UTF-8";
constexpr const char* kListingFolder = "temp";
// The web folder's sub-folder of challenge pages, listed but switched off.
constexpr const char* kChallengeFolder = "challenge/";

const char* OrDefault(const char* text, const char* fallback) {
  return text != nullptr && *text != 0 ? text : fallback;
}

int32_t OpenWebUIList(CXMLDirList& list, const char* folder) {
  return list.Open(folder, kDirListAllAttributes, "*", "*", nullptr, kDirListDefaultDepthLimit);
}

// Appends one piece; false when it did not fit (the appenders then add nothing). With
// an expected growth of -1 any growth will do.
template <class Append>
bool Appended(CStr& document, int32_t expectedGrowth, Append append) {
  const int32_t before = document.GetLength();
  append();
  return expectedGrowth >= 0 ? document.GetLength() == before + expectedGrowth
                            : document.GetLength() > before;
}

// The listing as a document, replaced in one step; nothing is written when memory runs
// out before the document is whole.
bool WriteListing(CXMLDirList& list, const char* path) {
  CXMLBuffer items;
  if (list.GetXML(items, false) != 0) return false;
  const int32_t elementLength = static_cast<int32_t>(strlen(kListingElement));
  CXMLBuffer document;
  const bool whole =
      Appended(document, -1, [&] {
        document.AppendXMLDeclaration(static_cast<int32_t>(strlen(kListingEncoding)),
                                      kListingEncoding);
      }) &&
      Appended(document, -1, [&] { document.AppendTag(elementLength, kListingElement, false); }) &&
      Appended(document, items.GetLength(), [&] { document.AppendCStr(items); }) &&
      Appended(document, -1, [&] { document.AppendCloseTag(elementLength, kListingElement); });
  if (!whole) return false;
  CreateDirectoryPath(kListingFolder);
  return WriteFileAtomically(path, document.GetData(), static_cast<size_t>(document.GetLength()));
}

}  // namespace

bool WriteWebUIDirList(const char* folder) {
  CXMLDirList list;
  if (OpenWebUIList(list, OrDefault(folder, kWebUIFolder)) != 0) return false;
  return WriteListing(list, kWebUIDirListFile);
}

bool WriteMergedWebUIDirList(const char* folder, const char* overlayFolder) {
  const char* webFolder = OrDefault(folder, kWebUIFolder);
  CXMLMergedDirList list;
  if (OpenWebUIList(list, webFolder) != 0) return false;
  list.SetOverlayFolder(OrDefault(overlayFolder, kWebUIOverlayFolder));
  // The challenge folder of the folder listed, so that it is found whatever the web
  // folder is called.
  CXStr challenge(webFolder);
  EnsureTrailingBackslash(challenge);
  challenge.Append(kChallengeFolder);
  CXSZList excludes;
  excludes.AddCopy(challenge.GetTextOrEmpty());
  list.SetExcludes(&excludes);
  return WriteListing(list, kWebUIMergedDirListFile);
}
