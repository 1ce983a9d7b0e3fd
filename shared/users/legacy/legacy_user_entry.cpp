// CLegacyUserEntry: the legacy user's text form, its fields and its address lists.
#include "shared/users/legacy/legacy_user_entry.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/web/http/http_request.h"

namespace {

// Keeps a user as "name=value" lines and holds the alias list, the white list and the spam
// counters as parsed copies beside them. FromText splits a text into lines and loads the copies,
// and FromRequest takes values from request variables instead. Until ToText writes them back,
// changed counters and aliases live in the members and not in the lines. Field access by name goes
// through FindLine, and SetField is where a changed line marks the entry as modified.
constexpr const char* const kCounterFields[] = {"Nspam", "Nnewspam", "Dspam", "Aspam"};

// Splits at commas and drops empty parts: "a,,b," gives "a" and "b". The terminating zero is
// handled like a comma, so the last part is stored too. Spaces are kept, and null gives an empty
// list.
std::vector<std::string> SplitList(const char* text) {
  std::vector<std::string> parts;
  if (text == nullptr) return parts;
  const char* start = text;
  for (const char* at = text;; at++) {
    if (*at == ',' || *at == 0) {
      if (at > start) parts.emplace_back(start, at);
      if (*at == 0) break;
      start = at + 1;
    }
  }
  return parts;
}

bool HasText(const char* text) { return text != nullptr && *text != 0; }

bool StartsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

const char* RequestVariable(CHTTPRequest& request, const char* name) {
  return request.GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true);
}

}  // namespace

// Answers the first line with this name, ignoring case, so of duplicate fields only the first
// counts. Requiring '=' right after the name keeps "e" from matching "email=x", and the size test
// before it keeps the index within the line.
int32_t CLegacyUserEntry::FindLine(const char* name) const {
  const size_t length = std::strlen(name);
  for (size_t index = 0; index < lines.size(); index++) {
    const std::string& line = lines[index];
    if (line.size() > length && line[length] == '=' &&
        strncasecmp(line.c_str(), name, length) == 0) {
      return static_cast<int32_t>(index);
    }
  }
  return -1;
}

// Null means that there is no such field, while "" means an empty one. The pointer leads into the
// stored line, so it must not be kept across a SetField or FromText.
const char* CLegacyUserEntry::GetField(const char* name) const {
  const int32_t index = FindLine(name);
  return index < 0 ? nullptr : lines[index].c_str() + std::strlen(name) + 1;
}

void CLegacyUserEntry::SetField(const char* name, const std::string& value) {
  std::string line = std::string(name) + "=" + value;
  // A line break in a value would make a field of its own when the text is read again.
  for (size_t at = std::strlen(name) + 1; at < line.size(); at++) {
    if (line[at] == '\r' || line[at] == '\n') line[at] = ' ';
  }
  const int32_t index = FindLine(name);
  if (index < 0) {
    // New fields go to the end, which keeps the order of the existing ones in the text.
    lines.push_back(std::move(line));
  } else if (std::strcmp(lines[index].c_str() + std::strlen(name) + 1,
                         line.c_str() + std::strlen(name) + 1) != 0) {
    lines[index] = std::move(line);
  } else {
    // Only the values were compared, so an equal value leaves the line, the spelling of its name
    // and the modified flag as they were.
    return;
  }
  modified = true;
}

// A missing field and one without a leading number both give 0. Leading spaces are skipped, which
// is what lets the padded counters written by ToText be read again.
int32_t CLegacyUserEntry::GetFieldInt(const char* name) const {
  const char* value = GetField(name);
  return value != nullptr ? static_cast<int32_t>(std::strtol(value, nullptr, 10)) : 0;
}

int64_t CLegacyUserEntry::GetFieldLong(const char* name) const {
  const char* value = GetField(name);
  return value != nullptr ? std::strtoll(value, nullptr, 10) : 0;
}

// The pointer is to the whole line, not to a name ending in zero: "u=dirk" comes back complete
// with nameLength 1. A line without '=' is all name.
const char* CLegacyUserEntry::GetFieldLine(int32_t index, int32_t& nameLength) const {
  nameLength = 0;
  if (index < 0 || index >= GetFieldCount()) return nullptr;
  const std::string& line = lines[index];
  const size_t equals = line.find('=');
  nameLength = static_cast<int32_t>(equals == std::string::npos ? line.size() : equals);
  return line.c_str();
}

// Null is kept for an index out of range; a line without '=' has the value "".
const char* CLegacyUserEntry::GetFieldValue(int32_t index) const {
  if (index < 0 || index >= GetFieldCount()) return nullptr;
  const std::string& line = lines[index];
  const size_t equals = line.find('=');
  return equals == std::string::npos ? "" : line.c_str() + equals + 1;
}

void CLegacyUserEntry::ReadCounters() {
  spamCount = GetFieldInt("Nspam");
  spamNew = GetFieldInt("Nnewspam");
  spamDate = GetFieldInt("Dspam");
  spamAlert = GetFieldInt("Aspam");
}

// The primary address goes in last, so the list covers every address of the user although the
// alias field does not store it.
void CLegacyUserEntry::BuildAliasList(const char* text) {
  aliases = SplitList(text);
  const char* primary = GetField("e");
  if (HasText(primary)) aliases->emplace_back(primary);
}

// An empty text leaves the lines alone and only rebuilds what is derived from them.
void CLegacyUserEntry::FromText(const std::string& text) {
  if (!text.empty()) {
    lines.clear();
    size_t start = 0;
    while (start < text.size()) {
      // Either character ends a line. In "u=a\r\ne=b" the piece between the two has no length and
      // is skipped, so both line-ending styles work and blank lines disappear.
      size_t end = text.find_first_of("\r\n", start);
      if (end == std::string::npos) end = text.size();
      if (end > start) lines.emplace_back(text, start, end - start);
      start = end + 1;
    }
  }
  modified = false;
  aliasesModified = false;
  ReadCounters();
  // Dropped so that the next GetWhiteList parses the new text instead of answering from the old
  // one.
  whiteList.reset();
  BuildAliasList(GetField("alias"));
}

// Writes the counters and aliases into the lines before joining them, so the call itself can set
// modified: a loaded "3" becomes a padded "3", which counts as a change.
std::string CLegacyUserEntry::ToText() {
  // Must stay in the order of kCounterFields, as the index pairs each number with its name.
  const int32_t counters[] = {spamCount, spamNew, spamDate, spamAlert};
  for (size_t index = 0; index < 4; index++) {
    char number[24];
    std::snprintf(number, sizeof number, "%8ld", static_cast<long>(counters[index]));
    SetField(kCounterFields[index], number);
  }
  std::string joined;
  // Without a list, as right after ClearAliases, the alias field is written empty.
  if (aliases) {
    const char* primaryText = GetField("e");
    const std::string primary = primaryText != nullptr ? primaryText : "";
    const size_t at = primary.rfind('@');
    const std::string domain = primary.empty() ? "*"
                               : at == std::string::npos ? primary
                                                         : primary.substr(at + 1);
    for (const std::string& alias : *aliases) {
      // The primary address is left out because BuildAliasList adds it again on loading.
      if (alias.empty() || strcasecmp(alias.c_str(), primary.c_str()) == 0) continue;
      if (!joined.empty()) joined += ',';
      joined += alias;
      if (alias.find_first_of("@*") == std::string::npos) joined += "@" + domain;
    }
  }
  SetField("alias", joined);
  std::string text;
  for (size_t index = 0; index < lines.size(); index++) {
    if (index > 0) text += '\n';
    text += lines[index];
  }
  return text;
}

void CLegacyUserEntry::FromRequest(CHTTPRequest& request) {
  modified = false;
  aliasesModified = false;
  ReadCounters();
  whiteList.reset();
  aliases = SplitList(RequestVariable(request, "a"));
  const char* name = RequestVariable(request, "u");
  const char* password = RequestVariable(request, "p");
  const char* address = RequestVariable(request, "e");
  const char* display = RequestVariable(request, "d");
  // The four values are stored together or not at all, so an incomplete form leaves the stored
  // account fields untouched.
  if (HasText(name) && HasText(password) && HasText(address) && HasText(display)) {
    SetField("u", name);
    SetField("p", password);
    SetField("e", address);
    SetField("d", display);
    // Comes after aliases took the form's list, so the address joins that list unless it is
    // already there in some letter case.
    AddAlias(address);
    const char* version = RequestVariable(request, "adminversion");
    SetField("AdminVersion", HasText(version) ? version : "n/a");
  }
  const char* blog = RequestVariable(request, "blogcreate");
  if (HasText(blog)) SetField("blogcreate", blog);
}

const std::vector<std::string>& CLegacyUserEntry::GetAliasList() {
  if (!aliases) BuildAliasList(GetField("alias"));
  return *aliases;
}

const char* CLegacyUserEntry::GetAlias(int32_t index) {
  const std::vector<std::string>& list = GetAliasList();
  return index >= 0 && index < static_cast<int32_t>(list.size()) ? list[index].c_str() : nullptr;
}

void CLegacyUserEntry::AddAlias(const std::string& address) {
  // Called for its effect: it makes sure the list exists before it is dereferenced below.
  GetAliasList();
  for (const std::string& alias : *aliases) {
    if (strcasecmp(alias.c_str(), address.c_str()) == 0) return;
  }
  aliases->push_back(address);
  // Only this flag is set, as the alias line itself changes no earlier than ToText.
  aliasesModified = true;
}

void CLegacyUserEntry::ClearAliases() {
  SetField("alias", "");
  // With the field already emptied, the next GetAliasList builds a list of just the primary
  // address, if there is one.
  aliases.reset();
}

// Parsed anew on each call and returned as the caller's own copy, unlike the alias and white
// lists.
std::vector<std::string> CLegacyUserEntry::GetSpamAliasList(bool withPrimary) const {
  std::vector<std::string> list = SplitList(GetField("spamalias"));
  const char* primary = GetField("e");
  if (withPrimary && HasText(primary)) list.emplace_back(primary);
  return list;
}

// Parsed on first use and then kept until FromText or FromRequest drops it, so setting "spamwlist"
// in between does not show here.
const std::vector<std::string>& CLegacyUserEntry::GetWhiteList() {
  if (!whiteList) whiteList = SplitList(GetField("spamwlist"));
  return *whiteList;
}

const char* CLegacyUserEntry::GetWhiteListItem(int32_t index) {
  const std::vector<std::string>& list = GetWhiteList();
  return index >= 0 && index < static_cast<int32_t>(list.size()) ? list[index].c_str() : nullptr;
}

// An entry without a status counts as active. The comparison is exact, so "Active" does not.
bool CLegacyUserEntry::IsActive() const {
  const char* status = GetField("status");
  return status == nullptr || std::strcmp(status, "active") == 0;
}

// The kind of account is told by a marker at the start of the password field: 1 for Active
// Directory, 2 for LDAP, and 0 for anything else, including no password field.
int32_t CLegacyUserEntry::IsDirectoryUser() const {
  const char* password = GetField("p");
  if (StartsWith(password, kActiveDirectoryMarker)) return 1;
  if (StartsWith(password, kLDAPMarker)) return 2;
  return 0;
}

std::string CLegacyUserEntry::GetKey() const {
  const char* key = GetField(keyByAddress ? "e" : "u");
  return key != nullptr ? key : "";
}
