// CIniLine: one line of a settings-file section: a key line "key=value" or a free line
// (a comment or any other text without '='), kept so that the file is written back in
// the order and spelling it was read.
//
// Interface: Parse(line) reads one line of a file; MakeKeyLine(key, value) builds a new
// key line; Format(out) appends the line as it is written; SetValue replaces the value;
// GetValue (virtual) / GetValueText, GetTextAsRead, IsFreeLine read it.
//
// Fields: the lookup name is CNamedItem's key (a copy of the key, lower-cased in place
// when the line enters its section's case-insensitive table; null for a free line); the
// value is an owned text, null when nothing follows '='; the text as read is the key as
// it stood (key lines) or the whole line (free lines). Texts come from the C heap.
//
// Security: a line's texts come from a file an administrator edits and from settings
// written through the program; Parse and Format neither trim nor interpret them, and a
// line never holds CR or LF (the file is split at them before a line is made).
#ifndef SHARED_APP_CONFIG_INI_LINE_H
#define SHARED_APP_CONFIG_INI_LINE_H

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "shared/base/hash/named_item.h"
#include "shared/base/lists/linked_list.h"

class CStr;

// An owned heap text of the settings classes (malloc'ed, freed with free()).
struct IniTextFree {
  void operator()(char* text) const { free(text); }
};
using IniText = std::unique_ptr<char, IniTextFree>;

// A malloc'ed copy of text; null for a null text or when memory runs out.
IniText CopyIniText(const char* text);

class CIniLine : public CNamedItem, public CLinked<CIniLine> {
 public:
  CIniLine() = default;
  ~CIniLine() override;

  // A key line with copies of key and value (a null value: nothing after '='); null
  // when memory runs out.
  static std::unique_ptr<CIniLine> MakeKeyLine(const char* keyText, const char* valueText);

  // Reads one line (no CR or LF in it): no '=' makes a free line; otherwise the key is
  // the text before the first '=' and the value the rest, both exactly as they stand
  // (an empty value stays null). -2 for a line that begins with '=' (it has no key and
  // is dropped), -3 when memory runs out; else 0.
  int32_t Parse(const char* line);

  // Appends "key=value\n", "key=\n" or the free line and "\n". A line whose text would
  // begin with '[' gets a blank in front, so that reading the file back never takes it
  // for a section header (only text that followed a header's ']' can begin so).
  void Format(CStr& out) const;

  // Replaces the value by a copy (null clears it); false when memory runs out (the old
  // value then stays).
  bool SetValue(const char* valueText);

  // The value text, or null.
  void* GetValue() const override { return valueText.get(); }
  const char* GetValueText() const { return valueText.get(); }
  const char* GetTextAsRead() const { return textAsRead.get(); }
  bool IsFreeLine() const { return key == nullptr; }

 private:
  IniText valueText;   // null when nothing follows '='
  IniText textAsRead;  // the key as it stood, or the whole free line
};

#endif  // SHARED_APP_CONFIG_INI_LINE_H
