// Tests of the request values read at the WebDAV edge: the path decoded once and
// normalised, Depth, lock tokens of If and Lock-Token, the Timeout rule, Destination, and
// hrefs.
#include "mailserver/webapps/webdav/dav_request_values.h"

#include <gtest/gtest.h>

#include <string>

#include "mailserver/webapps/webdav/dav_lockable.h"
#include "shared/base/strings/str.h"

namespace {

// The expected text is what one pass of decoding leaves. "/dav/%252e%252e" must stop at
// "/dav/%2e%2e": a second pass would turn it into "..". The lone "%" that ends "/dav/100%" is no
// escape and has to come out unchanged.
TEST(DAVRequestValues, PathIsDecodedOnceAndNulRefused) {
  const struct {
    std::string raw;
    bool accepted;
    std::string decoded;
  } cases[] = {
      {"/dav/a%20b.txt", true, "/dav/a b.txt"},
      {"/dav/a+b.txt", true, "/dav/a+b.txt"},          // "+" is no blank in a path
      {"/dav/%252e%252e", true, "/dav/%2e%2e"},        // once, never twice
      {"/dav/%2e%2e/x", true, "/dav/../x"},            // the collection refuses it later
      {"/dav/100%", true, "/dav/100%"},
      {"/dav/%C3%A9", true, "/dav/\xC3\xA9"},
      {"/dav/a%00.txt", false, ""},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    CStr out;
    EXPECT_EQ(DecodeDAVPath(static_cast<int32_t>(c.raw.size()), c.raw.data(), out), c.accepted)
        << c.raw;
    // The output of a refused path is left unchecked, as HandleRequest answers 400 without reading
    // it.
    if (c.accepted) {
      // Comparing by length instead of as a C string makes a stray NUL or extra bytes behind the
      // expected text show up.
      EXPECT_EQ(std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength())), c.decoded);
    }
  }
}

// Runs of "/" shrink wherever they stand, and a closing "/" survives as one: "///dav///hr//" gives
// "/dav/hr/". An empty path stays empty and gains no "/".
TEST(DAVRequestValues, PathIsNormalisedBeforeACollectionIsChosen) {
  const struct {
    const char* decoded;
    bool plain;
    const char* normalised;
  } cases[] = {
      {"/dav/hr/a.txt", true, "/dav/hr/a.txt"},
      {"/dav//hr/a.txt", true, "/dav/hr/a.txt"},
      {"///dav///hr//", true, "/dav/hr/"},
      {"/dav/\\hr/a.txt", false, "/dav/\\hr/a.txt"},
      {"/dav\\", false, "/dav\\"},
      {"/", true, "/"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    CStr path(c.decoded);
    EXPECT_EQ(NormaliseDAVRequestPath(path), c.plain) << c.decoded;
    // The text matters for refused paths too: after a false, HandleRequest still hands it to
    // MayNameCollection, which looks for the "\" in it.
    EXPECT_STREQ(path.GetTextOrEmpty(), c.normalised);
  }
}

// Each text goes through both readers because a PROPFIND uses both. "infinity" reads as depth 0,
// so IsDAVDepthInfinite has to tell it apart from a real "0". A missing header is infinite, while
// an empty value is not.
TEST(DAVRequestValues, DepthIsZeroOrOneOrInfinite) {
  const struct {
    const char* text;
    int32_t depth;
    bool infinite;
  } cases[] = {
      {nullptr, 0, true},  {"0", 0, false},        {"1", 1, false},         {" 1 ", 1, false},
      {"infinity", 0, true}, {" Infinity ", 0, true}, {"infinityx", 0, false}, {"infinit", 0, false},
      {"2", 1, false},     {"99999999999999999999", 1, false},              {"-1", 0, false},
      {"1x", 0, false},    {"", 0, false},          {"00", 0, false},        {"01", 1, false},
  };
  for (const auto& c : cases) {
    // "99999999999999999999" does not fit in 64 bits, so the reader must stop at 1 and not wrap
    // around; "-1" and "1x" are no plain numbers and give 0.
    EXPECT_EQ(ParseDAVDepth(c.text), c.depth) << (c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(IsDAVDepthInfinite(c.text), c.infinite) << (c.text != nullptr ? c.text : "(null)");
  }
}

TEST(DAVRequestValues, LockTokenOfIfAndLockTokenHeaders) {
  const struct {
    const char* text;
    bool found;
    const char* token;
  } cases[] = {
      {"(<opaquelocktoken:abc>)", true, "opaquelocktoken:abc"},
      {"<opaquelocktoken:abc>", true, "opaquelocktoken:abc"},
      {"<http://h/dav/x> (<opaquelocktoken:abc>)", true, "opaquelocktoken:abc"},
      {"(Not <opaquelocktoken:abc> [\"etag\"])", true, "opaquelocktoken:abc"},
      {" opaquelocktoken:abc ", true, "opaquelocktoken:abc"},
      {"(<>)", false, ""},
      {"", false, ""},
      {"<unclosed", true, "<unclosed"},
      {nullptr, false, ""},
  };
  for (const auto& c : cases) {
    CStr out;
    EXPECT_EQ(ExtractDAVLockToken(c.text, out), c.found) << (c.text != nullptr ? c.text : "(null)");
    // Checked on failure as well: "(<>)" must leave no token behind.
    EXPECT_STREQ(out.GetTextOrEmpty(), c.token);
  }
}

// The start value is part of each case, since the header is applied to a timeout that exists
// already. From 3600, "Second-7200" is no reduction and changes nothing; "Infinite" goes back to
// the longest, whatever follows the comma.
TEST(DAVRequestValues, TimeoutOnlyShrinksExceptBackToTheLongest) {
  const struct {
    int32_t before;
    const char* header;
    int32_t after;
  } cases[] = {
      {604800, "Second-3600", 3600},
      {3600, "Second-7200", 3600},
      {3600, "Infinite, Second-4100000000", kDAVLockDefaultTimeout},  // the longest granted
      {60, "Infinite", kDAVLockDefaultTimeout},
      {604800, "Second-99999999999", 604800},  // no overflow into a small value
      {604800, "second-10", 10},
      {604800, "Second-", 604800},              // names no timeout: unchanged
      {604800, "Extended", 604800},
      {604800, "infinite", 604800},             // the keyword is case-sensitive
      {604800, nullptr, 604800},
  };
  for (const auto& c : cases) {
    int32_t timeout = c.before;
    ApplyDAVTimeout(c.header, timeout);
    EXPECT_EQ(timeout, c.after) << c.before << " " << (c.header ? c.header : "(null)");
  }
}

// The port and the query are dropped, a run of "/" after the host becomes one, and a URL without a
// path means "/". The host keeps its spelling; CopyMove compares it without regard to case.
TEST(DAVRequestValues, DestinationIsSplitAndDecodedOnce) {
  const struct {
    const char* text;
    int32_t result;
    const char* host;
    const char* path;
  } cases[] = {
      {"http://127.0.0.1:8080/dav/a%20b.txt", 0, "127.0.0.1", "/dav/a b.txt"},
      {"https://Example.org/dav/x?y=1", 0, "Example.org", "/dav/x"},
      {"/dav/plain+name", 0, "", "/dav/plain+name"},
      {"http://h//dav/x", 0, "h", "/dav/x"},
      {"http://h", 0, "h", "/"},
      {"http://h/dav/%00", 400, "", ""},
      {"dav/relative", 400, "", ""},
      {"", 400, "", ""},
      {nullptr, 400, "", ""},
  };
  for (const auto& c : cases) {
    CStr host;
    CStr path;
    EXPECT_EQ(ParseDAVDestination(c.text, host, path), c.result) << (c.text ? c.text : "(null)");
    // On 400 neither output has a promised value, and CopyMove reads neither.
    if (c.result == 0) {
      EXPECT_STREQ(host.GetTextOrEmpty(), c.host);
      EXPECT_STREQ(path.GetTextOrEmpty(), c.path);
    }
  }
  EXPECT_TRUE(IsDAVOverwriteForbidden("F"));
  EXPECT_TRUE(IsDAVOverwriteForbidden(" f"));
  EXPECT_FALSE(IsDAVOverwriteForbidden("T"));
  EXPECT_FALSE(IsDAVOverwriteForbidden(nullptr));
}

// Encoding works byte by byte, so the two bytes of one accented letter become "%C3%A9", with
// upper-case hex digits. The "/" between segments stays. An empty path gives an empty href, which
// GetAbsoluteURL relies on when it adds the "/" itself.
TEST(DAVRequestValues, HrefsEncodeEachSegment) {
  const struct {
    const char* path;
    bool raw;
    const char* href;
  } cases[] = {
      {"/dav/report-1.pdf", false, "/dav/report-1.pdf"},
      {"/dav/a b+c%d#e&f?g.txt", false, "/dav/a%20b%2Bc%25d%23e%26f%3Fg.txt"},
      {"/dav/\xC3\xA9t\xC3\xA9/x", false, "/dav/%C3%A9t%C3%A9/x"},
      {"/dav/a b", true, "/dav/a b"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    CStr out;
    AppendDAVHref(out, c.path, c.raw);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.href) << c.path;
  }
}

}  // namespace
