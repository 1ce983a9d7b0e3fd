// The machine's TCP and UDP endpoint tables, read from /proc/net, in place of IP Helper's
// GetTcpTable/GetUdpTable and their extended forms.
//
// Interface:
//   ProcNetEndpoint                  one row: state (TCP only, in IP Helper's numbering:
//                                    kTcpStateListen is 2), local IPv4 address (network
//                                    order), local port (host order) and the socket's
//                                    inode, which names its owner in the process table
//                                    (process_sockets.h);
//   ParseProcNetTable(text, protocol, ipv6, &rows)   appends the rows of one table's
//                                    text (ipv6: the text is of a tcp6 or udp6 file);
//   ReadProcNetTable(procRoot, protocol, &rows)
//                                    the rows of <procRoot>/net/tcp (udp) and, where the
//                                    kernel has IPv6, of tcp6 (udp6); false when the IPv4
//                                    table cannot be read. procRoot is "/proc" but for
//                                    tests.
//
// The tables are IPv4 tables, as IP Helper's AF_INET ones are. Rows of the IPv6 files
// count when their address has an IPv4 meaning: the unspecified address "::" (a
// dual-stack socket that also takes IPv4 on its port, so it reads as 0.0.0.0) and
// IPv4-mapped addresses (::ffff:a.b.c.d, as a.b.c.d). Rows of other IPv6 addresses never
// meet an IPv4 endpoint and are left out.
//
// Security: the text is parsed as untrusted input: a row counts only when its fields are
// all there, of the expected widths and digits; any other line is skipped whole; lines
// longer than any real row are skipped without being held in memory.
#ifndef SHARED_PLATFORM_PROC_NET_TABLES_H
#define SHARED_PLATFORM_PROC_NET_TABLES_H

#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr const char* kProcRoot = "/proc";

// TCP states in IP Helper's numbering (MIB_TCP_STATE).
inline constexpr int32_t kTcpStateClosed = 1;
inline constexpr int32_t kTcpStateListen = 2;
inline constexpr int32_t kTcpStateSynSent = 3;
inline constexpr int32_t kTcpStateSynReceived = 4;
inline constexpr int32_t kTcpStateEstablished = 5;
inline constexpr int32_t kTcpStateFinWait1 = 6;
inline constexpr int32_t kTcpStateFinWait2 = 7;
inline constexpr int32_t kTcpStateCloseWait = 8;
inline constexpr int32_t kTcpStateClosing = 9;
inline constexpr int32_t kTcpStateLastAck = 10;
inline constexpr int32_t kTcpStateTimeWait = 11;

enum class ProcNetProtocol { kTcp, kUdp };

struct ProcNetEndpoint {
  int32_t state = 0;          // kTcpState...; 0 for UDP rows and unknown states
  uint32_t localAddress = 0;  // network order; 0 is the any address
  int32_t localPort = 0;      // host order
  uint64_t inode = 0;         // 0 when the kernel names no socket inode
  bool fromIPv6Table = false;
};

void ParseProcNetTable(std::string_view text, ProcNetProtocol protocol, bool ipv6,
                       std::vector<ProcNetEndpoint>* rows);

bool ReadProcNetTable(const char* procRoot, ProcNetProtocol protocol,
                      std::vector<ProcNetEndpoint>* rows);

#endif  // SHARED_PLATFORM_PROC_NET_TABLES_H
