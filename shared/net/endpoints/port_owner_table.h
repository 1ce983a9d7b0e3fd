// CPortOwnerTable: the machine's TCP and UDP endpoint tables with the programs that own
// them, so that a server about to bind its port can name the other programs that already
// listen there instead of silently sharing the port.
//
// Interface:
//   CPortOwnerTable(procRoot)   not loaded; procRoot is "/proc" except in tests;
//   Load() -> 0; -1 already loaded; -2 no process snapshot (the process table cannot be
//       listed); -3 the UDP table failed; -4 the TCP table failed. The tables come first,
//       then the snapshot of the processes that own their sockets;
//   FindPortOwners(port, owners, bindHost, ownProgramName) -> 0, or -5 when the table
//       cannot name owners: adds to owners (created when needed) the program of every
//       TCP listener on port (on the bind host's address, when one is given), each
//       program once; ownProgramName (when given) is left out; without owner
//       information every such listener is "Unknown". 0 with names: other programs
//       listen here; -5 with names: somebody, maybe this program itself, listens here;
//   ProcessNameOf(processId)    the executable file name of that process, "???" when the
//       snapshot has none;
//   HasOwnerInformation(), TcpRows(), UdpRows(), OwnerOf(row)   the loaded tables, for
//       callers that look at UDP ports or other states.
//
// Matching: rows are IPv4 endpoints (proc_net_tables.h: dual-stack IPv6 listeners on
// "::" count as 0.0.0.0). A bind host that is not a dotted address is resolved through
// the system's resolver; one that does not resolve, like no bind host or 0.0.0.0, sets no
// address filter. With a filter a listener counts when it is bound to that address or to
// 0.0.0.0, because Linux refuses a bind that overlaps a wildcard listener on the port.
//
// Concurrency: a stack object of one thread, made for one listener start.
//
// Security: the tables and the process names come from /proc and are parsed strictly
// (proc_net_tables.h, process_sockets.h); names only ever go into a log.
#ifndef SHARED_NET_ENDPOINTS_PORT_OWNER_TABLE_H
#define SHARED_NET_ENDPOINTS_PORT_OWNER_TABLE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/platform/host_address_lookup.h"
#include "shared/platform/proc_net_tables.h"
#include "shared/platform/process_sockets.h"

inline constexpr int32_t kPortTableAlreadyLoaded = -1;
inline constexpr int32_t kPortTableNoSnapshot = -2;
inline constexpr int32_t kPortTableUdpFailed = -3;
inline constexpr int32_t kPortTableTcpFailed = -4;
inline constexpr int32_t kPortOwnersUnknown = -5;

inline constexpr const char* kUnknownOwnerName = "Unknown";
inline constexpr const char* kNoProcessName = "???";

class CPortOwnerTable {
 public:
  explicit CPortOwnerTable(const char* procRoot = kProcRoot);

  int32_t Load();
  int32_t FindPortOwners(int32_t port, std::unique_ptr<CSZList>& owners, const char* bindHost,
                         const char* ownProgramName);
  CStr ProcessNameOf(uint32_t processId) const;

  bool HasOwnerInformation() const { return ownerInformation; }
  const std::vector<ProcNetEndpoint>& TcpRows() const { return tcpRows; }
  const std::vector<ProcNetEndpoint>& UdpRows() const { return udpRows; }
  uint32_t OwnerOf(const ProcNetEndpoint& row) const;

  // The resolver for bind hosts (tests hand in a stand-in).
  void SetAddressLookup(HostAddressLookup lookup) { addressLookup = lookup; }

 private:
  // The bind host's address (network order); false when no filter applies.
  bool BindFilter(const char* bindHost, uint32_t* address) const;
  // The owner's name as the search lists it: cut at ".exe", "???" when unknown.
  CStr OwnerName(const ProcNetEndpoint& row) const;

  std::string procRoot;
  bool loaded = false;
  bool ownerInformation = false;
  std::vector<ProcNetEndpoint> tcpRows;
  std::vector<ProcNetEndpoint> udpRows;
  ProcessSocketSnapshot snapshot;
  HostAddressLookup addressLookup = LookupHostAddresses;
};

// True when the end of a listed program's name is the start of ownProgramName (compared
// without regard to case over the shorter of the two), which names this program.
bool IsOwnProgramName(const char* name, const char* ownProgramName);

#endif  // SHARED_NET_ENDPOINTS_PORT_OWNER_TABLE_H
