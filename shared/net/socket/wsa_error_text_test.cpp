// Tests of WSAErrorText: heap copies of the Winsock texts, with "None" and "Unknown".
#include "shared/net/socket/wsa_error_text.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

TEST(WSAErrorText, GivesHeapCopiesOfTheTexts) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {10049, "Cannot contact/assign requested address. Host does not exist (client), or "
              "Host binding IP is incorrect (server)"},
      {10059, "Unknown"},
      {0, "None"},
      {10055, "No buffer space is available. "},
  };
  for (const Case& c : cases) {
    char* text = WSAErrorText(c.code);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    text[0] = '#';  // a copy: writing it does not touch the table
    free(text);
    char* again = WSAErrorText(c.code);
    EXPECT_STREQ(again, c.text);
    free(again);
  }
}

}  // namespace
