// Entity tags of files and their comparison (see http_entity_tag.h).
#include "shared/web/http/http_entity_tag.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kWeakPrefix[] = "W/";

bool IsListBlank(char c) { return c == ' ' || c == '\t' || c == ','; }

// The tag at text (weak prefix and quotes included) ends at its closing quote; the end, or
// null when the text holds no quoted tag there.
const char* EntityTagEnd(const char* text) {
  if (std::strncmp(text, kWeakPrefix, sizeof kWeakPrefix - 1) == 0) text += sizeof kWeakPrefix - 1;
  if (*text != '"') return nullptr;
  const char* close = std::strchr(text + 1, '"');
  return close != nullptr ? close + 1 : nullptr;
}

bool TagsMatch(const char* a, size_t aLength, const char* b, size_t bLength, bool weak) {
  const size_t prefix = sizeof kWeakPrefix - 1;
  const bool aWeak = aLength >= prefix && std::strncmp(a, kWeakPrefix, prefix) == 0;
  const bool bWeak = bLength >= prefix && std::strncmp(b, kWeakPrefix, prefix) == 0;
  if (!weak && (aWeak || bWeak)) return false;
  const size_t aSkip = aWeak ? prefix : 0;
  const size_t bSkip = bWeak ? prefix : 0;
  return aLength - aSkip == bLength - bSkip && std::memcmp(a + aSkip, b + bSkip, aLength - aSkip) == 0;
}

}  // namespace

void AppendFileEntityTag(const FileStatus& status, CStr& out) {
  char text[80];
  std::snprintf(text, sizeof text, "\"%" PRIx64 "-%" PRIx64 ".%x\"", static_cast<uint64_t>(status.size),
                static_cast<uint64_t>(status.modifiedTime), static_cast<unsigned>(status.modifiedNanoseconds));
  out.Append(text);
}

bool EntityTagListMatches(const char* list, const char* tag, bool weak) {
  if (list == nullptr || tag == nullptr) return false;
  const size_t tagLength = std::strlen(tag);
  for (const char* at = list; *at != 0;) {
    while (IsListBlank(*at)) ++at;
    if (*at == 0) break;
    if (*at == '*') return tagLength > 0;
    const char* end = EntityTagEnd(at);
    // A list that is no list of tags names nothing.
    if (end == nullptr) return false;
    if (tagLength > 0 && TagsMatch(at, static_cast<size_t>(end - at), tag, tagLength, weak)) return true;
    at = end;
  }
  return false;
}
