// The one spelling of a web folder's address: escapes, runs of "/", dot segments and the
// ends, each spelling of one address giving the same text.
#include "mailserver/webapps/webfolders/web_folder_address.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"

namespace {

TEST(WebFolderAddress, EverySpellingOfAnAddressBecomesOne) {
  const struct {
    const char* uri;
    const char* spelled;  // null: refused
  } cases[] = {
      {"/Clash", "/Clash"},
      {"//clash", "/clash"},
      {"/cl%61sh", "/clash"},
      {"/Clash/.", "/Clash"},
      {"/clash/x/..", "/clash"},
      {"clash/", "/clash"},
      {"/./a//b/../c/", "/a/c"},
      {"/%7Ejane/My%20Docs", "/~jane/My Docs"},  // decoded once, as a request's path is
      {"/a%2Fb", "/a/b"},
      {"/a%252Fb", "/a%2Fb"},
      {"/100%", "/100%"},  // no escape: kept
      {"/a/%2E%2E/b", "/b"},
      {"/../../x", "/x"},  // never above the root
      {"/..", "/"},
      {"/", "/"},
      {"/a..b/.hidden", "/a..b/.hidden"},
      {"/a%00b", nullptr},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.uri);
    CStr out("old");
    const bool spelled = SpellWebFolderAddress(item.uri, out);
    EXPECT_EQ(spelled, item.spelled != nullptr);
    if (item.spelled != nullptr) {
      EXPECT_EQ(std::string(out.GetTextOrEmpty()), item.spelled);
    }
  }
}

}  // namespace
