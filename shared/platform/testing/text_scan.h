// Test helper: pieces of a program's output (a reply, a page, a log, a message) found by
// plain string search. std::regex's matcher recurses once for every character a pattern
// takes in, so a large reply overflows the test's stack and the test binary dies without
// a word; these searches keep a flat stack and take time in step with the text.
//
// Interface:
//   StartTags(text, name) -> every start tag "<name ...>" (or "<name .../>") of an element
//     of that name, whole, in order ("<results" is no tag of "result");
//   Elements(text, name) -> every such element whole, from its start tag to its end tag
//     "</name>" (elements of one name do not nest), or its empty-element tag alone;
//   TagAttribute(tag, name) -> the value of the attribute name="..." (or '...') of a tag,
//     "" when the tag has none; HasTagAttribute(tag, name) whether it has one;
//   TextBetween(text, before, after, from) -> the text between the first `before` at or
//     after `from` and the next `after` behind it, "" when either is missing;
//   AllBetween(text, before, after) -> every such piece, one after the other.
#ifndef SHARED_PLATFORM_TESTING_TEXT_SCAN_H
#define SHARED_PLATFORM_TESTING_TEXT_SCAN_H

#include <string>
#include <utility>
#include <vector>

// Where each start tag of the element begins and where it ends (behind its '>').
inline std::vector<std::pair<size_t, size_t>> StartTagSpans(const std::string& text, const std::string& name) {
  std::vector<std::pair<size_t, size_t>> spans;
  const std::string open = "<" + name;
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const size_t after = at + open.size();
    if (after >= text.size()) break;
    const char next = text[after];
    if (next != ' ' && next != '\t' && next != '\r' && next != '\n' && next != '/' && next != '>') continue;
    const size_t end = text.find('>', after);
    if (end == std::string::npos) break;
    spans.emplace_back(at, end + 1);
  }
  return spans;
}

inline std::vector<std::string> StartTags(const std::string& text, const std::string& name) {
  std::vector<std::string> tags;
  for (const auto& [start, end] : StartTagSpans(text, name)) tags.push_back(text.substr(start, end - start));
  return tags;
}

inline std::vector<std::string> Elements(const std::string& text, const std::string& name) {
  std::vector<std::string> elements;
  const std::string close = "</" + name + ">";
  for (const auto& [start, end] : StartTagSpans(text, name)) {
    if (text[end - 2] == '/') {
      elements.push_back(text.substr(start, end - start));
      continue;
    }
    const size_t closed = text.find(close, end);
    if (closed == std::string::npos) break;
    elements.push_back(text.substr(start, closed + close.size() - start));
  }
  return elements;
}

// Where the value of the attribute begins (behind its opening quote), npos when the tag
// has no such attribute.
inline size_t TagAttributeValueStart(const std::string& tag, const std::string& name) {
  for (size_t at = tag.find(name + "="); at != std::string::npos; at = tag.find(name + "=", at + 1)) {
    const char before = at > 0 ? tag[at - 1] : '<';
    if (before != ' ' && before != '\t' && before != '\r' && before != '\n') continue;
    const size_t open = at + name.size() + 1;
    if (open < tag.size() && (tag[open] == '"' || tag[open] == '\'') &&
        tag.find(tag[open], open + 1) != std::string::npos) {
      return open + 1;
    }
  }
  return std::string::npos;
}

inline bool HasTagAttribute(const std::string& tag, const std::string& name) {
  return TagAttributeValueStart(tag, name) != std::string::npos;
}

inline std::string TagAttribute(const std::string& tag, const std::string& name) {
  const size_t start = TagAttributeValueStart(tag, name);
  if (start == std::string::npos) return "";
  return tag.substr(start, tag.find(tag[start - 1], start) - start);
}

inline std::string TextBetween(const std::string& text, const std::string& before, const std::string& after,
                               size_t from = 0) {
  const size_t start = text.find(before, from);
  if (start == std::string::npos) return "";
  const size_t end = text.find(after, start + before.size());
  if (end == std::string::npos) return "";
  return text.substr(start + before.size(), end - start - before.size());
}

inline std::vector<std::string> AllBetween(const std::string& text, const std::string& before,
                                           const std::string& after) {
  std::vector<std::string> pieces;
  for (size_t start = text.find(before); start != std::string::npos;) {
    const size_t end = text.find(after, start + before.size());
    if (end == std::string::npos) break;
    pieces.push_back(text.substr(start + before.size(), end - start - before.size()));
    start = text.find(before, end + after.size());
  }
  return pieces;
}

#endif  // SHARED_PLATFORM_TESTING_TEXT_SCAN_H
