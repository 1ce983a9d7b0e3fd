// CWebFolderBrowseStream: the body of a folder's browse page, written while it is sent (a
// CSlicedBodySource, sliced_body_source.h): the page's text as the template rendered it,
// and its item lists read from the folder a few entries at a time (FsDirectoryScan), so
// that even a folder of 100,000 files holds the main loop only for slices.
//
// Interface:
//   SWebFolderBrowsePart  one part of the page: text written as it stands, then, when
//       itemOptions is set, the item list built from those options (the template tag's
//       option list);
//   CWebFolderBrowseStream(folderFile, folderURL, parts, chunked): the folder on disk, the
//       absolute URL of the folder (its items' URLs are it, a "/" and the encoded name),
//       the parts in page order.
//
// An item list holds one item per entry, joined by a line feed: the folders first, then
// everything else, each group in the order the file system lists the folder (the folder
// is read once for each group). Options that do not begin with "QZV_" are copied;
// QZV_DATETIME, QZV_DATE, QZV_TIME (last modification), QZV_SIZE (in KB; "&nbsp;" for a
// folder), QZV_EXT (up to 8 characters of the extension, "unknown" without one,
// "webfolder" for a folder), QZV_URI and QZV_NAME are replaced by the entry's values.
//
// Security: names and URLs are HTML-escaped; an entry is stat'ed through its path inside
// the folder, and a symbolic link is shown only when it resolves inside the folder (what
// lies behind the others cannot be reached anyway).
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_BROWSE_STREAM_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_BROWSE_STREAM_H

#include <cstddef>
#include <memory>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"
#include "shared/web/http/sliced_body_source.h"

struct SWebFolderBrowsePart {
  CStr text;
  std::unique_ptr<CSZList> itemOptions;  // null: no item list after the text
};

class CWebFolderBrowseStream : public CSlicedBodySource {
 public:
  CWebFolderBrowseStream(const CStr& folderFile, const CStr& folderURL,
                         std::vector<SWebFolderBrowsePart> parts, bool chunked);
  ~CWebFolderBrowseStream() override;

 private:
  // Where the page stands: a part's text, or its item list's folders or other entries.
  enum class Step { kText, kFolders, kFiles };

  bool WriteSome(CStr& out) override;
  void WriteEnd(CStr& out) override;
  // Starts reading the folder for the next group of items.
  void BeginGroup(Step group);
  // The items of the current group among a few further entries; false once the folder
  // is read to its end.
  bool WriteItems(const CSZList& options, CStr& out);
  // Past the current part; false when it was the last.
  bool NextPart();

  CStr folder;     // with a trailing "/"
  CStr folderURL;  // with a trailing "/"
  std::vector<SWebFolderBrowsePart> parts;
  size_t part = 0;
  Step step = Step::kText;
  FsDirectoryScan scan;
  size_t itemsWritten = 0;  // of the current item list
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_BROWSE_STREAM_H
