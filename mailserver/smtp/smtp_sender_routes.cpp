// CSenderRouteTable and the domain tables of the SMTP sender. See smtp_sender_routes.h.
#include "mailserver/smtp/smtp_sender_routes.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "shared/base/files/file_queries.h"
#include "shared/base/strings/str_search.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Null gives an empty string. The cast to unsigned char matters because tolower is undefined for
// negative values, which bytes above 127 have where char is signed.
std::string Lower(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  // A non-blank character was found above, so the second search can't fail. For " ab " first is 1
  // and the last is 2, which gives a length of 2.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

void CSenderRouteTable::Clear() {
  exact.clear();
  wildcards.clear();
}

int32_t CSenderRouteTable::ReadFile(const char* path, CLogFile* log) {
  if (path == nullptr || *path == 0) {
    Clear();
    return 0;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    Clear();
    if (log != nullptr) log->Printf(kLogKindWarning, kLogLevelGeneral, "Could not read sender route file '%s'", path);
    return 0;
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const TimeValue time = GetFileModifiedTime(path);
  if (time == 0 || text.empty()) {
    Clear();
    if (!text.empty() || log == nullptr) return 0;
    log->Printf(kLogKindMessage, kLogLevelGeneral, "Sender route file '%s' is empty", path);
    return 0;
  }
  if (time <= fileTime) return 0;
  if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelGeneral, "Reading sender route file '%s'", path);
  fileTime = time;
  // The old routes go before parsing because ParseLine only appends; without this, the wildcards
  // of an earlier read would still match first.
  Clear();
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The file is opened in binary mode, so a CR LF ending leaves its CR here. It is dropped
    // before ParseLine, which logs a bad line as it stands.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!Trimmed(line).empty()) ParseLine(line, path, log);
  }
  return 1;
}

void CSenderRouteTable::ParseLine(const std::string& line, const char* path, CLogFile* log) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    // Empty fields are kept, so the later ones hold their positions: "a,,25" gives "a", "" and
    // "25".
    const size_t end = line.find_first_of(",\t", start);
    fields.push_back(Trimmed(line.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (fields.size() < 3) {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelDebug, "Error reading sender route file '%s', invalid route (%s)", path,
                  line.c_str());
    }
    return;
  }
  auto route = std::make_shared<CSenderRoute>();
  route->pattern = fields[0];
  // atoi yields 0 for text that doesn't start with a number, so a port of "x" becomes 0 and the
  // route is still kept.
  route->target.Set(fields[1].c_str(), std::atoi(fields[2].c_str()), 0);
  // A line with four fields names a user but no password, and its route gets no login.
  if (fields.size() >= 5) {
    const std::string& user = fields[3];
    const bool plain = (fields.size() >= 6 && Lower(fields[5].c_str()) == "plain") || user.empty();
    route->login.Set(plain ? kSaslMechanismPlain : kSaslMechanismLogin, user.c_str(), fields[4].c_str(), 0, nullptr);
  }
  if (route->pattern.find_first_of("*?") != std::string::npos) {
    wildcards.push_back(std::move(route));
  } else {
    exact[Lower(route->pattern.c_str())].push_back(std::move(route));
  }
}

// An exact pattern wins over a wildcard wherever the two stand in the file. The table owns the
// returned route, so the pointer must not be used after Clear or a new parse.
const CSenderRoute* CSenderRouteTable::Match(const char* sender) const {
  if (sender == nullptr || *sender == 0) return nullptr;
  const auto found = exact.find(Lower(sender));
  if (found != exact.end() && !found->second.empty()) return found->second.back().get();
  for (const auto& route : wildcards) {
    if (WildcardMatch(route->pattern.c_str(), sender, false)) return route.get();
  }
  return nullptr;
}

CDomainTable ParseDomainTable(const char* text) {
  CDomainTable table;
  const std::string all = text != nullptr ? text : "";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    const std::string token = Trimmed(all.substr(start, end - start));
    const size_t colon = token.find(':');
    // Only the first colon splits, so "Example.NET:relay.example:2526" stores "relay.example:2526"
    // under "example.net". Tokens without a colon are skipped, and a repeated domain takes the
    // later value.
    if (colon != std::string::npos) table[Lower(Trimmed(token.substr(0, colon)).c_str())] = Trimmed(token.substr(colon + 1));
    start = end + 1;
  }
  return table;
}

// The returned text belongs to the table and lasts only as long as its entry stays unchanged.
const char* FindDomainValue(const CDomainTable& table, const char* domain) {
  if (domain == nullptr || table.empty()) return nullptr;
  const auto found = table.find(Lower(domain));
  return found != table.end() ? found->second.c_str() : nullptr;
}
