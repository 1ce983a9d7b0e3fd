// The multiplexed HTTP client against real servers on loopback: nginx for files, TLS and
// 304s, a Python http.server for the odd replies and redirects, and a Python script that
// takes uploads apart with the email package.
#include "shared/web/client/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/client/http_client_connection.h"
#include "shared/web/client/testing/nginx_server.h"
#include "shared/web/client/testing/python_http_peer.h"
#include "shared/web/client/testing/python_request_body.h"
#include "shared/web/client/testing/web_client_fetch.h"

namespace {

// What a job told its callback, and what it stored, kept when it ends.
struct Outcome {
  std::vector<int32_t> events;
  // Same value as CHTTPClientRequest::kNoStatus, so a job that never got a status line and one
  // that never reported look alike here.
  int32_t status = -4;
  int32_t error = 0;
  std::string errorText;
  std::string body;
  std::string head;
  // Tells a response that could not be read from one that was read and is empty; body is empty in
  // both cases.
  bool bodyRead = false;
};

// Results are filed under the job's name, so jobs within one test need distinct names, or their
// events would run together in one Outcome.
class Recorder : public CHTTPJobCallback {
 public:
  void OnHTTPJobEvent(int32_t event, CHTTPJob* job) override {
    Outcome& outcome = outcomes[job->name.GetTextOrEmpty()];
    outcome.events.push_back(event);
    // Everything is copied out at the final event because the tests look at it after the run, when
    // the job may no longer exist. Earlier events are only listed.
    if (event == kHTTPJobCompleted || event == kHTTPJobFailed) {
      outcome.status = job->request.status;
      outcome.error = job->error;
      outcome.errorText = job->errorText.GetTextOrEmpty();
      if (job->request.responseHead != nullptr) outcome.head = job->request.responseHead->GetTextOrEmpty();
      CStr body;
      outcome.bodyRead = job->ReadResponseFile(body) == 1;
      // Takes the length from the text object, so binary bodies with zero bytes compare in full.
      outcome.body.assign(body.GetTextOrEmpty(), static_cast<size_t>(body.GetLength()));
      ++ended;
    }
  }
  std::map<std::string, Outcome> outcomes;
  int ended = 0;
};

class HTTPClientTest : public WebClientTLSFixture {
 protected:
  void SetUp() override {
    WebClientTLSFixture::SetUp();
    // Later checks look for temp/httpclient inside the test folder, which means something only if
    // the current folder really was switched. A failure here stops the test before any job can
    // write elsewhere.
    ASSERT_TRUE(current.IsChanged());
    client.defaultCallback = &recorder;
    client.jobs.maxRetries = 1;
  }

  // The client takes the job over, yet the tests still adjust the returned pointer. That works
  // because nothing is sent until RunAll drives the client, so change the job before that call and
  // leave it alone afterwards. The null last argument means the test names no response file.
  CHTTPJob* Queue(const std::string& name, const std::string& url) {
    auto* job = new CHTTPJob(&client, url.c_str(), name.c_str(), nullptr);
    client.QueueJob(job);
    return job;
  }
  // Runs the client until `expected` jobs ended; on failure says which had not.
  ::testing::AssertionResult RunAll(int expected, int maxMs = 10000) {
    // Both conditions are needed: the count shows that the callbacks came, and HasWork shows that
    // the client has let go of its jobs. The count is never reset, so a second call in one test
    // would have to expect the running total.
    if (RunUntil({&client}, [&] { return recorder.ended >= expected && !client.HasWork(); }, maxMs)) {
      return ::testing::AssertionSuccess();
    }
    std::string waiting;
    // On a timeout, the jobs still waiting and those in progress are named separately, which shows
    // whether a job never started or got stuck.
    for (CHTTPJob* job = client.jobs.pending.head; job != nullptr; job = job->next) {
      waiting += std::string(" pending:") + job->name.GetTextOrEmpty();
    }
    for (CHTTPJob* job = client.jobs.active.head; job != nullptr; job = job->next) {
      waiting += std::string(" active:") + job->name.GetTextOrEmpty();
    }
    return ::testing::AssertionFailure() << recorder.ended << " ended;" << waiting;
  }
  // An unknown name creates a default Outcome with no events. Taking events.front() or
  // events.back() of that is undefined, so assert RunAll first.
  const Outcome& Of(const std::string& name) { return recorder.outcomes[name]; }

  // The order of these members matters. The current folder is switched using folder's path, so
  // folder comes first. Members are destroyed in reverse, so the client goes while the recorder it
  // calls back still exists.
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  Recorder recorder;
  CHTTPClient client{"TestClient"};
};

TEST(HTTPJob, URLsTakeSchemeHostPortAndPath) {
  // The rows show that TLS follows from the scheme and not from the port: http on port 443 keeps
  // ssl at 0. A webcal URL and one without a scheme are both rebuilt as http, and a default port
  // is left out of the rebuilt URL.
  struct Case {
    const char* url;
    const char* host;
    int32_t port;
    int32_t ssl;
    const char* path;
    const char* rebuilt;
  } cases[] = {
      {"https://secure.example.org", "secure.example.org", 443, 1, "/", "https://secure.example.org/"},
      {"webcal://cal.example.org:8080", "cal.example.org", 8080, 0, "/", "http://cal.example.org:8080/"},
      {"HTTP://Example.org/a b/c?x=1", "Example.org", 80, 0, "/a%20b/c?x=1", "http://Example.org/a%20b/c?x=1"},
      {"http://plain.example.org:443/x", "plain.example.org", 443, 0, "/x", "http://plain.example.org:443/x"},
      {"localhost:81/q", "localhost", 81, 0, "/q", "http://localhost:81/q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Built without an owner and never queued, so only the URL parsing runs and no network is
    // needed.
    CHTTPJob job(nullptr, c.url, "n", nullptr);
    EXPECT_STREQ(job.endpoint.host.GetTextOrEmpty(), c.host);
    EXPECT_EQ(job.endpoint.port, c.port);
    EXPECT_EQ(job.endpoint.ssl, c.ssl);
    EXPECT_STREQ(job.request.path.GetTextOrEmpty(), c.path);
    EXPECT_STREQ(job.GetURL().GetTextOrEmpty(), c.rebuilt);
    EXPECT_STREQ(job.request.GetRequestHeader("Host"), c.host);
  }
  CHTTPJob unnamed(nullptr, "http://h/x", nullptr, nullptr);
  // Only the prefix is checked, since the rest of a generated name is not fixed by this test.
  EXPECT_EQ(strncmp(unnamed.name.GetTextOrEmpty(), "tmp_", 4), 0);
}

TEST_F(HTTPClientTest, FetchesFilesPlainAndOverTLSAndAnswers304WithoutABody) {
  NginxServer nginx;
  const std::string binary = TestPatternBytes(300000);
  ASSERT_TRUE(nginx.WriteFile("data.bin", binary));
  ASSERT_TRUE(nginx.WriteFile("hello.txt", "hello\n"));
  ASSERT_TRUE(nginx.Start()) << nginx.Failure();
  // An unusable URL is refused at once with 0 and makes no callback, so it is not among the six
  // jobs awaited below.
  EXPECT_EQ(client.AddJob("no-scheme", "bad", nullptr), 0);
  Queue("plain", nginx.PlainUrl("/data.bin"));
  Queue("tls", nginx.TlsUrl("/data.bin"));
  Queue("missing", nginx.PlainUrl("/missing.txt"));
  // Reaches the server through another loopback address than the other TLS job, so that the name
  // check on the certificate is what fails.
  Queue("wrongname", nginx.TlsUrl("/hello.txt", "127.0.0.2"));
  CHTTPJob* unchanged = Queue("unchanged", nginx.PlainUrl("/hello.txt"));
  // An hour ahead of the clock, so the date is later than that of the file just written.
  unchanged->request.SetIfModifiedSince(ReadSystemClock() + 3600);
  client.QueueJob(new CHTTPJob(&client, nginx.PlainUrl("/hello.txt").c_str(), "kept",
                               folder.Join("kept.txt").c_str()));
  ASSERT_TRUE(RunAll(6));

  EXPECT_EQ(Of("plain").status, 200);
  EXPECT_EQ(Of("plain").body, binary);
  // Storing data is reported before completion. Only the first and last events are pinned, because
  // the number of steps between them may vary.
  EXPECT_EQ(Of("plain").events.front(), kHTTPJobDataStored);
  EXPECT_EQ(Of("plain").events.back(), kHTTPJobCompleted);
  EXPECT_EQ(Of("tls").body, binary);
  EXPECT_EQ(Of("missing").status, 404);
  EXPECT_EQ(Of("unchanged").status, 304);
  // A 304 carries no body, so there must be no response to read, which differs from reading an
  // empty one.
  EXPECT_FALSE(Of("unchanged").bodyRead);
  // A server whose certificate does not name the address is never spoken to.
  EXPECT_EQ(Of("wrongname").events.back(), kHTTPJobFailed);
  // Temporary responses went with their jobs; a file the owner named stays.
  EXPECT_EQ(CountTestFolderEntries(folder.Join("temp/httpclient")), 0);
  EXPECT_EQ(ReadTestFile(folder.Join("kept.txt")), "hello\n");
}

TEST_F(HTTPClientTest, OddRepliesChunksAndShortBodies) {
  PythonHttpPeer peer;
  ASSERT_TRUE(peer.Start("127.0.0.1", false)) << peer.Failure();
  // Jobs that fail are tried again, and without a delay the retries do not eat into RunAll's time
  // limit.
  client.jobs.retryDelay = 0;
  Queue("chunked", peer.Url("/chunked"));
  Queue("close", peer.Url("/close"));
  Queue("short", peer.Url("/short"));
  Queue("nohttp", peer.Url("/nohttp"));
  Queue("big", peer.Url("/big?n=70000"));
  ASSERT_TRUE(RunAll(5));

  std::string world;
  // Adds 5 * 1000 = 5000 characters, so the expected chunked body is 15 + 5000 = 5015 characters
  // long.
  for (int i = 0; i < 1000; i++) world += "world";
  EXPECT_EQ(Of("chunked").body, "Hello, chunked " + world);
  // This body is complete when the peer closes the connection. The short reply also ends early,
  // but against a stated length, and so must fail.
  EXPECT_EQ(Of("close").body, "until the end");
  EXPECT_EQ(Of("big").body, std::string(70000, 'b'));
  // A body cut short of its length is a failed transfer, tried again, then failed.
  EXPECT_EQ(Of("short").events.back(), kHTTPJobFailed);
  EXPECT_EQ(Of("nohttp").events.back(), kHTTPJobFailed);
  EXPECT_EQ(CountTestFolderEntries(folder.Join("temp/httpclient")), 0);
}

TEST_F(HTTPClientTest, RedirectsAreFollowedThreeTimesAtMost) {
  PythonHttpPeer peer;
  ASSERT_TRUE(peer.Start("127.0.0.1", false)) << peer.Failure();
  // With n=3 the last allowed redirect reaches the final page; n=4 needs one more than the limit.
  Queue("three", peer.Url("/hop?n=3"));
  Queue("four", peer.Url("/hop?n=4"));
  // The target is put into the query unescaped, its own "?n=5" included. The five b's show that it
  // arrived whole, and "&status=303" that another redirect status is followed as well.
  Queue("absolute", peer.Url("/redirect?to=" + peer.Url("/big?n=5") + "&status=303"));
  Queue("other", peer.Url("/redirect?to=ftp://example.org/x"));
  ASSERT_TRUE(RunAll(4));
  EXPECT_EQ(Of("three").body, "arrived");
  // The fourth redirect is not followed: the third target's answer completes the job.
  EXPECT_EQ(Of("four").status, 302);
  EXPECT_EQ(Of("absolute").body, "bbbbb");
  // A redirect to a scheme the client does not follow is no failure: the redirect reply itself
  // becomes the job's result.
  EXPECT_EQ(Of("other").status, 302);
}

TEST_F(HTTPClientTest, CookiesAndCredentialsStayWithTheirServer) {
  PythonHttpPeer first;
  // The second peer listens on another loopback address, so a redirect to it leads to a different
  // host and not just a different port.
  PythonHttpPeer second;
  ASSERT_TRUE(first.Start("127.0.0.1", false)) << first.Failure();
  ASSERT_TRUE(second.Start("127.0.0.2", false)) << second.Failure();
  CHTTPJob* same = Queue("same", first.Url("/redirect?to=/echo"));
  // The login is set after queueing but before RunAll, so it is in place for the first request.
  same->login.Set(256, "fred", "secret", 0, nullptr);
  CHTTPJob* away = Queue("away", first.Url("/redirect?to=" + second.Url("/echo")));
  away->login.Set(256, "fred", "secret", 0, nullptr);
  away->request.SetHeader("Cookie", "session=1");
  ASSERT_TRUE(RunAll(2));
  EXPECT_NE(Of("same").body.find("Authorization: Basic ZnJlZDpzZWNyZXQ="), std::string::npos)
      << Of("same").body;
  // Checked first, because the two absence checks below would also pass on an empty body. This
  // proves that the redirected request arrived and was echoed.
  EXPECT_NE(Of("away").body.find("GET /echo"), std::string::npos) << Of("away").body;
  EXPECT_EQ(Of("away").body.find("Authorization"), std::string::npos) << Of("away").body;
  EXPECT_EQ(Of("away").body.find("Cookie"), std::string::npos) << Of("away").body;
}

// Takes a chunked multipart/form-data POST apart with the email package and answers one
// line per part: its name, its file name and the hex SHA-256 of its bytes.
constexpr const char* kUploadPeerScript = R"PY(
import email.parser, email.policy, hashlib, http.server, os, sys
address, port_file = sys.argv[1], sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *arguments):
        pass
    def do_POST(self):
        body = read_request_body(self)
        head = b"Content-Type: " + self.headers["Content-Type"].encode() + b"\r\n\r\n"
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
        lines = []
        for part in message.iter_parts():
            data = part.get_payload(decode=True) or b""
            lines.append("%s %s %s" % (part.get_param("name", header="content-disposition"),
                                       part.get_filename(), hashlib.sha256(data).hexdigest()))
        reply = ("\n".join(lines) + "\n").encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
server = http.server.ThreadingHTTPServer((address, 0), Handler)
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

// sha256sum prints the hash, blanks and then the path, so the text up to the first blank is the
// hash. The single quotes let the shell accept blanks and double quotes in the path, but a path
// holding a single quote would break the command.
std::string Sha256Of(const std::string& path) {
  std::string line = RunCommand("sha256sum '" + path + "'");
  return line.substr(0, line.find(' '));
}

TEST_F(HTTPClientTest, UploadsArriveAsWellFormedMultipartParts) {
  ScopedTestFolder peerFolder;
  // The upload script calls read_request_body, which it does not define itself, so the shared
  // Python text has to come first in the file.
  ASSERT_TRUE(WriteTestFile(peerFolder.Join("upload.py"), std::string(kPythonReadRequestBody) + kUploadPeerScript));
  PeerProcess process;
  ASSERT_TRUE(process.Start({"python3", peerFolder.Join("upload.py"), "127.0.0.1", peerFolder.Join("port")},
                            peerFolder.Join("peer.log"), {}))
      << process.Failure();
  // The script writes the port to a temporary name and renames it once complete, so this wait
  // cannot pick up half a number. The file appears after the server socket is bound, so a
  // connection can be made from then on.
  const std::string port = WaitForTestFileText(peerFolder.Join("port"), 30000);
  ASSERT_FALSE(port.empty()) << ReadTestFile(peerFolder.Join("peer.log"));

  // The quotes and the blank test how the file name is written into the part's header, where a
  // bare quote would end the name early.
  const std::string large = folder.Join("large \"name\".bin");
  ASSERT_TRUE(WriteTestFile(large, TestPatternBytes(200000)));
  const std::string small = folder.Join("small.txt");
  // The content holds a line that looks like a multipart delimiter. If the receiver took it for
  // one, the part would end early and its hash would differ from that of the file.
  ASSERT_TRUE(WriteTestFile(small, "a small file\r\n--" + std::string(kHTTPUploadBoundary) + "\r\n"));
  CHTTPJob* job = Queue("upload", "http://127.0.0.1:" + port + "/add");
  // This file is never created. The job must still succeed and send a part for it with no bytes,
  // instead of dropping the part or failing the whole upload.
  job->AddOp(new CHTTPUploadFileOp(folder.Join("missing.bin").c_str()));
  job->AddOp(new CHTTPUploadFileOp(large.c_str()));
  job->AddOp(new CHTTPUploadFileOp(small.c_str()));
  ASSERT_TRUE(RunAll(1)) << ReadTestFile(peerFolder.Join("peer.log"));

  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(Of("upload").status, 200);
  // Parts are numbered in the order of the AddOp calls, and the missing file uses up file1. The
  // hashes come from the files on disk, so every byte of the 200000 must arrive.
  EXPECT_EQ(Of("upload").body, "file1 missing.bin " + empty + "\nfile2 large \"name\".bin " +
                                   Sha256Of(large) + "\nfile3 small.txt " + Sha256Of(small) + "\n");
}

TEST_F(HTTPClientTest, CancelJobsDeletesOnlyTheOwnersPendingJobs) {
  // Only the addresses of these two variables matter; they serve as distinct owners and their
  // values are not used.
  int ownerA = 0;
  int ownerB = 0;
  // The client is never run in this test, so all four jobs stay pending and no connection is
  // tried.
  for (int i = 0; i < 3; i++) client.QueueJob(new CHTTPJob(&ownerA, "http://127.0.0.1:9/", nullptr, nullptr));
  client.QueueJob(new CHTTPJob(&ownerB, "http://127.0.0.1:9/", nullptr, nullptr));
  EXPECT_EQ(client.CancelJobs(&ownerA), 3);
  EXPECT_EQ(client.jobs.pending.head->owner, &ownerB);
  // A null owner matches any job, so this removes the one left over from ownerB.
  EXPECT_EQ(client.CancelJobs(nullptr), 1);
  EXPECT_FALSE(client.HasWork());
}

}  // namespace

namespace {

// Lets connects through only to the port given as context; records every port asked.
std::vector<int> askedPorts;
bool OnlyAllowedPort(void* context, const SocketAddress& address) {
  // Recorded before the decision, so refused ports are listed as well. The list outlives a single
  // test and has to be cleared before use.
  askedPorts.push_back(SocketAddressPort(address));
  return SocketAddressPort(address) == *static_cast<int*>(context);
}

TEST_F(HTTPClientTest, AddressFilterRefusesBeforeConnectingAndAgainOnRedirects) {
  PythonHttpPeer allowed;
  PythonHttpPeer refused;
  ASSERT_TRUE(allowed.Start("127.0.0.1", false)) << allowed.Failure();
  ASSERT_TRUE(refused.Start("127.0.0.1", false)) << refused.Failure();
  // The filter gets this variable's address, not its value, so it must stay alive for as long as
  // the client can still connect.
  int allowedPort = allowed.Port();
  askedPorts.clear();
  client.addressFilter = OnlyAllowedPort;
  client.addressFilterContext = &allowedPort;
  // Both peers share one address and differ only in their port, which is what the filter decides
  // on. This job stays on the allowed port through its redirect and shows that the filter does not
  // block everything.
  Queue("allowed", allowed.Url("/hop?n=1"));
  Queue("refused", refused.Url("/hop?n=1"));
  Queue("redirected", allowed.Url("/redirect?to=" + refused.Url("/hop?n=1")));
  ASSERT_TRUE(RunAll(3));
  EXPECT_EQ(Of("allowed").body, "arrived");
  EXPECT_EQ(Of("refused").events.back(), kHTTPJobFailed);
  EXPECT_EQ(Of("redirected").events.back(), kHTTPJobFailed) << "the redirect target is checked too";
  // Without this, the two failures could have another cause; it proves that the filter was asked
  // about the refused port.
  EXPECT_NE(std::count(askedPorts.begin(), askedPorts.end(), refused.Port()), 0);
}

}  // namespace
