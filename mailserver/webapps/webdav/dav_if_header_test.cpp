// Tests of the If header: its form, its lists evaluated against lock tokens and entity tags
// (tagged and untagged, with Not), and the tokens it submits.
#include "mailserver/webapps/webdav/dav_if_header.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// /dav/a is locked with token t1 and has the tag "e1"; /dav/b nothing but the tag "e2".
SDAVResourceState StateOf(const CStr& path) {
  const std::map<std::string, SDAVResourceState> states = {
      {"/dav/a", {{"opaquelocktoken:t1"}, "\"e1\""}},
      {"/dav/b", {{}, "\"e2\""}},
  };
  const auto found = states.find(path.GetTextOrEmpty());
  return found != states.end() ? found->second : SDAVResourceState{};
}

TEST(DAVIfHeader, ListsHoldWhenAllTheirConditionsDo) {
  const struct {
    const char* header;
    const char* path;
    bool holds;
  } cases[] = {
      {"(<opaquelocktoken:t1>)", "/dav/a", true},
      {"(<opaquelocktoken:t1x>)", "/dav/a", false},
      {"(<opaquelocktoken:t1>)", "/dav/b", false},
      {"(<opaquelocktoken:t1x>) (Not <DAV:no-lock>)", "/dav/a", true},
      {"(<opaquelocktoken:t1> [\"e1\"])", "/dav/a", true},
      {"(<opaquelocktoken:t1> [\"e2\"])", "/dav/a", false},
      {"(<opaquelocktoken:t1> [\"bad\"]) (Not <DAV:no-lock> [\"bad\"])", "/dav/a", false},
      {"([W/\"e1\"])", "/dav/a", false},  // a weak tag never matches strongly
      {"(Not [\"e1\"])", "/dav/a", false},
      {"  ( not  <DAV:no-lock> )", "/dav/b", true},
      // Tagged lists apply to their resource, wherever the request goes.
      {"<http://h/dav/a> (<opaquelocktoken:t1>)", "/dav/b", true},
      {"</dav/a> (<opaquelocktoken:t1>)", "/dav/b", true},
      {"<http://h/dav/b> (<opaquelocktoken:t1>) <http://h/dav/a> ([\"e1\"])", "/dav/b", true},
      {"<http://h/dav/%61> ([\"e1\"])", "/dav/x", true},  // the tag is decoded once
      {"<http://h/dav/b> (<opaquelocktoken:t1>)", "/dav/a", false},
  };
  for (const auto& c : cases) {
    CDAVIfHeader header;
    ASSERT_TRUE(header.Parse(c.header)) << c.header;
    EXPECT_EQ(header.Evaluate(CStr(c.path), StateOf), c.holds) << c.header << " on " << c.path;
  }
}

TEST(DAVIfHeader, MalformedHeadersAreRefusedAndTokensCollected) {
  for (const char* bad : {"<opaquelocktoken:t1>", "()", "(<t1>", "([\"e1\")", "(<t1>) junk",
                          "(Maybe <t1>)", "<http://h/a>", "<http://h/a> junk (<t1>)", "(<>)"}) {
    CDAVIfHeader header;
    EXPECT_FALSE(header.Parse(bad)) << bad;
  }
  CDAVIfHeader none;
  EXPECT_TRUE(none.Parse(nullptr));
  EXPECT_TRUE(none.IsEmpty());

  CDAVIfHeader header;
  ASSERT_TRUE(header.Parse("<http://h/x> (<t1> [\"e\"]) (Not <DAV:no-lock>) ([\"f\"] <t2>)"));
  EXPECT_EQ(header.GetStateTokens(), (std::vector<std::string>{"t1", "DAV:no-lock", "t2"}));
}

}  // namespace
