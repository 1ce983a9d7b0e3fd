// libFuzzer target: the WebDAV request layer. A raw request (method, path, headers, body)
// goes through the handler's dispatcher onto a collection over a folder of this process,
// with a logged-in user, so that every method reaches the file operations; the header
// readers (Depth, If, Lock-Token, Timeout, Destination) and the path decoder also get the
// raw bytes on their own.
//
// Input: the request as a client sends it; the body starts after the first empty line.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - nothing outside the published folder changes: a file beside it keeps its content
//     and no entry appears next to it;
//   - an answer is either handed back (nothing written) or starts with a status line;
//   - the header readers keep their bounds (depth 0 or 1, a timeout that never grows
//     except to infinite).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"
#include "mailserver/webapps/webdav/dav_lockable.h"
#include "mailserver/webapps/webdav/dav_request_values.h"
#include "mailserver/webapps/webdav/webdav_server.h"
#include "mailserver/webapps/webfolders/web_folder.h"
#include "mailserver/webapps/webfolders/web_folder_dav_server.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/http/http_request.h"

namespace {

std::string root;
std::string published;
std::string sentinel;
std::unique_ptr<CWebFolderDAVServer> server;
CWebFolder* folder = nullptr;
std::unique_ptr<CWebSession> session;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int CountEntries(const std::string& path) {
  std::error_code ignored;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator(path, ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    ++count;
  }
  return count;
}

void ExerciseHeaderReaders(const char* text, int32_t size) {
  CStr value(size, text);
  const char* zeroTerminated = value.GetTextOrEmpty();
  const int32_t depth = ParseDAVDepth(zeroTerminated);
  Check(depth == 0 || depth == 1, "Depth reads as 0 or 1");
  CStr token;
  ExtractDAVLockToken(zeroTerminated, token);
  for (int32_t before : {kDAVLockDefaultTimeout, 60, kDAVInfiniteTimeout}) {
    int32_t timeout = before;
    ApplyDAVTimeout(zeroTerminated, timeout);
    Check(timeout == before || timeout == kDAVInfiniteTimeout ||
              (before != kDAVInfiniteTimeout && timeout >= 0 && timeout < before),
          "a timeout only shrinks, or becomes infinite");
  }
  CStr host;
  CStr path;
  ParseDAVDestination(zeroTerminated, host, path);
  CStr decoded;
  if (DecodeDAVPath(size, text, decoded)) {
    Check(std::string(decoded.GetTextOrEmpty(), decoded.GetLength()).find('\0') ==
              std::string::npos,
          "a decoded path holds no NUL");
  }
  CStr href;
  AppendDAVHref(href, zeroTerminated, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  root = FuzzProcessFolder("webdav");
  published = root + "share/";
  sentinel = root + "outside.txt";
  std::filesystem::create_directories(published + "sub");
  std::ofstream(published + "a.txt") << "alpha";
  std::ofstream(sentinel) << "untouched";
  std::filesystem::create_symlink(sentinel, published + "link-out");
  server = std::make_unique<CWebFolderDAVServer>(nullptr);
  auto collection = std::make_unique<CWebFolder>();
  collection->SetURI("/dav");
  collection->SetPath(published.c_str());
  collection->quota = 4096;
  folder = static_cast<CWebFolder*>(server->AddCollection(std::move(collection)));
  session = std::make_unique<CWebSession>();
  session->SetUser(std::make_unique<CFakeUserAccount>("alice", "secret"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  ExerciseHeaderReaders(bytes, static_cast<int32_t>(size));

  const std::string raw(bytes, size);
  const size_t headEnd = raw.find("\r\n\r\n");
  CStr text(static_cast<int32_t>(size), bytes);
  CHTTPRequest request;
  request.Load(0, "127.0.0.1",
               headEnd == std::string::npos ? 0 : static_cast<int32_t>(headEnd + 4), &text,
               nullptr);
  CSendBuffer response(256);
  int32_t challenge = 0;
  const int32_t handled = server->Handle(session.get(), request, response, challenge);
  const std::string answer(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
  if (handled == kURLHandlerNotTaken) {
    Check(answer.empty(), "a request handed back has no answer written");
  } else if (challenge == 0) {
    Check(answer.rfind("HTTP/1.1 ", 0) == 0, "an answer starts with its status line");
  }

  Check(ReadFile(sentinel) == "untouched", "the file beside the folder is untouched");
  Check(CountEntries(root) == 2, "nothing appears beside the folder");
  // Keep the folder and the lock list small between inputs.
  folder->locks.RemoveAtAndBelow("/");
  if (CountEntries(published) > 64) {
    for (const auto& entry : std::filesystem::directory_iterator(published)) {
      if (entry.path().filename() != "link-out") std::filesystem::remove_all(entry.path());
    }
    folder->usedKB = -1;
  }
  return 0;
}
