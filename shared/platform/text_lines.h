// Walking the lines of a text the platform layer reads: service records, unit files and
// the output of system tools.
//
// Interface:
//   ForEachTextLine(text, visit)  calls visit(line) for each line in order, line being a
//       std::string_view without its LF and without a CR right before it; a last line
//       without LF counts, an empty text has no line. visit answers true to go on and
//       false to end the walk.
#ifndef SHARED_PLATFORM_TEXT_LINES_H
#define SHARED_PLATFORM_TEXT_LINES_H

#include <string_view>

template <typename Visit>
void ForEachTextLine(std::string_view text, Visit&& visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!visit(line)) return;
  }
}

#endif  // SHARED_PLATFORM_TEXT_LINES_H
