// How the XML document index cuts incoming files into records: the record start and end
// tags, the declaration each record is stored with, and the cleaning of control
// characters in file data.
//
// Interface:
//   FindRecordStart(text, length, names, &at, &tagLength) -> the record name's index in
//     `names`, or -1: the first '<' whose tag name (up to a blank or '>') begins one of
//     the names, without case; at = the '<', tagLength = the tag name's length;
//   FindRecordEnd(text, length, from, name, nameLength) -> the offset just past the
//     end tag "</name" [blanks] ">" (name compared without case), or -1;
//   BuildRecordDeclaration(piece, length, defaultDeclaration) -> the declaration for the
//     records of a file, from its first piece: the default without "<?xml"; nothing when
//     "<?xml" has no "?>"; the file's own when it names an encoding; one naming
//     windows-1252 when the piece holds a byte that only windows-1252 gives meaning
//     (0x82-0x8C, 0x91-0x9C, 0x9F); else the default;
//   TextDeclaration(text, defaultDeclaration): the declaration of AddText: "<?xml"
//     (without case) through the next "?>", empty without "?>", the default without
//     "<?xml";
//   CollapseBlanksOutsideCData(text): runs of blanks, CR, LF and tabs become one blank,
//     except inside "<![CDATA[" .. "]]>" sections (what a stored document keeps);
//   CControlCleaner::Clean(data, length): bytes below 32 other than CR and LF become
//     blanks outside "<![CDATA[" .. "]]>" sections; it keeps its place between pieces.
#ifndef ARCHIVEINDEX_XMLINDEX_XML_RECORD_SCAN_H
#define ARCHIVEINDEX_XMLINDEX_XML_RECORD_SCAN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

int32_t FindRecordStart(const char* text, size_t length, const std::vector<std::string>& names, size_t& at,
                        size_t& tagLength);
int64_t FindRecordEnd(const char* text, size_t length, size_t from, const char* name, size_t nameLength);
std::string BuildRecordDeclaration(const char* piece, size_t length, const std::string& defaultDeclaration);
std::string TextDeclaration(const std::string& text, const std::string& defaultDeclaration);

std::string CollapseBlanksOutsideCData(const char* text);

class CControlCleaner {
 public:
  void Clean(char* data, size_t length);

 private:
  bool inCData = false;
  size_t matched = 0;  // of the marker being looked for
};

#endif  // ARCHIVEINDEX_XMLINDEX_XML_RECORD_SCAN_H
