// CEmail: subject prefixes and the importance and sensitivity a message is marked with,
// read from its header and set through added headers. See email.h.
#include <strings.h>

#include <cstring>

#include "shared/email/message/email.h"

namespace {

// The texts written for importance (indexes 0-2) and sensitivity (3-6). Sensitivity 3 is
// written as mail clients and ParseSensitivity read it (RFC 4021).
const char* const kMarkTexts[] = {"Normal", "High",    "Low",
                                  "Normal", "Personal", "Private", "Company-Confidential"};

// A header value with the blanks around it dropped: a field written "Importance:high"
// or one set by this program (its value held without the blank) reads like any other.
CStr TrimmedHeaderValue(const char* value) {
  CStr text;
  if (value == nullptr) return text;
  value += std::strspn(value, " \t\r\n");
  size_t length = std::strlen(value);
  while (length > 0 && std::strchr(" \t\r\n", value[length - 1]) != nullptr) --length;
  text.SetBytes(static_cast<int32_t>(length), value);
  return text;
}

}  // namespace

int32_t ParseImportance(const char* text) {
  if (text == nullptr) return 0;
  if (strcasecmp(text, "low") == 0) return -1;
  if (strcasecmp(text, "high") == 0) return 1;
  return 0;
}

int32_t ParseSensitivity(const char* text) {
  if (text == nullptr) return 0;
  if (strncasecmp(text, "Company-Confidential", 20) == 0) return 3;
  if (strncasecmp(text, "private", 7) == 0) return 2;
  if (strncasecmp(text, "personal", 8) == 0) return 1;
  return 0;
}

void CEmail::SetSubjectValue(const char* text) {
  subject.Empty();
  if (text != nullptr) subject.Append(text);
  subjectEdited = true;
}

void CEmail::AddSubjectPrefix(const char* prefix) {
  if (prefix == nullptr) return;
  const size_t length = std::strlen(prefix);
  const char* current = GetSubject();
  if (current == nullptr) {
    SetSubjectValue(prefix);
    decodedSubject = CStr(prefix);
    subjectDecoded = true;
    return;
  }
  if (std::strncmp(current, prefix, length) != 0) {
    CStr prefixed(prefix);
    prefixed.Append(current);
    SetSubjectValue(prefixed.GetTextOrEmpty());
  }
  // Not decoded yet: the next GetDecodedSubject decodes the prefixed subject, so its
  // encoded words are not handed on undecoded.
  if (!subjectDecoded) return;
  if (std::strncmp(decodedSubject.GetTextOrEmpty(), prefix, length) != 0) {
    CStr prefixed(prefix);
    prefixed.Append(decodedSubject.GetTextOrEmpty());
    decodedSubject = prefixed;
  }
}

int32_t CEmail::GetImportance() {
  static const char* const kNames[] = {"Importance:", "X-MSMail-Priority:", "X-Priority:"};
  for (const char* name : kNames) {
    const char* value = FindHeaderValue(static_cast<int32_t>(std::strlen(name)), name);
    if (value != nullptr) return ParseImportance(TrimmedHeaderValue(value).GetTextOrEmpty());
  }
  return 0;
}

bool CEmail::SetImportance(int32_t index) {
  if (index < 0 || index > 2) return false;
  static const int32_t kIndexOfLevel[] = {2, 0, 1};  // -1 low, 0 normal, 1 high
  if (index == kIndexOfLevel[GetImportance() + 1]) return false;
  SetHeader("Importance:", index == 0 ? "" : kMarkTexts[index]);
  RemoveHeaderLineAt(FindHeaderLineIndex("Importance:"));
  return true;
}

int32_t CEmail::GetSensitivity() {
  static const char kSensitivity[] = "Sensitivity:";
  const char* value = FindHeaderValue(sizeof kSensitivity - 1, kSensitivity);
  return value != nullptr ? ParseSensitivity(TrimmedHeaderValue(value).GetTextOrEmpty()) : 0;
}

void CEmail::SetSensitivity(int32_t index) {
  if (index < 0 || index > 3 || index == GetSensitivity()) return;
  SetHeader("Sensitivity:", index == 0 ? "" : kMarkTexts[index + 3]);
  RemoveHeaderLineAt(FindHeaderLineIndex("Sensitivity:"));
}
