// CPSTAddressMap: reading the address rewrite map and applying it to e-mail headers.
#include "mailserver/archive/pst_address_map.h"

#include <strings.h>

#include <cstring>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/whole_files.h"
#include "shared/email/addresses/email_address.h"

namespace {

// Builds a table from the lines of the map file and replaces its keys in the headers of raw
// messages. Load comes first: without a table, Contains answers false and Apply changes nothing.
// Apply separates the headers, lets Rewrite edit that copy and joins the body back on. Rewrite
// uses the table unchecked and relies on Apply's null test.
constexpr char kArrow[] = "->";

// The bytes that may stand next to a whole address.
bool IsAddressBoundary(char c) {
  return c == '\0' || std::strchr("<> \t\r\n,;:\"'", c) != nullptr;
}

// The end of the header block: 0 for a text that begins with CR LF (no headers), else
// just past the first blank line; npos when there is none.
size_t FindHeaderBlockEnd(const std::string& text) {
  // An end of 0 makes the header block empty, so nothing in such a text is rewritten.
  if (text.compare(0, 2, "\r\n") == 0) return 0;
  const size_t crlf = text.find("\r\n\r\n");
  // A blank line that closes the text does not count here: "To: a@b\r\n\r\n" has 11 bytes and 7 +
  // 4 is not below 11. The answer is then npos, and the whole text is headers anyway.
  if (crlf != std::string::npos && crlf + 4 < text.size()) return crlf + 4;
  const size_t lf = text.find("\n\n");
  if (lf != std::string::npos) return lf + 2;
  return std::string::npos;
}

}  // namespace

bool CPSTAddressMap::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

int32_t CPSTAddressMap::Load() {
  // The old table goes first, so a file that has since vanished or become empty leaves no stale
  // entries.
  table.reset();
  if (!IsPathReadable(kPSTAddressMapFolder)) {
    CreateDirectoryPath(kPSTAddressMapFolder);
    SleepMs(50);
  }
  std::unique_ptr<CStr> content = ReadFileToStr(kPSTAddressMapFile, nullptr, nullptr, "rb");
  if (content == nullptr || content->GetLength() == 0) return 1;
  const std::string text(content->GetTextOrEmpty(), static_cast<size_t>(content->GetLength()));
  table = std::make_unique<Table>();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // The first arrow splits the line, and blanks around it stay part of the address or value.
    const size_t arrow = line.find(kArrow);
    if (arrow == std::string::npos) continue;
    const std::string from = line.substr(0, arrow);
    const std::string to = line.substr(arrow + std::strlen(kArrow));
    // This comparison minds case, so "Bob@x->bob@x" is kept as an entry.
    if (!to.empty() && to == from) continue;
    auto found = table->find(from);
    if (found == table->end()) {
      table->emplace(from, to);
      continue;
    }
    const std::string& value = found->second;
    // An entry whose value is empty or no valid address stays open to be replaced by a later line.
    const bool settled = (!value.empty() && IsValidAddressText(value.c_str(), false)) ||
                         strcasecmp(value.c_str(), to.c_str()) == 0;
    if (!settled) found->second = to;
  }
  return 1;
}

bool CPSTAddressMap::Contains(const char* address) const {
  if (table == nullptr || address == nullptr) return false;
  const auto found = table->find(address);
  return found != table->end() && !found->second.empty();
}

int32_t CPSTAddressMap::Rewrite(std::string& text) const {
  int32_t count = 0;
  for (const auto& [from, to] : *table) {
    // An empty key, as from the line "->x", would match at every position.
    if (from.empty()) continue;
    size_t at = 0;
    while (at + from.size() <= text.size()) {
      if (strncasecmp(text.c_str() + at, from.c_str(), from.size()) != 0) {
        at++;
        continue;
      }
      const char before = at == 0 ? '\0' : text[at - 1];
      const char after = at + from.size() < text.size() ? text[at + from.size()] : '\0';
      if (!IsAddressBoundary(before) || !IsAddressBoundary(after)) {
        at++;
        continue;
      }
      text.replace(at, from.size(), to);
      // Continuing after the inserted value keeps a value that contains its own key from being
      // replaced again without end.
      at += to.size();
      count++;
    }
  }
  return count;
}

void CPSTAddressMap::Apply(CStr& message) const {
  if (table == nullptr) return;
  const std::string text(message.GetTextOrEmpty(), static_cast<size_t>(message.GetLength()));
  const size_t end = FindHeaderBlockEnd(text);
  std::string block = end == std::string::npos ? text : text.substr(0, end);
  // With no replacement the message is not written back at all.
  if (Rewrite(block) == 0) return;
  if (end != std::string::npos) block.append(text, end, std::string::npos);
  message.SetBytes(static_cast<int32_t>(block.size()), block.data());
}
