// CIniSection: parsing, writing and the line table of one section (see ini_section.h).
#include "shared/app/config/ini_section.h"

#include <cstring>
#include <new>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_split.h"

// Parse cuts the text in place, sets the section's names, then turns each remaining piece into a
// CIniLine and passes it to AddLine. AddLine creates the table on first use, so a section that got
// no line has none and Format leaves it out. The lookups and edits below go through the same
// table.
CIniSection::CIniSection(int32_t bucketCount) : bucketCount(bucketCount) {}

CIniSection::~CIniSection() = default;

bool CIniSection::SetName(const char* name) {
  if (name == nullptr) return false;
  // Both copies exist before either member changes, so a failure leaves the old names in place.
  IniText asRead = CopyIniText(name);
  char* lookup = strdup(name);
  if (asRead == nullptr || lookup == nullptr) {
    free(lookup);
    return false;
  }
  free(key);
  key = lookup;
  nameAsRead = std::move(asRead);
  return true;
}

int32_t CIniSection::Parse(char* text, IniParseNotes* notes) {
  if (text == nullptr || *text == 0) return -2;
  char* close = std::strchr(text, ']');
  if (close == nullptr) return -2;
  *close = 0;
  if (!SetName(text)) return -3;

  char* context = nullptr;
  for (char* piece = StrTokR(close + 1, "\r\n", &context); piece != nullptr;
       piece = StrTokR(nullptr, "\r\n", &context)) {
    std::unique_ptr<CIniLine> line(new (std::nothrow) CIniLine());
    if (line == nullptr) return -3;
    const int32_t result = line->Parse(piece);
    // Only -2 skips a piece and goes on. Other failures end the parse with -3, and the lines added
    // so far stay in the section.
    if (result == -2) {
      if (notes != nullptr) notes->droppedLines.push_back(piece);
      continue;
    }
    if (result != 0) return -3;
    if (AddLine(std::move(line)) != 0) return -3;
  }
  return 0;
}

void CIniSection::Format(CStr& out) const {
  if (lines == nullptr) return;
  out.AppendChar('[');
  out.Append(nameAsRead != nullptr ? nameAsRead.get() : "");
  out.Append("]\n");
  for (const CIniLine* line = lines->GetHead(); line != nullptr; line = line->next) {
    line->Format(out);
  }
  out.AppendChar('\n');
}

CIniLine* CIniSection::FindLine(const char* lineKey) const {
  return lines != nullptr ? lines->Find(lineKey) : nullptr;
}

int32_t CIniSection::AddLine(std::unique_ptr<CIniLine> line) {
  if (line == nullptr) return -3;
  if (lines == nullptr) {
    lines.reset(new (std::nothrow) CHashList<CIniLine>(bucketCount));
    if (lines == nullptr) return -3;
  }
  // After release() the unique_ptr no longer frees the line, so this must come after the last
  // early return.
  lines->AddItemAtTail(line.release(), 1, 1);
  return 0;
}

int32_t CIniSection::DeleteLine(const char* lineKey) {
  if (lines == nullptr) return -2;
  return lines->Delete(lineKey) ? 0 : -2;
}

int32_t CIniSection::SetString(const char* lineKey, const char* valueText) {
  CIniLine* line = FindLine(lineKey);
  if (line != nullptr) return line->SetValue(valueText) ? 0 : -3;
  // A null from MakeKeyLine ends as -3 through AddLine's null check.
  return AddLine(CIniLine::MakeKeyLine(lineKey, valueText));
}
