// CIniSection: one "[name]" section of a settings file and its lines in file order.
//
// Interface: Parse(text, notes) reads a section from the text behind its '['; Format(out)
// appends it as written; FindLine, AddLine, DeleteLine, SetString and GetLines work on
// its lines; GetNameAsRead and GetValue (virtual: the lines table) read it.
//
// Fields: the lookup name is CNamedItem's key (a copy of the name, lower-cased in place
// when the section enters the file's table); the lines table (64 buckets,
// case-insensitive) is made on the first line, so that a section that never received a
// line is not written; the name as read is kept for writing.
//
// Invariants: every line is in the table's file-order list; only key lines are also in
// a bucket (free lines are in the list only). Duplicate keys are kept: FindLine answers
// the one added last, DeleteLine removes the one added first.
//
// Security: Parse is bounded by the text it is given and never reads past its
// terminator; section text comes from a file an administrator edits.
#ifndef SHARED_APP_CONFIG_INI_SECTION_H
#define SHARED_APP_CONFIG_INI_SECTION_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/app/config/ini_line.h"
#include "shared/base/hash/hash_list.h"
#include "shared/base/hash/named_item.h"
#include "shared/base/lists/linked_list.h"

class CStr;

// The bucket count of the file's section table and of every section's lines table.
inline constexpr int32_t kIniBucketCount = 64;

// What a parse had to leave out, for the owner to report: the places (pointers into the
// parsed text) of lines dropped because they begin with '='.
struct IniParseNotes {
  std::vector<const char*> droppedLines;
};

class CIniSection : public CNamedItem, public CLinked<CIniSection> {
 public:
  explicit CIniSection(int32_t bucketCount = kIniBucketCount);
  ~CIniSection() override;

  // Reads the section from the text behind its '[' (the text is changed: the parse
  // writes zero bytes into it). The name is the text up to the first ']' (not trimmed);
  // the rest is split into lines at CR and LF (empty lines vanish; text behind the ']'
  // on the header line is the first line). Lines that begin with '=' are dropped and
  // noted in notes (may be null). -2 for an empty text or one without ']', -3 when
  // memory runs out; else 0.
  int32_t Parse(char* text, IniParseNotes* notes);

  // Appends "[name]\n", the lines and "\n"; nothing for a section without lines table.
  void Format(CStr& out) const;

  // The key line with this key (ignoring case) added last, or null.
  CIniLine* FindLine(const char* lineKey) const;
  // Appends the line at the end of the section (entering it in a bucket when it has a
  // key); makes the lines table first when needed. -3 when memory runs out, else 0.
  int32_t AddLine(std::unique_ptr<CIniLine> line);
  // Removes and deletes the first line with this key: 0, or -2 when there is none.
  int32_t DeleteLine(const char* lineKey);
  // Replaces the value of FindLine's line (a copy; null clears it) or appends a new key
  // line. 0; -3 when memory runs out.
  int32_t SetString(const char* lineKey, const char* valueText);

  const char* GetNameAsRead() const { return nameAsRead.get(); }
  // The lines table, or null until the first line was added.
  CHashList<CIniLine>* GetLines() const { return lines.get(); }
  void* GetValue() const override { return lines.get(); }

  // Sets both names (lookup copy and name as read); false when memory runs out.
  bool SetName(const char* name);

 private:
  std::unique_ptr<CHashList<CIniLine>> lines;
  IniText nameAsRead;
  int32_t bucketCount;
};

#endif  // SHARED_APP_CONFIG_INI_SECTION_H
