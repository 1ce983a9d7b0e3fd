// Reading the name servers of resolv.conf.
#include "shared/platform/resolver_config.h"

#include <arpa/inet.h>

#include <cstdio>

#include "shared/platform/file_system.h"
#include "shared/platform/text_lines.h"

namespace {

// Turns resolv.conf text into a list of server addresses or a single local domain. The reading
// functions load the file through ReadConfigText and hand the string to the matching parsing
// function, which goes through it line by line. TrimLeft and KeywordArgument cut a line down to
// its argument, and IsAddressLiteral or IsDomainText decides whether it is kept. The helpers pass
// views into the text, so the text must outlive them; accepted words are copied into the caller's
// output.
constexpr std::string_view kNameServerKeyword = "nameserver";
constexpr std::string_view kDomainKeyword = "domain";
constexpr std::string_view kSearchKeyword = "search";
// resolv.conf lines are short; a file far larger than any real one is not read whole.
constexpr size_t kMaxConfigBytes = 1024 * 1024;

// The carriage return counts as a blank so that one left by a CRLF line end does not become part
// of the last word.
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

// Tries the word as IPv4, then as IPv6 with any zone cut off. Only the local copy is cut, so the
// caller still stores "fe80::1%eth0" whole.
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

// The first word behind keyword when the line begins with it (and a blank: "nameservers"
// is another keyword); empty otherwise.
std::string_view KeywordArgument(std::string_view line, std::string_view keyword) {
  if (line.substr(0, keyword.size()) != keyword) return std::string_view();
  std::string_view rest = line.substr(keyword.size());
  // A bare keyword and a longer word such as "nameservers" both end here with an empty view, which
  // callers take as no match.
  if (rest.empty() || !IsBlank(rest[0])) return std::string_view();
  return FirstWord(TrimLeft(rest));
}

// A domain name's bytes only: letters, digits, '-', '_' and '.'; no leading full stop.
bool IsDomainText(std::string_view word) {
  if (word.empty() || word.size() > 253 || word[0] == '.') return false;
  for (char c : word) {
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// The size is tested before each block, so a larger file is cut at 1 MiB and still counts as read.
bool ReadConfigText(const char* path, std::string* text) {
  text->clear();
  FsScopedStream stream(FsOpenStream(path, "rb"));
  if (stream == nullptr) return false;
  char block[4096];
  size_t got;
  while (text->size() < kMaxConfigBytes &&
         (got = fread(block, 1, sizeof block, stream.get())) > 0) {
    text->append(block, got);
  }
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
  return ferror(stream.get()) == 0;
}

}  // namespace

void ParseResolverNameServers(std::string_view text, std::vector<std::string>* servers) {
  servers->clear();
  ForEachTextLine(text, [servers](std::string_view line) {
    const std::string_view address = KeywordArgument(TrimLeft(line), kNameServerKeyword);
    if (IsAddressLiteral(address)) servers->emplace_back(address);
    return true;
  });
}

// True with an empty list means the file was read but names no valid server.
bool ReadResolverNameServers(const char* path, std::vector<std::string>* servers) {
  servers->clear();
  std::string text;
  if (!ReadConfigText(path, &text)) return false;
  ParseResolverNameServers(text, servers);
  return true;
}

void ParseResolverDomain(std::string_view text, std::string* domain) {
  domain->clear();
  ForEachTextLine(text, [domain](std::string_view line) {
    line = TrimLeft(line);
    std::string_view name = KeywordArgument(line, kDomainKeyword);
    if (name.empty()) name = KeywordArgument(line, kSearchKeyword);
    // A trailing full stop marks an absolute name; the domain is the same without it.
    if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
    // A lone "." keeps its full stop above and is refused here; a refused name leaves the one from
    // an earlier line in place.
    if (IsDomainText(name)) domain->assign(name);
    return true;
  });
}

bool ReadResolverDomain(const char* path, std::string* domain) {
  domain->clear();
  std::string text;
  if (!ReadConfigText(path, &text)) return false;
  ParseResolverDomain(text, domain);
  return true;
}
