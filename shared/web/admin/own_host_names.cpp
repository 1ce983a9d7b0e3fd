// The names a Host header may give this machine (see own_host_names.h).
#include "shared/web/admin/own_host_names.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/platform/host_name.h"
#include "shared/platform/interface_addresses.h"
#include "shared/web/admin/loopback_peer.h"

namespace {

// A port after the host: one to five digits, nothing else.
bool IsPortText(const char* text) {
  const size_t length = std::strlen(text);
  if (length == 0 || length > 5) return false;
  for (size_t index = 0; index < length; index++) {
    // The cast matters because isdigit is undefined for negative char values, which bytes above
    // 127 may be.
    if (!std::isdigit(static_cast<unsigned char>(text[index]))) return false;
  }
  return true;
}

// The host of "host[:port]" or "[address][:port]"; false when the text is malformed.
bool SplitHostAuthority(const char* text, std::string* host) {
  if (text == nullptr || *text == 0) return false;
  const char* port = nullptr;
  if (*text == '[') {
    const char* close = std::strchr(text, ']');
    if (close == nullptr) return false;
    // Takes the text between the brackets: "[::1]:80" gives the host "::1" and the port "80".
    host->assign(text + 1, static_cast<size_t>(close - text - 1));
    if (close[1] == ':') {
      port = close + 2;
    } else if (close[1] != 0) {
      return false;
    }
  } else {
    // The first colon ends the host, so an unbracketed "2001:db8::5" splits into "2001" and the
    // port "db8::5", which IsPortText refuses.
    const char* colon = std::strchr(text, ':');
    host->assign(text, colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text));
    if (colon != nullptr) port = colon + 1;
  }
  // A colon with nothing after it leaves port at an empty string, so "localhost:" is malformed.
  // The host may have been written even when the answer is false; callers use it only on true.
  return port == nullptr || IsPortText(port);
}

// The form names are kept and compared in: an address's canonical text, else the name in
// lower case without a final full stop.
std::string ComparableName(const std::string& name) {
  std::string comparable;
  // Addresses come first, so that "2001:DB8:0::5" and "2001:db8::5" end up as the same text.
  if (CanonicalAddressText(name.c_str(), &comparable)) return comparable;
  comparable = name;
  if (!comparable.empty() && comparable.back() == '.') comparable.pop_back();
  for (char& c : comparable) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  return comparable;
}

bool IsLocalHost(const std::string& host) {
  // The size test is needed because only nine bytes are compared: without it "localhost.example"
  // would count as local.
  return (host.size() == 9 && AsciiMemEqualNoCase(host.c_str(), "localhost", 9)) || IsLoopbackPeer(host.c_str());
}

}  // namespace

bool IsLocalHostAuthority(const char* text) {
  std::string host;
  return SplitHostAuthority(text, &host) && IsLocalHost(host);
}

void COwnHostNames::Load(const CSZList* listed) {
  // Starting from an empty list makes a reload drop names that are no longer listed.
  names.clear();
  std::string name;
  if (ReadHostName(&name)) Add(name);
  if (ReadFullyQualifiedHostName(&name)) Add(name);
  std::vector<std::string> addresses;
  ReadInterfaceAddresses(&addresses);
  for (const std::string& address : addresses) Add(address);
  for (int32_t index = 0; listed != nullptr && index < listed->GetCount(); index++) {
    const char* entry = listed->GetAt(index);
    if (entry != nullptr && *entry != 0) Add(entry);
  }
}

void COwnHostNames::Add(const std::string& name) {
  const std::string comparable = ComparableName(name);
  // Two spellings of one name are kept once, and a name that was only a full stop is empty by now
  // and is left out.
  if (!comparable.empty() && std::find(names.begin(), names.end(), comparable) == names.end()) {
    names.push_back(comparable);
  }
}

bool COwnHostNames::Names(const char* authority) const {
  std::string host;
  // ":23023" splits well, into an empty host and a valid port, so the empty host has to be refused
  // here.
  if (!SplitHostAuthority(authority, &host) || host.empty()) return false;
  if (IsLocalHost(host)) return true;
  return std::find(names.begin(), names.end(), ComparableName(host)) != names.end();
}
