// CIniFile: the in-memory form of an INI-style settings file ("<program>.cfg" and the
// statistics side files): named sections of key=value lines and free lines in file
// order, looked up by section and key ignoring case, changed in memory and written back
// in the same order with names spelled as they were read.
//
// Interface:
//   Load(path), ReadFile(), Save(path or null), SetText(text), SetTextBytes(n, bytes),
//   Format(out)                              the file as a whole (virtual);
//   FindSectionOrDefault, GetOrCreateSection  sections;
//   GetString, GetStringBuf, GetInt, GetLong, GetBool      reads;
//   SetString, SetInt, SetLong, SetBool, DeleteKey         writes;
//   GetPath, GetText, GetDefaultSection, SetLog.
// Results: 0 success or found, -1 not found (the default was used), -2 bad argument or
// nothing found to delete, -3 file or text unusable.
//
// File form: a section starts at a '[' that begins the text or a line; its name runs to
// the first ']' and its text to the next line that begins with '['. Lines are split at
// CR and LF (empty lines vanish). A key line is "key=value" with key and value exactly as
// they stand; other lines are kept as free lines; a line that begins with '=' is dropped.
// Text before the first section is ignored (a leading UTF-8 byte-order mark is skipped,
// so that the first section of a file saved by an editor that writes one is read).
// Written: "[name]\n", the lines with "\n", "\n" after each section and one more at the
// end; a section that never received a line is not written. Saving replaces the file in
// one step (a temporary file renamed into place).
//
// A section named exactly "Default" (as read) is the default section: a key missing in
// its section, or a section that does not exist, reads from it. Among several, the last
// one read that has lines is it (else the last one read); one made later through the
// write operations is not.
//
// Reporting: nothing in the file format is an error to the caller, but what a parse has
// to leave out (text before the first section, a header without ']', lines that begin
// with '=', zero bytes in a file) is reported as warnings through the log given to
// SetLog, with line numbers and never with values.
//
// Security: the text comes from a file that administrators edit and that the admin
// interface rewrites. Parsing is linear in the text and bounded by it. Writes refuse
// keys, values and section names that the file form cannot hold (a line break, a key
// with '=' or beginning with '[', a section name with ']'), so that no value written
// through the program can add lines or sections to the file.
//
// Concurrency: none inside; one thread uses an object at a time (the application guards
// its configuration).
#ifndef SHARED_APP_CONFIG_INI_FILE_H
#define SHARED_APP_CONFIG_INI_FILE_H

#include <cstdint>

#include "shared/app/config/ini_line.h"
#include "shared/app/config/ini_section.h"
#include "shared/base/hash/hash_list.h"
#include "shared/base/strings/str.h"

class CLogFile;
class CXStr;

class CIniFile : public CHashList<CIniSection> {
 public:
  CIniFile();
  ~CIniFile() override;

  // The section with this name (ignoring case) added last among those that have lines,
  // else the one added last; null when there is none. A section without lines is not
  // written, so it must not hide a duplicate that is: what is found is what a reader of
  // the saved file finds.
  CIniSection* Find(const char* sectionKey) const override;
  // The hash list's operations that take sections out keep the default section pointer
  // valid: a section that leaves the file is no longer the default section.
  CIniSection* Remove(const char* sectionKey) override;
  void DeleteAll() override;
  void RemoveAll() override;

  // Reads the whole file at the stored path: fewer than 2 bytes gives -3 and nothing
  // changes; otherwise every section is deleted and the bytes are parsed (SetTextBytes).
  virtual int32_t ReadFile();
  // -2 for a null or empty path; else stores the path and answers ReadFile.
  virtual int32_t Load(const char* path);
  // Formats the file and writes it to path, or the stored path when null. 0 when the text
  // had at least 2 bytes and was written (the text field then holds it); else -3 and the
  // file on disk is left as it was.
  virtual int32_t Save(const char* path);
  // Parses the text, adding its sections behind those already held (a copy is parsed;
  // the text field keeps the whole text as given). -2 for a null or empty text, -3 when
  // it holds no '[' at all or memory runs out, else 0.
  virtual int32_t SetText(const char* text);
  // Appends the file text; 0.
  virtual int32_t Format(CStr& out);

  // SetText of count bytes that may hold zero bytes (a file's content): each zero byte is
  // read as a blank, so that the settings behind it are not lost, and reported.
  int32_t SetTextBytes(int32_t count, const char* bytes);

  // The section with this name (ignoring case; the one added last among duplicates),
  // else the default section (may be null).
  CIniSection* FindSectionOrDefault(const char* name) const;
  // The section with this name, else a new empty one at the end of the file order; null
  // for a null name or when memory runs out.
  CIniSection* GetOrCreateSection(const char* name);

  // The value of the key in the section, else in the default section (0), else the
  // default text (-1); out is trimmed of blanks, tabs, CR and LF (the default too). When
  // neither the section nor a default section exists: the default and -1. -2 for a null
  // or empty key (out unchanged).
  int32_t GetString(const char* section, const char* lineKey, CStr& out,
                    const char* defaultText);
  int32_t GetStringBuf(const char* section, const char* lineKey, CXStr& out,
                       const char* defaultText);
  // The value found as GetString finds it, read with ParseIntWithCommas,
  // ParseLongWithCommas or ParseBool (0 or 1) after leading blanks and tabs; not found:
  // the default and -1. -2 for a null or empty key: GetInt then stores the default, the
  // others leave out unchanged.
  int32_t GetInt(const char* section, const char* lineKey, int32_t& out, int32_t defaultValue);
  int32_t GetLong(const char* section, const char* lineKey, long& out, long defaultValue);
  int32_t GetBool(const char* section, const char* lineKey, int32_t& out,
                  int32_t defaultValue);

  // Replaces the value of the key in the section (made when missing) or appends a key
  // line at the section's end; a null value clears it ("key="). 0; -2 for a null or empty
  // key and for texts the file form cannot hold (see Security); -3 when memory runs out.
  int32_t SetString(const char* section, const char* lineKey, const char* valueText);
  int32_t SetInt(const char* section, const char* lineKey, int32_t value);
  int32_t SetLong(const char* section, const char* lineKey, long value);
  int32_t SetBool(const char* section, const char* lineKey, int32_t value);
  // Removes the first line with the key from the section (made when missing): 0; -2 when
  // the section has lines but none with the key, or for a null or empty key; 0 when the
  // section has no lines at all.
  int32_t DeleteKey(const char* section, const char* lineKey);

  const char* GetPath() const { return path.get(); }
  // The whole text as last given to SetText or last written by Save.
  const CStr& GetText() const { return text; }
  // Permission bits Save gives the file it writes (0: those of the file it replaces, or
  // of a new file). Files that may hold secrets are written 0600.
  void SetSaveMode(uint32_t mode) { saveMode = mode; }
  CIniSection* GetDefaultSection() const { return defaultSection; }
  // The log that parse warnings go to (borrowed; null: none).
  void SetLog(CLogFile* warningLog) { log = warningLog; }
  CLogFile* GetLog() const { return log; }

 protected:
  // The key line as GetString finds it (section first, then the default section), or
  // null. *sectionFound tells whether a section (or the default section) exists.
  CIniLine* FindLineOrDefault(const char* section, const char* lineKey,
                              bool* sectionFound) const;
  // Stores a copy of the path; false when memory runs out.
  bool SetPath(const char* newPath);
  // A warning line in the log, when there is one.
  void Warn(const char* format, ...) QZV_PRINTF_FORMAT(2, 3);

 private:
  int32_t ResolveString(const char* section, const char* lineKey, const char* defaultText,
                        const char** text);
  int32_t ParseSections(char* buffer, int32_t length);
  void ReportDroppedLines(const char* buffer, const IniParseNotes& notes);

  IniText path;                            // null until Load
  CStr text;                               // see GetText
  CIniSection* defaultSection = nullptr;   // not owned; set only while parsing
  CLogFile* log = nullptr;                 // not owned
  uint32_t saveMode = 0;
};

#endif  // SHARED_APP_CONFIG_INI_FILE_H
