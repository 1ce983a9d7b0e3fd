// Tests of the Winsock error codes: errno mapping and the texts the network layer prints.
#include "shared/platform/winsock_errors.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace {

// Checks the errno mapping and the text lookup against expectations written out by hand. The first
// test feeds errno values through the switch, including those that share a code, such as EBADF and
// ENOTSOCK. The others look up texts by number, first for their exact wording and then for being
// distinct. The tests share no state, so they can run in any order.
TEST(WinsockErrors, MapsSocketErrnoValues) {
  struct Case {
    int errnoValue;
    int code;
  };
  const Case cases[] = {
      {0, 0},
      {EAGAIN, WSAEWOULDBLOCK},
      {EINPROGRESS, WSAEWOULDBLOCK},  // a non-blocking connect under way, as on Winsock
      {ECONNREFUSED, WSAECONNREFUSED},
      {ECONNRESET, WSAECONNRESET},
      {EPIPE, WSAECONNRESET},
      {ECONNABORTED, WSAECONNABORTED},
      {EADDRINUSE, WSAEADDRINUSE},
      {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
      {EBADF, WSAENOTSOCK},
      {ENOTSOCK, WSAENOTSOCK},
      {ETIMEDOUT, WSAETIMEDOUT},
      {EHOSTUNREACH, WSAEHOSTUNREACH},
      {ENOTCONN, WSAENOTCONN},
      {EMFILE, WSAEMFILE},
      {ENOMEM, WSAENOBUFS},
      {EINTR, WSAEINTR},
      {EMSGSIZE, WSAEMSGSIZE},
      {ENOENT, ENOENT},  // no Winsock twin: kept, and so reads "Unknown"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WinsockCodeFromErrno(c.errnoValue), c.code) << c.errnoValue;
  }
  // Chains both functions: 2 passes the switch unchanged, and no table row has that code.
  EXPECT_STREQ(WinsockErrorText(WinsockCodeFromErrno(ENOENT)), "Unknown");
}

// The expected texts are repeated here instead of being read from the table, so trimming the blank
// at the end of 10024 makes this test fail.
TEST(WinsockErrors, TextsAreTheSystemsOwnWithTheirTrailingBlanks) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {0, "None"},
      {10004, "The (blocking) call was canceled using WSACancelBlockingCall."},
      {10024, "No more socket descriptors are available. "},
      {10035, "The socket is marked as nonblocking and the receive operation would block."},
      {10049, "Cannot contact/assign requested address. Host does not exist (client), or "
              "Host binding IP is incorrect (server)"},
      {10054, "Connection reset"},
      {10055, "No buffer space is available. "},
      {10056, "The socket is already connected. "},
      {10061, "Connection refused."},
      {10065, "Socket operation was attempted to an unreachable host. "},
      {10093, "A successful WSAStartup must occur before using this function."},
      {10059, "Unknown"},
      {10051, "Unknown"},
      {-1, "Unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(WinsockErrorText(c.code), c.text) << c.code;
  // The longest text is kept whole.
  const std::string inUse = WinsockErrorText(10048);
  // With a start position of 0, rfind can match at index 0 alone, which makes this a "begins with"
  // check.
  EXPECT_EQ(inUse.rfind("The socket's local address is already in use", 0), 0u);
  EXPECT_NE(inUse.find("(involving ADDR_ANY)"), std::string::npos);
  EXPECT_EQ(inUse.back(), '.');
}

// The codes are listed by hand, so a row added to the table is covered once its code is added here
// as well.
TEST(WinsockErrors, EveryCodeOfTheTableHasItsOwnText) {
  const int codes[] = {10004, 10014, 10022, 10024, 10035, 10036, 10038, 10040,
                       10045, 10048, 10049, 10050, 10052, 10053, 10054, 10055,
                       10056, 10057, 10058, 10060, 10061, 10065, 10093};
  for (int code : codes) {
    EXPECT_STRNE(WinsockErrorText(code), "Unknown") << code;
    // Compares each of the 23 texts with the 22 others, which catches a text pasted into two rows.
    for (int other : codes) {
      if (other != code) {
        EXPECT_STRNE(WinsockErrorText(code), WinsockErrorText(other));
      }
    }
  }
}

}  // namespace
