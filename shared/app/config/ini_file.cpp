// CIniFile: reading, looking up, changing and writing a settings file (see ini_file.h).
#include "shared/app/config/ini_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/xstr.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr char kDefaultSectionName[] = "Default";
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr int32_t kUtf8ByteOrderMarkLength = 3;
// A damaged file could hold thousands of ignored lines; the log gets the first few and a
// count.
constexpr int32_t kMaxParseWarnings = 10;

// The '[' of the next line that begins with one (behind a CR or LF), or null.
char* FindLineStartBracket(char* from) {
  for (char* scan = from; *scan != 0; ++scan) {
    if ((*scan == '\r' || *scan == '\n') && scan[1] == '[') return scan + 1;
  }
  return nullptr;
}

bool HoldsOnlyBlanks(const char* from, const char* to) {
  for (const char* scan = from; scan < to; ++scan) {
    if (*scan != ' ' && *scan != '\t' && *scan != '\r' && *scan != '\n') return false;
  }
  return true;
}

// Line numbers for warnings, counted forward only, so that reporting stays linear in the
// text however many places are reported: CR LF, a lone CR and LF each end a line.
class CLineCounter {
 public:
  explicit CLineCounter(const char* text) : scanned(text) {}
  // The 1-based line of position; positions must not go backwards.
  int32_t LineOf(const char* position) {
    for (; scanned < position && *scanned != 0; ++scanned) {
      if (*scanned == '\n' || (*scanned == '\r' && scanned[1] != '\n')) ++line;
    }
    return line;
  }

 private:
  const char* scanned;
  int32_t line = 1;
};

bool HasLines(const CIniSection* section) {
  return section->GetLines() != nullptr && section->GetLines()->GetHead() != nullptr;
}

const char* SkipBlanks(const char* value) {
  if (value == nullptr) return "";
  while (*value == ' ' || *value == '\t') ++value;
  return value;
}

// What the file form can hold: a section name is written between '[' and ']' on its own
// line, a key before the first '=' of a line that must not look like a header, and a
// value up to the line's end.
bool IsWritableSectionName(const char* name) {
  return name != nullptr && *name != 0 && std::strpbrk(name, "]\r\n") == nullptr;
}

bool IsWritableKey(const char* lineKey) {
  return lineKey[0] != '[' && std::strpbrk(lineKey, "=\r\n") == nullptr;
}

bool IsWritableValue(const char* valueText) {
  return valueText == nullptr || std::strpbrk(valueText, "\r\n") == nullptr;
}

}  // namespace

CIniFile::CIniFile() : CHashList<CIniSection>(kIniBucketCount) {}

CIniFile::~CIniFile() = default;

CIniSection* CIniFile::Find(const char* sectionKey) const {
  if (sectionKey == nullptr || *sectionKey == 0) return nullptr;
  const uint32_t hash = HashKeyValue(sectionKey, caseSensitive != 0);
  const Bucket* bucket = GetBucket(static_cast<int32_t>(hash % static_cast<uint32_t>(bucketCount)));
  CIniSection* lineless = nullptr;
  for (int32_t index = bucket != nullptr ? bucket->count - 1 : -1; index >= 0; --index) {
    CIniSection* section = bucket->items[index].item;
    if (bucket->items[index].hash != hash || section == nullptr || section->key == nullptr ||
        !HashKeysMatch(section->key, sectionKey, caseSensitive != 0)) {
      continue;
    }
    if (HasLines(section)) return section;
    if (lineless == nullptr) lineless = section;
  }
  return lineless;
}

CIniSection* CIniFile::Remove(const char* sectionKey) {
  CIniSection* section = CHashList<CIniSection>::Remove(sectionKey);
  if (section != nullptr && section == defaultSection) defaultSection = nullptr;
  return section;
}

void CIniFile::DeleteAll() {
  defaultSection = nullptr;
  CHashList<CIniSection>::DeleteAll();
}

void CIniFile::RemoveAll() {
  defaultSection = nullptr;
  CHashList<CIniSection>::RemoveAll();
}

bool CIniFile::SetPath(const char* newPath) {
  IniText copy = CopyIniText(newPath);
  if (copy == nullptr) return false;
  path = std::move(copy);
  return true;
}

void CIniFile::Warn(const char* format, ...) {
  if (log == nullptr) return;
  CStr line(256);
  line.Format("Settings file %s: ", path != nullptr ? path.get() : "(text)");
  va_list arguments;
  va_start(arguments, format);
  CStr rest(256);
  rest.FormatV(format, arguments);
  va_end(arguments);
  line.AppendCStr(rest);
  log->Write(kLogKindWarning, kLogLevelCritical, line.GetTextOrEmpty());
}

int32_t CIniFile::Load(const char* newPath) {
  if (newPath == nullptr || *newPath == 0) return -2;
  if (!SetPath(newPath)) return -3;
  return ReadFile();
}

int32_t CIniFile::ReadFile() {
  if (path == nullptr) return -3;
  char* content = nullptr;
  const int32_t length = ReadFileData(path.get(), &content, nullptr, nullptr, "rb");
  IniText contentHolder(content);
  if (content == nullptr || length < 2) return -3;
  DeleteAll();
  return SetTextBytes(length, content);
}

int32_t CIniFile::SetTextBytes(int32_t count, const char* bytes) {
  if (bytes == nullptr || count <= 0) return -2;
  IniText copy(static_cast<char*>(malloc(static_cast<size_t>(count) + 1)));
  if (copy == nullptr) return -3;
  std::memcpy(copy.get(), bytes, static_cast<size_t>(count));
  copy.get()[count] = 0;
  int32_t zeroBytes = 0;
  int32_t firstZero = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (copy.get()[i] != 0) continue;
    if (firstZero < 0) firstZero = i;
    copy.get()[i] = ' ';
    ++zeroBytes;
  }
  if (zeroBytes > 0) {
    Warn("%d zero byte(s) read as blanks, the first on line %d", zeroBytes,
         CLineCounter(copy.get()).LineOf(copy.get() + firstZero));
  }
  return SetText(copy.get());
}

int32_t CIniFile::SetText(const char* newText) {
  if (newText == nullptr || *newText == 0) return -2;
  const size_t length = std::strlen(newText);
  if (length >= INT32_MAX - 16) return -3;
  // The copy is taken first: newText may be this object's own text.
  IniText buffer(strndup(newText, length));
  if (buffer == nullptr) return -3;
  text.AssignCString(buffer.get());
  return ParseSections(buffer.get(), static_cast<int32_t>(length));
}

// The sections are cut out of the buffer in place: a section's text ends where the next
// line that begins with '[' starts, and that line break is overwritten with a zero. Line
// numbers are counted in the text field, which holds the same bytes uncut.
int32_t CIniFile::ParseSections(char* buffer, int32_t length) {
  const char* original = text.GetTextOrEmpty();
  CLineCounter lines(original);
  auto lineOf = [&](const char* place) { return lines.LineOf(original + (place - buffer)); };

  char* start = buffer;
  if (length >= kUtf8ByteOrderMarkLength &&
      std::memcmp(buffer, kUtf8ByteOrderMark, kUtf8ByteOrderMarkLength) == 0) {
    start += kUtf8ByteOrderMarkLength;
  }
  char* position = std::strchr(start, '[');
  if (position == nullptr) {
    Warn("no section header found; no settings were read");
    return -3;
  }
  if (position != start && position[-1] != '\r' && position[-1] != '\n') {
    position = FindLineStartBracket(position);
  }
  if (position == nullptr) {
    Warn("no section header begins a line; no settings were read");
    return 0;
  }
  if (!HoldsOnlyBlanks(start, position)) {
    Warn("the text before the first section header (line %d) is ignored and is not written "
         "back",
         lineOf(position));
  }

  int32_t warnings = 0;
  while (position != nullptr) {
    char* next = FindLineStartBracket(position + 1);
    if (next != nullptr) next[-1] = 0;
    std::unique_ptr<CIniSection> section(new (std::nothrow) CIniSection(kIniBucketCount));
    if (section == nullptr) return -3;
    IniParseNotes notes;
    const int32_t result = section->Parse(position + 1, &notes);
    if (result == -3) return -3;
    if (result == 0) {
      // A Default section without lines is not written, so it does not take the place of
      // one that is.
      if (std::strcmp(section->GetNameAsRead(), kDefaultSectionName) == 0 &&
          (defaultSection == nullptr || HasLines(section.get()) || !HasLines(defaultSection))) {
        defaultSection = section.get();
      }
      AddItemAtTail(section.release(), 1, 1);
    } else if (++warnings <= kMaxParseWarnings) {
      Warn("the section header on line %d has no closing ']'; the section is ignored and is "
           "not written back",
           lineOf(position));
    }
    for (const char* dropped : notes.droppedLines) {
      if (++warnings > kMaxParseWarnings) continue;
      Warn("line %d begins with '=' and has no key; it is ignored and is not written back",
           lineOf(dropped));
    }
    position = next;
  }
  if (warnings > kMaxParseWarnings) {
    Warn("%d further problem(s) not listed", warnings - kMaxParseWarnings);
  }
  return 0;
}

int32_t CIniFile::Format(CStr& out) {
  for (const CIniSection* section = GetHead(); section != nullptr; section = section->next) {
    section->Format(out);
  }
  out.AppendChar('\n');
  return 0;
}

int32_t CIniFile::Save(const char* targetPath) {
  const char* target = targetPath != nullptr ? targetPath : path.get();
  CStr formatted(4096);
  Format(formatted);
  if (target == nullptr || formatted.GetLength() < 2) return -3;
  CAtomicFileWriter writer;
  if (!writer.Begin(target, saveMode) ||
      !writer.Write(formatted.GetData(), static_cast<size_t>(formatted.GetLength())) ||
      !writer.Commit()) {
    return -3;
  }
  text = std::move(formatted);
  return 0;
}

CIniSection* CIniFile::FindSectionOrDefault(const char* name) const {
  CIniSection* section = Find(name);
  return section != nullptr ? section : defaultSection;
}

CIniSection* CIniFile::GetOrCreateSection(const char* name) {
  if (name == nullptr) return nullptr;
  CIniSection* section = Find(name);
  if (section != nullptr) return section;
  std::unique_ptr<CIniSection> created(new (std::nothrow) CIniSection(kIniBucketCount));
  if (created == nullptr || !created->SetName(name)) return nullptr;
  section = created.release();
  AddItemAtTail(section, 1, 1);
  return section;
}

CIniLine* CIniFile::FindLineOrDefault(const char* section, const char* lineKey,
                                      bool* sectionFound) const {
  CIniSection* found = FindSectionOrDefault(section);
  *sectionFound = found != nullptr;
  if (found == nullptr) return nullptr;
  CIniLine* line = found->FindLine(lineKey);
  if (line == nullptr && defaultSection != nullptr && defaultSection != found) {
    line = defaultSection->FindLine(lineKey);
  }
  return line;
}

// The text a string read answers (the line's value, else the default) and its result:
// 0 when the line was found, -1 when the default stands, -2 for a missing key name.
int32_t CIniFile::ResolveString(const char* section, const char* lineKey, const char* defaultText,
                                const char** text) {
  *text = defaultText != nullptr ? defaultText : "";
  // A missing section answers -1 before a missing key name answers -2.
  if (lineKey == nullptr || *lineKey == 0) {
    return FindSectionOrDefault(section) == nullptr ? -1 : -2;
  }
  bool sectionFound = false;
  const CIniLine* line = FindLineOrDefault(section, lineKey, &sectionFound);
  if (line == nullptr) return -1;
  *text = line->GetValueText() != nullptr ? line->GetValueText() : "";
  return 0;
}

int32_t CIniFile::GetString(const char* section, const char* lineKey, CStr& out,
                            const char* defaultText) {
  const char* text = nullptr;
  int32_t result = ResolveString(section, lineKey, defaultText, &text);
  if (result == -2) return result;
  out.AssignCString(text);
  if (out.IsNotEmpty()) out.Trim();
  return result;
}

int32_t CIniFile::GetStringBuf(const char* section, const char* lineKey, CXStr& out,
                               const char* defaultText) {
  const char* text = nullptr;
  int32_t result = ResolveString(section, lineKey, defaultText, &text);
  if (result == -2) return result;
  out.SetText(text);
  if (out.IsNotEmpty()) out.Trim();
  return result;
}

int32_t CIniFile::GetInt(const char* section, const char* lineKey, int32_t& out,
                         int32_t defaultValue) {
  const char* text = nullptr;
  const int32_t result = ResolveString(section, lineKey, nullptr, &text);
  // Unlike the other number reads, an integer read gives the default for a missing key
  // name too.
  out = result == 0 ? ParseIntWithCommas(SkipBlanks(text)) : defaultValue;
  return result;
}

int32_t CIniFile::GetLong(const char* section, const char* lineKey, long& out,
                          long defaultValue) {
  const char* text = nullptr;
  const int32_t result = ResolveString(section, lineKey, nullptr, &text);
  if (result == -2) return result;
  out = result == 0 ? ParseLongWithCommas(SkipBlanks(text)) : defaultValue;
  return result;
}

int32_t CIniFile::GetBool(const char* section, const char* lineKey, int32_t& out,
                          int32_t defaultValue) {
  const char* text = nullptr;
  const int32_t result = ResolveString(section, lineKey, nullptr, &text);
  if (result == -2) return result;
  out = result == 0 ? (ParseBool(SkipBlanks(text)) ? 1 : 0) : defaultValue;
  return result;
}

int32_t CIniFile::SetString(const char* section, const char* lineKey, const char* valueText) {
  if (!IsWritableSectionName(section)) return -2;
  CIniSection* found = GetOrCreateSection(section);
  if (found == nullptr) return -3;
  if (lineKey == nullptr || *lineKey == 0) return -2;
  if (!IsWritableKey(lineKey) || !IsWritableValue(valueText)) return -2;
  return found->SetString(lineKey, valueText);
}

int32_t CIniFile::SetInt(const char* section, const char* lineKey, int32_t value) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", value);
  return SetString(section, lineKey, number);
}

int32_t CIniFile::SetLong(const char* section, const char* lineKey, long value) {
  char number[24];
  std::snprintf(number, sizeof number, "%ld", value);
  return SetString(section, lineKey, number);
}

int32_t CIniFile::SetBool(const char* section, const char* lineKey, int32_t value) {
  return SetInt(section, lineKey, value);
}

int32_t CIniFile::DeleteKey(const char* section, const char* lineKey) {
  if (section == nullptr || *section == 0) return -2;
  CIniSection* found = GetOrCreateSection(section);
  if (found == nullptr) return -3;
  if (lineKey == nullptr || *lineKey == 0) return -2;
  if (found->GetLines() == nullptr) return 0;
  return found->DeleteLine(lineKey);
}
