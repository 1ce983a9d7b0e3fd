// Tests of CMultiplexerListener: the settings of the plain and the TLS port, the
// certificate and its self-signed fall-back with their log lines, and binding: a port
// in use fails at once and binds on a later call once free, other programs on the port
// are named, the count of tries, bind errors and re-binding after a change.
#include "shared/net/multiplexer/multiplexer_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/app/config/testing/capturing_log.h"
#include "shared/net/certs/self_signed_certificate.h"
#include "shared/net/certs/testing/scoped_certificate_store.h"
#include "shared/net/host/host_info.h"
#include "shared/net/multiplexer/testing/listener_fixtures.h"
#include "shared/net/tls/tls_credential.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/platform/testing/test_pki.h"

namespace {

std::vector<std::string> Texts(const CSZList* list) {
  std::vector<std::string> texts;
  for (int32_t index = 0; list != nullptr && index < list->GetCount(); ++index) {
    texts.emplace_back(list->GetAt(index));
  }
  return texts;
}

std::string OwnName() {
  return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

bool CanConnect(int port) {
  auto client = std::make_unique<CSocket>();
  return client->Create(0, kSocketStream) == kNetOk &&
         client->Connect("127.0.0.1", port, 1) == kNetOk;
}

}  // namespace

// --- Settings ------------------------------------------------------------------------

class ListenerConfigureTest : public ListenerTlsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ListenerTlsTest::SetUp());
    SetCertificateIdentitySource([](CCertificateIdentity* identity) {
      identity->externalIdentity.SetText("127.0.0.1");
      identity->productName.SetText("Line Server");
    });
  }

  // Configure with the text as settings file; the self-signed certificate's creation
  // prints a line, which is swallowed.
  void Configure(CMultiplexerListener& listener, const std::string& text) {
    std::unique_ptr<CConfig> config = ListenerConfig(text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(listener.Configure(2525, 4650, *config, "line", schema.Root(), &log), 1);
    testing::internal::GetCapturedStdout();
  }

  CCapturingLog log;
};

TEST_F(ListenerConfigureTest, PlainPortSettings) {
  struct Case {
    const char* text;
    int32_t port;
    const char* host;
    std::vector<std::string> logged;
  } cases[] = {
      {"", 2525, "", {}},
      {"[LineServer]\nport=2600\nhost=127.0.0.1\n", 2600, "127.0.0.1", {}},
      {"[LineServer]\nportenable=no\nport=2600\nhost=127.0.0.1\n", 0, "", {}},
      {"[LineServer]\nlogips=\"127.0.0.1\",\"10.1.2.3\"\n", 2525, "",
       {"127.0.0.1", "10.1.2.3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CMultiplexerListener listener(25);
    Configure(listener, c.text);
    EXPECT_EQ(listener.GetPort(), c.port);
    EXPECT_STREQ(listener.GetHost(), c.host);
    EXPECT_EQ(Texts(listener.GetTrafficLogList()), c.logged);
    EXPECT_EQ(listener.GetSSLPort(), 0);
    EXPECT_EQ(listener.GetCredential(), nullptr);
  }
  EXPECT_TRUE(log.lines.empty()) << log.Joined();

  // The archive index service's configuration reads 0 for numbers without a default:
  // the server's own default port still holds.
  std::unique_ptr<CConfig> config = ListenerConfig("");
  config->keepPresetIntDefault = false;
  CMultiplexerListener listener(25);
  listener.Configure(2525, 4650, *config, "line", schema.Root(), &log);
  EXPECT_EQ(listener.GetPort(), 2525);
}

TEST_F(ListenerConfigureTest, CertificatesAndTheSelfSignedFallBack) {
  const std::string noName = "Your configuration must specify the name of a certificate to use SSL";
  const std::string fallBack =
      "Suitable certificate not found, using autocreated self-signed certificate '127.0.0.1'";
  struct Case {
    const char* settings;
    int32_t sslPort;
    const char* certificateName;
    std::vector<std::string> lines;
  } cases[] = {
      {"sslportenable=yes\nsslport=4700\n", 4700, "127.0.0.1",
       {noName, fallBack, "SSL configured on port 4700"}},
      {"sslportenable=yes\nsslcert=nothere\n", 4650, "127.0.0.1",
       {"Failed to find the specified certificate 'nothere'", fallBack,
        "SSL configured on port 4650"}},
      {"sslportenable=yes\nsslcert=LOCALHOST\nsslhost=127.0.0.1\n", 4650, "LOCALHOST",
       {"SSL configured on 127.0.0.1:4650"}},
      {"sslportenable=yes\nsslport=0\n", 0, "127.0.0.1",
       {noName, fallBack, "SSL configured on port 0 so disabled"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    log.lines.clear();
    CMultiplexerListener listener(25);
    Configure(listener, std::string("[LineServer]\n") + c.settings);
    // The certificate a TLS port serves is named with its subject and issuer.
    std::vector<std::string> lines;
    std::string serves;
    for (const std::string& line : log.lines) {
      if (line.rfind("SSL port ", 0) == 0) {
        serves = line;
      } else {
        lines.push_back(line);
      }
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(listener.GetSSLPort(), c.sslPort);
    ASSERT_NE(listener.GetCredential(), nullptr);
    EXPECT_EQ(listener.GetCredential()->IsLoaded(), 1);
    EXPECT_STREQ(listener.GetCredential()->GetCertificateName(), c.certificateName);
    EXPECT_EQ(listener.GetPort(), 2525);  // the plain port is untouched by TLS settings
    if (c.sslPort != 0) {
      EXPECT_EQ(serves, "SSL port " + std::to_string(c.sslPort) + " serves certificate '" + c.certificateName +
                            "' (subject " + listener.GetCredential()->GetSubject() + ", issuer " +
                            listener.GetCredential()->GetIssuer() + ")");
    }
  }
}

// The certificate is read again at every configuration: the same one stays in use, another
// one (a new name, a file, a certificate put in the store meanwhile) replaces it, and one
// that cannot be used leaves the one in use.
TEST_F(ListenerConfigureTest, TheCertificateFollowsEveryConfiguration) {
  const TestPki& pki = GetTestPki();
  ASSERT_TRUE(pki.ok);
  CMultiplexerListener listener(25);
  Configure(listener, "[LineServer]\nsslportenable=yes\nsslcert=localhost\n");
  CTLSCredential* first = listener.GetCredential();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->GetIssuer().find("QZV Test CA"), std::string::npos) << first->GetIssuer();
  Configure(listener, "[LineServer]\nsslportenable=yes\nsslcert=localhost\n");
  EXPECT_EQ(listener.GetCredential(), first);
  // A name the store does not know: the self-signed certificate from now on.
  Configure(listener, "[LineServer]\nsslportenable=yes\nsslcert=other\nsslport=4701\n");
  ASSERT_NE(listener.GetCredential(), nullptr);
  EXPECT_STREQ(listener.GetCredential()->GetCertificateName(), "127.0.0.1");
  EXPECT_EQ(listener.GetSSLPort(), 4701);

  const struct {
    std::string certificate;
    std::string key;
    bool loads;
  } files[] = {
      {pki.serverCertificate, pki.serverKey, true},  // certificate and key files
      {pki.serverBundle, "", true},                  // both in one file
      {pki.serverCertificate, pki.caKey, false},     // a key of another certificate
      {pki.serverCertificate, "", false},            // no key at all
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.certificate + " " + f.key);
    Configure(listener, "[LineServer]\nsslportenable=yes\nsslcert=other\n");
    CTLSCredential* before = listener.GetCredential();
    log.lines.clear();
    Configure(listener, "[LineServer]\nsslportenable=yes\nsslcert=" + f.certificate + "\nsslpkey=" + f.key + "\n");
    ASSERT_NE(listener.GetCredential(), nullptr);
    if (f.loads) {
      EXPECT_STREQ(listener.GetCredential()->GetCertificateName(), f.certificate.c_str());
      EXPECT_EQ(listener.GetCredential()->GetFingerprint(), first->GetFingerprint());
    } else {
      EXPECT_EQ(listener.GetCredential(), before);
      ASSERT_FALSE(log.lines.empty());
      EXPECT_EQ(log.lines[0].rfind("AcquireCredentialsHandle failed", 0), 0u) << log.Joined();
    }
  }

  // Port 0 closes the TLS port an earlier configuration opened; off, TLS lets go of it.
  Configure(listener, "[LineServer]\nsslportenable=yes\nsslcert=localhost\nsslport=0\n");
  EXPECT_EQ(listener.GetSSLPort(), 0);
  EXPECT_NE(listener.GetCredential(), nullptr);
  Configure(listener, "[LineServer]\n");
  EXPECT_EQ(listener.GetCredential(), nullptr);
  EXPECT_EQ(listener.GetSSLPort(), 0);
}

TEST_F(ListenerConfigureTest, NoUsableCertificateLeavesTheTlsPortClosed) {
  // Nothing to name a self-signed certificate with: the fall-back fails too.
  if (GetProcessHostInfo() != nullptr) GTEST_SKIP() << "the host information names this host";
  SetCertificateIdentitySource([](CCertificateIdentity*) {});
  CMultiplexerListener listener(25);
  Configure(listener, "[LineServer]\nsslportenable=yes\nsslport=4700\n");
  EXPECT_EQ(listener.GetCredential(), nullptr);
  EXPECT_EQ(listener.GetSSLPort(), 0);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), "No certificate specified");
  int32_t plainStatus = 1;
  int32_t sslStatus = 1;
  listener.SetPort(0);
  EXPECT_EQ(listener.StartListening(&plainStatus, &sslStatus, nullptr, nullptr), 1);
  EXPECT_EQ(sslStatus, kListenOk);  // nothing configured, nothing to report
}

TEST(ReportSSLCredentialError, TextsByCode) {
  struct Case {
    int32_t code;
    const char* name;
    const char* line;
  } cases[] = {
      {kTLSCredentialUnusable, "mail",
       "AcquireCredentialsHandle failed to get suitable credentials using the specified "
       "certificate (0x8009030e) (mail)"},
      {kTLSCredentialNotFound, "mail", "Failed to find the specified certificate 'mail'"},
      {kTLSCredentialNotFound, "", "No certificate specified"},
      {-1, "mail", "Unknown SSL error"},
  };
  for (const Case& c : cases) {
    CCapturingLog log;
    ReportSSLCredentialError(&log, c.code, kTLSStatusNoCredentials, c.name, nullptr);
    EXPECT_EQ(log.lines, std::vector<std::string>{c.line});
  }
  ReportSSLCredentialError(nullptr, -1, 0, nullptr, nullptr);  // no log: nothing happens
}

// --- Binding -------------------------------------------------------------------------

class ListenerBindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    listener.SetHost("127.0.0.1");
    listener.SetPort(port);
  }

  // One StartListening; answers the plain status and checks that it did not sleep
  // between tries (a try that slept would take 6 s; naming the port's owners reads /proc,
  // which is slow under the sanitizers, so the bound leaves room for that).
  int32_t Start(const char* ownProgramName = nullptr) {
    owners.reset();
    int32_t plainStatus = 1;
    int32_t sslStatus = 1;
    const auto before = std::chrono::steady_clock::now();
    listener.StartListening(&plainStatus, &sslStatus, &owners, ownProgramName);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(5000));
    EXPECT_EQ(sslStatus, kListenOk);
    return plainStatus;
  }

  int port = 0;
  CMultiplexerListener listener{0};
  std::unique_ptr<CSZList> owners;
};

TEST_F(ListenerBindTest, PortInUseFailsAtOnceAndBindsOnALaterCallWhenFree) {
  PortBlocker blocker(port);
  ASSERT_TRUE(blocker.listening);
  EXPECT_EQ(Start(), kListenBindFailed);
  EXPECT_STREQ(listener.GetLastError(), kPortInUseText);
  EXPECT_EQ(listener.GetBindTries(), 1);
  EXPECT_EQ(Start(), kListenBindFailed);
  EXPECT_EQ(listener.GetBindTries(), 2);
  EXPECT_FALSE(listener.IsListening());
  blocker.Release();
  EXPECT_EQ(Start(), kListenOk);
  EXPECT_TRUE(listener.IsListening());
  EXPECT_EQ(listener.GetBindTries(), 0);
  EXPECT_TRUE(CanConnect(port));
  // Listening already: nothing more is tried.
  EXPECT_EQ(Start(), kListenOk);
}

TEST_F(ListenerBindTest, OtherProgramsOnThePortAreNamedInsteadOfBinding) {
  PortBlocker blocker(port);
  ASSERT_TRUE(blocker.listening);
  // Seen from another program, this test process holds the port.
  EXPECT_EQ(Start("brindlowtarlen"), kListenOtherOwners);
  std::vector<std::string> expected = {OwnName()};
  EXPECT_EQ(Texts(owners.get()), expected);
  EXPECT_EQ(listener.GetBindTries(), 0);  // no bind was tried
  // This program itself is never named: the bind is tried and fails.
  EXPECT_EQ(Start(OwnName().c_str()), kListenBindFailed);
  EXPECT_EQ(owners, nullptr);
}

TEST_F(ListenerBindTest, GivesUpAfterItsTriesUntilThePortChanges) {
  PortBlocker blocker(port);
  ASSERT_TRUE(blocker.listening);
  for (int32_t i = 0; i < CMultiplexerListener::kMaxBindTries; ++i) {
    EXPECT_TRUE(listener.HasBindTriesLeft());
    EXPECT_EQ(Start(), kListenBindFailed);
  }
  EXPECT_FALSE(listener.HasBindTriesLeft());
  blocker.Release();
  EXPECT_EQ(Start(), kListenBindFailed);  // not tried any more
  EXPECT_FALSE(listener.IsListening());
  listener.SetHost("");  // a change gives the port new tries
  EXPECT_TRUE(listener.HasBindTriesLeft());
  EXPECT_EQ(Start(), kListenOk);
}

TEST_F(ListenerBindTest, OtherBindErrorsKeepTheirTextAndCountNoTry) {
  listener.SetHost("192.0.2.1");  // an address this machine does not have
  EXPECT_EQ(Start(), kListenBindFailed);
  const std::string text = listener.GetLastError();
  EXPECT_EQ(text.rfind("Cannot contact/assign requested address", 0), 0u) << text;
  EXPECT_EQ(listener.GetBindTries(), 0);
}

TEST_F(ListenerBindTest, ChangesAndStopCloseTheListeningSocket) {
  ASSERT_EQ(Start(), kListenOk);
  listener.SetHost("127.0.0.1");  // the same text: nothing changes
  EXPECT_TRUE(listener.IsListening());
  listener.SetHost("");
  EXPECT_FALSE(listener.IsListening());
  ASSERT_EQ(Start(), kListenOk);
  listener.StopListening();
  EXPECT_FALSE(listener.IsListening());
  EXPECT_FALSE(CanConnect(port));
  ASSERT_EQ(Start(), kListenOk);
  listener.SetPort(0);
  EXPECT_FALSE(listener.IsListening());
  EXPECT_EQ(Start(), kListenOk);  // no port: nothing to do, nothing to report
}
