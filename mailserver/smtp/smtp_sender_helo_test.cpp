// Tests of the relay's greeting lines, smart host and local domain list, read through the
// shipped settings schema: how the placeholders of the HELO lines are filled, when the
// remote line turns into EHLO, the public identity taking over the shipped line, and the
// smart host's modes and login.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mailserver/smtp/smtp_sender.h"
#include "shared/app/config/config.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/endpoints/local_host_address.h"
#include "shared/net/host/host_info.h"
#include "shared/platform/host_name.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

class SMTPSenderHeloTest : public testing::Test {
 protected:
  void SetUp() override {
    CStr error;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
    std::string name;
    ASSERT_TRUE(ReadHostName(&name));
    hostName = name;
  }
  void TearDown() override {
    SetProcessHostInfo(nullptr);
    DNSDeleteResolver();
  }

  void Configure(CSMTPSender& sender, const std::string& settings) {
    CConfig config;
    config.SetText(settings.c_str());
    ASSERT_EQ(sender.Configure(config, schema.root.get(), nullptr), 1);
  }

  // The expected line with "{host}" standing for this machine's name.
  std::string WithHost(std::string line) const {
    for (size_t at; (at = line.find("{host}")) != std::string::npos;) line.replace(at, 6, hostName);
    return line;
  }

  // A folder of the test's own stands in for the program folder as the current folder:
  // what the sender writes where it runs (the SASL folder, the resolver's roots file)
  // goes there.
  ScopedTestFolder programFolder;
  ScopedCurrentFolder inProgramFolder{programFolder.Path()};
  CXMLDocument schema;
  std::string hostName;
};

// The public identity service's answer: this host is 203.0.113.5.
class FixedIdentity : public CExternalIdentitySource {
 public:
  int32_t Fetch(int32_t, int32_t, int32_t, int32_t* status, CStr* body) override {
    *status = 200;
    body->AssignCString("203.0.113.5 mail.example.net\r\n");
    return 0;
  }
};

TEST_F(SMTPSenderHeloTest, HeloLinesFromTheirSettings) {
  const struct {
    const char* settings;
    const char* remote;
    const char* local;
  } cases[] = {
      // Shipped lines, no public identity: the domain falls back to helodomain, then to
      // the host name for the remote line and to nothing (its dot trimmed) for the local one.
      {"[SMTPSender]\ntls=Never\n", "HELO {host}.{host}", "HELO {host}"},
      {"[SMTPSender]\ntls=Never\nhelodomain=helo.test\n", "HELO {host}.helo.test", "HELO {host}.helo.test"},
      {"[SMTPSender]\ntls=Never\nhelodomain=helo.test\n[SMTPServer]\ndomains=a.test,b.test\ndomainprimary=B.test\n",
       "HELO {host}.b.test", "HELO {host}.b.test"},
      // A bare name gets the command; blanks and dots go from both ends.
      {"[SMTPSender]\ntls=Never\nheloline=mail.example.com\nhelolinelocal=relay.local.\n",
       "HELO mail.example.com", "HELO relay.local"},
      {"[SMTPSender]\ntls=Never\nheloline=..EHLO out.example.com..\n", "EHLO out.example.com", "HELO {host}"},
      {"[SMTPSender]\ntls=Never\nheloline=\nhelolinelocal=\n", "HELO", "HELO"},
      // EHLO for a TLS policy, or for a smart host that logs in with LOGIN or NTLM; the
      // local line follows the mail server's LOGIN only.
      {"[SMTPSender]\ntls=WhenOffered\nheloline=mail.example.com\n", "EHLO mail.example.com", "HELO {host}"},
      // Only the command word counts and changes, never a name that holds its letters.
      {"[SMTPSender]\ntls=Never\nheloline=mail.othelo.test\n", "HELO mail.othelo.test", "HELO {host}"},
      {"[SMTPSender]\ntls=WhenOffered\nheloline=HELO MAIL.OTHELO.TEST\n", "EHLO MAIL.OTHELO.TEST", "HELO {host}"},
      {"[SMTPSender]\ntls=WhenOffered\nheloline=helo x.test\n", "EHLO x.test", "HELO {host}"},
      {"[SMTPSender]\ntls=Never\nheloline=mail.example.com\nusesmarthost=yes\nsmarthost=smart.test\n"
       "smartauthtype=LOGIN\n",
       "EHLO mail.example.com", "HELO {host}"},
      {"[SMTPSender]\ntls=Never\nheloline=mail.example.com\nusesmarthost=yes\nsmarthost=smart.test\n"
       "smartauthtype=NTLM\n",
       "EHLO mail.example.com", "HELO {host}"},
      {"[SMTPSender]\ntls=Never\nheloline=mail.example.com\nusesmarthost=yes\nsmarthost=smart.test\n"
       "smartauthtype=PLAIN\n",
       "HELO mail.example.com", "HELO {host}"},
      {"[SMTPSender]\ntls=Never\nheloline=mail.example.com\nusesmarthost=yes\nsmarthost=...\nsmartauthtype=LOGIN\n",
       "HELO mail.example.com", "HELO {host}"},
      {"[SMTPSender]\ntls=Never\nheloline=mail.example.com\nusesmarthost=no\nsmarthost=smart.test\n"
       "smartauthtype=LOGIN\n",
       "HELO mail.example.com", "HELO {host}"},
      {"[SMTPSender]\ntls=Never\nauthtype=LOGIN\nhelolinelocal=HELO <host>\n", "HELO {host}.{host}", "EHLO {host}"},
  };
  for (const auto& c : cases) {
    CSMTPSender sender;
    Configure(sender, c.settings);
    EXPECT_EQ(sender.GetRemoteHeloLine().GetTextOrEmpty(), WithHost(c.remote)) << c.settings;
    EXPECT_EQ(sender.GetLocalHeloLine().GetTextOrEmpty(), WithHost(c.local)) << c.settings;
  }
  EXPECT_STREQ(CSMTPSender().GetRemoteHeloLine().GetTextOrEmpty(), "HELO");  // before any settings
}

TEST_F(SMTPSenderHeloTest, PublicIdentityReplacesTheShippedRemoteLine) {
  SetProcessHostInfo(std::make_unique<CHostInfo>(1));
  GetProcessHostInfo()->SetExternalIdentitySource(std::make_unique<FixedIdentity>());
  const struct {
    const char* settings;
    const char* remote;
  } cases[] = {
      {"[SMTPSender]\ntls=Never\n", "HELO [203.0.113.5]"},
      {"[SMTPSender]\ntls=Never\nheloline=\n", "HELO [203.0.113.5]"},
      {"[SMTPSender]\n", "EHLO [203.0.113.5]"},  // shipped TLS policy: when offered
      {"[SMTPSender]\ntls=Never\nheloline=HELO <host>\n", "HELO {host}"},  // a line of one's own stays
  };
  for (const auto& c : cases) {
    CSMTPSender sender;
    Configure(sender, c.settings);
    EXPECT_EQ(sender.GetRemoteHeloLine().GetTextOrEmpty(), WithHost(c.remote)) << c.settings;
    EXPECT_STREQ(sender.GetExternalHostName().GetTextOrEmpty(), "mail.example.net");
    EXPECT_EQ(sender.GetLocalHostName().GetTextOrEmpty(), hostName);
  }
}

TEST_F(SMTPSenderHeloTest, SmartHostModesAndLogin) {
  // "<exchange>": this computer, at the address of its full DNS name.
  CStr local;
  GetLocalIPAddress(local);
  const std::string exchange = local.GetLength() > 0 ? local.GetTextOrEmpty() : "127.0.0.1";
  const struct {
    const char* settings;
    std::string host;
    int32_t port;
    int32_t mode;
  } cases[] = {
      {"usesmarthost=no\nsmarthost=smart.test\nsmartport=587\n", "", -1, 0},
      {"usesmarthost=yes\nsmarthost=smart.test\n", "smart.test", 25, 0},
      {"usesmarthost=yes\nsmarthost=smart.test\nsmartport=465\nsmartssl=yes\n", "smart.test", 465, 1},
      {"usesmarthost=yes\nsmarthost=smart.test\nsmartssltls=STARTTLSWhenOffered\nsmartssl=yes\n", "smart.test", 25, 2},
      {"usesmarthost=yes\nsmarthost=smart.test\nsmartport=587\nsmartssltls=STARTTLSRequired\n", "smart.test", 587, 3},
      {"usesmarthost=yes\nsmarthost=...\n", "", 25, 0},
      {"usesmarthost=yes\nsmarthost=<exchange>\n", exchange, 25, 0},
  };
  for (const auto& c : cases) {
    CSMTPSender sender;
    Configure(sender, std::string("[SMTPSender]\n") + c.settings);
    EXPECT_EQ(sender.GetSmartHost().host.GetTextOrEmpty(), c.host) << c.settings;
    EXPECT_EQ(sender.GetSmartHost().port, c.port) << c.settings;
    EXPECT_EQ(sender.GetSmartHost().ssl, c.mode) << c.settings;
  }

  CSMTPSender sender;
  Configure(sender,
            "[SMTPSender]\nusesmarthost=yes\nsmarthost=smart.test\nsmartauthtype=PLAIN\nsmartauthuser=relay\n"
            "smartauthpass=secret\nsmartauthid=boss\n");
  EXPECT_EQ(sender.GetSmartHostLogin().mechanisms, kSaslMechanismPlain);
  EXPECT_STREQ(sender.GetSmartHostLogin().userName.GetTextOrEmpty(), "relay");
  EXPECT_STREQ(sender.GetSmartHostLogin().password.GetTextOrEmpty(), "secret");
  EXPECT_STREQ(sender.GetSmartHostLogin().GetAuthenticationId(), "boss");
  // Turning the smart host off forgets its login too.
  Configure(sender, "[SMTPSender]\nusesmarthost=no\nsmartauthtype=PLAIN\nsmartauthuser=relay\n");
  EXPECT_EQ(sender.GetSmartHostLogin().mechanisms, 0);
  EXPECT_EQ(sender.GetSmartHost().port, -1);
}

TEST_F(SMTPSenderHeloTest, LocalDomainsAndPrimary) {
  CSMTPSender sender;
  Configure(sender, "[SMTPServer]\ndomains=example.org, *.example.net\ndomainprimary=other.test\n");
  EXPECT_EQ(sender.IsLocalDomain("EXAMPLE.org"), 1);
  EXPECT_EQ(sender.IsLocalDomain("mail.example.net"), 1);
  EXPECT_EQ(sender.IsLocalDomain("example.com"), 0);
  EXPECT_EQ(sender.IsLocalDomain(""), 0);
  EXPECT_STREQ(sender.GetPrimaryDomain().GetTextOrEmpty(), "example.org");  // the named one is not local
  Configure(sender, "");
  EXPECT_EQ(sender.IsLocalDomain("example.org"), 0);
}

}  // namespace
