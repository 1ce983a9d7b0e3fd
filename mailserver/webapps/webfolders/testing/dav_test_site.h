// Test helpers for the WebDAV layer: the Web Folders handler on an HTTP server with Digest
// users, serving collections over temporary folders on loopback.
//
// Interface:
//   the handler       the Web Folders handler (web_folder_dav_server.h): downloads and
//                     browse pages for GET;
//   CDAVTestServer    CHTTPServer whose own pages answer "own page" (200, text/plain);
//   CDAVTestSite      Start(uri) publishes folder() as one collection at uri (default
//                     "/dav", login required), with the users alice/secret and
//                     bob/other, on a free loopback port, its main loop on a thread;
//                     AddCollection(uri, folder) another one (before Start);
//                     Url(path) "http://127.0.0.1:<port>" + path; Stop() halts the loop
//                     (the test touches handler and collections only while it is
//                     stopped, or before Start).
//   RunCurlDigest(user, password, arguments) curl with a Digest login.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_TESTING_DAV_TEST_SITE_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_TESTING_DAV_TEST_SITE_H

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/webapps/webfolders/web_folder.h"
#include "mailserver/webapps/webfolders/web_folder_dav_server.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/http/testing/http_server_fixture.h"

class CDAVTestServer : public CHTTPServer {
 public:
  CDAVTestServer() : CHTTPServer("TestDAV", 8, 0) {}
  int32_t HandleRequest(CWebSession* session, CHTTPRequest& request, CSendBuffer& response,
                        int32_t& challenge) override {
    (void)session;
    (void)challenge;
    return CPageServer::Text(response, 200, "own page", request.GetMinorVersion());
  }
};

class CDAVTestSite {
 public:
  CDAVTestSite() {
    users.Add("alice", "secret");
    users.Add("bob", "other");
    server.SetUserLookup(&users);
    server.SetTempFolder(root.Join("temp/http/").c_str());
    server.SetHost("127.0.0.1");
    auto owned = std::make_unique<CWebFolderDAVServer>(&server);
    handler = owned.get();
    server.AddURLHandler(std::move(owned));
    std::filesystem::create_directories(root.Join("share"));
  }
  ~CDAVTestSite() { Stop(); }

  std::string Folder() const { return root.Join("share/"); }
  const ScopedTestFolder& Root() const { return root; }

  CWebFolder* AddCollection(const std::string& uri, const std::string& folderPath) {
    auto folder = std::make_unique<CWebFolder>();
    folder->SetURI(uri.c_str());
    folder->name.AssignCString(uri.c_str());
    folder->SetPath(folderPath.c_str());
    folder->quota = 0;
    return static_cast<CWebFolder*>(handler->AddCollection(std::move(folder)));
  }

  // Publishes the share folder at uri and starts serving.
  bool Start(const std::string& uri = "/dav") {
    collection = AddCollection(uri, Folder());
    server.SetPort(FreeLoopbackPort());
    if (server.StartListening() != 0) return false;
    port = server.GetBoundPort();
    loop.Start(&server);
    return true;
  }
  void Stop() { loop.Stop(); }
  void Resume() { loop.Start(&server); }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  CWebFolderDAVServer* handler = nullptr;
  CWebFolder* collection = nullptr;
  CFakeUserLookup users;
  CDAVTestServer server;
  int port = 0;

 private:
  ScopedTestFolder root;
  CServerLoop loop;
};

inline std::string RunCurlDigest(const std::string& user, const std::string& password,
                                 std::vector<std::string> arguments, int* code = nullptr) {
  arguments.insert(arguments.begin(), {"--digest", "-u", user + ":" + password});
  return RunCurl(arguments, code);
}

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_TESTING_DAV_TEST_SITE_H
