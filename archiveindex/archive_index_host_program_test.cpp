// The built kovra with an allow list, as it serves a mail server on another host: the
// index and query ports still refuse a Host that is not this machine (a DNS name a web
// page rebound to it), and answer the names clients reach it by: localhost and the
// loopback addresses, this machine's host name and interface addresses, and the names
// the administrator lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archiveindex/archive_store_app.h"
#include "archiveindex/testing/port_client.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/host_name.h"
#include "shared/platform/interface_addresses.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/archive/archive_protocol.h"

namespace {

// The port sections with an allow list and a listed DNS alias.
std::string WithAllowList(std::string settings) {
  for (const char* section : {"[IndexServer]\r\n", "[QueryServer]\r\n"}) {
    const size_t at = settings.find(section);
    settings.insert(at + std::string(section).size(),
                    "allowedip=127.0.0.1\r\nhostnames=archive.example, mail-archive.example\r\n");
  }
  return settings;
}

class ArchiveIndexAllowList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(WriteTestFile(program.Path(program.Name() + ".cfg"),
                              WithAllowList(program.AdminSettings()) + "[Indexer]\r\ndir=./archive/\r\nnicejob=0\r\n"));
    std::filesystem::create_directories(program.Path("outbox"));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(WaitFor([&] {
      return GetFromPort(program, program.IndexPort(), "/?action=status").body.find(kArchiveBodyIdle) !=
             std::string::npos;
    })) << program.LogText();
  }

  // The status of a request to the port with that Host header.
  std::string StatusFor(int port, const std::string& target, const std::string& host, bool post) {
    std::vector<std::string> options{"-H", "Host: " + host};
    if (post) options.insert(options.begin(), {"--data", ""});
    return RequestToPort(program, port, target, options, false).status;
  }

  ProgramUnderTest program{QZV_KOVRA_PATH, kArchiveIndexProductName};
};

TEST_F(ArchiveIndexAllowList, AForeignHostIsRefusedAndTheMachinesOwnNamesAreAnswered) {
  const std::string message = "Message-ID: <host1@example.org>\r\nFrom: ann@example.org\r\nTo: bob@example.net\r\n"
                              "Subject: kept\r\n\r\nbody\r\n";
  const std::string path = program.Path("outbox/host1.eml");
  ASSERT_TRUE(WriteTestFile(path, message));
  ASSERT_EQ(PostToPort(program, program.IndexPort(), "/?action=add&index=eml", {"file=" + path}).status, "200");
  ASSERT_TRUE(WaitFor([&] {
    return ReplyAttribute(GetFromPort(program, program.QueryPort(), "/?action=query&index=eml&refresh=true").body,
                          "total") == "1";
  })) << ReadTestFile(program.Path("logs/Indexer.log"));

  const std::string query = std::to_string(program.QueryPort());
  const std::string index = std::to_string(program.IndexPort());
  // A rebound name reads a message, lists the archive or wipes it.
  const std::vector<std::string> foreign = {"evil.example:" + query, "evil.example",
                                            "archive.example.evil.example:" + query, "[::2]:" + query,
                                            "192.0.2.99:" + query};
  for (const std::string& host : foreign) {
    SCOPED_TRACE(host);
    EXPECT_EQ(StatusFor(program.QueryPort(), "/?action=geteml&ref=1", host, false), "403");
    EXPECT_EQ(StatusFor(program.QueryPort(), "/?action=query&index=eml", host, false), "403");
  }
  EXPECT_EQ(StatusFor(program.IndexPort(), "/?action=deleteindex&index=eml", "evil.example:" + index, true), "403");

  // The names this machine is reached by.
  std::vector<std::string> own = {"localhost:" + query, "127.0.0.1", "archive.example:" + query,
                                  "Mail-Archive.Example.:" + query};
  std::string name;
  ASSERT_TRUE(ReadHostName(&name));
  own.push_back(name + ":" + query);
  std::vector<std::string> addresses;
  ASSERT_TRUE(ReadInterfaceAddresses(&addresses));
  for (const std::string& address : addresses) {
    own.push_back((address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + query);
  }
  for (const std::string& host : own) {
    SCOPED_TRACE(host);
    const PortReply found = RequestToPort(program, program.QueryPort(), "/?action=query&index=eml",
                                          {"-H", "Host: " + host}, false);
    EXPECT_EQ(found.status, "200");
    EXPECT_EQ(ReplyAttribute(found.body, "total"), "1") << found.body;
  }
  EXPECT_EQ(StatusFor(program.IndexPort(), "/?action=status", "archive.example:" + index, false), "200");
}

}  // namespace
