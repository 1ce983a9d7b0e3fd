// CLoginInfo: the login record held by client connections, jobs and the blocking
// clients; the SASL layer uses the same record as its credentials.
//
// Interface: public fields mechanism mask (0 = none), flags, user name, password and
// authorisation name.
//
// Security: holds a password in memory for the life of the record; it is never written
// to a log by this layer (traffic logs mask what is sent with it).
#ifndef SHARED_NET_MULTIPLEXER_LOGIN_INFO_H
#define SHARED_NET_MULTIPLEXER_LOGIN_INFO_H

#include <cstdint>

#include "shared/base/strings/xstr.h"

class CLoginInfo {
 public:
  CLoginInfo() = default;

  int32_t mechanisms = 0;
  int32_t flags = 0;
  CXStr userName;
  CXStr password;
  CXStr authorisationName;
};

#endif  // SHARED_NET_MULTIPLEXER_LOGIN_INFO_H
