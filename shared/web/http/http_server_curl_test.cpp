// Conformance of the HTTP server with curl as the client: HTTP/1.0, keep-alive reuse
// and "Connection: close", a chunked upload, a multipart form with a file, Digest login
// and byte ranges.
#include "shared/web/http/http_server.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/net/multiplexer/testing/listener_fixtures.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/http/testing/http_server_fixture.h"

namespace {

// Fills byte i with (i * 7 + i / 251) mod 256, so the content is the same on each run and holds
// zeros and line ends. The i / 251 term breaks the 256-byte cycle that i * 7 alone would have:
// byte 0 is 0 and byte 256 is 1. The whole pattern repeats only after 32128 bytes, so a body
// shifted by less than that doesn't compare equal.
std::string PatternBytes(size_t count) {
  std::string bytes(count, 0);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class HTTPServerCurlTest : public ::testing::Test {
 protected:
  // The payload, login and port are in place before StartListening, the base URL is taken from the
  // port actually bound, and the loop starts last, once nothing more is set on the server.
  void SetUp() override {
    payload = PatternBytes(300000);
    payloadPath = folder.Join("payload.bin");
    ASSERT_TRUE(WriteTestFile(payloadPath, payload));
    server.filePath = payloadPath;
    server.SetTempFolder(folder.Join("temp/http/").c_str());
    server.SetHost("127.0.0.1");
    server.SetPort(FreeLoopbackPort());
    server.SetConfiguredLogin("admin", "Circle Of Life");
    ASSERT_EQ(server.StartListening(), 0);
    base = "http://127.0.0.1:" + std::to_string(server.GetBoundPort());
    loop.Start(&server);
  }

  // Members are destroyed in reverse order: the loop goes before the server it runs, and the
  // server before the folder that holds its files.
  ScopedTestFolder folder;
  std::string payload;
  std::string payloadPath;
  CPageServer server;
  CServerLoop loop;
  std::string base;
};

// curl writes this after each transfer. num_connects counts the connections opened for that
// transfer: 1 is a new one, 0 a reused one. The doubled backslash leaves the line end for curl to
// expand.
constexpr char kPerTransfer[] = "%{http_code} %{http_version} %{num_connects}\\n";

TEST_F(HTTPServerCurlTest, ConnectionReuseFollowsVersionAndConnectionHeader) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* expected;
  } cases[] = {
      {"keep-alive", {}, "200 1.1 1\n200 1.1 0\n"},
      {"HTTP/1.0", {"-0"}, "200 1 1\n200 1 1\n"},  // curl writes 1.0 as "1"
      {"client close", {"-H", "Connection: close"}, "200 1.1 1\n200 1.1 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.options;
    // curl pairs each -o with one URL in order, so two URLs need two; otherwise the second body
    // would mix with the lines compared below.
    for (const char* extra : {"-o", "/dev/null", "-o", "/dev/null", "-w", kPerTransfer}) {
      arguments.push_back(extra);
    }
    // Both URLs go to one curl run, since a connection can't be reused across processes.
    arguments.push_back(base + "/hello");
    arguments.push_back(base + "/hello");
    EXPECT_EQ(RunCurl(arguments), c.expected);
  }
  // A response that says close ends the connection, and curl opens a new one.
  EXPECT_EQ(RunCurl({"-o", "/dev/null", "-o", "/dev/null", "-w", kPerTransfer, base + "/close",
                     base + "/hello"}),
            "200 1.1 1\n200 1.1 1\n");
}

TEST_F(HTTPServerCurlTest, ChunkedUploadArrivesWhole) {
  // The echo page answers with the length and MD5 of the body it got, so a lost, repeated or
  // reordered chunk shows without sending the payload back.
  const std::string expected =
      "length=300000 md5=" + Md5Of(payload.data(), static_cast<int32_t>(payload.size()));
  EXPECT_EQ(RunCurl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + payloadPath,
                     base + "/echo"}),
            expected);
  // The same body with a Content-Length.
  EXPECT_EQ(RunCurl({"--data-binary", "@" + payloadPath, base + "/echo"}), expected);
}

TEST_F(HTTPServerCurlTest, MultipartFormWithFile) {
  // The file part shows up twice in the answer: as a form variable holding its file name, with the
  // dot as %2E, and as a file entry with name, size and MD5.
  const std::string answer =
      RunCurl({"-F", "name=value", "-F", "upload=@" + payloadPath, base + "/form"});
  EXPECT_EQ(answer, "name=value;upload=payload%2Ebin;file:upload=payload.bin:300000:" +
                        Md5Of(payload.data(), static_cast<int32_t>(payload.size())) + ";");
}

TEST_F(HTTPServerCurlTest, DigestLogin) {
  // curl first meets the 401 challenge and then repeats the request with the digest; only the
  // final answer is printed.
  EXPECT_EQ(RunCurl({"--digest", "-u", "admin:Circle Of Life", base + "/secret"}), "secret ok");
  EXPECT_EQ(RunCurl({"--digest", "-u", "admin:wrong", "-o", "/dev/null", "-w", "%{http_code}",
                     base + "/secret"}),
            "401");
  // One login, then the next request on the same connection counts the nonce on.
  EXPECT_EQ(RunCurl({"--digest", "-u", "admin:Circle Of Life", "-w", " %{http_code}\\n",
                     base + "/secret", base + "/secret"}),
            "secret ok 200\nsecret ok 200\n");
}

TEST_F(HTTPServerCurlTest, ByteRanges) {
  // Both ends of a byte range are inclusive, so 0-99 is 100 bytes.
  EXPECT_EQ(RunCurl({"-r", "0-99", "-w", " %{http_code}", base + "/file"}),
            payload.substr(0, 100) + " 206");
  // An open end runs to the last byte: 300000 - 299990 leaves 10 bytes.
  EXPECT_EQ(RunCurl({"-r", "299990-", "-w", " %{http_code}", base + "/file"}),
            payload.substr(299990) + " 206");
  // The start lies past the end of the 300000-byte file, so no part of the range can be served.
  EXPECT_EQ(RunCurl({"-r", "400000-", "-o", "/dev/null", "-w", "%{http_code}", base + "/file"}),
            "416");
  EXPECT_EQ(RunCurl({"-o", "/dev/null", "-w", "%{http_code} %{size_download}", base + "/file"}),
            "200 300000");
}

// A server whose listener has a TLS port: the same pages over HTTPS (verified against
// the test authority) as over plain HTTP, a file body included (read into the send
// buffer there, handed over by sendfile on the plain port).
class HTTPServerTlsCurlTest : public ListenerTlsTest {
 protected:
  void SetUp() override {
    // A failed ASSERT returns only from the function it is in, so the base's failure has to be
    // passed on here.
    ASSERT_NO_FATAL_FAILURE(ListenerTlsTest::SetUp());
    payload = PatternBytes(300000);
    payloadPath = folder.Join("payload.bin");
    ASSERT_TRUE(WriteTestFile(payloadPath, payload));
    server.filePath = payloadPath;
    server.SetTempFolder(folder.Join("temp/http/").c_str());
    const int plainPort = FreeLoopbackPort();
    const int sslPort = FreeLoopbackPort();
    ASSERT_NE(plainPort, 0);
    ASSERT_NE(sslPort, 0);
    std::unique_ptr<CConfig> config = ListenerConfig(
        "[LineServer]\nhost=127.0.0.1\nport=" + std::to_string(plainPort) +
        "\nsslportenable=yes\nsslhost=127.0.0.1\nsslport=" + std::to_string(sslPort) +
        "\nsslcert=localhost\n");
    server.ConfigureHTTP(*config, schema.Root(), "line");
    ASSERT_EQ(server.GetSSLPort(), sslPort);
    ASSERT_EQ(server.StartListening(), 0);
    ASSERT_TRUE(server.IsListening());
    ASSERT_TRUE(server.IsSSLListening());
    plainBase = "http://127.0.0.1:" + std::to_string(plainPort);
    tlsBase = "https://localhost:" + std::to_string(sslPort);
    resolve = "localhost:" + std::to_string(sslPort) + ":127.0.0.1";
    loop.Start(&server);
  }
  void TearDown() override {
    // The loop stops before the base takes down its part of the fixture, which the running server
    // may still use.
    loop.Stop();
    ListenerTlsTest::TearDown();
  }

  std::string OverTls(std::vector<std::string> arguments, int* code) {
    // Trusts the test authority, so verification stays on and a bad certificate shows as a
    // non-zero exit code.
    arguments.insert(arguments.begin(), {"--cacert", pki.caCertificate, "--resolve", resolve});
    return RunCurl(arguments, code);
  }

  ScopedTestFolder folder;
  std::string payload;
  std::string payloadPath;
  CPageServer server;
  CServerLoop loop;
  std::string plainBase;
  std::string tlsBase;
  std::string resolve;
};

TEST_F(HTTPServerTlsCurlTest, HttpsGetsTheSameAnswersAsPlainHttp) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* path;
  } cases[] = {
      {"page", {}, "/hello"},
      {"file body", {}, "/file"},
      {"file range", {"-r", "1000-70999"}, "/file"},
      {"posted body", {"--data-binary", "@" + payloadPath}, "/echo"},
      {"not found", {}, "/nothing"},
      {"two on one connection", {"-o", "/dev/null", "-w", kPerTransfer}, "/hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> plainArguments = c.options;
    std::vector<std::string> tlsArguments = c.options;
    plainArguments.push_back(plainBase + c.path);
    tlsArguments.push_back(tlsBase + c.path);
    if (strcmp(c.name, "two on one connection") == 0) {
      // The options' own -o covers the first URL, so the second brings another. The output is then
      // two kPerTransfer lines, and a connection reused on one port but not on the other makes
      // them differ.
      plainArguments.insert(plainArguments.end(), {"-o", "/dev/null", plainBase + c.path});
      tlsArguments.insert(tlsArguments.end(), {"-o", "/dev/null", tlsBase + c.path});
    }
    int plainCode = -1;
    int tlsCode = -1;
    const std::string plain = RunCurl(plainArguments, &plainCode);
    const std::string tls = OverTls(tlsArguments, &tlsCode);
    EXPECT_EQ(plainCode, 0);
    EXPECT_EQ(tlsCode, 0);
    // Two empty outputs would compare equal below.
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(tls.size(), plain.size());
    // Compared as a bool so that a mismatch doesn't print 300000 binary bytes.
    EXPECT_TRUE(tls == plain);
  }
  // The loop above only shows that both ports agree; this ties the file body to the real content.
  EXPECT_EQ(RunCurl({plainBase + "/file"}), payload);
  // The status XML names the TLS port that listens.
  loop.Stop();
  // With the loop stopped, the test's thread is the only one using the server while it reads the
  // status. TearDown calls Stop a second time.
  CStr status;
  server.GetStatusXml(0, 0, status, 0);
  EXPECT_NE(std::string(status.GetTextOrEmpty())
                .find("<port type=\"ssl\" number=\"" + std::to_string(server.GetSSLPort()) +
                      "\" host=\"127.0.0.1\" status=\"listen\"/>"),
            std::string::npos)
      << status.GetTextOrEmpty();
}

}  // namespace
