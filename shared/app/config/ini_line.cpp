// CIniLine: parsing and writing one settings-file line (see ini_line.h).
#include "shared/app/config/ini_line.h"

#include <cstring>
#include <new>

#include "shared/base/strings/str.h"

IniText CopyIniText(const char* text) {
  return IniText(text != nullptr ? strdup(text) : nullptr);
}

CIniLine::~CIniLine() = default;

std::unique_ptr<CIniLine> CIniLine::MakeKeyLine(const char* keyText, const char* valueText) {
  std::unique_ptr<CIniLine> line(new (std::nothrow) CIniLine());
  if (line == nullptr || keyText == nullptr) return nullptr;
  // The key gets its own copy, apart from textAsRead, because the section's table lower-cases it
  // in place while Format must write the original spelling.
  line->key = strdup(keyText);
  line->textAsRead = CopyIniText(keyText);
  if (line->key == nullptr || line->textAsRead == nullptr) return nullptr;
  if (!line->SetValue(valueText)) return nullptr;
  return line;
}

// Expects a freshly made line: the free-line branch leaves key untouched, so a key from an earlier
// call would still mark it as a key line.
int32_t CIniLine::Parse(const char* line) {
  if (line == nullptr) return -2;
  const char* equals = std::strchr(line, '=');
  if (equals == nullptr) {
    textAsRead = CopyIniText(line);
    return textAsRead != nullptr ? 0 : -3;
  }
  if (equals == line) return -2;
  // Only the first '=' splits: "x==y" gives keyLength 1, key "x" and value "=y".
  const size_t keyLength = static_cast<size_t>(equals - line);
  textAsRead = IniText(strndup(line, keyLength));
  key = strndup(line, keyLength);
  if (textAsRead == nullptr || key == nullptr) return -3;
  return SetValue(equals[1] != 0 ? equals + 1 : nullptr) ? 0 : -3;
}

void CIniLine::Format(CStr& out) const {
  const char* text = textAsRead != nullptr ? textAsRead.get() : "";
  // "[k=v" is written as " [k=v"; read back, its key is " [k", so the next save adds no second
  // blank.
  if (text[0] == '[') out.AppendChar(' ');
  out.Append(text);
  if (key != nullptr) {
    out.AppendChar('=');
    if (valueText != nullptr) out.Append(valueText.get());
  }
  out.AppendChar('\n');
}

bool CIniLine::SetValue(const char* text) {
  if (text == nullptr) {
    valueText.reset();
    return true;
  }
  // Copying before the old value is freed keeps it on failure and lets text point into it.
  IniText copy = CopyIniText(text);
  if (copy == nullptr) return false;
  valueText = std::move(copy);
  return true;
}
