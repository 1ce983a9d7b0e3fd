// Tests of the endpoint tables and the search for port owners: this process's own TCP and
// UDP sockets against what `ss` reports, bind-address filters, leaving this program out,
// and made-up tables with and without owner information.
#include "shared/net/endpoints/port_owner_table.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/net_socket.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

// Reads the link to the executable, which gives the whole file name that the table is expected to
// report.
std::string OwnName() { return fs::read_symlink("/proc/self/exe").filename().string(); }

// A null list gives an empty vector, so tests can compare the result without checking whether a
// search created a list.
std::vector<std::string> Texts(const std::unique_ptr<CSZList>& list) {
  std::vector<std::string> texts;
  for (int32_t index = 0; list && index < list->GetCount(); ++index) {
    texts.emplace_back(list->GetAt(index));
  }
  return texts;
}

// A socket of this process on 127.0.0.1 at a port the system chose.
struct LoopbackSocket {
  int handle = kInvalidSocketHandle;
  // Stays 0 when opening, binding, listening or reading the name back fails; tests assert that it
  // is not 0 before they use the socket.
  int port = 0;

  LoopbackSocket(int kind, bool listening) {
    uint32_t loopback = 0;
    ParseDottedIPv4("127.0.0.1", &loopback);
    handle = NetSocketOpen(kind);
    // Binding to port 0 lets the system pick a free port, so tests do not collide with listeners
    // already on the machine. An early return keeps the handle, which the destructor still closes.
    if (handle < 0 || NetBind(handle, MakeSocketAddress(loopback, 0)) != 0) return;
    if (listening && NetListen(handle, 4) != 0) return;
    SocketAddress address;
    if (NetGetSocketName(handle, &address) == 0) port = SocketAddressPort(address);
  }
  ~LoopbackSocket() {
    if (handle >= 0) NetSocketClose(handle);
  }
};

// The process name and id `ss` gives for the socket on this port ("" and 0 when none).
struct SsOwner {
  std::string name;
  int pid = 0;
};
SsOwner AskSs(const std::string& options, int port) {
  const std::string output =
      RunCommand("ss " + options + " 'sport = :" + std::to_string(port) + "'");
  std::smatch match;
  SsOwner owner;
  // From text such as (("server",pid=123,fd=3)) this takes "server" and 123. Only the first owner
  // in the output is read.
  if (std::regex_search(output, match, std::regex("\\(\\(\"([^\"]+)\",pid=([0-9]+)"))) {
    owner.name = match[1];
    owner.pid = std::stoi(match[2]);
  }
  return owner;
}

TEST(PortOwnerTable, TcpListenerOfThisProcessAsSsNamesIt) {
  // Both sockets must be open before Load, since the table keeps the rows and owners as they were
  // at that moment. They stay open to the end of the test, so that ss can still see the listener.
  LoopbackSocket listener(kSocketStream, true);
  LoopbackSocket boundOnly(kSocketStream, false);
  ASSERT_NE(listener.port, 0);
  ASSERT_NE(boundOnly.port, 0);

  CPortOwnerTable table;
  ASSERT_EQ(table.Load(), 0);
  EXPECT_EQ(table.Load(), kPortTableAlreadyLoaded);
  ASSERT_TRUE(table.HasOwnerInformation());

  std::unique_ptr<CSZList> owners;
  EXPECT_EQ(table.FindPortOwners(listener.port, owners, nullptr, nullptr), 0);
  EXPECT_EQ(Texts(owners), std::vector<std::string>{OwnName()});
  const SsOwner ss = AskSs("-ltnpH", listener.port);
  EXPECT_EQ(ss.pid, getpid());
  // ss shows the kernel's command name, cut to 15 bytes.
  EXPECT_EQ(OwnName().substr(0, ss.name.size()), ss.name);
  EXPECT_FALSE(ss.name.empty());

  struct Filter {
    const char* bindHost;
    bool listed;
  } filters[] = {
      {"127.0.0.1", true}, {"localhost", true}, {"0.0.0.0", true}, {"", true},
      {"127.0.0.2", false},
  };
  for (const Filter& filter : filters) {
    SCOPED_TRACE(filter.bindHost);
    // FindPortOwners adds to a list it is given and never clears it, so without the reset a name
    // from the previous filter would make the next one look listed.
    owners.reset();
    EXPECT_EQ(table.FindPortOwners(listener.port, owners, filter.bindHost, nullptr), 0);
    EXPECT_EQ(owners != nullptr, filter.listed);
  }

  // This program itself (a restart of its listeners) is never listed.
  owners.reset();
  EXPECT_EQ(table.FindPortOwners(listener.port, owners, "127.0.0.1", OwnName().c_str()), 0);
  EXPECT_EQ(owners, nullptr);
  std::string upper = OwnName();
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(table.FindPortOwners(listener.port, owners, nullptr, upper.c_str()), 0);
  EXPECT_EQ(owners, nullptr);

  // A socket that is bound but does not listen owns no listener.
  EXPECT_EQ(table.FindPortOwners(boundOnly.port, owners, nullptr, nullptr), 0);
  EXPECT_EQ(owners, nullptr);
}

TEST(PortOwnerTable, UdpSocketOfThisProcessAsSsNamesIt) {
  LoopbackSocket udp(kSocketDatagram, false);
  ASSERT_NE(udp.port, 0);
  CPortOwnerTable table;
  ASSERT_EQ(table.Load(), 0);
  const ProcNetEndpoint* row = nullptr;
  // The port is unknown until the system picks it, so the row is searched by that port; the
  // assertion after the loop protects the dereferences below.
  for (const ProcNetEndpoint& candidate : table.UdpRows()) {
    if (candidate.localPort == udp.port) row = &candidate;
  }
  ASSERT_NE(row, nullptr);
  const SsOwner ss = AskSs("-lunpH", udp.port);
  EXPECT_EQ(ss.pid, getpid());
  EXPECT_EQ(table.OwnerOf(*row), static_cast<uint32_t>(ss.pid));
  EXPECT_STREQ(table.ProcessNameOf(table.OwnerOf(*row)).GetTextOrEmpty(), OwnName().c_str());
  // Only TCP listeners are searched.
  std::unique_ptr<CSZList> owners;
  EXPECT_EQ(table.FindPortOwners(udp.port, owners, nullptr, nullptr), 0);
  EXPECT_EQ(owners, nullptr);
}

// Every TCP listener of this process as `ss -ltnp` shows it (ports of the IPv4 endpoints
// and of the IPv6 ones that take IPv4: "[::]" and mapped addresses).
std::set<int> SsListenersOfThisProcess() {
  std::set<int> ports;
  // The comma ends the number: without it, "pid=12" would also be found in the line of process
  // 123.
  const std::string pidText = "pid=" + std::to_string(getpid()) + ",";
  std::istringstream lines(RunCommand("ss -ltnpH"));
  const std::regex local("^\\S+\\s+\\S+\\s+\\S+\\s+(\\S+):([0-9]+)\\s");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (line.find(pidText) == std::string::npos || !std::regex_search(line, match, local)) continue;
    const std::string address = match[1];
    const bool takesIPv4 = address[0] != '[' || address == "[::]" ||
                           address.rfind("[::ffff:", 0) == 0;
    if (takesIPv4) ports.insert(std::stoi(match[2]));
  }
  return ports;
}

TEST(PortOwnerTable, EveryListenerOfThisProcessAgreesWithSs) {
  std::vector<std::unique_ptr<LoopbackSocket>> listeners;
  for (int i = 0; i < 3; ++i) {
    listeners.push_back(std::make_unique<LoopbackSocket>(kSocketStream, true));
    ASSERT_NE(listeners.back()->port, 0);
  }
  LoopbackSocket boundOnly(kSocketStream, false);
  ASSERT_NE(boundOnly.port, 0);

  // The listeners are opened before both readings and closed after them, so ss and the table
  // describe the same set. Comparing whole sets also catches ports that only one side reports.
  const std::set<int> ss = SsListenersOfThisProcess();
  CPortOwnerTable table;
  ASSERT_EQ(table.Load(), 0);
  std::set<int> ours;
  for (const ProcNetEndpoint& row : table.TcpRows()) {
    if (row.state == kTcpStateListen && table.OwnerOf(row) == static_cast<uint32_t>(getpid())) {
      ours.insert(row.localPort);
    }
  }
  EXPECT_EQ(ours, ss);
  for (const auto& listener : listeners) EXPECT_EQ(ours.count(listener->port), 1u);
  EXPECT_EQ(ours.count(boundOnly.port), 0u);
}

// A made-up /proc: listeners on port 2525 on the wildcard address (inode 10), on
// 127.0.0.1 (11) and on 10.0.0.5 (14), a connection from that port (13), and a
// dual-stack IPv6 listener (15).
class MadeUpTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.IsValid());
    fs::create_directories(root.Join("net"));
    const std::string header = "  sl  local_address rem_address   st tx_queue rx_queue\n";
    ASSERT_TRUE(WriteTestFile(root.Join("net/tcp"),
                              header + Row("00000000:09DD", "0A", 10) +
                                  Row("0100007F:09DD", "0A", 11) + Row("0100007F:09DD", "01", 13) +
                                  Row("0500000A:09DD", "0A", 14)));
    ASSERT_TRUE(WriteTestFile(root.Join("net/tcp6"),
                              header + Row(std::string(32, '0') + ":09DD", "0A", 15)));
    // The table has no rows but must exist, since Load fails when the UDP table cannot be read.
    ASSERT_TRUE(WriteTestFile(root.Join("net/udp"), header));
  }

  static std::string Row(const std::string& local, const char* state, int inode) {
    // An IPv4 endpoint has 8 + 1 + 4 = 13 characters and an IPv6 one 32 + 1 + 4 = 37, so a length
    // above 20 tells that the remote address needs the wide form too.
    const std::string remote = local.size() > 20 ? std::string(32, '0') + ":0000" : "00000000:0000";
    // The inode must stay the tenth column, where the kernel's tables have it; the columns around
    // it are filler in the same layout.
    return "   0: " + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000     0        0 " + std::to_string(inode) +
           " 1 0000000000000000 100 0 0 10 0\n";
  }

  void AddProcess(int pid, int inode, const std::string& executable) {
    const std::string folder = root.Join(std::to_string(pid));
    fs::create_directories(folder + "/fd");
    // The link text "socket:[10]" is what ties a process to the row with inode 10. Neither link
    // needs an existing target, so no such program has to be installed.
    fs::create_symlink("socket:[" + std::to_string(inode) + "]", folder + "/fd/3");
    fs::create_symlink(executable, folder + "/exe");
  }

  std::vector<std::string> Owners(const char* bindHost, const char* ownName,
                                  int32_t* result = nullptr) {
    // Each call loads a fresh table, because an object loads only once and would not see processes
    // added after that. Processes must therefore be added before the call.
    CPortOwnerTable table(root.Path().c_str());
    EXPECT_EQ(table.Load(), 0);
    std::unique_ptr<CSZList> owners;
    const int32_t answer = table.FindPortOwners(2525, owners, bindHost, ownName);
    if (result != nullptr) *result = answer;
    return Texts(owners);
  }

  ScopedTestFolder root;
};

TEST_F(MadeUpTablesTest, WithoutOwnerInformationEveryListenerIsUnknown) {
  int32_t result = 0;
  // Four listeners collapse into one "Unknown", as a name is listed once. Passing the own name
  // changes nothing here.
  EXPECT_EQ(Owners(nullptr, "brindlowtarlen", &result), std::vector<std::string>{"Unknown"});
  EXPECT_EQ(result, kPortOwnersUnknown);
  // Only the two wildcard listeners, inodes 10 and 15, overlap this address, yet the answer is the
  // same single name.
  EXPECT_TRUE(Owners("192.0.2.1", nullptr, &result) == std::vector<std::string>{"Unknown"});
  EXPECT_EQ(result, kPortOwnersUnknown);
}

TEST_F(MadeUpTablesTest, OwnersByNameAndBindAddress) {
  AddProcess(70, 10, "/opt/mail/OtherMail.EXE");
  AddProcess(80, 11, "/usr/sbin/brindlowtarlen");
  // Only a trailing ".exe" is cut; one inside the name stays.
  AddProcess(90, 15, "/usr/sbin/dualstack.exed");
  // Inode 13 is a connection from the port and not a listener, so "client" must not appear in the
  // results below.
  AddProcess(95, 13, "/usr/bin/client");
  int32_t result = -1;
  // Inode 14 has no visible owner: another user's process.
  EXPECT_EQ(Owners(nullptr, "brindlowtarlen", &result),
            (std::vector<std::string>{"OtherMail", "???", "dualstack.exed"}));
  EXPECT_EQ(result, 0);
  // The names come in row order, first those of net/tcp and then the one of net/tcp6.
  EXPECT_EQ(Owners(nullptr, nullptr),
            (std::vector<std::string>{"OtherMail", "brindlowtarlen", "???", "dualstack.exed"}));
  EXPECT_EQ(Owners("10.0.0.5", "BRINDLOWTARLEN"),
            (std::vector<std::string>{"OtherMail", "???", "dualstack.exed"}));
  // Only the wildcard listeners overlap another address.
  EXPECT_EQ(Owners("127.0.0.2", nullptr), (std::vector<std::string>{"OtherMail", "dualstack.exed"}));

  CPortOwnerTable table(root.Path().c_str());
  ASSERT_EQ(table.Load(), 0);
  // ProcessNameOf keeps the extension; only the names listed by a search are cut.
  EXPECT_STREQ(table.ProcessNameOf(70).GetTextOrEmpty(), "OtherMail.EXE");
  EXPECT_STREQ(table.ProcessNameOf(12345).GetTextOrEmpty(), "???");
}

TEST_F(MadeUpTablesTest, TablesThatDoNotLoad) {
  fs::remove(root.Join("net/udp"));
  CPortOwnerTable withoutUdp(root.Path().c_str());
  EXPECT_EQ(withoutUdp.Load(), kPortTableUdpFailed);
  // Both tables are missing now, and the TCP code is expected because that table is read first.
  fs::remove(root.Join("net/tcp"));
  CPortOwnerTable withoutTcp(root.Path().c_str());
  EXPECT_EQ(withoutTcp.Load(), kPortTableTcpFailed);
  std::unique_ptr<CSZList> owners;
  // A search after a failed load is allowed: it has no rows to look at and says so with
  // kPortOwnersUnknown and no list.
  EXPECT_EQ(withoutTcp.FindPortOwners(2525, owners, nullptr, nullptr), kPortOwnersUnknown);
  EXPECT_EQ(owners, nullptr);
}

TEST(PortOwnerTable, OwnProgramName) {
  struct Case {
    const char* name;
    const char* own;
    bool same;
  } cases[] = {
      {"brindlowtarlen", "brindlowtarlen", true},
      {"BrindlowTarlen", "brindlowtarlen", true},
      {"brindlowtarl", "brindlowtarlen", true},      // a cut name compares its length
      {"x-brindlowtarlen", "brindlowtarlen", true},  // the end of the name counts
      {"kovra", "brindlowtarlen", false},
      {"sendmail", "brindlowtarlen", false},
      {"brindlowtarlen", "", false},
      {"", "brindlowtarlen", false},
  };
  // The trace names the pair of a failing case, since all cases share one expectation. The pairs
  // with an empty name expect false on either side, although an empty text is the start of every
  // name.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.own);
    EXPECT_EQ(IsOwnProgramName(c.name, c.own), c.same);
  }
}

}  // namespace
