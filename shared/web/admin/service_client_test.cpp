// CServiceClient against a stand-in admin endpoint in Python (http.server) that answers
// the odd statuses a real endpoint gives rarely or never, over both transports of the
// web client; and the names of the result codes.
#include "shared/web/admin/service_client.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/app/components/service_result_codes.h"
#include "shared/app/service/service_control.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/web/client/testing/python_http_peer.h"

namespace {

// Answers "/service?action=<VERB>" by verb; NOHEAD closes without a reply and counts the
// attempts in the file "nohead" beside the port file; ECHO sends back what arrived.
constexpr const char* kEndpointScript = R"PY(
import http.server, sys, urllib.parse, os
port_file = sys.argv[1]
count_file = os.path.join(os.path.dirname(port_file), "nohead")
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *arguments):
        pass
    def reply(self, status, body=b""):
        self.send_response(status)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
        length = int(self.headers.get("Content-Length", "0"))
        received = self.rfile.read(length) if length > 0 else b""
        action = query.get("action", "")
        if action == "ECHO":
            head = self.requestline + "\r\n" + "".join(n + ": " + v + "\r\n" for n, v in self.headers.items())
            self.reply(200, head.encode("latin-1") + b"\r\n" + received)
        elif action == "NOCONTENT":
            self.reply(204)
        elif action == "NOTMODIFIED" or (action == "GETCONFIG" and "ifmodifiedsince" in query):
            self.reply(304)
        elif action == "BROKEN":
            self.reply(500, b"the index is broken")
        elif action == "NOHEAD":
            with open(count_file, "a") as out:
                out.write("x")
            self.close_connection = True
        elif action == "GETCONFIG":
            self.reply(200, b"<?xml version=\"1.0\" ?>\r\n<CONFIG>[A]\r\nb=<CONFIG>1</CONFIG>\r\n</CONFIG>")
        elif action == "GETSTATISTICS":
            self.reply(200, b"<STATISTICS><counter/></STATISTICS>")
        elif action == "GETSTATUS":
            self.reply(200, ("<STATUS>%s</STATUS>" % query.get("s", "STOPPED")).encode())
        elif action in ("STOP", "PAUSE", "CONTINUE", "SETCONFIG"):
            self.reply(200, b"<STATUS>OK</STATUS>")
        elif action == "SECRET":
            self.reply(401)
        else:
            self.reply(501)
    do_POST = do_GET
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

// Every test gets a fresh fixture and so its own run of the script. A fatal failure in SetUp makes
// the framework skip the test body, so no test goes on with a port of 0.
class ServiceClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script binds port 0, which lets the system pick a free port, and renames a finished
    // temporary file into place so that a half-written number is never read.
    port = peer.Start(kEndpointScript, {});
    ASSERT_GT(port, 0) << peer.Failure();
  }
  // A client of the stand-in over the own socket (0) or the internet library (1).
  std::unique_ptr<CServiceClient> Client(int32_t useInternet) {
    // EXPECT and not ASSERT, because a fatal assertion is allowed only in a function that returns
    // void.
    auto client = std::make_unique<CServiceClient>();
    EXPECT_EQ(client->SetRemote("127.0.0.1", port, useInternet), 0);
    return client;
  }

  PythonScriptPeer peer;
  int port = 0;
};

TEST_F(ServiceClientTest, MapsTheEndpointsStatusesToResultCodesOverBothTransports) {
  struct Case {
    const char* action;
    int32_t result;
    const char* reply;
  };
  // UNKNOWNVERB reaches the script's last branch, which answers 501 and becomes the
  // method-not-found code. NOHEAD yields no status at all and must end as a communications error.
  const Case cases[] = {
      {"NOCONTENT", 9, ""},
      {"NOTMODIFIED", kServiceResultNotModified, ""},
      {"BROKEN", kServiceResultInternal, "the index is broken"},
      {"NOHEAD", kServiceResultCommunicationsError, ""},
      {"SECRET", kServiceResultNotAuthorized, ""},
      {"UNKNOWNVERB", kServiceResultMethodNotFound, ""},
  };
  // NOHEAD runs once in each pass, and the script appends one x per request it receives: three
  // from transport 0 and one from transport 1 make the four expected at the end.
  for (int32_t useInternet : {0, 1}) {
    std::unique_ptr<CServiceClient> client = Client(useInternet);
    for (const Case& c : cases) {
      // The text is filled beforehand so that an empty reply proves RunAction cleared it; without
      // this, a client that never touched the reply would pass too.
      CStr reply("left over");
      EXPECT_EQ(client->RunAction(c.action, -1, nullptr, nullptr, reply, 0, nullptr), c.result)
          << c.action << " transport " << useInternet;
      EXPECT_STREQ(reply.GetTextOrEmpty(), c.reply) << c.action << " transport " << useInternet;
    }
  }
  // Code 9, the answer to a 204, has no name of its own, which is why the table above writes it as
  // a number.
  EXPECT_STREQ(ServiceResultText(9), "Unknown");
  // The own socket tries three times when no head comes back; the library sees the
  // connection end before any response and does not try again.
  EXPECT_EQ(ReadTestFile(peer.Join("nohead")), "xxxx");
}

TEST_F(ServiceClientTest, SendsTheActionQueryBodyAndHeadersAsTheEndpointReadsThem) {
  std::unique_ptr<CServiceClient> client = Client(0);
  CStr reply;
  CSZList headers;
  // The list holds names and values in turn, so entries must be added in pairs: these two become
  // the single header "X-Archive: index-1".
  headers.Add("X-Archive");
  headers.Add("index-1");
  // The time goes out as an offset from the present, not as a date: now minus 30 becomes
  // "ifmodifiedsince=-30", placed after the extra query.
  EXPECT_EQ(client->RunAction("ECHO", ReadSystemClock() - 30, "&name=a", nullptr, reply, 0,
                              &headers),
            0);
  const std::string got = reply.GetTextOrEmpty();
  // Position 0 is demanded, not mere presence, because ECHO puts the request line first in its
  // reply.
  EXPECT_EQ(got.find("GET /service?action=ECHO&name=a&ifmodifiedsince=-30 HTTP/1.1\r\n"), 0u)
      << got;
  EXPECT_NE(got.find("X-Archive: index-1\r\n"), std::string::npos);
  EXPECT_EQ(got.find("Origin"), std::string::npos);

  // The body has 8 characters of start marker, 3 + 2 + 3 + 2 of content with its line ends, and 9
  // of end marker, 27 in all. The length and tail checks below depend on that sum, so change them
  // together.
  CStr body("<CONFIG>[A]\r\nb=1\r\n</CONFIG>");
  // A body turns the request into a POST, and -1 as the time leaves "ifmodifiedsince" out of the
  // query.
  EXPECT_EQ(client->RunAction("ECHO", -1, nullptr, &body, reply, 0, nullptr), 0);
  const std::string posted = reply.GetTextOrEmpty();
  EXPECT_EQ(posted.find("POST /service?action=ECHO HTTP/1.1\r\n"), 0u) << posted;
  EXPECT_NE(posted.find("Content-Length: 27\r\n"), std::string::npos) << posted;
  // ECHO appends the received body after the head, so the last 27 characters must be exactly what
  // was sent.
  EXPECT_EQ(posted.substr(posted.size() - 27), "<CONFIG>[A]\r\nb=1\r\n</CONFIG>");
}

TEST_F(ServiceClientTest, ConfigStatisticsAndStatusCallsReadTheirReplies) {
  std::unique_ptr<CServiceClient> client = Client(1);
  CStr text("unchanged");
  // The time adds "ifmodifiedsince" to the query, which makes the script answer 304. The caller's
  // text must then survive, unlike the reply of RunAction, which is emptied.
  EXPECT_EQ(client->GetConfig(text, ReadSystemClock() - 30), kServiceResultNotModified);
  EXPECT_STREQ(text.GetTextOrEmpty(), "unchanged");
  // The first start marker and the last end marker: markers inside the values stay.
  EXPECT_EQ(client->GetConfig(text, -1), 0);
  // The declaration and the outer markers are gone, while the inner pair and the line end before
  // the last marker remain.
  EXPECT_STREQ(text.GetTextOrEmpty(), "[A]\r\nb=<CONFIG>1</CONFIG>\r\n");
  // The script would answer 200 to any SETCONFIG, so this refusal of an empty text has to come
  // from the client itself.
  EXPECT_EQ(client->SetConfig(CStr()), kServiceResultBadParameter);
  EXPECT_EQ(client->SetConfig(text), 0);

  EXPECT_EQ(client->GetStatistics(text), 0);
  EXPECT_STREQ(text.GetTextOrEmpty(), "<counter/>");

  // Starting at -1 shows that GetStatus writes the code: the exchange succeeds with 0 even though
  // the state it carries is not recognised.
  int32_t result = -1;
  EXPECT_EQ(client->GetStatus(&result), kServiceQueryOther);  // STOPPED is no state here
  EXPECT_EQ(result, 0);
  EXPECT_EQ(client->Stop(&result), kServiceClientStopSent);
  EXPECT_EQ(client->Pause(&result), kServiceClientPaused);
  EXPECT_EQ(client->Continue(&result), kServiceClientContinued);
  // Starting needs a service on this machine. SetRemote gives the client only an endpoint, so the
  // call fails although the script is running.
  EXPECT_EQ(client->StartLocal(&result), kServiceClientNotStarted);
  EXPECT_EQ(client->IsLocal(), 0);
}

TEST(ServiceClient, RefusesWhatCannotBeAnEndpoint) {
  CServiceClient client;
  CStr reply;
  EXPECT_EQ(client.SendAction("GETSTATUS", nullptr, nullptr, nullptr, reply), -1);
  // 16 is the highest port refused and 17, further down, the lowest accepted; the two calls pin
  // both sides of the limit.
  EXPECT_EQ(client.Connect(nullptr, "127.0.0.1", 16, 0), kServiceResultBadParameter);
  // The port is valid here, so the refusal comes from the empty names, which count the same as
  // null.
  EXPECT_EQ(client.Connect("", "", 23000, 0), kServiceResultBadParameter);
  EXPECT_EQ(client.SetRemote("127.0.0.1", 16, 0), kServiceResultBadParameter);
  EXPECT_EQ(client.SetRemote(nullptr, 23000, 0), kServiceResultBadParameter);
  // Accepting an endpoint does not contact it: this gives 0 although nothing answers there. It
  // must precede the next call, whose -1 would otherwise come from the absent web client and not
  // from the empty action.
  EXPECT_EQ(client.Connect(nullptr, "127.0.0.1", 17, 0), 0);
  EXPECT_EQ(client.SendAction("", nullptr, nullptr, nullptr, reply), -1);
  int32_t result = 0;
  // Nothing listens on port 17 of loopback in a test machine.
  EXPECT_EQ(client.GetStatus(&result), kServiceQueryOther);
  EXPECT_EQ(result, kServiceResultCommunicationsError);
}

TEST(ServiceResultText, NamesEveryCodeAndOnlyThose) {
  // The position in the array is the code, so an entry must not be moved or dropped. Codes 9 and
  // 17 are gaps inside the range and read "Unknown", like the codes outside it.
  const char* const names[] = {
      "Success", "Manager not initialized", "Does not exist", "Create failed", "Remove failed",
      "Missing service main", "Out of memory", "Bad parameter", "Communications error",
      "Unknown", "File not found", "Method not found", "Could not listen", "Thread error",
      "Fork error", "Not modified", "Not authorized", "Unknown", "Autostart", "Retry",
      "Internal", "Disabled", "Dependency missing", "Timeout", "Incorrect service state"};
  for (int32_t code = 0; code < 25; code++) EXPECT_STREQ(ServiceResultText(code), names[code]);
  EXPECT_STREQ(ServiceResultText(25), "Unknown");
  EXPECT_STREQ(ServiceResultText(-1), "Unknown");
  // The last four pairs have no mapping of their own: a redirect, a transport error and two
  // refusals all fall to 8.
  const int32_t statuses[][2] = {{200, 0}, {204, 9}, {304, 15}, {400, 7}, {401, 16}, {404, 10},
                                 {500, 20}, {501, 11}, {302, 8}, {-3, 8}, {403, 8}, {429, 8}};
  for (const auto& pair : statuses) EXPECT_EQ(ServiceResultFromStatus(pair[0]), pair[1]) << pair[0];
}

}  // namespace
