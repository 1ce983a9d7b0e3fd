// Tests of the admin endpoint's settings: port (a zero keeps the old one), bind host,
// the allowed and disallowed address lists with their separators, and the password that
// switches between Digest logins and the loopback-only mode.
#include "shared/web/admin/service_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/app/config/config.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/web/http/http_request.h"

namespace {

// Drives the admin endpoint through its public calls: settings text goes in through Configure,
// then port, host, password state and address lists are read back, and request heads are put to
// AdmitRequestHead. The fixture holds the schema, the settings and one server. Each Configure call
// replaces the settings text but keeps the same server object, so within a test a later step sees
// what an earlier one left behind, and the order of the steps matters.
constexpr char kSchema[] = R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor>
  <config>
    <section uid="service" name="Service">
      <parameter uid="port" name="port"><type>number</type><default>10000</default></parameter>
      <parameter uid="host" name="host"><type>text</type><default></default></parameter>
      <parameter uid="allowedip" name="allowedip"><type>text</type><default></default></parameter>
      <parameter uid="disallowedip" name="disallowedip"><type>text</type><default></default></parameter>
    </section>
    <section uid="administrator" name="Administrator">
      <parameter uid="password" name="password"><type>password</type><default></default></parameter>
    </section>
  </config>
</configdescriptor>
)xml";

class ServiceServerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works with a schema that did
  // not parse.
  void SetUp() override {
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kSchema)), kSchema), 0);
  }
  // The old settings are deleted first, so a key missing from the new text is really missing and
  // does not linger from the call before.
  void Configure(const char* settings) {
    config.DeleteAll();
    config.SetText(settings);
    EXPECT_EQ(server.Configure(config, schema.root.get(), nullptr), 1);
  }

  CXMLDocument schema;
  CConfig config;
  // The owner is null because these tests stop at settings and admission; no action is carried
  // out.
  CServiceServer server{10000, nullptr};
};

// The three steps build on each other: the last one checks that 23456 from the second survives,
// while the password, absent from the last text, is gone again.
TEST_F(ServiceServerTest, PortHostAndPassword) {
  Configure("[Default]\n");
  EXPECT_EQ(server.GetPort(), 10000);
  EXPECT_STREQ(server.GetHost(), "");
  EXPECT_FALSE(server.GetHandler().HasPassword());

  Configure("[Service]\nport=23456\nhost=127.0.0.1\n[Administrator]\npassword=pw\n");
  EXPECT_EQ(server.GetPort(), 23456);
  EXPECT_STREQ(server.GetHost(), "127.0.0.1");
  EXPECT_TRUE(server.GetHandler().HasPassword());

  // A port of 0 cannot serve: the one in force stays.
  Configure("[Service]\nport=0\n");
  // 10000 here would mean that the zero had brought back the starting port instead of leaving the
  // current one alone.
  EXPECT_EQ(server.GetPort(), 23456);
  EXPECT_FALSE(server.GetHandler().HasPassword());
}

TEST_F(ServiceServerTest, AddressListsSplitAtEverySeparator) {
  struct Case {
    const char* address;
    bool allowed;
  };
  // One list with all the separators: the first two addresses are parted by a comma and a blank
  // together, and the doubled backslash is a single one in the settings. The last entry is a
  // pattern, checked below with 127.0.0.9.
  Configure("[Service]\nallowedip=10.0.0.1, 10.0.0.2+10.0.0.3|10.0.0.4/10.0.0.5\\127.0.0.*\n");
  const Case allowedOnly[] = {{"10.0.0.1", true},  {"10.0.0.2", true},  {"10.0.0.3", true},
                              {"10.0.0.4", true},  {"10.0.0.5", true},  {"127.0.0.9", true},
                              {"10.0.0.6", false}, {"192.168.1.1", false}};
  for (const Case& c : allowedOnly) {
    EXPECT_EQ(server.GetAccessList().IsAllowed(c.address, nullptr), c.allowed) << c.address;
  }
  Configure("[Service]\ndisallowedip=127.0.0.9 10.0.0.0\n");
  const Case denied[] = {{"127.0.0.9", false}, {"10.0.0.0", false}, {"127.0.0.1", true}};
  for (const Case& c : denied) {
    EXPECT_EQ(server.GetAccessList().IsAllowed(c.address, nullptr), c.allowed) << c.address;
  }
  // Emptied lists let everybody in again.
  Configure("[Default]\n");
  EXPECT_TRUE(server.GetAccessList().IsAllowed("127.0.0.9", nullptr));
}

// A request whose body is still to come is judged on its head: refused there (its body
// never read) when the head alone settles it, admitted otherwise.
TEST_F(ServiceServerTest, HeadsAreAdmittedOrRefusedBeforeTheirBodies) {
  // An empty password selects the loopback-only mode, and status 0 means admitted. An empty
  // refusal text is found in any response, so such a row checks the status alone.
  struct Case {
    const char* head;
    const char* peer;
    const char* password;
    int32_t status;
    const char* says;  // in the refusal
  };
  // The first three rows have no password, so the peer and the Host header decide. The others have
  // one: a foreign Origin gets 403 even from loopback, and a missing login gets 401. The last two
  // rows are admitted without a login on the head, as the head alone does not settle them.
  const Case cases[] = {
      {"POST /service?action=SETCONFIG HTTP/1.1\r\nHost: 127.0.0.1\r\n", "127.0.0.1", "", 0, ""},
      {"POST /service?action=SETCONFIG HTTP/1.1\r\nHost: 10.0.0.2\r\n", "10.0.0.1", "", 403,
       "only local connections"},
      {"POST /service?action=SETCONFIG HTTP/1.1\r\nHost: evil.example\r\n", "127.0.0.1", "", 403,
       "Host"},
      {"POST /service?action=SETCONFIG HTTP/1.1\r\nOrigin: http://evil.example\r\n", "127.0.0.1",
       "pw", 403, "Origin"},
      {"POST /service?action=SETCONFIG HTTP/1.1\r\nHost: a\r\n", "10.0.0.1", "pw", 401,
       "WWW-Authenticate: Digest"},
      {"POST /service?action=SETCONFIG HTTP/1.0\r\nContent-Type: text/plain\r\n", "10.0.0.1",
       "pw", 401, "Missing password"},
      {"POST /service?action=SETCONFIG HTTP/1.0\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\n",
       "10.0.0.1", "pw", 0, ""},
      {"POST /service?action=GETENCRYPT HTTP/1.1\r\nHost: a\r\n", "10.0.0.1", "pw", 0, ""},
  };
  for (const Case& c : cases) {
    // All rows share the server, so each sets its own password before its head is judged.
    Configure((std::string("[Administrator]\npassword=") + c.password + "\n").c_str());
    // The table's heads stop after a header line; this adds the length and the blank line that
    // ends the head. Five body bytes are announced and none supplied, so the body is still to
    // come.
    const std::string raw = std::string(c.head) + "Content-Length: 5\r\n\r\n";
    CStr text(raw.c_str());
    CHTTPRequest head;
    head.Load(0, c.peer, static_cast<int32_t>(raw.size()), &text, nullptr);
    CSendBuffer response(1024);
    CStr admission;
    EXPECT_EQ(server.AdmitRequestHead(head, response, admission), c.status) << c.head;
    EXPECT_NE(std::string(response.GetTextOrEmpty()).find(c.says), std::string::npos)
        << c.head << response.GetTextOrEmpty();
  }
}

}  // namespace
