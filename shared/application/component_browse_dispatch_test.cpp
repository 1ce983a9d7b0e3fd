// Tests of the browse verbs reached the way the admin endpoint reaches them: a parsed
// admin request (query values and a multipart upload) handed to the application's
// dispatch, which asks each component in turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shared/app/components/service_result_codes.h"
#include "shared/application/application_admin_verbs.h"
#include "shared/application/testing/test_application.h"
#include "shared/web/admin/service_reply.h"
#include "shared/platform/child_process.h"
#include "shared/platform/net_socket.h"
#include "shared/web/http/http_body_file.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_request_reader.h"

namespace {

namespace fs = std::filesystem;

class CWebUiLikeComponent : public CServiceAppComponent {
 public:
  CWebUiLikeComponent() : CServiceAppComponent("Web UI", "webui") {
    // The first folder holds the delivered files, the second is the overlay that takes the
    // uploads. Requests name files by the first one, also when they store.
    SetBrowseSettings("./webui", "./mywebui", nullptr, "*.tmpl", nullptr);
  }
  int32_t Configure(CConfig&, CXMLNode*, const char*) override { return 1; }
  int64_t ReportMemory(CStr&) override { return GetBaseMemoryUsage(); }
};

class ComponentBrowseDispatchTest : public ApplicationFixture {
 protected:
  // The page is put in place before the application starts. The component is added after
  // Initialise, so it comes behind those the application already has.
  void SetUp() override {
    ApplicationFixture::SetUp();
    fs::create_directories(folder.Join("webui"));
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(folder.Join("webui/page.tmpl"), std::ios::binary) << "root page";
    MakeApplication();
    ASSERT_NE(application->Initialise(), 0);
    application->AddComponent(std::make_unique<CWebUiLikeComponent>());
    verbs = std::make_unique<CApplicationAdminVerbs>(*application);
  }

  int32_t Act(const char* action, const std::string& target) {
    const std::string raw = "GET " + target + " HTTP/1.1\r\n\r\n";
    requestText.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    request = std::make_unique<CHTTPRequest>();
    // The request has no body, so the length of the head is that of the whole text.
    request->Load(0, "127.0.0.1", static_cast<int32_t>(raw.size()), &requestText, nullptr);
    return Dispatch(action);
  }

  // The request curl sends for "-F" arguments, received on a loopback port of our own
  // the way the admin endpoint receives it, then dispatched.
  int32_t ActWithCurlUpload(const char* action, const std::string& query,
                            const std::vector<std::string>& forms) {
    uint32_t loopback = 0;
    ParseDottedIPv4("127.0.0.1", &loopback);
    const int listener = NetSocketOpen(kSocketStream);
    // Port 0 lets the system choose a free port. The number is known only after binding, so it is
    // read back before the address for curl is built.
    SocketAddress address = MakeSocketAddress(loopback, 0);
    EXPECT_EQ(NetBind(listener, address), 0);
    // Listening starts before curl does, so its connection waits in the queue until it is
    // accepted.
    EXPECT_EQ(NetListen(listener, 1), 0);
    NetGetSocketName(listener, &address);
    const std::string url = "http://127.0.0.1:" + std::to_string(SocketAddressPort(address)) +
                            "/service?" + query;
    // The array holds only pointers into the forms and the address, which must stay unchanged
    // until the child is started. The null at the end closes the list.
    std::vector<const char*> argv = {"curl", "-s", "-o", "/dev/null"};
    for (const std::string& form : forms) {
      argv.push_back("-F");
      argv.push_back(form.c_str());
    }
    argv.push_back(url.c_str());
    argv.push_back(nullptr);
    int error = 0;
    const int pid = SpawnChild(argv.data(), ChildSpawnOptions(), &error);
    EXPECT_GT(pid, 0) << "curl could not be started";
    const int connection = NetAccept(listener, nullptr);
    fs::create_directories("temp/http");
    reader = std::make_unique<CHTTPRequestReader>(CHTTPRequestLimits(), "temp/http");
    char buffer[4096];
    // Data is fed in whatever pieces arrive until the reader is done or has failed. A closed
    // connection or a receive error also ends the loop, and the check of the state further down
    // then reports the unfinished request.
    while (reader->GetState() != CHTTPRequestReader::State::kComplete &&
           reader->GetState() != CHTTPRequestReader::State::kFailed) {
      const int32_t count = NetReceive(connection, buffer, sizeof buffer);
      if (count <= 0) break;
      reader->Feed(count, buffer);
    }
    const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // curl waits for an answer before it exits, so this has to be sent before the child is waited
    // for. The length leaves out the terminating null. As the verb runs only later, curl never
    // sees its result.
    NetSend(connection, kAnswer, static_cast<int32_t>(sizeof kAnswer - 1));
    NetSocketClose(connection);
    NetSocketClose(listener);
    ChildExit exit;
    WaitChild(pid, 10000, &exit);
    EXPECT_EQ(reader->GetState(), CHTTPRequestReader::State::kComplete);
    std::unique_ptr<CHTTPBodyFile> bodyFile = reader->TakeBodyFile();
    request = std::make_unique<CHTTPRequest>(CHTTPRequestLimits(), "temp/http");
    // The head and the text still belong to the reader, while the uploaded body was taken out of
    // it and is handed over by the address of its owner. The reader is a member so that its text
    // outlives this method.
    request->Load(0, "127.0.0.1", reader->GetHeadLength(), &reader->GetRequestText(), &bodyFile);
    return Dispatch(action);
  }

  // Common end of both ways in: it expects the request to be loaded already and leaves the reply
  // in the text member.
  int32_t Dispatch(const char* action) {
    CServiceReply reply;
    const int32_t result = verbs->HandleAdminAction(action, 1, request.get(), reply);
    text.assign(reply.text.GetTextOrEmpty(), static_cast<size_t>(reply.text.GetLength()));
    return result;
  }

  std::unique_ptr<CApplicationAdminVerbs> verbs;
  CStr requestText;
  std::unique_ptr<CHTTPRequestReader> reader;
  std::unique_ptr<CHTTPRequest> request;
  std::string text;
};

TEST_F(ComponentBrowseDispatchTest, UploadGoesIntoTheOverlayAndHostilePathsAreRefused) {
  // The path decodes to one written with backslashes, which is accepted just like one with
  // slashes.
  EXPECT_EQ(Act("DIRGET", "/service?action=DIRGET&uid=webui&path=.%5Cwebui%5Cpage.tmpl"),
            kServiceResultSuccess);
  EXPECT_EQ(text, "root page");
  // Another component's uid: nobody answers the verb.
  EXPECT_EQ(Act("DIRGET", "/service?action=DIRGET&uid=one&path=./webui/page.tmpl"),
            kServiceResultMethodNotFound);
  // The first two decode to a step up out of the folder, once with encoded dots and once with
  // backslashes. The third only begins with the same letters as the allowed folder. As the uid
  // matches, the component answers with a refusal and does not pass the request on.
  for (const char* path : {"./webui/%2e%2e/testprog.cfgml", "./webui%5C..%5Ctestprog.cfgml",
                           "./webuiX/page.tmpl"}) {
    EXPECT_EQ(Act("DIRGET", std::string("/service?action=DIRGET&uid=webui&path=") + path),
              kServiceResultNotAuthorized)
        << path;
  }

  std::ofstream(folder.Join("new.tmpl"), std::ios::binary) << "new page";
  // The verb and uid come from the query, the target path and the file from the form. The path
  // names the delivered folder, yet the content is stored in the overlay.
  EXPECT_EQ(ActWithCurlUpload("DIRPUT", "action=DIRPUT&uid=webui",
                              {"path=./webui/page.tmpl", "file=@" + folder.Join("new.tmpl")}),
            kServiceResultSuccess);
  // A hostile path in the form is refused and stores nothing.
  EXPECT_EQ(ActWithCurlUpload("DIRPUT", "action=DIRPUT&uid=webui",
                              {"path=./webui/../new2.tmpl", "file=@" + folder.Join("new.tmpl")}),
            kServiceResultNotAuthorized);
  EXPECT_FALSE(fs::exists(folder.Join("new2.tmpl")));
  std::stringstream stored;
  stored << std::ifstream(folder.Join("mywebui/page.tmpl"), std::ios::binary).rdbuf();
  EXPECT_EQ(stored.str(), "new page");
  EXPECT_EQ(Act("DIRGET", "/service?action=DIRGET&uid=webui&path=./webui/page.tmpl"),
            kServiceResultSuccess);
  // The upload has not replaced the delivered page: the same path still reads the old content,
  // while the new one lies in the overlay.
  EXPECT_EQ(text, "root page");
}

}  // namespace
