// The user-folder address of the settings page: scheme, the request's host, the setting
// with and without its closing "/", names that need encoding, and hosts that are no host.
#include "mailserver/webapps/webfolders/user_folder_address.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"

namespace {

TEST(UserFolderAddress, SchemeHostSettingAndName) {
  const struct {
    bool tls;
    const char* host;
    const char* uri;
    const char* user;
    const char* address;
  } cases[] = {
      {false, "mail.example.test", "/userfolders/", "jane", "http://mail.example.test/userfolders/jane/"},
      {true, "mail.example.test:8443", "/userfolders/", "jane", "https://mail.example.test:8443/userfolders/jane/"},
      {true, "[::1]:443", "/dav/home", "jane", "https://[::1]:443/dav/home/jane/"},
      {false, "127.0.0.1:8080", "/", "jane", "http://127.0.0.1:8080/jane/"},
      // The path is encoded per segment, as the folder's hrefs are.
      {false, "h.test", "/user folders/", "ann o'neil", "http://h.test/user%20folders/ann%20o%27neil/"},
      {false, "h.test", "/userfolders/", "j\xe9r\xf4me", "http://h.test/userfolders/j%E9r%F4me/"},
      // A Host that is no host name, address and port gives the path alone.
      {false, nullptr, "/userfolders/", "jane", "/userfolders/jane/"},
      {false, "", "/userfolders/", "jane", "/userfolders/jane/"},
      {false, "evil.test/phish?", "/userfolders/", "jane", "/userfolders/jane/"},
      {false, "user@evil.test", "/userfolders/", "jane", "/userfolders/jane/"},
      {false, "\"><script>", "/userfolders/", "jane", "/userfolders/jane/"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(std::string(item.host != nullptr ? item.host : "(none)") + " " + item.uri + " " + item.user);
    CStr out("kept:");
    AppendUserFolderAddress(item.tls, item.host, item.uri, item.user, out);
    EXPECT_EQ(std::string(out.GetTextOrEmpty()), std::string("kept:") + item.address);
  }
}

}  // namespace
