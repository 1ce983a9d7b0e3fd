// Tests of the /proc/net endpoint tables: strict row parsing (malformed and overlong
// lines), the IPv4 meaning of IPv6 rows, reading files in blocks, and the live tables
// against the sockets this test opens and against `ss`.
#include "shared/platform/proc_net_tables.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

// A well-formed row of the kernel's layout (IPv4 unless the local address is 32 digits).
std::string Row(const std::string& local, const std::string& state, const std::string& inode) {
  // A colon at position 32 means an IPv6 local address and gets a remote of the same width. Any
  // other text, malformed ones included, gets an IPv4 remote, so that in an IPv4 table only the
  // field under test is wrong.
  const std::string remote = local.find(':') == 32 ? std::string(32, '0') + ":0000"
                                                   : std::string("00000000:0000");
  // The words after the inode lie beyond the ten that the parser splits off and must not matter to
  // it.
  return "   0: " + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000   104        0 " + inode +
         " 1 0000000000000000 100 0 0 10 0\n";
}

uint32_t Address(const char* dotted) {
  in_addr parsed{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &parsed), 1);
  // s_addr is in network order, as localAddress is, so the two compare directly.
  return parsed.s_addr;
}

std::vector<ProcNetEndpoint> ParseTcp(const std::string& text, bool ipv6 = false) {
  std::vector<ProcNetEndpoint> rows;
  ParseProcNetTable(text, ProcNetProtocol::kTcp, ipv6, &rows);
  return rows;
}

TEST(ProcNetTables, ParsesTheKernelsRows) {
  // 0CEA is 12 * 256 + 234 = 3306 and 0019 is 25. The kernel states 0A, 01 and 06 must come out in
  // the other numbering as 2, 5 and 11. The last row's inode of 0 is valid.
  const std::string text = std::string(kHeader) + Row("0100007F:0CEA", "0A", "22134") +
                           Row("00000000:0019", "01", "5") + Row("0A00A8C0:D431", "06", "0");
  const std::vector<ProcNetEndpoint> rows = ParseTcp(text);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].localAddress, Address("127.0.0.1"));
  EXPECT_EQ(rows[0].localPort, 3306);
  EXPECT_EQ(rows[0].state, kTcpStateListen);
  EXPECT_EQ(rows[0].inode, 22134u);
  EXPECT_EQ(rows[1].localAddress, 0u);
  EXPECT_EQ(rows[1].localPort, 25);
  EXPECT_EQ(rows[1].state, kTcpStateEstablished);
  EXPECT_EQ(rows[2].localAddress, Address("192.168.0.10"));
  EXPECT_EQ(rows[2].state, kTcpStateTimeWait);

  std::vector<ProcNetEndpoint> udp;
  // State 07 would read as closed in a TCP table; for UDP it must be dropped to 0.
  ParseProcNetTable(Row("0100007F:0035", "07", "77"), ProcNetProtocol::kUdp, false, &udp);
  ASSERT_EQ(udp.size(), 1u);
  EXPECT_EQ(udp[0].state, 0);
  EXPECT_EQ(udp[0].localPort, 53);
}

TEST(ProcNetTables, SkipsEveryMalformedLineWhole) {
  const std::string good = Row("0100007F:0CEA", "0A", "22134");
  // Each text but the empty one ends in a newline, so that a good row placed after it starts its
  // own line. The header fails because its first word has no colon. The last text would parse as a
  // good row once its blanks are skipped; only the limit of 1024 bytes keeps it out.
  const std::string cases[] = {
      "   0: 0100007F:0CEA 00000000:0000 0A\n",                      // fields missing
      "   0: 0100007F:0CEA 00000000:0000 0A 00000000:00000000 00:00000000 00000000 104 0\n",
      Row("100007F:0CEA", "0A", "1"),                                // short address
      Row("0100007F0:0CEA", "0A", "1"),                              // long address
      Row("0100007F:CEA", "0A", "1"),                                // short port
      Row("0100007F:0CEAB", "0A", "1"),                              // long port
      Row("0100007G:0CEA", "0A", "1"),                               // not hex
      Row("0100007F0CEA", "0A", "1"),                                // no colon
      Row("0100007F:0CEA", "A", "1"),                                // short state
      Row("0100007F:0CEA", "0A", "12x"),                             // inode not decimal
      Row("0100007F:0CEA", "0A", "-1"),
      Row("0100007F:0CEA", "0A", "99999999999999999999999"),         // inode too long
      "   x: 0100007F:0CEA 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1 0 2\n",
      "   0 0100007F:0CEA 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1 0 2\n",
      "   0: 0100007F:0CEA 00000000:0000 0A 0000000000000000 00:00000000 00000000 1 0 2\n",
      "   0: 0100007F:0CEA 0000000:0000 0A 00000000:00000000 00:00000000 00000000 1 0 2\n",
      std::string(kHeader),
      "",
      std::string(2000, ' ') + good,  // longer than any real row
  };
  for (const std::string& line : cases) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(ParseTcp(line).empty());
    // A bad line never takes its neighbours with it.
    EXPECT_EQ(ParseTcp(good + line + good).size(), 2u);
  }
}

TEST(ProcNetTables, IPv6RowsCountOnlyWithAnIPv4Meaning) {
  const std::string zero(32, '0');
  // Four words of eight digits, each printed as a host number: the bytes 00 00 FF FF of the third
  // word appear as FFFF0000 on a little-endian host.
  const std::string mapped = "0000000000000000FFFF00000100007F";  // ::ffff:127.0.0.1
  // This row is well formed and is still left out, because no IPv4 endpoint can meet ::1.
  const std::string loopback6 = "00000000000000000000000001000000";  // ::1
  const std::string text = Row(zero + ":0019", "0A", "10") + Row(mapped + ":0050", "0A", "11") +
                           Row(loopback6 + ":0019", "0A", "12") +
                           Row("0100007F:0019", "0A", "13") +  // an IPv4 width in a v6 file
                           "   4: " + zero + ":0019 00000000:0000 0A 00000000:00000000 "
                           "00:00000000 00000000 0 0 14 1\n";  // a remote of IPv4 width
  const std::vector<ProcNetEndpoint> rows = ParseTcp(text, true);
  // Five rows go in; the loopback row has no IPv4 meaning and the last two mix address widths,
  // which leaves the first two.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].localAddress, 0u);
  EXPECT_EQ(rows[0].localPort, 25);
  EXPECT_TRUE(rows[0].fromIPv6Table);
  EXPECT_EQ(rows[1].localAddress, Address("127.0.0.1"));
  EXPECT_EQ(rows[1].localPort, 80);
}

TEST(ProcNetTables, ReadsFilesInBlocksAndNeedsOnlyTheIPv4Table) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  std::filesystem::create_directories(folder.Join("net"));
  std::vector<ProcNetEndpoint> rows;
  // The net folder exists but holds no tcp file yet, and without that one the read fails.
  EXPECT_FALSE(ReadProcNetTable(folder.Path().c_str(), ProcNetProtocol::kTcp, &rows));

  // Enough rows that lines cross the reader's block boundaries, and an overlong line
  // across one of them.
  std::string text = kHeader;
  // At roughly 128 bytes a row this makes several of the reader's 65536-byte blocks.
  const int kRows = 3000;
  for (int index = 0; index < kRows; ++index) {
    // 70000 bytes exceed one block, so the reader has to go on skipping in the next block and pick
    // up again at the newline. The row right after it must arrive whole.
    if (index == 1500) text += std::string(70000, 'x') + "\n";
    char local[16];
    // The port is index + 1 in four hex digits, so index 1500 gives 05DD, which is 1501. Any lost
    // or damaged row then shows up as a break in the sequence.
    snprintf(local, sizeof local, "0100007F:%04X", index + 1);
    text += Row(local, "0A", std::to_string(index + 100));
  }
  ASSERT_TRUE(WriteTestFile(folder.Join("net/tcp"), text));
  ASSERT_TRUE(ReadProcNetTable(folder.Path().c_str(), ProcNetProtocol::kTcp, &rows));
  // The header and the overlong line add no row, and the absent tcp6 file does not make the read
  // fail.
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
  for (int index = 0; index < kRows; ++index) {
    ASSERT_EQ(rows[index].localPort, index + 1);
    ASSERT_EQ(rows[index].inode, static_cast<uint64_t>(index + 100));
  }

  ASSERT_TRUE(
      WriteTestFile(folder.Join("net/tcp6"), Row(std::string(32, '0') + ":0019", "0A", "9")));
  // The vector still holds 3000 rows from the read before; 3001 and not 6001 shows that it is
  // cleared first.
  ASSERT_TRUE(ReadProcNetTable(folder.Path().c_str(), ProcNetProtocol::kTcp, &rows));
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows + 1));
  EXPECT_TRUE(rows.back().fromIPv6Table);
  // There is no udp file, and the rows of the earlier read must not survive the failure.
  EXPECT_FALSE(ReadProcNetTable(folder.Path().c_str(), ProcNetProtocol::kUdp, &rows));
  EXPECT_TRUE(rows.empty());
}

// A socket of this process bound to loopback at a port the system chose; listening when
// it is a TCP socket.
struct LiveSocket {
  int handle = -1;
  int port = 0;
  uint64_t inode = 0;

  // A failed step leaves handle at -1 or port at 0, so callers have to ask IsOpen before they use
  // the socket.
  LiveSocket(int family, int type) {
    handle = socket(family, type | SOCK_CLOEXEC, 0);
    if (handle < 0) return;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* address = reinterpret_cast<sockaddr_in*>(&storage);
      address->sin_family = AF_INET;
      address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *address;
    } else {
      auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
      address->sin6_family = AF_INET6;
      // Bound to the unspecified address, because a row for ::1 would be left out of the tables.
      address->sin6_addr = in6addr_any;
      length = sizeof *address;
    }
    if (bind(handle, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
      Close();
      return;
    }
    if (type == SOCK_STREAM && listen(handle, 4) != 0) {
      Close();
      return;
    }
    // getsockname takes the room available in length, so it is set back from the size used for the
    // bind.
    length = sizeof storage;
    getsockname(handle, reinterpret_cast<sockaddr*>(&storage), &length);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    // The inode that fstat gives for a socket is the number in the table's inode column.
    struct stat status {};
    if (fstat(handle, &status) == 0) inode = status.st_ino;
  }
  ~LiveSocket() { Close(); }
  void Close() {
    if (handle >= 0) close(handle);
    // Resetting the handle makes a second call harmless; otherwise the destructor could close a
    // descriptor that has since been given the same number.
    handle = -1;
  }
  bool IsOpen() const { return handle >= 0 && port != 0; }
};

// The pointer leads into rows and is void once the vector is read into again, so the live test
// looks its row up anew after each read.
const ProcNetEndpoint* FindRow(const std::vector<ProcNetEndpoint>& rows, int port) {
  for (const ProcNetEndpoint& row : rows) {
    if (row.localPort == port) return &row;
  }
  return nullptr;
}

TEST(ProcNetTables, LiveTablesShowThisProcessesSocketsAsSsDoes) {
  LiveSocket tcp(AF_INET, SOCK_STREAM);
  LiveSocket udp(AF_INET, SOCK_DGRAM);
  ASSERT_TRUE(tcp.IsOpen());
  ASSERT_TRUE(udp.IsOpen());

  std::vector<ProcNetEndpoint> rows;
  ASSERT_TRUE(ReadProcNetTable(kProcRoot, ProcNetProtocol::kTcp, &rows));
  const ProcNetEndpoint* row = FindRow(rows, tcp.port);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->state, kTcpStateListen);
  EXPECT_EQ(row->localAddress, Address("127.0.0.1"));
  EXPECT_EQ(row->inode, tcp.inode);
  const std::string port = std::to_string(tcp.port);
  // ss lists listening TCP sockets here with numeric addresses and no header, narrowed to this
  // port, as a second witness beside the parser.
  EXPECT_NE(RunCommand("ss -ltnH 'sport = :" + port + "'").find("127.0.0.1:" + port),
            std::string::npos);

  ASSERT_TRUE(ReadProcNetTable(kProcRoot, ProcNetProtocol::kUdp, &rows));
  row = FindRow(rows, udp.port);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->localAddress, Address("127.0.0.1"));
  EXPECT_EQ(row->inode, udp.inode);
  const std::string udpPort = std::to_string(udp.port);
  EXPECT_NE(RunCommand("ss -lunH 'sport = :" + udpPort + "'").find("127.0.0.1:" + udpPort),
            std::string::npos);

  LiveSocket dualStack(AF_INET6, SOCK_STREAM);
  // The IPv6 part comes last, so that skipping it on a machine without IPv6 loses none of the IPv4
  // checks above.
  if (!dualStack.IsOpen()) GTEST_SKIP() << "no IPv6 here";
  ASSERT_TRUE(ReadProcNetTable(kProcRoot, ProcNetProtocol::kTcp, &rows));
  row = FindRow(rows, dualStack.port);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->fromIPv6Table);
  EXPECT_EQ(row->localAddress, 0u);
  EXPECT_EQ(row->inode, dualStack.inode);
}

}  // namespace
