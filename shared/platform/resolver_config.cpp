// Reading the name servers of resolv.conf.
#include "shared/platform/resolver_config.h"

#include <arpa/inet.h>

#include <cstdio>

#include "shared/platform/file_system.h"

namespace {

constexpr std::string_view kNameServerKeyword = "nameserver";
// resolv.conf lines are short; a file far larger than any real one is not read whole.
constexpr size_t kMaxConfigBytes = 1024 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimLeft(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  return text.substr(start);
}

std::string_view FirstWord(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  return text.substr(0, end);
}

bool IsAddressLiteral(std::string_view word) {
  if (word.empty() || word.size() >= INET6_ADDRSTRLEN + 64) return false;
  if (word.find('\0') != std::string_view::npos) return false;
  std::string address(word);
  unsigned char parsed[sizeof(struct in6_addr)];
  if (inet_pton(AF_INET, address.c_str(), parsed) == 1) return true;
  size_t zone = address.find('%');
  if (zone != std::string::npos) {
    if (zone + 1 == address.size()) return false;
    address.resize(zone);
  }
  return inet_pton(AF_INET6, address.c_str(), parsed) == 1;
}

void TakeLine(std::string_view line, std::vector<std::string>* servers) {
  line = TrimLeft(line);
  if (line.empty() || line[0] == '#' || line[0] == ';') return;
  if (line.substr(0, kNameServerKeyword.size()) != kNameServerKeyword) return;
  std::string_view rest = line.substr(kNameServerKeyword.size());
  if (rest.empty() || !IsBlank(rest[0])) return;  // "nameservers" is another keyword
  std::string_view address = FirstWord(TrimLeft(rest));
  if (IsAddressLiteral(address)) servers->emplace_back(address);
}

}  // namespace

void ParseResolverNameServers(std::string_view text, std::vector<std::string>* servers) {
  servers->clear();
  while (!text.empty()) {
    size_t end = text.find('\n');
    TakeLine(text.substr(0, end), servers);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

bool ReadResolverNameServers(const char* path, std::vector<std::string>* servers) {
  servers->clear();
  FsScopedStream stream(FsOpenStream(path, "rb"));
  if (stream == nullptr) return false;
  std::string text;
  char block[4096];
  size_t got;
  while (text.size() < kMaxConfigBytes &&
         (got = fread(block, 1, sizeof block, stream.get())) > 0) {
    text.append(block, got);
  }
  if (ferror(stream.get()) != 0) return false;
  ParseResolverNameServers(text, servers);
  return true;
}
