// Tests of CURLHandler::Match (prefix, methods, the "//" path, declining with 501) and of
// AppendWithSingleSeparator.
#include "shared/web/http/url_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/net/multiplexer/send_buffer.h"
#include "shared/web/http/append_with_single_separator.h"
#include "shared/web/http/http_request.h"

namespace {

// Test double that answers a fixed status and records the path Handle was given, so a test can
// tell a request that was never offered from one that was offered and declined.
class RecordingHandler : public CURLHandler {
 public:
  explicit RecordingHandler(int32_t status) : CURLHandler(nullptr), status(status) {}
  int32_t Handle(CWebSession*, CHTTPRequest& request, CSendBuffer& response,
                 int32_t& challenge) override {
    seenPath = request.GetPath().GetTextOrEmpty();
    response.Append("handled");
    // Set whatever the status is, so Offer can check that the value passes through Match even when
    // the handler declines.
    challenge = 1;
    return status;
  }
  int32_t status;
  std::string seenPath;
};

struct Offered {
  int32_t taken;
  std::string seenPath;
};

// Runs one request through Match and returns its answer with the path the handler saw. The text is
// declared before the request because the request reads from it and must be destroyed first.
Offered Offer(RecordingHandler& handler, const std::string& requestLine) {
  CStr text((requestLine + "\r\nHost: h\r\n\r\n").c_str());
  CHTTPRequest request;
  request.Load(0, "127.0.0.1", text.GetLength(), &text, nullptr);
  CSendBuffer response(64);
  int32_t challenge = 0;
  // Handlers are reused between calls, so the marker clears the path left by the previous offer.
  handler.seenPath = "(not called)";
  // Braced initialisers are evaluated left to right, so Match has run before seenPath is copied.
  Offered offered{handler.Match(nullptr, request, response, challenge), handler.seenPath};
  // The handler's challenge request reaches the caller whenever it was asked.
  EXPECT_EQ(handler.seenPath == "(not called)" ? 0 : 1, challenge);
  return offered;
}

TEST(URLHandlerTest, MatchesPrefixAndMethods) {
  RecordingHandler dav(207);
  dav.SetPrefix("/webdav");
  const struct {
    const char* line;
    int32_t taken;
    const char* seenPath;
  } anyMethod[] = {
      {"PROPFIND /WebDAV/x HTTP/1.1", 1, "/WebDAV/x"},
      {"GET /webdav HTTP/1.1", 1, "/webdav"},
      {"GET //webdav/x HTTP/1.1", 1, "/webdav/x"},  // the page sees the path with one "/"
      {"GET /web HTTP/1.1", 0, "(not called)"},
      {"GET /other/webdav HTTP/1.1", 0, "(not called)"},
  };
  for (const auto& c : anyMethod) {
    Offered offered = Offer(dav, c.line);
    EXPECT_EQ(c.taken, offered.taken) << c.line;
    EXPECT_EQ(c.seenPath, offered.seenPath) << c.line;
  }
  // The first method added ends the "every method" state: GET, taken in the table above, is now
  // refused.
  dav.AddMethod("PROPFIND");
  EXPECT_EQ(1, Offer(dav, "PROPFIND /webdav/x HTTP/1.1").taken);
  EXPECT_EQ(0, Offer(dav, "GET /webdav/x HTTP/1.1").taken);
  EXPECT_EQ(0, Offer(dav, "propfind /webdav/x HTTP/1.1").taken);  // methods are exact

  RecordingHandler everything(200);
  EXPECT_EQ(1, Offer(everything, "DELETE /any HTTP/1.1").taken);
  // With no prefix and no methods everything is covered, so the 0 below can come only from the 501
  // that Handle answers.
  RecordingHandler declining(kURLHandlerNotTaken);
  Offered declined = Offer(declining, "GET /x HTTP/1.1");
  EXPECT_EQ(0, declined.taken);
  EXPECT_EQ("/x", declined.seenPath);  // asked, and it said no
}

// Covers a separator on both sides, on neither, and a trailing one that is added only when absent:
// "/a" and "b/" give "/a/b/", and a null part leaves "/a/" as it is.
TEST(URLHandlerTest, JoinsPathsWithOneSeparator) {
  const struct {
    const char* out;
    const char* part;
    bool trailing;
    const char* joined;
  } cases[] = {
      {"/a/", "/b", false, "/a/b"},
      {"/a", "b", false, "/a/b"},
      {"/a", "b", true, "/a/b/"},
      {"/a", "b/", true, "/a/b/"},
      {"/a/", nullptr, true, "/a/"},
  };
  for (const auto& c : cases) {
    CStr out(c.out);
    AppendWithSingleSeparator(out, c.part, c.trailing, '/');
    EXPECT_STREQ(c.joined, out.GetTextOrEmpty()) << c.out << " + " << (c.part ? c.part : "");
  }
}

}  // namespace
