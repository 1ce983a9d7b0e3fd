// The listings of the web interface's files that the web pages read: the plain listing
// of the web folder and the merged listing with the administrator's overlay folder.
//
// Interface:
//   WriteWebUIDirList(folder)                 -> "temp/xmldirlist.xml"
//   WriteMergedWebUIDirList(folder, overlay)  -> "temp/xmldirlistmerged.xml"
// Null or empty arguments take the defaults "./webui" and "./mywebui"; paths are
// relative to the current folder, which is the program folder. Each answers true when
// the file was written; when the web folder cannot be opened nothing is written (the
// file of an earlier run stays). A missing or unreadable overlay folder merges nothing.
//
// File form: an XML declaration (UTF-8; the text is ASCII, every other byte is a
// character reference), then the items (xml_dir_list.h) inside one element <dir>, CR LF:
// a well-formed document that the XML reader can take or include whole. Every item has
// all attributes (flags 0x2FF); in the merged listing the web folder's "challenge"
// folder carries enable="off". The file is replaced in one step (written under a
// temporary name and renamed), so a page never reads half a listing.
#ifndef SHARED_STORAGE_DIRLIST_WEB_UI_DIR_LISTS_H
#define SHARED_STORAGE_DIRLIST_WEB_UI_DIR_LISTS_H

inline constexpr const char* kWebUIFolder = "./webui";
inline constexpr const char* kWebUIOverlayFolder = "./mywebui";
inline constexpr const char* kWebUIDirListFile = "temp/xmldirlist.xml";
inline constexpr const char* kWebUIMergedDirListFile = "temp/xmldirlistmerged.xml";

bool WriteWebUIDirList(const char* folder = nullptr);
bool WriteMergedWebUIDirList(const char* folder = nullptr, const char* overlayFolder = nullptr);

#endif  // SHARED_STORAGE_DIRLIST_WEB_UI_DIR_LISTS_H
