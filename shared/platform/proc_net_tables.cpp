// Parsing /proc/net/tcp, tcp6, udp and udp6.
//
// A row looks like this (the IPv6 files have 32 hex digits per address):
//    0: 0100007F:0CEA 00000000:0000 0A 00000000:00000000 00:00000000 00000000  104  0 22134 ...
//   sl  local        remote        st tx:rx             tr:when     retrnsmt   uid timeout inode
// Addresses are the kernel's 32-bit words printed in host byte order, so each word's
// value is the address's bytes as they lie in memory (network order); ports are printed
// in host order.
#include "shared/platform/proc_net_tables.h"

#include <cstring>
#include <string>

#include "shared/platform/file_system.h"
#include "shared/platform/text_lines.h"

namespace {

// The longest real row is about 180 bytes; anything far longer is not a row.
constexpr size_t kMaxLineBytes = 1024;
constexpr size_t kReadBlockBytes = 65536;
constexpr size_t kRowWords = 10;  // sl .. inode; later words vary between files
constexpr size_t kIPv4HexDigits = 8;
constexpr size_t kIPv6HexDigits = 32;
constexpr size_t kPortHexDigits = 4;
constexpr size_t kStateHexDigits = 2;
constexpr size_t kMaxDecimalDigits = 19;  // fits in 63 bits, no overflow check needed

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

uint32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  return static_cast<uint32_t>(c - 'a' + 10);
}

// Exactly `width` hex digits (width <= 8).
bool ParseHexWord(std::string_view text, size_t width, uint32_t* value) {
  if (text.size() != width) return false;
  uint32_t result = 0;
  for (char c : text) {
    if (!IsHexDigit(c)) return false;
    result = (result << 4) | HexValue(c);
  }
  *value = result;
  return true;
}

bool IsHexText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

bool ParseDecimal(std::string_view text, uint64_t* value) {
  if (text.empty() || text.size() > kMaxDecimalDigits) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

// "hex:hex", both parts non-empty.
bool IsHexPair(std::string_view text) {
  const size_t colon = text.find(':');
  return colon != std::string_view::npos && IsHexText(text.substr(0, colon)) &&
         IsHexText(text.substr(colon + 1));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Up to `maximum` blank-separated words of the line; the number found.
size_t SplitWords(std::string_view line, std::string_view* words, size_t maximum) {
  size_t count = 0;
  size_t position = 0;
  while (count < maximum) {
    while (position < line.size() && IsBlank(line[position])) ++position;
    if (position == line.size()) break;
    const size_t start = position;
    while (position < line.size() && !IsBlank(line[position])) ++position;
    words[count++] = line.substr(start, position - start);
  }
  return count;
}

int32_t StateFromKernel(uint32_t kernelState) {
  switch (kernelState) {
    case 1: return kTcpStateEstablished;
    case 2: return kTcpStateSynSent;
    case 3: return kTcpStateSynReceived;
    case 4: return kTcpStateFinWait1;
    case 5: return kTcpStateFinWait2;
    case 6: return kTcpStateTimeWait;
    case 7: return kTcpStateClosed;
    case 8: return kTcpStateCloseWait;
    case 9: return kTcpStateLastAck;
    case 10: return kTcpStateListen;
    case 11: return kTcpStateClosing;
    case 12: return kTcpStateSynReceived;  // TCP_NEW_SYN_RECV
    default: return 0;
  }
}

// The address's IPv4 meaning; false for a malformed text. *meaningful is false for an
// IPv6 address that no IPv4 endpoint can meet.
bool ParseAddress(std::string_view text, bool ipv6, uint32_t* address, bool* meaningful) {
  *meaningful = true;
  if (!ipv6) return ParseHexWord(text, kIPv4HexDigits, address);
  if (text.size() != kIPv6HexDigits) return false;
  unsigned char bytes[16];
  for (size_t word = 0; word < 4; ++word) {
    uint32_t value = 0;
    if (!ParseHexWord(text.substr(word * 8, 8), 8, &value)) return false;
    std::memcpy(bytes + word * 4, &value, sizeof value);
  }
  static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const unsigned char kZero[16] = {};
  if (std::memcmp(bytes, kZero, sizeof kZero) == 0) {
    *address = 0;
  } else if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
    std::memcpy(address, bytes + 12, sizeof *address);
  } else {
    *meaningful = false;
  }
  return true;
}

// "address:port".
bool ParseEndpoint(std::string_view text, bool ipv6, uint32_t* address, int32_t* port,
                   bool* meaningful) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  uint32_t portValue = 0;
  if (!ParseHexWord(text.substr(colon + 1), kPortHexDigits, &portValue)) return false;
  if (!ParseAddress(text.substr(0, colon), ipv6, address, meaningful)) return false;
  *port = static_cast<int32_t>(portValue);
  return true;
}

// True for a well-formed row with an IPv4 meaning.
bool ParseRow(std::string_view line, bool ipv6, ProcNetEndpoint* row) {
  std::string_view words[kRowWords];
  if (SplitWords(line, words, kRowWords) != kRowWords) return false;
  // "sl" is a decimal slot number with a colon.
  std::string_view slot = words[0];
  uint64_t number = 0;
  if (slot.size() < 2 || slot.back() != ':' ||
      !ParseDecimal(slot.substr(0, slot.size() - 1), &number)) {
    return false;
  }
  bool localMeaningful = false;
  bool remoteMeaningful = false;
  uint32_t remoteAddress = 0;
  int32_t remotePort = 0;
  if (!ParseEndpoint(words[1], ipv6, &row->localAddress, &row->localPort, &localMeaningful) ||
      !ParseEndpoint(words[2], ipv6, &remoteAddress, &remotePort, &remoteMeaningful)) {
    return false;
  }
  uint32_t kernelState = 0;
  if (!ParseHexWord(words[3], kStateHexDigits, &kernelState)) return false;
  if (!IsHexPair(words[4]) || !IsHexPair(words[5]) || !IsHexText(words[6])) return false;
  uint64_t uid = 0;
  uint64_t timeout = 0;
  if (!ParseDecimal(words[7], &uid) || !ParseDecimal(words[8], &timeout)) return false;
  if (!ParseDecimal(words[9], &row->inode)) return false;
  row->state = StateFromKernel(kernelState);
  row->fromIPv6Table = ipv6;
  return localMeaningful;
}

void TakeLine(std::string_view line, bool ipv6, ProcNetProtocol protocol,
              std::vector<ProcNetEndpoint>* rows) {
  ProcNetEndpoint row;
  if (!ParseRow(line, ipv6, &row)) return;
  if (protocol == ProcNetProtocol::kUdp) row.state = 0;
  rows->push_back(row);
}

// Feeds the file's lines to TakeLine a block at a time, so that a large table never sits
// in memory whole; false when the file cannot be opened or read.
bool ReadTableFile(const std::string& path, bool ipv6, ProcNetProtocol protocol,
                   std::vector<ProcNetEndpoint>* rows) {
  const int descriptor = FsOpenDescriptor(path.c_str(), kFsOpenRead, 0, nullptr);
  if (descriptor < 0) return false;
  std::string pending;   // the unfinished line carried into the next block
  bool skipping = false;  // inside an overlong line, up to its end
  std::string block(kReadBlockBytes, '\0');
  bool ok = true;
  for (;;) {
    const int64_t got = FsReadDescriptor(descriptor, block.data(), block.size());
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    std::string_view data(block.data(), static_cast<size_t>(got));
    while (!data.empty()) {
      const size_t end = data.find('\n');
      const std::string_view piece = data.substr(0, end);
      if (!skipping) {
        if (pending.size() + piece.size() > kMaxLineBytes) {
          pending.clear();
          skipping = true;
        } else {
          pending.append(piece);
        }
      }
      if (end == std::string_view::npos) break;
      if (!skipping) TakeLine(pending, ipv6, protocol, rows);
      pending.clear();
      skipping = false;
      data.remove_prefix(end + 1);
    }
  }
  if (ok && !skipping && !pending.empty()) TakeLine(pending, ipv6, protocol, rows);
  FsCloseDescriptor(descriptor);
  return ok;
}

}  // namespace

void ParseProcNetTable(std::string_view text, ProcNetProtocol protocol, bool ipv6,
                       std::vector<ProcNetEndpoint>* rows) {
  ForEachTextLine(text, [&](std::string_view line) {
    if (line.size() <= kMaxLineBytes) TakeLine(line, ipv6, protocol, rows);
    return true;
  });
}

bool ReadProcNetTable(const char* procRoot, ProcNetProtocol protocol,
                      std::vector<ProcNetEndpoint>* rows) {
  rows->clear();
  const std::string folder = std::string(procRoot != nullptr ? procRoot : kProcRoot) + "/net/";
  const char* name = protocol == ProcNetProtocol::kTcp ? "tcp" : "udp";
  if (!ReadTableFile(folder + name, false, protocol, rows)) {
    rows->clear();
    return false;
  }
  // A kernel without IPv6 has no such file; what the IPv4 table holds stands.
  std::vector<ProcNetEndpoint> ipv6Rows;
  if (ReadTableFile(folder + name + "6", true, protocol, &ipv6Rows)) {
    rows->insert(rows->end(), ipv6Rows.begin(), ipv6Rows.end());
  }
  return true;
}
